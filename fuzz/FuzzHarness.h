#pragma once
// Shared pieces of the fuzz targets. Every target defines
// LLVMFuzzerTestOneInput; the same source builds with libFuzzer (make fuzz)
// or with ReplayMain.cpp, a plain main() that replays files and folders.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Exceptions.h"

namespace velmora::fuzz {

// Runs body and swallows the errors a hostile input is allowed to cause:
// every failure of ours is a velmora::Exception. Anything else (a crash, a
// sanitizer report, std::bad_alloc) is a finding.
template <typename Body>
void Guarded(Body&& body) {
    try {
        body();
    } catch (const velmora::Exception&) {
    }
}

}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
