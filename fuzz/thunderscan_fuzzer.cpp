// ThunderScan decoder: bytes 0-1 give the line width (up to 4095), byte 2
// the rows; the rest is the strip, decoded into a target of exactly that
// many rows so that any write beyond it is a sanitizer report.

#include <vector>

#include "codecs/Thunderscan.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint32_t width = (data[0] | (data[1] << 8)) & 0x0FFF;
    const std::size_t rows = data[2];
    const std::span<const std::uint8_t> strip(data + 3, size - 3);
    velmora::fuzz::Guarded([&] {
        const velmora::TThunderDecoder decoder(width);
        std::vector<std::uint8_t> target(rows * decoder.RowBytes());
        if (decoder.Decode(strip, target) > rows) {
            __builtin_trap();
        }
        // An odd width leaves the pad nibble of every row 0.
        if (width % 2 == 1) {
            for (std::size_t r = 0; r < rows && decoder.RowBytes() > 0; ++r) {
                if ((target[(r + 1) * decoder.RowBytes() - 1] & 0x0F) != 0) {
                    __builtin_trap();
                }
            }
        }
    });
    return 0;
}
