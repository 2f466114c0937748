/*
 * Checks ConvertDib between the pixel formats, working on TDib directly. Sources are built with
 * the small writers SetIndex and SetWord, converted, and mostly judged through At, which reads a
 * 24-bit pixel, so other results are often widened to pf24bit first. Widening is covered by a
 * table of cases whose Fill and Expected functions compute the same pattern from x and y. The
 * remaining tests cover direct colour formats, indexed formats that must keep their indices, and
 * the search for the nearest palette entry when colours are reduced.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "imaging/PixelConversion.h"
#include "platform/Dib.h"

namespace velmora {
namespace {

using Bgr = std::array<std::uint8_t, 3>;

// The pixel at x of a pf24bit row.
Bgr At(const TDib& dib, std::uint32_t x, std::uint32_t y) {
    // The arithmetic assumes three bytes per pixel; the result is in stored order, blue first.
    const std::uint8_t* p = dib.Row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Packs an index from the high end of the byte. For one bit per pixel and x = 9 the bit offset is
// 9, so it lands in byte 1 shifted left by 8 - 1 - 1 = 6. For four bits and x = 1 the shift is 0,
// the low half.
void SetIndex(TDib& dib, std::uint32_t x, std::uint32_t y, unsigned index) {
    const unsigned bits = BitsPerPixel(dib.Format);
    const std::size_t bit = std::size_t{x} * bits;
    // The bits are ORed in, so the target pixel must still be 0. Writing the same index again is
    // harmless, which the black and white case relies on when it fills row 0 once for each y.
    dib.Row(y)[bit / 8] = static_cast<std::uint8_t>(dib.Row(y)[bit / 8] | (index << (8 - bits - bit % 8)));
}

// Stores the low byte first, whatever the byte order of the machine running the test.
void SetWord(TDib& dib, std::uint32_t x, std::uint32_t y, unsigned value) {
    dib.Row(y)[2 * x] = static_cast<std::uint8_t>(value);
    dib.Row(y)[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The three channels start at different values, so a swapped channel gives a wrong colour. With
// 256 entries the sums wrap within a byte, but no two entries become equal. A shorter palette is a
// prefix of a longer one.
std::vector<TPaletteEntry> Palette(unsigned count) {
    std::vector<TPaletteEntry> palette;
    for (unsigned i = 0; i < count; ++i) {
        palette.push_back({static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + i),
                           static_cast<std::uint8_t>(200 + i), 0});
    }
    return palette;
}

Bgr FromEntry(const TPaletteEntry& e) { return {e.peBlue, e.peGreen, e.peRed}; }

// One source format with its palette and pattern. Fill and Expected must derive the pixel from the
// same formula of x and y, since nothing else ties them together.
struct WideningCase {
    const char* Name;
    TPixelFormat Format;
    std::vector<TPaletteEntry> Palette;
    std::function<void(TDib&, std::uint32_t, std::uint32_t)> Fill;  // sets pixel x, y
    std::function<Bgr(std::uint32_t, std::uint32_t)> Expected;
};

// Widths 1, 4 (rows without padding) and 7 (a part byte and padding).
TEST(ConvertDib, WidensEveryFormatToTwentyFourBits) {
    // Some lambdas in the table hold these palettes by reference, so they must outlive the loops
    // below. The short palette case also looks up its expected colours in palette16, whose first
    // three entries match Palette(3).
    const auto palette16 = Palette(16);
    const auto palette256 = Palette(256);
    const auto grey = DefaultPalette(TPixelFormat::pf8bit);
    const WideningCase cases[] = {
        {"pf1bit", TPixelFormat::pf1bit, {{1, 2, 3, 0}, {250, 251, 252, 0}},
         [](TDib& d, auto x, auto y) { SetIndex(d, x, y, (x + y) % 2); },
         [](auto x, auto y) { return (x + y) % 2 ? Bgr{252, 251, 250} : Bgr{3, 2, 1}; }},
        {"pf1bit without palette is black and white", TPixelFormat::pf1bit, {},
         [](TDib& d, auto x, auto) { SetIndex(d, x, 0, x % 2); },
         [](auto x, auto y) { return y == 0 && x % 2 ? Bgr{255, 255, 255} : Bgr{0, 0, 0}; }},
        {"pf4bit", TPixelFormat::pf4bit, palette16,
         [](TDib& d, auto x, auto y) { SetIndex(d, x, y, (x * 3 + y) % 16); },
         [&](auto x, auto y) { return FromEntry(palette16[(x * 3 + y) % 16]); }},
        {"pf4bit with a short palette reads black past it", TPixelFormat::pf4bit, Palette(3),
         [](TDib& d, auto x, auto y) { SetIndex(d, x, y, (x + y) % 5); },
         [&](auto x, auto y) { return (x + y) % 5 < 3 ? FromEntry(palette16[(x + y) % 5]) : Bgr{0, 0, 0}; }},
        {"pf8bit", TPixelFormat::pf8bit, palette256,
         [](TDib& d, auto x, auto y) { d.Row(y)[x] = static_cast<std::uint8_t>(x * 37 + y * 101); },
         [&](auto x, auto y) { return FromEntry(palette256[(x * 37 + y * 101) % 256]); }},
        {"pf8bit without palette is a grey ramp", TPixelFormat::pf8bit, {},
         [](TDib& d, auto x, auto y) { d.Row(y)[x] = static_cast<std::uint8_t>(x * 37 + y * 101); },
         [&](auto x, auto y) { return FromEntry(grey[(x * 37 + y * 101) % 256]); }},
        // 5 bits widen as (v << 3) | (v >> 2): 31 -> 255, 16 -> 132, 1 -> 8.
        {"pf15bit", TPixelFormat::pf15bit, {},
         [](TDib& d, auto x, auto y) { SetWord(d, x, y, (x + y) % 2 ? (31u << 10) | (16u << 5) | 1u : 0x8000u); },
         [](auto x, auto y) { return (x + y) % 2 ? Bgr{8, 132, 255} : Bgr{0, 0, 0}; }},
        // 6 bits widen as (v << 2) | (v >> 4): 63 -> 255, 32 -> 130.
        {"pf16bit", TPixelFormat::pf16bit, {},
         [](TDib& d, auto x, auto y) { SetWord(d, x, y, (x + y) % 2 ? (16u << 11) | (63u << 5) | 31u : 32u << 5); },
         [](auto x, auto y) { return (x + y) % 2 ? Bgr{255, 255, 132} : Bgr{0, 130, 0}; }},
        {"pf32bit drops the fourth byte", TPixelFormat::pf32bit, {},
         [](TDib& d, auto x, auto y) {
             std::uint8_t* p = d.Row(y) + 4 * x;
             p[0] = static_cast<std::uint8_t>(x);
             p[1] = static_cast<std::uint8_t>(y);
             p[2] = static_cast<std::uint8_t>(x + y + 100);
             // A value other than 0 in the fourth byte, so that it would be noticed if it leaked
             // into a neighbouring pixel.
             p[3] = 0xEE;
         },
         [](auto x, auto y) {
             return Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                        static_cast<std::uint8_t>(x + y + 100)};
         }},
    };
    for (const WideningCase& c : cases) {
        for (const std::uint32_t width : {1u, 4u, 7u}) {
            // A fresh source for each width, because SetIndex cannot clear bits left over from an
            // earlier pattern.
            TDib source = TDib::Create(width, 3, c.Format);
            // Cases without a palette set it empty here, which makes the conversion fall back on
            // the default colours of the format.
            source.Palette = c.Palette;
            for (std::uint32_t y = 0; y < 3; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    c.Fill(source, x, y);
                }
            }
            const TDib result = ConvertDib(source, TPixelFormat::pf24bit);
            ASSERT_EQ(result.Format, TPixelFormat::pf24bit);
            ASSERT_EQ(result.Width, width);
            EXPECT_TRUE(result.Palette.empty()) << c.Name;
            for (std::uint32_t y = 0; y < 3; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(At(result, x, y), c.Expected(x, y)) << c.Name << " width " << width << " at " << x << ","
                                                                   << y;
                }
                // A 24-bit row of 7 pixels has 21 bytes in a stride of 24, so three padding bytes
                // are checked; at width 4 the loop does not run at all.
                for (std::size_t i = result.LineBytes(); i < result.Stride; ++i) {
                    EXPECT_EQ(result.Row(y)[i], 0) << c.Name << ": padding";
                }
            }
        }
    }
}

TEST(ConvertDib, TwentyFourBitsToDeeperAndShallowerDirectFormats) {
    TDib source = TDib::Create(3, 1, TPixelFormat::pf24bit);
    // Three pixels, blue first: (0x10, 0x20, 0x30), (0xFF, 0x80, 0x07) and (0x00, 0xFC, 0xF8).
    const std::uint8_t pixels[] = {0x10, 0x20, 0x30, 0xFF, 0x80, 0x07, 0x00, 0xFC, 0xF8};
    std::copy(std::begin(pixels), std::end(pixels), source.Row(0));

    const TDib deep = ConvertDib(source, TPixelFormat::pf32bit);
    // Widening to 32 bits sets the added fourth byte to 0, not 255.
    EXPECT_EQ(std::vector<std::uint8_t>(deep.Row(0), deep.Row(0) + 12),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0, 0xFF, 0x80, 0x07, 0, 0x00, 0xFC, 0xF8, 0}));

    // 5-5-5 keeps the top 5 bits of each channel; 5-6-5 keeps 6 of green.
    const TDib words15 = ConvertDib(source, TPixelFormat::pf15bit);
    const TDib words16 = ConvertDib(source, TPixelFormat::pf16bit);
    auto word = [](const TDib& d, unsigned x) { return d.Row(0)[2 * x] | (d.Row(0)[2 * x + 1] << 8); };
    // Pixel 1 has red 0x07, green 0x80 and blue 0xFF. Dropping three bits of each leaves 0, 16 and
    // 31; red vanishes because 7 lies below the first step.
    EXPECT_EQ(word(words15, 1), (0u << 10) | (16u << 5) | 31u);
    // Pixel 2 has green 0xFC, which is 63 after dropping two bits, and red 0xF8, which is 31 after
    // dropping three.
    EXPECT_EQ(word(words16, 2), (31u << 11) | (63u << 5) | 0u);
    // And back: the 5- and 6-bit values widen to the full range again.
    EXPECT_EQ(At(ConvertDib(words16, TPixelFormat::pf24bit), 2, 0), (Bgr{0, 255, 255}));
    // Widening repeats the top bits below themselves, so cutting the low bits off again restores
    // the value. Comparing Pixels covers the whole buffer, row padding included.
    EXPECT_EQ(ConvertDib(ConvertDib(words15, TPixelFormat::pf24bit), TPixelFormat::pf15bit).Pixels, words15.Pixels);
}

TEST(ConvertDib, DeeperIndexedFormatsKeepIndicesAndTheColoursTheyMeant) {
    TDib source = TDib::Create(9, 2, TPixelFormat::pf1bit);
    // Sets the even pixels of row 1 and leaves row 0 at index 0. Nine pixels spill into a second
    // byte, so the bit packing is tested across a byte boundary.
    for (std::uint32_t x = 0; x < 9; x += 2) {
        SetIndex(source, x, 1, 1);
    }
    // Without a palette a 1-bit bitmap is black and white; as 8 bits the
    // indices 0 and 1 would be near-black greys unless the palette comes along.
    for (const TPixelFormat target : {TPixelFormat::pf4bit, TPixelFormat::pf8bit}) {
        const TDib wider = ConvertDib(source, target);
        ASSERT_EQ(wider.Format, target);
        EXPECT_EQ(At(ConvertDib(wider, TPixelFormat::pf24bit), 0, 1), (Bgr{255, 255, 255}));
        EXPECT_EQ(At(ConvertDib(wider, TPixelFormat::pf24bit), 1, 1), (Bgr{0, 0, 0}));
    }
    source.Palette = {{9, 8, 7, 0}, {1, 2, 3, 0}};
    const TDib wider = ConvertDib(source, TPixelFormat::pf8bit);
    // The palette keeps its two entries and is not filled up to the 256 that the deeper format
    // could hold.
    EXPECT_EQ(wider.Palette, source.Palette);
    EXPECT_EQ(wider.Row(1)[0], 1);
    EXPECT_EQ(wider.Row(1)[1], 0);
    EXPECT_EQ(wider.Row(0)[8], 0);
    // And back down: a palette that fits is kept and the indices return.
    EXPECT_EQ(ConvertDib(wider, TPixelFormat::pf1bit).Pixels, source.Pixels);
}

TEST(ConvertDib, NarrowingMapsEveryColourToItsNearestEntry) {
    // Colours that share their top five bits must still find different
    // entries: (6,6,6) is nearest the ramp's (8,8,8), not the cube's black.
    TDib source = TDib::Create(3, 1, TPixelFormat::pf24bit);
    // Stored blue first, so the last pixel is a red of 250. The first is 1 away from black and 7
    // from the ramp's grey 8 in each channel; the second is 6 from black and 2 from that grey.
    const std::uint8_t pixels[] = {1, 1, 1, 6, 6, 6, 0, 0, 250};
    std::copy(std::begin(pixels), std::end(pixels), source.Row(0));
    const TDib indexed = ConvertDib(source, TPixelFormat::pf8bit);
    ASSERT_EQ(indexed.Palette.size(), 256u);
    const auto& p = indexed.Palette;
    // The palette entry is compared, not the index, so the test does not depend on the order in
    // which the palette is laid out.
    EXPECT_EQ(p[indexed.Row(0)[0]], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(p[indexed.Row(0)[1]], (TPaletteEntry{8, 8, 8, 0}));
    EXPECT_EQ(p[indexed.Row(0)[2]], (TPaletteEntry{255, 0, 0, 0}));

    // 4 bits without a fitting palette: the 16 standard colours.
    const TDib vga = ConvertDib(source, TPixelFormat::pf4bit);
    EXPECT_EQ(vga.Palette, DefaultPalette(TPixelFormat::pf4bit));
    EXPECT_EQ(vga.Palette[vga.Row(0)[1] >> 4], (TPaletteEntry{255, 0, 0, 0}));  // x = 2: high nibble
}

}  // namespace
}  // namespace velmora
