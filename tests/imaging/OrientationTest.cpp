#include <gtest/gtest.h>

#include <string>

#include "imaging/Bitmap.h"
#include "imaging/Orientation.h"

namespace velmora {
namespace {

// A 3 x 2 picture whose pixels are the letters A to F (as the blue byte),
// and a picture read back the same way: rows joined by "/".
void FillLetters(TBitmap& bitmap) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            auto row = bitmap.Row(y);
            row[3 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>('A' + 3 * y + x);
            row[3 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(y);
            row[3 * static_cast<std::size_t>(x) + 2] = static_cast<std::uint8_t>(x);
        }
    }
}

std::string Read(const TBitmap& bitmap) {
    std::string text;
    for (int y = 0; y < bitmap.Height(); ++y) {
        if (y > 0) {
            text += '/';
        }
        for (int x = 0; x < bitmap.Width(); ++x) {
            text += static_cast<char>(bitmap.Row(y)[3 * static_cast<std::size_t>(x)]);
        }
    }
    return text;
}

// The stored picture ABC/DEF as a viewer shows it for each code.
TEST(OrientUpright, EveryCodeTurnsThePictureUpright) {
    const char* const upright[] = {"ABC/DEF", "ABC/DEF", "CBA/FED", "FED/CBA", "DEF/ABC",
                                   "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD", "ABC/DEF"};
    for (int code = 0; code <= 9; ++code) {
        TBitmap bitmap;
        FillLetters(bitmap);
        OrientUpright(bitmap, code);
        EXPECT_EQ(Read(bitmap), upright[code]) << "code " << code;
    }
}

TEST(OrientUpright, OtherFormatsBecomeTwentyFourBitsAndEmptyStaysEmpty) {
    TBitmap grey;
    grey.SetPixelFormat(TPixelFormat::pf8bit);
    grey.SetSize(2, 1);
    const TPaletteEntry blackWhite[] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    grey.SetPalette(CreatePalette(blackWhite));
    grey.Row(0)[1] = 1;
    OrientUpright(grey, 6);
    ASSERT_EQ(grey.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(grey.Width(), 1);
    ASSERT_EQ(grey.Height(), 2);
    EXPECT_EQ(grey.Row(0)[0], 0);
    EXPECT_EQ(grey.Row(1)[0], 255);

    TBitmap empty;
    OrientUpright(empty, 6);
    EXPECT_TRUE(empty.Empty());
}

}  // namespace
}  // namespace velmora
