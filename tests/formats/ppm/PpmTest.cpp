/*
 * Feeds PBM, PGM and PPM files of the kinds P1 to P6 to TPPMGraphic and compares the colours, the
 * raw surface rows, the palettes or the error text. Most files are written out in the test and
 * loaded with LoadBytes; fixture files cover further cases from disk. Expected pictures are rows
 * of RGB colours whatever the surface format, so bitmaps, graymaps and pixmaps share one
 * comparison. Tests on failing loads keep the graphic when they look at the rows read before the
 * error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ppm/Ppm.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "tests/formats/ReaderTestSupport.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RgbRows;

// Suits plain files and headers. A literal ends at its first zero byte when it becomes a
// std::string, so raw files with zero samples are written as Bytes instead.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One string for each row, one character for each pixel; a character other than 1 counts as white.
RgbRows Bits(const std::vector<std::string>& rows) {
    RgbRows colors;
    for (const auto& row : rows) {
        colors.emplace_back();
        for (const char c : row) {
            const std::uint8_t v = c == '1' ? 0 : 255;  // 1 is black
            colors.back().push_back({v, v, v});
        }
    }
    return colors;
}

// For a header that can be read but holds something not allowed: wrong magic number, a zero size
// or maximum, a maximum above 65535.
const char* const kInvalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
// For a file that ends too soon, whether in the header numbers or in the pixels.
const char* const kReadError = "Stream read error in PPM file.";

// The pixel format is part of each expectation: bitmaps stay at 1 bit, graymaps at 8 and pixmaps
// at 24, even where the file holds 2 bytes a sample.
TEST(PpmReader, FixturesShowThePictureTheyHold) {
    test::ExpectFixturesShow<TPPMGraphic>("ppm", {
        // "01101": digits without separators are one pixel each.
        {"plain_bitmap_no_separators.pbm", TPixelFormat::pf1bit, Bits({"01101", "10001", "00110"})},
        {"raw_bitmap.pbm", TPixelFormat::pf1bit, Bits({"1011001111", "0000000001"})},
        // Maximum 15: v * 255 div 15; 16 lies above it.
        {"plain_graymap_maxval15.pgm", TPixelFormat::pf8bit, test::GrayRows({{0, 119, 255}, {51, 255, 17}})},
        // Maximum 1000: 2-byte samples.
        {"raw_graymap_maxval1000.pgm", TPixelFormat::pf8bit, test::GrayRows({{0, 127, 255}})},
        {"plain_pixmap_comments.ppm", TPixelFormat::pf24bit, {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {10, 20, 30}}}},
        {"raw_pixmap_maxval65535.ppm", TPixelFormat::pf24bit, {{{255, 0, 127}, {1, 2, 3}}}},
    });
}

// Small files of each kind, with the header forms the format allows.
TEST(PpmReader, PlainAndRawMapsOfEveryKind) {
    struct TCase {
        const char* name;
        Bytes file;
        RgbRows expected;
    };
    const RgbRows twoGreys = test::GrayRows({{0, 255}});
    // Samples are scaled only when the maximum is not 255. With maximum 15 a 5 becomes 5 * 255 /
    // 15 = 85, and 200 ends at 255. With maximum 255 the low byte is taken as it is, so 256
    // becomes 0 and 511 becomes 255. The P4 byte 0xA0 is 10100000: three pixels from the highest
    // bit down, then padding to the end of the row.
    const TCase cases[] = {
        {"P1 ten wide", Text("P1\n10 1\n1 0 0 0 0 0 0 0 1 1\n"), Bits({"1000000011"})},
        {"P1 comment inside the pixels", Text("P1\n3 1\n1 # one\n0\n1\n"), Bits({"101"})},
        {"P2 two pixels", Text("P2\n2 1\n255\n0 255\n"), twoGreys},
        {"P2 two comment lines", Text("P2\n# one\n# two\n2 1 255 0 255\n"), twoGreys},
        {"P2 maximum 255 keeps numbers modulo 256", Text("P2\n2 1\n255\n256 511\n"), test::GrayRows({{0, 255}})},
        {"P3 CR LF line ends", Text("P3\r\n1 1\r\n255\r\n1 2 3\r\n"), {{{1, 2, 3}}}},
        {"P4 one byte", Bytes{'P', '4', '\n', '3', ' ', '1', '\n', 0xA0}, Bits({"101"})},
        {"P5 maximum 255 bytes as stored", Bytes{'P', '5', '\n', '2', ' ', '1', ' ', '2', '5', '5', '\n', 0, 255},
         twoGreys},
        {"P5 maximum 15", Bytes{'P', '5', '\n', '2', ' ', '1', '\n', '1', '5', '\n', 5, 200}, test::GrayRows({{85, 255}})},
        {"P6 bytes red green blue", Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 9, 8, 7},
         {{{9, 8, 7}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = test::LoadBytes<TPPMGraphic>(c.file);
        EXPECT_EQ(test::SurfaceColors(*reader), c.expected);
    }
}

TEST(PpmReader, BitmapsAndGraymapsGetGreyPalettes) {
    const auto bitmap = test::LoadBytes<TPPMGraphic>(Text("P1\n10 1\n1 0 0 0 0 0 0 0 1 1\n"));
    // ASSERT rather than EXPECT, because the lines below index the palette.
    ASSERT_EQ(bitmap->PaletteEntries().size(), 2u);
    // Entry 0 is white, so the file's bits can go into the surface unchanged although 1 means
    // black.
    EXPECT_EQ(bitmap->PaletteEntries()[0], (TPaletteEntry{255, 255, 255, 0}));
    // Ten pixels fill two bytes; the last two sit in the highest bits.
    EXPECT_EQ(bitmap->Row(0)[0], 0x80);
    EXPECT_EQ(bitmap->Row(0)[1], 0xC0);

    const auto graymap = test::LoadBytes<TPPMGraphic>(Text("P2\n2 1\n255\n0 255\n"));
    ASSERT_EQ(graymap->PaletteEntries().size(), 256u);
    EXPECT_EQ(graymap->Row(0)[0], 0);
    EXPECT_EQ(graymap->Row(0)[1], 255);
    // Entry i is the grey i, so a sample is its own palette index. That is also why the colour
    // model is Indexed and not Gray.
    EXPECT_EQ(graymap->PaletteEntries()[128], (TPaletteEntry{128, 128, 128, 0}));
    EXPECT_EQ(graymap->ImageInfo.ColorModel, ColorModel::Indexed);
}

// Header numbers follow the magic number after any white space, on its own
// line or on lines of their own, as the writers of the suites' files put them.
TEST(PpmReader, HeaderNumbersFollowTheMagicNumberAfterAnyWhiteSpace) {
    struct TCase {
        const char* name;
        Bytes file;
        RgbRows expected;
    };
    // Exactly one white-space character separates the last header number from raw pixels. The P6
    // case would show a reader that skips more: its first sample, 9, is also the code of a tab.
    // The 7 in its comment must not be taken for the width.
    const TCase cases[] = {
        {"P2 all on the magic line", Text("P2 2 1 255\n4 5\n"), test::GrayRows({{4, 5}})},
        {"P2 one number a line", Text("P2\n2\n1\n255\n4 5\n"), test::GrayRows({{4, 5}})},
        {"P5 tabs, no line end before the pixels", Bytes{'P', '5', '\t', '2', '\t', '1', '\t', '2', '5', '5', ' ', 4, 5},
         test::GrayRows({{4, 5}})},
        // As the suites' circle2.pnm: blanks between the numbers, one after the last.
        {"P4 blanks", Bytes{'P', '4', ' ', ' ', ' ', '3', ' ', ' ', '1', ' ', 0xA0}, Bits({"101"})},
        {"P6 comment on the magic line", Bytes{'P', '6', ' ', '#', ' ', '7', '\n', '1', ' ', '1', ' ', '2', '5', '5', '\n', 9, 8, 7},
         {{{9, 8, 7}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = test::LoadBytes<TPPMGraphic>(c.file);
        EXPECT_EQ(test::SurfaceColors(*reader), c.expected);
    }
}

TEST(PpmReader, LargeRawFilesReadAcrossBufferRefills) {
    const std::string header = "P5\n100 60\n255\n";
    Bytes file = Text(header);
    for (int i = 0; i < 6000; ++i) {
        // Seven is odd, so 256 bytes in a row are all different and a read that is off by one byte
        // shows.
        file.push_back(static_cast<std::uint8_t>(i * 7));
    }
    const auto reader = test::LoadBytes<TPPMGraphic>(file);
    EXPECT_EQ(reader->Row(0)[0], 0);
    // Row 40, column 99 is sample 40 * 100 + 99 = 4099.
    EXPECT_EQ(reader->Row(40)[99], static_cast<std::uint8_t>(4099 * 7));
    EXPECT_EQ(reader->Row(59)[99], static_cast<std::uint8_t>(5999 * 7));

    // Cut inside the second block: the bytes that were never read must not
    // come from the first block.
    file.resize(header.size() + 4500);
    // Lives outside the lambda so that its rows can be read after the exception.
    TPPMGraphic cut;
    EXPECT_EQ(test::ErrorOf([&] {
                  TMemoryStream stream(file);
                  cut.LoadFromStream(stream);
              }),
              kReadError);
    EXPECT_EQ(cut.Row(44)[99], static_cast<std::uint8_t>(4499 * 7)) << "rows read so far stay";
}

TEST(PpmReader, DefectsGiveTheirError) {
    struct TCase {
        const char* name;
        Bytes file;
        const char* message;
    };
    // A plain number has to be followed by another character: a 7 at the very end of the file
    // counts as cut off. The size 4000000000 fits 32 bits only unsigned, and the message has to
    // show it in full, not as a negative number.
    const TCase cases[] = {
        {"pixels end early", Text("P2\n3 1\n255\n1 2"), kReadError},
        {"no number after the maximum", Text("P2\n3 1\n"), kReadError},
        {"last number without separator", Text("P2\n1 1\n255\n7"), kReadError},
        {"not P", Text("Q6\n1 1\n255\n"), kInvalid},
        {"P7", Text("P7\n1 1\n255\n"), kInvalid},
        {"zero height", Text("P2\n1 0\n255\n"), kInvalid},
        {"maximum above 65535", Text("P5\n1 1\n65536\n\x01\x01"), kInvalid},
        {"too large", Text("P4\n4000000000 4000000000\n"), "Image of 4000000000 x 4000000000 pixels is too large to load."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ErrorOf([&] { test::LoadBytes<TPPMGraphic>(c.file); }), c.message);
    }
    for (const char* file : {"truncated.ppm", "maxval_zero.pgm", "zero_width.pbm"}) {
        SCOPED_TRACE(file);
        TPPMGraphic reader;
        // Only the truncated file runs out of data; the other two are refused for a zero in the
        // header.
        EXPECT_EQ(test::ErrorOf([&] { reader.LoadFromFile(test::FixturePath(std::string("ppm/") + file).string()); }),
                  std::string(file) == "truncated.ppm" ? kReadError : kInvalid);
    }
}

TEST(PpmContentTest, WantsPAndADigitFromOneToSix) {
    struct TCase {
        std::string text;
        bool accepted;
    };
    // The last text has the same first nine bytes as the accepted P6 file and is refused because
    // nothing follows them. A lower-case p and the P7 and Pf kinds are refused by their first two
    // characters.
    const TCase cases[] = {{"P1\n1 1\n0 0 0\n", true},  {"P6\n1 1\n255\n000", true}, {"P7\n1 1\n255\n000", false},
                           {"Pf\n1 1\n-1.0\n0000", false}, {"p6\n1 1\n255\n000", false}, {"P6\n1 1\n25", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Two bytes in front make sure the check reads from the current position, which it has to
        // restore whether it accepts or not.
        Bytes bytes = Text("xx" + c.text);
        TMemoryStream stream(bytes);
        stream.SetPosition(2);
        EXPECT_EQ(TPPMGraphic::AcceptsStream(stream), c.accepted);
        EXPECT_EQ(stream.Position(), 2);
    }
}

}  // namespace
}  // namespace velmora
