/*
 * Checks the Autodesk image reader on two good fixtures, one defective one and files built in
 * memory. Header writes a 32-byte header, and tests that need more append a 768-byte palette and
 * then the pixels, so a file can stop at a chosen point. The cases cover pixel and palette values,
 * missing pixel data, recognition by content and the error texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/autodesk/Autodesk.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "tests/formats/ReaderTestSupport.h"

namespace velmora {
namespace {

using test::Bytes;

std::string FixtureFile(const char* name) {
    return test::FixturePath(std::string("autodesk/") + name).string();
}

// Width and height go in low byte first, so 65535 becomes FF FF. Bytes not set here stay 0, among
// them byte 11, which the recognition test changes to mark compression.
Bytes Header(std::uint16_t width, std::uint16_t height, std::uint8_t bits) {
    Bytes b(32, 0);
    b[0] = 0x19;
    b[1] = 0x91;
    b[2] = static_cast<std::uint8_t>(width);
    b[3] = static_cast<std::uint8_t>(width >> 8);
    b[4] = static_cast<std::uint8_t>(height);
    b[5] = static_cast<std::uint8_t>(height >> 8);
    b[10] = bits;
    return b;
}

TEST(AutodeskReader, ReadsThePaletteAndRowsWithoutPadding) {
    TAutodeskGraphic reader;
    reader.LoadFromFile(FixtureFile("small.cel"));
    ASSERT_EQ(reader.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(reader.Width(), 3);
    ASSERT_EQ(reader.Height(), 2);
    // 3 pixel bytes per row, one after the other.
    EXPECT_EQ((Bytes{reader.Row(0)[0], reader.Row(0)[1], reader.Row(0)[2]}), (Bytes{1, 2, 3}));
    EXPECT_EQ((Bytes{reader.Row(1)[0], reader.Row(1)[1], reader.Row(1)[2]}), (Bytes{4, 5, 6}));
    // Entry i of the fixture is (i mod 64, 63 - i mod 64, 2i mod 64), times 4.
    const auto& palette = reader.PaletteEntries();
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[1], (TPaletteEntry{4, 248, 8, 0}));
    EXPECT_EQ(palette[63], (TPaletteEntry{252, 0, 248, 0}));
    EXPECT_EQ(reader.ImageInfo.ColorModel, ColorModel::Indexed);
    EXPECT_EQ(reader.ImageInfo.CompressionKind, CompressionKind::None);
}

TEST(AutodeskReader, PaletteComponentsAreSixBitTimesFour) {
    Bytes file = Header(1, 1, 8);
    Bytes palette(768, 0);
    // 63 * 4 = 252 and 32 * 4 = 128 fit in a byte. The 64 below is the first component of entry 1,
    // and 64 * 4 = 256 wraps to 0.
    palette[0] = 63;
    palette[1] = 32;
    palette[3] = 64;  // above 63: loses its top bits
    file.insert(file.end(), palette.begin(), palette.end());
    file.push_back(0);
    const auto reader = test::LoadBytes<TAutodeskGraphic>(file);
    EXPECT_EQ(reader->PaletteEntries()[0], (TPaletteEntry{252, 128, 0, 0}));
    EXPECT_EQ(reader->PaletteEntries()[1], (TPaletteEntry{0, 0, 0, 0}));
}

TEST(AutodeskReader, ShortRowsStayZero) {
    TAutodeskGraphic reader;
    reader.LoadFromFile(FixtureFile("short_rows.pic"));
    EXPECT_EQ((Bytes{reader.Row(0)[0], reader.Row(0)[1], reader.Row(0)[2]}), (Bytes{9, 8, 7}));
    EXPECT_EQ((Bytes{reader.Row(1)[0], reader.Row(1)[1], reader.Row(1)[2]}), (Bytes{6, 0, 0}));
}

TEST(AutodeskReader, OnlyEightBitUncompressedFilesAreRecognised) {
    Bytes file = Header(1, 1, 16);
    // Header, palette and one pixel make a complete 1x1 file, so the bit depth alone decides the
    // refusal.
    file.resize(32 + 768 + 1, 0);
    TMemoryStream sixteen(file);
    EXPECT_FALSE(TAutodeskGraphic::AcceptsStream(sixteen));
    // Loaded directly, it is read as 8-bit data all the same.
    EXPECT_EQ(test::LoadBytes<TAutodeskGraphic>(file)->PixelFormat(), TPixelFormat::pf8bit);

    file[10] = 8;
    TMemoryStream eight(file);
    EXPECT_TRUE(TAutodeskGraphic::AcceptsStream(eight));
    // Recognition has to leave the stream where it found it, so that a load can still start at the
    // header.
    EXPECT_EQ(eight.Position(), 0);
    file[11] = 1;  // compressed
    TMemoryStream compressed(file);
    EXPECT_FALSE(TAutodeskGraphic::AcceptsStream(compressed));
    // This header has accepted values throughout, so the length is the reason for the refusal.
    TMemoryStream header(Header(1, 1, 8));
    EXPECT_FALSE(TAutodeskGraphic::AcceptsStream(header)) << "32 bytes are not enough";
}

TEST(AutodeskReader, DefectsGiveTheirError) {
    const char* const invalid = "Cannot load image. Invalid or unexpected Autodesk image format.";
    TAutodeskGraphic reader;
    EXPECT_EQ(test::ErrorOf([&] { reader.LoadFromFile(FixtureFile("zero_height.cel")); }), invalid);
    Bytes wrong = Header(1, 1, 8);
    wrong[0] = 0x18;
    EXPECT_EQ(test::ErrorOf([&] { test::LoadBytes<TAutodeskGraphic>(wrong); }), invalid);
    EXPECT_EQ(test::ErrorOf([&] { test::LoadBytes<TAutodeskGraphic>(Header(4, 4, 8)); }), "Stream read error")
        << "no palette";
    // No palette follows here either, yet the size error appears instead of the read error: the
    // dimensions are checked before the palette is read.
    EXPECT_EQ(test::ErrorOf([&] { test::LoadBytes<TAutodeskGraphic>(Header(65535, 65535, 8)); }),
              "Image of 65535 x 65535 pixels is too large to load.");
}

}  // namespace
}  // namespace velmora
