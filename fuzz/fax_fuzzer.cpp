// Fax decoders: byte 0 picks the decoder (bit 0: T.4 or modified Huffman,
// bit 1: word-aligned rows, bit 2: reversed bit order), bytes 1-2 give the
// line width (up to 8191), byte 3 the rows; the rest is the strip. The
// target is sized exactly so that any write beyond it is a sanitizer report.

#include <memory>
#include <vector>

#include "codecs/CcittFax.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const bool fax3 = (data[0] & 1) != 0;
    const bool words = (data[0] & 2) != 0;
    const bool reversed = (data[0] & 4) != 0;
    const std::uint32_t width = (data[1] | (data[2] << 8)) & 0x1FFF;
    const std::size_t rows = data[3];
    const std::span<const std::uint8_t> strip(data + 4, size - 4);
    velmora::fuzz::Guarded([&] {
        std::unique_ptr<velmora::TCCITTDecoder> decoder;
        if (fax3) {
            decoder = std::make_unique<velmora::TCCITTFax3Decoder>(0, reversed, words, width);
        } else {
            decoder = std::make_unique<velmora::TCCITTMHDecoder>(0, reversed, words, width);
        }
        std::vector<std::uint8_t> target(rows * decoder->RowBytes());
        if (decoder->Decode(strip, target) > rows) {
            __builtin_trap();
        }
    });
    return 0;
}
