/*
 * Checks a run-length decoder one row at a time on hand-written packets. UnpackLine decodes into a
 * guarded buffer and returns the row with the distance the source pointer moved. A packet byte
 * with the high bit set repeats the next byte as often as its low seven bits say, one without it
 * copies that many bytes, and a zero byte ends the line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codecs/CutRle.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TLine {
    Bytes pixels;
    std::size_t consumed = 0;
};

// Bytes left unwritten stay 0xEE and are counted against PixelsWritten, so no test may use 0xEE as
// a pixel value.
TLine UnpackLine(const Bytes& data, std::int32_t packedSize, std::size_t width) {
    TCUTRLEDecoder decoder;
    Bytes target(width + 4, 0xEE);
    const std::uint8_t* source = data.data();
    std::uint8_t* out = target.data();
    decoder.Unpack(source, out, packedSize, static_cast<std::int32_t>(width));
    EXPECT_EQ(out, target.data());
    for (std::size_t i = width; i < target.size(); ++i) {
        EXPECT_EQ(target[i], 0xEE) << "written past the row at " << i;
    }
    EXPECT_EQ(decoder.PixelsWritten(), static_cast<std::uint32_t>(
        std::count_if(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(width),
                      [](std::uint8_t b) { return b != 0xEE; })));
    target.resize(width);
    return {target, static_cast<std::size_t>(source - data.data())};
}

TEST(CutRleDecoder, RunThenCopiedBytesEndAtTheZeroByte) {
    // The two leading bytes make no pixels; 0x83 7 gives three 7s and 0x02 copies two bytes: 2 + 2
    // + 3 + 1 = 8 consumed.
    const Bytes data{0x04, 0x00, 0x83, 7, 0x02, 1, 2, 0x00, 0x55};
    const auto line = UnpackLine(data, static_cast<std::int32_t>(data.size()), 5);
    EXPECT_EQ(line.pixels, (Bytes{7, 7, 7, 1, 2}));
    EXPECT_EQ(line.consumed, 8u) << "just after the end byte";
}

TEST(CutRleDecoder, ALineWiderThanTheRowIsCutButReadToItsEnd) {
    const Bytes data{0x00, 0x00, 0x85, 3, 0x03, 4, 5, 6, 0x00, 0x99};
    const auto line = UnpackLine(data, static_cast<std::int32_t>(data.size()), 4);
    EXPECT_EQ(line.pixels, (Bytes{3, 3, 3, 3}));
    EXPECT_EQ(line.consumed, 9u);
}

TEST(CutRleDecoder, DataThatEndsInsideALineEndsIt) {
    // Bytes past packedSize must not be read.
    const Bytes copyCut{0x00, 0x00, 0x04, 1, 2, 9, 9, 0x00};
    auto line = UnpackLine(copyCut, 5, 4);
    EXPECT_EQ(line.pixels, (Bytes{1, 2, 0xEE, 0xEE}));
    EXPECT_EQ(line.consumed, 5u);

    // The run's value byte is missing, so no pixel is made although the count byte is consumed.
    const Bytes runCut{0x00, 0x00, 0x82};
    line = UnpackLine(runCut, 3, 2);
    EXPECT_EQ(line.pixels, (Bytes{0xEE, 0xEE}));
    EXPECT_EQ(line.consumed, 3u);

    line = UnpackLine(Bytes{0x01}, 1, 2);
    EXPECT_EQ(line.consumed, 1u);
    line = UnpackLine(Bytes{0x01}, 0, 2);
    EXPECT_EQ(line.consumed, 0u);
}

TEST(CutRleDecoder, ZeroLengthPacketsWriteNothing) {
    // A run of length zero still takes its value byte; otherwise the 5 would be read as a copy
    // count.
    const Bytes data{0x00, 0x00, 0x80, 5, 0x01, 6, 0x00};
    const auto line = UnpackLine(data, static_cast<std::int32_t>(data.size()), 3);
    EXPECT_EQ(line.pixels, (Bytes{6, 0xEE, 0xEE}));
    EXPECT_EQ(line.consumed, data.size());
}

}  // namespace
}  // namespace velmora
