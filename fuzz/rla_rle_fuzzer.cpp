// RLA run-length data -> bytes. Bytes 0-1 give the unpacked size, the rest
// is the packed data. The target is sized exactly so that any write beyond
// it is a sanitizer report.

#include <vector>

#include "codecs/RlaRle.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t unpacked = data[0] | (data[1] << 8);
    const std::span<const std::uint8_t> packed(data + 2, size - 2);
    velmora::fuzz::Guarded([&] {
        std::vector<std::uint8_t> target(unpacked);
        if (velmora::TRLADecoder::Decode(packed, target) > target.size()) {
            __builtin_trap();
        }
    });
    return 0;
}
