// CMYK and YCCK JPEGs, as print workflows write them, through the pipeline's
// JPEG path: built here with libjpeg, with and without the Adobe marker.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/Pipeline.h"
#include "imaging/Picture.h"
#include "platform/Exceptions.h"
#include "platform/JpegCodec.h"
#include "support/LibjpegEncoder.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Inks = std::array<std::uint8_t, 4>;  // cyan, magenta, yellow, black

// Encodes inks at quality 100 without subsampling. With the Adobe marker the
// inks are stored inverted, as Photoshop does.
Bytes EncodeInks(std::uint32_t width, std::uint32_t height, const std::function<Inks(std::uint32_t, std::uint32_t)>& ink,
                 J_COLOR_SPACE fileSpace, bool adobe) {
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    return test::EncodeWithLibjpeg(
        width, height, 4, JCS_CMYK, 100,
        [&](jpeg_compress_struct& cinfo) {
            jpeg_set_colorspace(&cinfo, fileSpace);
            cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
            for (int c = 0; c < cinfo.num_components; ++c) {
                cinfo.comp_info[c].h_samp_factor = 1;
                cinfo.comp_info[c].v_samp_factor = 1;
            }
        },
        [&](std::uint32_t y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const Inks v = ink(x, y);
                for (std::size_t c = 0; c < 4; ++c) {
                    row[4 * x + c] = adobe ? static_cast<std::uint8_t>(255 - v[c]) : v[c];
                }
            }
            return row.data();
        });
}

// Two flat 8x8 blocks, so the DCT keeps the inks nearly exact.
Inks BlockInks(std::uint32_t x, std::uint32_t) {
    return x < 8 ? Inks{0, 128, 255, 0} : Inks{200, 50, 10, 100};
}

// What subtractive mixing without colour management gives:
// 255 x (1 - ink/255) x (1 - black/255).
std::array<int, 3> ExpectedRgb(const Inks& v) {
    std::array<int, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c) {
        rgb[c] = (255 - v[c]) * (255 - v[3]) / 255;
    }
    return rgb;
}

TEST(JpegInks, CmykAndYcckFilesShowTheirInksMixed) {
    struct TCase {
        const char* name;
        J_COLOR_SPACE space;
        bool adobe;
    };
    const TCase cases[] = {
        {"CMYK, Adobe marker, inverted", JCS_CMYK, true},
        {"CMYK, no marker, as stored", JCS_CMYK, false},
        {"YCCK, Adobe marker, inverted", JCS_YCCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TTempDir dir;
        const std::string file = dir.File("print.jpg");
        test::WriteBytes(file, EncodeInks(16, 8, BlockInks, c.space, c.adobe));
        TPicture picture;
        ASSERT_TRUE(TPipeline::LoadImage(nullptr, file, picture));
        const TBitmap& bitmap = picture.Bitmap();
        ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(bitmap.Width(), 16);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const auto expected = ExpectedRgb(BlockInks(static_cast<std::uint32_t>(x), 0));
                const auto row = bitmap.Row(y);
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    // bytes blue, green, red
                    EXPECT_NEAR(row[3 * static_cast<std::size_t>(x) + 2 - ch], expected[ch], 3)
                        << "pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

// Without a converter from the colour engine the platform decoder refuses
// ink files as the library does, and colour files are untouched by one.
TEST(JpegInks, OnlyInkFilesGoThroughTheConverter) {
    const Bytes inks = EncodeInks(8, 8, BlockInks, JCS_CMYK, true);
    EXPECT_THROW(DecodeJpeg(inks), EJPEG);

    int calls = 0;
    const TCmykRowConverter counting = [&](std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint32_t) {
        ++calls;
    };
    DecodeJpeg(inks, &counting);
    EXPECT_EQ(calls, 8);

    test::TTempDir dir;
    test::WriteTestJpeg(dir.File("rgb.jpg"), 16, 16);
    const Bytes rgb = test::ReadBytes(dir.File("rgb.jpg"));
    const TDib plain = DecodeJpeg(rgb);
    const TDib withConverter = DecodeJpeg(rgb, &counting);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(plain.Pixels, withConverter.Pixels);
}

}  // namespace
}  // namespace velmora
