// The opt-ins between loading and scaling, on files built here: camera
// orientation of JPEGs and flattening of pictures that carry alpha.

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Pipeline.h"
#include "app/PrepareImage.h"
#include "codecs/GifLzwEncoder.h"
#include "formats/Registry.h"
#include "formats/tiff/TiffTestFiles.h"
#include "formats/png/PngTestFiles.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

const TFileFormatList& Registry() {
    // One list for the whole test program, made at the first call and handed out read-only.
    static TFileFormatList registry;
    registry.RegisterStartupFormats();  // runs once
    return registry;
}

// Our encoder's JPEG of the picture, with the EXIF segment right after SOI.
Bytes JpegWithOrientation(const TDib& picture, std::uint8_t orientation) {
    // Quality 100 keeps the coding loss small, so the colours stay within the tolerances used
    // below. The tag is added to the finished file and turns no pixel itself.
    TMemoryStream stream;
    EncodeJpeg(picture, 100, stream);
    Bytes jpeg = stream.Bytes();
    test::InsertExifOrientation(jpeg, orientation);
    return jpeg;
}

// The surface stores blue, green, red; the answer is red, green, blue. It must be 24 bits deep,
// because the offset counts three bytes a pixel: x = 2 starts at byte 6.
Rgb PixelOf(const TDib& dib, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = dib.Row(y) + 3 * std::size_t{x};
    return {p[2], p[1], p[0]};
}

// For pixels that went through JPEG and come back slightly off; pixels from lossless files are
// compared exactly instead.
void ExpectNear(const Rgb& actual, const Rgb& expected, int tolerance, const std::string& where) {
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
    }
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kMagenta{255, 0, 255},
    kCyan{0, 255, 255};

// Stored as blocks ABC over DEF, 8 x 8 pixels each.
const Rgb kLetterColours[] = {kRed, kGreen, kBlue, kYellow, kMagenta, kCyan};

TDib LetterBlocks() {
    TDib dib = TDib::Create(24, 16, TPixelFormat::pf24bit);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            // Three blocks to a row: x = 20, y = 10 lies in block row 1, column 2, so index 1 * 3
            // + 2 = 5, the cyan F.
            const Rgb& c = kLetterColours[(y / 8) * 3 + x / 8];
            std::uint8_t* p = dib.Row(y) + 3 * std::size_t{x};
            p[0] = static_cast<std::uint8_t>(c[2]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[0]);
        }
    }
    return dib;
}

TEST(AutoOrient, EveryExifOrientationStandsUpright) {
    // Indexed by the orientation code itself. EXIF codes start at 1, so entry 0 is an empty
    // filler. Each text gives the expected rows from top to bottom, with a slash between them.
    const char* const upright[] = {"", "ABC/DEF", "CBA/FED", "FED/CBA", "DEF/ABC",
                                   "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD"};
    test::TTempDir dir;
    for (std::uint8_t code = 1; code <= 8; ++code) {
        SCOPED_TRACE(testing::Message() << "orientation " << int{code});
        const std::string file = dir.File("photo.jpg");
        test::WriteBytes(file, JpegWithOrientation(LetterBlocks(), code));
        TPicture picture;
        std::string reader;
        // LoadImage also reports which reader took the file, and PrepareLoadedImage is given that
        // name together with the path.
        ASSERT_TRUE(TPipeline::LoadImage(&Registry(), file, picture, &reader));
        PrepareLoadedImage(file, reader, picture, {.AutoOrient = true, .Flatten = {}});
        const std::string layout = upright[code];
        const std::size_t columns = layout.find('/');
        // Each row takes columns + 1 characters except the last, which has no slash; adding 1
        // evens that out. "AD/BE/CF" has 8 characters and 2 columns: 9 / 3 = 3 rows.
        const std::size_t rows = (layout.size() + 1) / (columns + 1);
        // Codes 5 to 8 swap the sides, so the expected size comes from the text and not from the
        // stored 24 x 16. A wrong size stops the test before pixels outside the picture are read.
        ASSERT_EQ(picture.Width(), static_cast<int>(8 * columns));
        ASSERT_EQ(picture.Height(), static_cast<int>(8 * rows));
        const TDib& dib = picture.Bitmap().Dib();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                // The + 1 steps over the slashes: row 1, column 0 of "AD/BE/CF" is character 3,
                // the B.
                const char letter = layout[r * (columns + 1) + c];
                // The middle of each 8 x 8 block is read, away from the edges where JPEG lets
                // neighbouring colours run into each other. The tolerance of 40 is still far below
                // the 255 that separates two of the colours in at least one channel.
                ExpectNear(PixelOf(dib, static_cast<std::uint32_t>(8 * c + 4), static_cast<std::uint32_t>(8 * r + 4)),
                           kLetterColours[letter - 'A'], 40, std::string(1, letter));
            }
        }
    }
}

