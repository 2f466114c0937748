// Pictures with a side of one or two pixels, and copies that small (spacer
// GIFs, one-pixel strips, tiny icons): each scales to a real JPEG of the size
// its name says, close to what ImageMagick's Lanczos gives for the request.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "codecs/GifLzwEncoder.h"
#include "formats/Registry.h"
#include "formats/png/PngTestFiles.h"
#include "platform/JpegCodec.h"
#include "app/CliRun.h"
#include "app/SettingsHost.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A smooth picture (a flat one when flat is set), as a binary PPM.
Bytes Ppm(int width, int height, bool flat) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (flat) {
                file.insert(file.end(), {40, 160, 220});
            } else {
                // The ramps stay within a byte for the sizes used here: at x = 8 red is 190, at y
                // = 8 green is 80, and the 9x6 picture reaches 90 + 9 * 13 = 207 in blue. Larger
                // pictures could wrap around and lose their smoothness.
                file.insert(file.end(), {static_cast<std::uint8_t>(30 + 20 * x), static_cast<std::uint8_t>(200 - 15 * y),
                                         static_cast<std::uint8_t>(90 + 9 * (x + y))});
            }
        }
    }
    return file;
}

// ImageMagick's Lanczos resize of source to exactly width x height, as RGB
// bytes; empty when ImageMagick is not installed.
Bytes MagickResize(const std::string& source, int width, int height) {
    if (!fs::exists("/usr/bin/convert")) {
        return {};
    }
    const std::string out = source + ".magick.ppm";
    // The "!" makes ImageMagick use exactly this width and height instead of keeping the
    // proportions, and -depth 8 gives one byte per channel, which the size calculation below
    // counts on.
    const std::string command = "/usr/bin/convert '" + source + "' -filter Lanczos -resize " + std::to_string(width) +
                                "x" + std::to_string(height) + "! -depth 8 'ppm:" + out + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return {};
    }
    Bytes ppm = test::ReadBytes(out);
    const std::size_t pixels = std::size_t(width) * std::size_t(height) * 3;
    // The pixels are the last width * height * 3 bytes, so the header need not be parsed: a 2x9
    // result is the final 54 bytes.
    return Bytes(ppm.end() - static_cast<std::ptrdiff_t>(pixels), ppm.end());
}

// The copy on disk is a JPEG of the stated size.
void ExpectJpegOfSize(const std::string& file, int width, int height) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(fs::exists(file)) << file;
    const Bytes jpeg = test::ReadBytes(file);
    ASSERT_FALSE(jpeg.empty()) << file;
    const TDib decoded = DecodeJpeg(jpeg);
    EXPECT_EQ(decoded.Width, static_cast<std::uint32_t>(width)) << file;
    EXPECT_EQ(decoded.Height, static_cast<std::uint32_t>(height)) << file;
}

