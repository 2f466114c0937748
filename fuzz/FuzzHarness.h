#pragma once
// Shared pieces of the fuzz targets. Every target defines
// LLVMFuzzerTestOneInput; the same source builds with libFuzzer (make fuzz)
// or with ReplayMain.cpp, a plain main() that replays files and folders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "formats/Registry.h"
#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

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

// The road every dropped file takes as far as the loaded bitmap: content
// detection over the startup registry, then the chosen reader's load.
// Nothing when no reader claims the bytes or the load leaves no picture;
// the load's own errors pass to the caller (inside Guarded).
inline std::unique_ptr<velmora::TGraphic> LoadByContent(velmora::TMemoryStream& stream,
                                                        velmora::TBitmap*& bitmap) {
    static velmora::TFileFormatList registry;
    if (registry.ClassEntries().empty()) {
        registry.RegisterStartupFormats();
    }
    bitmap = nullptr;
    const velmora::TGraphicClass* readerClass = registry.ClassForContent(stream);
    if (readerClass == nullptr || readerClass->Create == nullptr) {
        return nullptr;
    }
    auto graphic = readerClass->Create();
    stream.SetPosition(0);
    graphic->LoadFromStream(stream);
    bitmap = dynamic_cast<velmora::TBitmap*>(graphic.get());
    if (bitmap != nullptr && bitmap->Empty()) {
        bitmap = nullptr;
    }
    return graphic;
}

}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