// A TIFF's Orientation tag turns it as EXIF would: stored ABC over DEF,
// one pixel each, orientation 6 stands as DA/EB/FC.
TEST(AutoOrient, TheTiffOrientationTagStandsUpright) {
    test::TiffBytes pixels;
    for (const Rgb& c : kLetterColours) {
        // TIFF samples are stored red first, the reverse of the surface's byte order.
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                     static_cast<std::uint8_t>(c[2])});
    }
    test::TTempDir dir;
    const std::string file = dir.File("scan.tif");
    // The run without the option shows that loading alone leaves the picture as stored, so the
    // turn in the second run comes from PrepareLoadedImage.
    for (const bool apply : {false, true}) {
        test::TTiffFile tiff;
        // Tag 274 is TIFF's Orientation; 6 asks for a quarter turn clockwise.
        tiff.Image(3, 2, 3, 8, 2).Short(274, 6).Blocks({pixels});
        test::WriteBytes(file, tiff.Data());
        TPicture picture;
        std::string reader;
        ASSERT_TRUE(TPipeline::LoadImage(&Registry(), file, picture, &reader));
        PrepareLoadedImage(file, reader, picture, {.AutoOrient = apply, .Flatten = {}});
        // PixelOf reads three bytes a pixel, so the surface is brought to that depth first,
        // whatever depth the reader chose.
        picture.Bitmap().SetPixelFormat(TPixelFormat::pf24bit);
        const std::string layout = apply ? "DA/EB/FC" : "ABC/DEF";
        const std::size_t columns = layout.find('/');
        ASSERT_EQ(picture.Width(), static_cast<int>(columns));
        ASSERT_EQ(picture.Height(), static_cast<int>((layout.size() + 1) / (columns + 1)));
        for (int y = 0; y < picture.Height(); ++y) {
            for (std::size_t x = 0; x < columns; ++x) {
                const char letter = layout[static_cast<std::size_t>(y) * (columns + 1) + x];
                // The samples are stored as they are, with no lossy step, so the colours must
                // match exactly.
                EXPECT_EQ(PixelOf(picture.Bitmap().Dib(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
                          kLetterColours[letter - 'A'])
                    << letter;
            }
        }
    }
}

// A phone's portrait photo: stored 4000 x 3000 (left half red, right half
// blue) with orientation 6, a quarter turn clockwise to stand upright.
TEST(AutoOrient, APortraitPhoneJpegIsScaledUpright) {
    TDib stored = TDib::Create(4000, 3000, TPixelFormat::pf24bit);
    for (std::uint32_t y = 0; y < stored.Height; ++y) {
        for (std::uint32_t x = 0; x < stored.Width; ++x) {
            // Byte 2 of a pixel is red, byte 0 blue. Only one byte is written for each pixel; the
            // other two count on Create giving zeroed rows.
            stored.Row(y)[3 * std::size_t{x} + (x < 2000 ? 2 : 0)] = 255;
        }
    }
    test::TTempDir dir;
    const std::string source = dir.File("IMG_0001.jpg");
    test::WriteBytes(source, JpegWithOrientation(stored, 6));
    // The arguments are taken by value, so the source path can be added at the end without
    // touching the caller's list.
    const auto run = [&](std::vector<std::string> args) {
        std::ostringstream out, err;
        args.push_back(source);
        return RunCommandLine(args, &Registry(), out, err);
    };

    // Upright the picture is 3000 x 4000, so a width of 450 gives a height of 4000 * 450 / 3000 =
    // 600. Scaling before turning would apply the 450 to the wrong side.
    ASSERT_EQ(run({"scale", "--auto-orient", "--width", "450"}), 0);
    const TDib upright = DecodeJpeg(test::ReadBytes(dir.File("IMG_0001 450x600.jpg")));
    ASSERT_EQ(upright.Width, 450u);
    ASSERT_EQ(upright.Height, 600u);
    // A clockwise quarter turn brings the left side to the top, so red is above blue. The colours
    // meet at row 300; rows 100 and 500 are well away from the blended edge.
    ExpectNear(PixelOf(upright, 225, 100), kRed, 16, "top");
    ExpectNear(PixelOf(upright, 225, 500), kBlue, 16, "bottom");

    // The same file without the option stays as stored: 450 x 337, red on the left and blue on the
    // right, meeting at column 225. The other size also gives it another name, so it does not
    // overwrite the first output.
    ASSERT_EQ(run({"scale", "--width", "450"}), 0);
    const TDib asStored = DecodeJpeg(test::ReadBytes(dir.File("IMG_0001 450x337.jpg")));
    ExpectNear(PixelOf(asStored, 100, 168), kRed, 16, "left");
    ExpectNear(PixelOf(asStored, 350, 168), kBlue, 16, "right");
}

// The first pixel of each picture is opaque red, the second transparent; a
// third half-covered where the format can say so. Flattened onto
// #102030; without alpha the picture is untouched.
TEST(Flatten, PicturesWithAlphaAreCompositedOntoTheColour) {
    using test::TPngFile;
    const Rgb back{0x10, 0x20, 0x30};
    // Alpha 128 of 255, with 127 added so that the division rounds to nearest. For green over
    // #102030 the green channel is (255 * 128 + 32 * 127 + 127) / 255 = 144, red is 8 and blue 24.
    const auto blend = [&](int colour, int b) { return (colour * 128 + b * 127 + 127) / 255; };
    const Rgb halfGreen{blend(0, back[0]), blend(255, back[1]), blend(0, back[2])};

    // The transparent pixel in the middle carries full blue, so a reader that ignored its alpha
    // would show blue instead of the background.
    const Bytes rgba = TPngFile()
                           .Ihdr(3, 1, 8, 6)
                           .Idat(test::FilteredRows({{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 128}}, 0, 4))
                           .Iend()
                           .Data();
    // 2-bit palette: the engine spreads indexes 0..3 over the 4-bit surface.
    const Bytes palette = TPngFile()
                              .Ihdr(3, 1, 2, 3)
                              .Chunk("PLTE", {255, 0, 0, 0, 0, 255, 0, 255, 0})
                              .Chunk("tRNS", {255, 0, 128})
                              .Idat(test::FilteredRows({{0b00011000}}, 0, 1))
                              .Iend()
                              .Data();
    // Interlaced 3 x 1: pass 1 holds pixel 0, pass 4 pixel 2, pass 6 pixel 1.
    const Bytes greyAlpha =
        TPngFile().Ihdr(3, 1, 8, 4, 1).Idat(test::FilteredRows({{255, 255}, {100, 128}, {0, 0}}, 0, 2)).Iend().Data();
    // Grey 100 at alpha 128 becomes 58, 66, 74: the three equal samples part because the
    // background differs in each channel.
    const Rgb halfGrey{blend(100, back[0]), blend(100, back[1]), blend(100, back[2])};
    // An RGB picture has no alpha samples; its tRNS chunk names one colour as transparent, in
    // 16-bit values with the high byte first. 0, 255, 0 is the green of the second pixel.
    const Bytes keyed = TPngFile()
                            .Ihdr(2, 1, 8, 2)
                            .Chunk("tRNS", {0, 0, 0, 255, 0, 0})
                            .Idat(test::FilteredRows({{255, 0, 0, 0, 255, 0}}, 0, 3))
                            .Iend()
                            .Data();
    // Two pixels and a table of two colours, red and blue. The final 2 is the LZW minimum code
    // size, the smallest GIF allows even for two colours, and must match the 2 given to the
    // encoder below.
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
              0x21, 0xF9, 4, 0x01, 0, 0, 1, 0,  // graphic control: index 1 transparent
              0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2};
    const Bytes codes = test::EncodeGifLzw(Bytes{0, 1}, 2);
    // Two indices make only a few bytes of codes, so a single sub-block with one length byte is
    // enough.
    gif.push_back(static_cast<std::uint8_t>(codes.size()));
    gif.insert(gif.end(), codes.begin(), codes.end());
    gif.insert(gif.end(), {0, 0x3B});
    const auto targa = [](std::uint8_t descriptor) {
        // The low four bits of the descriptor tell how many attribute bits a pixel has. Both files
        // hold the same two red pixels with fourth bytes 255 and 0; with descriptor 0 the fourth
        // byte means nothing, so the second pixel must stay red.
        return Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, descriptor, 0, 0, 255, 255, 0, 0, 255, 0};
    };
    const Bytes plainPng = TPngFile().Ihdr(2, 1, 8, 2).Idat(test::FilteredRows({{255, 0, 0, 0, 0, 255}}, 0, 3)).Iend().Data();

    struct TCase {
        const char* name;
        const char* file;
        Bytes bytes;
        // One colour for each pixel of the single row; the length also serves as the expected
        // width.
        std::vector<Rgb> flattened;
    };
    const TCase cases[] = {
        {"PNG RGBA", "a.png", rgba, {kRed, back, halfGreen}},
        {"PNG palette with tRNS", "p.png", palette, {kRed, back, halfGreen}},
        {"PNG grey+alpha, interlaced", "l.png", greyAlpha, {{255, 255, 255}, back, halfGrey}},
        {"PNG RGB with a tRNS colour", "k.png", keyed, {kRed, back}},
        {"GIF transparent index", "g.gif", gif, {kRed, back}},
        {"Targa 32 with 8 attribute bits", "t.tga", targa(8), {kRed, back}},
        {"Targa 32 without attribute bits", "n.tga", targa(0), {kRed, kRed}},
        {"PNG without alpha", "o.png", plainPng, {kRed, kBlue}},
    };
    test::TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.file);
        test::WriteBytes(file, c.bytes);
        TPicture picture;
        std::string reader;
        ASSERT_TRUE(TPipeline::LoadImage(&Registry(), file, picture, &reader));
        // The colour is given for every case, also for pictures without alpha, which shows that
        // those come through unchanged.
        PrepareLoadedImage(file, reader, picture, {.AutoOrient = false, .Flatten = TRgbColour{0x10, 0x20, 0x30}});
        TBitmap& bitmap = picture.Bitmap();
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        // Stops before the loop could read pixels beyond the end of the row.
        ASSERT_EQ(bitmap.Width(), static_cast<int>(c.flattened.size()));
        for (std::size_t x = 0; x < c.flattened.size(); ++x) {
            EXPECT_EQ(PixelOf(bitmap.Dib(), static_cast<std::uint32_t>(x), 0), c.flattened[x]) << "pixel " << x;
        }
    }
}

TEST(Flatten, ColourNamesAndHexForms) {
    const std::pair<const char*, TRgbColour> good[] = {
        {"white", {255, 255, 255}}, {"Black", {0, 0, 0}}, {"#1a2B3c", {0x1A, 0x2B, 0x3C}}, {"grey", {128, 128, 128}}};
    for (const auto& [text, colour] : good) {
        // Starts from a colour that no case expects, so a parser that answers true without storing
        // anything is caught.
        TRgbColour parsed{1, 2, 3};
        EXPECT_TRUE(ParseColour(text, parsed)) << text;
        EXPECT_EQ(parsed, colour) << text;
    }
    // In turn: nothing, one digit too few, one too many, a last digit that is not hexadecimal, an
    // unknown word, and six digits without the sign. Only the answer is checked here, not what is
    // left in the colour.
    for (const char* bad : {"", "#12345", "#1234567", "#12345g", "whitish", "123456"}) {
        TRgbColour parsed;
        EXPECT_FALSE(ParseColour(bad, parsed)) << bad;
    }
}

}  // namespace
}  // namespace velmora