TEST(ThinPictures, ScaleToRealCopiesCloseToImageMagick) {
    if (!fs::exists("/usr/bin/convert")) {
        GTEST_SKIP() << "ImageMagick (the reference) is not installed; scripts/install-deps.sh installs it";
    }
    struct TSource {
        int Width, Height;
        bool Flat;
    };
    // Six sources, from a single pixel to 9x6, with strips in both directions. Only the 7x3 one is
    // flat, and it is held to an exact match below.
    const TSource sources[] = {{1, 1, false}, {1, 9, false}, {9, 1, false}, {2, 2, false}, {9, 6, false}, {7, 3, true}};
    test::TTempDir dir;
    int checked = 0;
    for (const TSource& source : sources) {
        const std::string name = std::to_string(source.Width) + "x" + std::to_string(source.Height) +
                                 (source.Flat ? "flat" : "");
        const std::string path = dir.File(name + ".ppm");
        test::WriteBytes(path, Ppm(source.Width, source.Height, source.Flat));
        for (const int size : {1, 2, 9}) {
            for (const bool wide : {true, false}) {
                for (const bool noEnlarge : {false, true}) {
                    const int side = wide ? source.Width : source.Height;
                    const int other = wide ? source.Height : source.Width;
                    // The named side, and the other one truncated but at least 1.
                    int named = size;
                    // For the 9x1 source at width 2 the division gives 1 * 2 / 9 = 0, and the max
                    // lifts it to 1. The 9x6 source at width 2 gives 6 * 2 / 9 = 1 without its
                    // help.
                    int computed = std::max(1, other * size / side);
                    // With enlarging off, a side already no longer than the request keeps both
                    // source dimensions. The 7x3 source at width 9 stays 7x3, where it would
                    // otherwise become 9x3.
                    if (noEnlarge && side <= size) {
                        named = side;
                        computed = other;
                    }
                    const int width = wide ? named : computed;
                    const int height = wide ? computed : named;
                    SCOPED_TRACE(name + (wide ? " width " : " height ") + std::to_string(size) +
                                 (noEnlarge ? " no-enlarge" : ""));

                    TFileFormatList registry;
                    registry.RegisterStartupFormats();
                    test::TSettingsHost host(std::to_string(size), wide);
                    host.KeepSmallSize = noEnlarge;
                    TPipeline pipeline(host, &registry);
                    // The steps below use what this call leaves behind: the copy on disk, its name
                    // in LastOutputName and the scaled surface in the working picture.
                    ASSERT_EQ(pipeline.ProcessFile(path, 0, 1), TProcessOutcome::Scaled);
                    const std::string copy =
                        dir.File(name + " " + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
                    EXPECT_EQ(pipeline.LastOutputName(), copy);
                    ExpectJpegOfSize(copy, width, height);

                    // The pixels are compared on the scaled surface and not on the decoded copy,
                    // so JPEG loss does not enter the comparison. That is what allows a tolerance
                    // of 0 for the flat picture.
                    const TBitmap& scaled = pipeline.WorkingPicture().Bitmap();
                    ASSERT_EQ(scaled.Width(), width);
                    ASSERT_EQ(scaled.Height(), height);
                    const Bytes expected = MagickResize(path, width, height);
                    // MagickResize returns an empty vector when its command fails; stopping here
                    // keeps the loops below from indexing past its end.
                    ASSERT_EQ(expected.size(), std::size_t(width) * std::size_t(height) * 3);
                    for (int y = 0; y < height; ++y) {
                        const std::uint8_t* row = scaled.ScanLine(y);
                        for (int x = 0; x < width; ++x) {
                            for (int c = 0; c < 3; ++c) {
                                // c counts in the RGB order of the reference while the surface row
                                // is BGR, so red, c = 0, is read at offset 2 and blue, c = 2, at
                                // offset 0.
                                const int ours = row[3 * x + 2 - c];  // BGR
                                const int theirs = expected[(std::size_t(y) * width + x) * 3 + c];
                                // Corner-aligned versus centre-aligned sampling of a
                                // steep ramp differs by up to 13 levels here; a flat picture not at all.
                                EXPECT_NEAR(ours, theirs, source.Flat ? 0 : 16) << x << "," << y << " channel " << c;
                            }
                        }
                    }
                    // Different requests can lead to the same name: the 1x1 source at width 1 and
                    // at height 1 both give "1x1 1x1.jpg". Without the removal, a copy from an
                    // earlier round could satisfy the existence check of a later one.
                    fs::remove(copy);
                    ++checked;
                }
            }
        }
    }
    // 6 sources * 3 sizes * 2 sides * 2 enlarge settings = 72, which shows that no combination was
    // passed over.
    EXPECT_EQ(checked, 72);
}

// The three files of the report: a one-pixel strip, a copy one pixel wide,
// a one-pixel GIF, each scaled through the command line.
TEST(ThinPictures, TheReportedFilesScale) {
    test::TTempDir dir;
    std::vector<Bytes> rows(1, Bytes(1000 * 3, 0));
    for (std::size_t x = 0; x < 1000; ++x) {
        // The red channel climbs one level every four pixels, from 0 to 999 / 4 = 249, so it does
        // not wrap; green and blue stay 0.
        rows[0][3 * x] = static_cast<std::uint8_t>(x / 4);
    }
    test::WriteBytes(dir.File("strip.png"),
                     test::TPngFile().Ihdr(1000, 1, 8, 2).Idat(test::FilteredRows(rows, 0, 3)).Iend().Data());
    std::vector<Bytes> blue(200, Bytes(300 * 3, 0));
    for (Bytes& row : blue) {
        for (std::size_t x = 0; x < 300; ++x) {
            // PNG truecolour rows are in RGB order, so the third byte of each pixel is blue.
            row[3 * x + 2] = 255;
        }
    }
    test::WriteBytes(dir.File("blue.png"),
                     test::TPngFile().Ihdr(300, 200, 8, 2).Idat(test::FilteredRows(blue, 0, 3)).Iend().Data());
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 200, 30, 30, 0, 0, 0,
              0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    const Bytes index{0};
    // The code size 2 must match the last byte put into gif above, which tells the reader how the
    // codes that follow are packed.
    const Bytes codes = test::EncodeGifLzw(index, 2);
    // GIF image data comes in sub-blocks with a one-byte length in front. The codes for a single
    // pixel fit into one such block; the 0 appended afterwards closes the chain and 0x3B ends the
    // file.
    gif.push_back(static_cast<std::uint8_t>(codes.size()));
    gif.insert(gif.end(), codes.begin(), codes.end());
    gif.insert(gif.end(), {0, 0x3B});
    test::WriteBytes(dir.File("dot.gif"), gif);

    // Two of the computed heights fall below one pixel and are raised to 1: 1 * 450 / 1000 for the
    // strip and 200 * 1 / 300 for the blue picture. The dot grows in both directions, to 450x450.
    const struct {
        const char* Source;
        const char* Width;
        const char* Copy;
        int CopyWidth, CopyHeight;
    } cases[] = {{"strip.png", "450", "strip 450x1.jpg", 450, 1},
                 {"blue.png", "1", "blue 1x1.jpg", 1, 1},
                 {"dot.gif", "450", "dot 450x450.jpg", 450, 450}};
    for (const auto& c : cases) {
        const test::TRun run = test::RunCli({"scale", "--width", c.Width, dir.File(c.Source)});
        EXPECT_EQ(run.Status, 0) << c.Source << ": " << run.Err;
        EXPECT_NE(run.Out.find(dir.File(c.Source) + " scaled"), std::string::npos) << run.Out;
        ExpectJpegOfSize(dir.File(c.Copy), c.CopyWidth, c.CopyHeight);
    }
    // The copy of the flat blue picture is that blue.
    const TDib dot = DecodeJpeg(test::ReadBytes(dir.File("blue 1x1.jpg")));
    // Decoded rows are BGR, so byte 0 is the blue one. The margin of 2 levels leaves room for the
    // rounding of JPEG's colour conversion and quantisation.
    EXPECT_NEAR(dot.Row(0)[0], 255, 2);
    EXPECT_NEAR(dot.Row(0)[1], 0, 2);
    EXPECT_NEAR(dot.Row(0)[2], 0, 2);
}

}  // namespace
}  // namespace velmora
