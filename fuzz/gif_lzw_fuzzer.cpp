// GIF LZW codes -> palette indices. Byte 0 gives the minimum code size (up
// to 15, so the refused sizes are tried too), bytes 1-2 the unpacked size;
// the rest is the code stream. The target is sized exactly so that any write
// beyond it is a sanitizer report.

#include <vector>

#include "codecs/GifLzw.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const auto codeSize = static_cast<std::uint8_t>(data[0] & 0x0F);
    const std::size_t unpacked = data[1] | (data[2] << 8);
    const std::span<const std::uint8_t> codes(data + 3, size - 3);
    velmora::fuzz::Guarded([&] {
        std::vector<std::uint8_t> target(unpacked);
        const std::size_t written = velmora::TGIFLZWDecoder(codeSize).Decode(codes, target);
        // Every index comes from a single-byte code: below 2^codeSize.
        const bool refused = codeSize > velmora::TGIFLZWDecoder::kMaxMinimumCodeSize;
        if (written > target.size() || (refused && written != 0)) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < written; ++i) {
            if (target[i] >= (1u << codeSize)) {
                __builtin_trap();
            }
        }
    });
    return 0;
}
