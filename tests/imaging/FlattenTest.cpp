/*
 * Checks how FlattenOnto merges transparency into a solid background. A TAlphaSource says where
 * alpha comes from: the fourth byte of 32-bit pixels, a table indexed by palette index, or a
 * single transparent colour. Each test fills one row, calls FlattenOnto and, where something was
 * blended, reads the result through Colours as 24-bit pixels. Pictures that turn out to have no
 * alpha must keep their format.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Flatten.h"

namespace velmora {
namespace {

using Rgb = std::array<int, 3>;

TAlphaSource FourthByte() {
    TAlphaSource alpha;
    alpha.FourthByte = true;
    return alpha;
}

// Reads row 0 only and assumes three bytes per pixel, so it suits a bitmap that has already been
// flattened to pf24bit. Bytes are stored blue first and are turned round to red, green, blue here.
std::vector<Rgb> Colours(const TBitmap& bitmap) {
    std::vector<Rgb> out;
    for (int x = 0; x < bitmap.Width(); ++x) {
        const auto row = bitmap.Row(0);
        const std::size_t at = 3 * static_cast<std::size_t>(x);
        out.push_back({row[at + 2], row[at + 1], row[at]});
    }
    return out;
}

// Straight alpha: colour * a + background * (1 - a), rounded.
TEST(FlattenOnto, FourthByteAlphaBlendsOntoTheBackground) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetSize(3, 1);
    // An opaque, a fully transparent and a half transparent pixel: the first must keep its colour
    // exactly, the second must become exactly the background.
    const std::uint8_t pixels[] = {/* blue, green, red, alpha */ 0, 0, 200, 255, 0, 0, 200, 0, 100, 50, 200, 128};
    std::copy(std::begin(pixels), std::end(pixels), bitmap.Row(0).begin());
    FlattenOnto(bitmap, FourthByte(), {10, 20, 30});
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    // 200 * 128/255 + 10 * 127/255 = 105.4; 50 -> 35.1; 100 -> 65.1
    EXPECT_EQ(Colours(bitmap), (std::vector<Rgb>{{200, 0, 0}, {10, 20, 30}, {105, 35, 65}}));
}

TEST(FlattenOnto, IndexAlphaAndTransparentColour) {
    TBitmap indexed;
    indexed.SetPixelFormat(TPixelFormat::pf4bit);
    indexed.SetSize(4, 1);
    const TPaletteEntry palette[] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {9, 9, 9, 0}};
    indexed.SetPalette(CreatePalette(palette));
    indexed.Row(0)[0] = 0x01;  // indexes 0, 1
    indexed.Row(0)[1] = 0x23;  // indexes 2, 3
    TAlphaSource indexAlpha;
    // The table is shorter than the palette. Index 3 has no entry and counts as opaque, so it
    // keeps 9, 9, 9.
    indexAlpha.IndexAlpha = {255, 0, 51};
    FlattenOnto(indexed, indexAlpha, {255, 255, 255});
    // index 2: 255 * 51/255 + 255 * 204/255 for blue; red and green 204
    EXPECT_EQ(Colours(indexed), (std::vector<Rgb>{{255, 0, 0}, {255, 255, 255}, {204, 204, 255}, {9, 9, 9}}));

    TBitmap keyed;
    keyed.SetPixelFormat(TPixelFormat::pf24bit);
    keyed.SetSize(2, 1);
    const std::uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    std::copy(std::begin(pixels), std::end(pixels), keyed.Row(0).begin());
    TAlphaSource key;
    // The key is given red first, while the pixels are stored blue first: bytes 4, 5, 6 are the
    // colour 6, 5, 4. The second pixel matches and becomes background.
    key.TransparentColour = TRgbColour{6, 5, 4};
    FlattenOnto(keyed, key, {0, 0, 0});
    EXPECT_EQ(Colours(keyed), (std::vector<Rgb>{{3, 2, 1}, {0, 0, 0}}));
}

// 32-bit pictures whose fourth byte is 0 everywhere carry no alpha; a
// picture without alpha information keeps its format and pixels.
TEST(FlattenOnto, PicturesWithoutAlphaAreUntouched) {
    TBitmap unused;
    unused.SetPixelFormat(TPixelFormat::pf32bit);
    unused.SetSize(2, 1);
    // One colour byte is set while both alpha bytes stay 0. Taken literally, that alpha would turn
    // the pixel into the black background and lose the 77.
    unused.Row(0)[2] = 77;
    FlattenOnto(unused, FourthByte(), {0, 0, 0});
    EXPECT_EQ(unused.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(unused.Row(0)[2], 77);

    TBitmap indexed;
    indexed.SetPixelFormat(TPixelFormat::pf8bit);
    indexed.SetSize(1, 1);
    FlattenOnto(indexed, {}, {0, 0, 0});
    EXPECT_EQ(indexed.PixelFormat(), TPixelFormat::pf8bit);
}

}  // namespace
}  // namespace velmora
