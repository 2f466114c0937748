/*
 * Checks a ThunderScan decoder that unpacks 4-bit pixels, two to a byte with the first in the high
 * half, into rows of a fixed width. The table covers the kinds of code and what happens to them at
 * the end of a row or of the data. A second test checks that Unpack leaves the caller's pointers
 * alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/Thunderscan.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0xEE;

TEST(ThunderDecoder, DecodesRowsAndKeepsEachWithinItsWidth) {
    struct Case {
        const char* What;
        std::uint32_t Width;
        std::size_t Rows;
        Bytes Packed;
        Bytes Expected;  // the rows; bytes of rows never begun keep the guard
    };
    // The top two bits of a byte choose the code: 0 is a run of the last pixel, 1 holds three
    // 2-bit deltas, 2 holds two 3-bit deltas and 3 is a raw pixel. In the first case 0xC5 sets 5,
    // the fields 0, 2 and 1 of 0x49 give 5, a skip and 6, and 0x03 repeats 6 three times.
    const Case cases[] = {
        {"raw 5, deltas 0 (skip) +1, a run of three", 6, 1, {0xC5, 0x49, 0x03}, {0x55, 0x66, 0x66}},
        {"3-bit deltas -3 and +3 with a skipped field", 4, 1, {0xC8, 0xAC, 0xA3, 0x01}, {0x85, 0x88}},
        {"deltas wrap within four bits", 2, 1, {0x4E}, {0x0F}},
        {"odd width: the pad nibble stays 0, and the next row starts from pixel 0", 3, 2,
         {0xC5, 0x02, 0x89, 0xC7}, {0x55, 0x50, 0x12, 0x70}},
        {"a run is cut at the row's end; the next code starts the next row", 4, 2, {0xC3, 0x3F, 0xC1},
         {0x33, 0x33, 0x10, 0x00}},
        {"deltas beyond the row's end are dropped", 1, 2, {0x55, 0xC2}, {0x10, 0x20}},
        {"data that ends early leaves later rows alone", 2, 3, {0xC1, 0xC2, 0xC3}, {0x12, 0x30, kGuard}},
    };
    for (const Case& c : cases) {
        const TThunderDecoder decoder(c.Width);
        Bytes buffer(c.Rows * decoder.RowBytes() + 4, kGuard);
        const auto target = std::span<std::uint8_t>(buffer).first(c.Rows * decoder.RowBytes());
        decoder.Decode(c.Packed, target);
        EXPECT_EQ(Bytes(target.begin(), target.end()), c.Expected) << c.What;
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(target.size()), buffer.end()), Bytes(4, kGuard))
            << c.What;
    }
}

TEST(ThunderDecoder, UnpackLeavesTheCursors) {
    const Bytes packed{0xC9, 0x01};
    Bytes target(1, 0);
    const std::uint8_t* source = packed.data();
    std::uint8_t* out = target.data();
    TThunderDecoder decoder(2);
    decoder.Unpack(source, out, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(target.size()));
    EXPECT_EQ(source, packed.data());
    EXPECT_EQ(out, target.data());
    EXPECT_EQ(target, (Bytes{0x99}));
}

}  // namespace
}  // namespace velmora
