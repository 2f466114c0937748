// JPEG strips: byte 0 picks the colour space (low 2 bits) and the expected
// sampling of the first component (bits 4-5: 1 or 2 each way), bytes 1-2
// the strip width (up to 1023), byte 3 the rows, bytes 4-5 the length of
// the tables datastream that follows; the rest is the strip.

#include <algorithm>
#include <vector>

#include "codecs/TiffJpeg.h"
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    using velmora::TJpegStripColor;
    static constexpr TJpegStripColor kColors[] = {TJpegStripColor::Gray, TJpegStripColor::Rgb, TJpegStripColor::YCbCr,
                                                  TJpegStripColor::Cmyk};
    static constexpr int kComponents[] = {1, 3, 3, 4};
    const std::size_t colorIndex = data[0] & 3u;
    velmora::TJpegStripFormat format;
    format.Color = kColors[colorIndex];
    format.Components = kComponents[colorIndex];
    format.HorizontalSampling = (data[0] & 0x10) ? 2 : 1;
    format.VerticalSampling = (data[0] & 0x20) ? 2 : 1;
    format.Width = (data[1] | (data[2] << 8)) & 0x3FF;
    format.RowBytes = std::size_t{format.Width} * static_cast<std::size_t>(format.Components);
    const std::size_t rows = data[3];
    const std::size_t tablesSize = std::min<std::size_t>(data[4] | (data[5] << 8), size - 6);
    std::vector<std::uint8_t> tables(data + 6, data + 6 + tablesSize);
    const std::span<const std::uint8_t> strip(data + 6 + tablesSize, size - 6 - tablesSize);
    velmora::fuzz::Guarded([&] {
        velmora::TTIFFJPEGDecoder decoder(format, std::move(tables));
        decoder.BeginUnpack();
        std::vector<std::uint8_t> target(rows * format.RowBytes);
        // Twice: the second piece starts from the state the first one left.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                if (decoder.Decode(strip, target) > rows) {
                    __builtin_trap();
                }
            } catch (const velmora::Exception&) {
            }
        }
        decoder.EndUnpack();
    });
    return 0;
}
