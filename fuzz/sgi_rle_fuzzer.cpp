// SGI run-length rows: byte 0 picks 1- or 2-byte samples, bytes 1-2 the row
// width; the rest is one row's packed data. The target is sized exactly so
// that any write beyond it is a sanitizer report.

#include <vector>

#include "codecs/SgiRle.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t widthBits = (data[0] & 1) != 0 ? 16 : 8;
    const std::size_t width = data[1] | (data[2] << 8);
    const std::span<const std::uint8_t> packed(data + 3, size - 3);
    velmora::fuzz::Guarded([&] {
        const velmora::TSGIRLEDecoder decoder(widthBits);
        std::vector<std::uint8_t> target(width * decoder.SampleBytes());
        if (decoder.Decode(packed, target) > width) {
            __builtin_trap();
        }
    });
    return 0;
}
