#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/Registry.h"
#include "formats/cut/Cut.h"
#include "imaging/Picture.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "tests/formats/ReaderTestSupport.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes Indexes(const TBitmap& bitmap, int row) {
    const auto r = bitmap.Row(row);
    return Bytes(r.begin(), r.begin() + bitmap.Width());
}

// A palette file announcing highestIndex + 1 entries and holding the first
// entries ones, entry i = (i, 2i, 3i) in the low bytes of its words.
Bytes PaletteFile(unsigned highestIndex, unsigned entries) {
    Bytes file(512, 0);
    file[12] = static_cast<std::uint8_t>(highestIndex);
    file[13] = static_cast<std::uint8_t>(highestIndex >> 8);
    std::size_t block = 0;
    std::size_t offset = 40;
    for (unsigned i = 0; i < entries; ++i) {
        if (offset > 506) {
            block += 512;
            offset = 0;
            file.resize(block + 512, 0);
        }
        const std::size_t at = block + offset;
        file[at] = static_cast<std::uint8_t>(i);
        file[at + 1] = 0x77;  // high bytes are not used
        file[at + 2] = static_cast<std::uint8_t>(2 * i);
        file[at + 4] = static_cast<std::uint8_t>(3 * i);
        offset += 6;
    }
    return file;
}

TEST(CutReader, DecodesLinesAndUsesTheCompanionPalette) {
    test::TTempDir dir;
    std::filesystem::copy(test::FixturePath("cut/small.cut"), dir.File("small.cut"));
    std::filesystem::copy(test::FixturePath("cut/small.pal"), dir.File("small.pal"));
    TCUTGraphic reader;
    reader.LoadFromFile(dir.File("small.cut"));
    EXPECT_EQ(reader.PaletteFileName, dir.File("small.pal"));
    ASSERT_EQ(reader.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(Indexes(reader, 0), (Bytes{7, 7, 7, 1, 2}));
    EXPECT_EQ(Indexes(reader, 1), (Bytes{9, 9, 9, 9, 9}));
    // Highest index 15: 16 entries, the low bytes of the words.
    const auto& palette = reader.PaletteEntries();
    ASSERT_EQ(palette.size(), 16u);
    EXPECT_EQ(palette[1], (TPaletteEntry{16, 239, 1, 0}));
    EXPECT_EQ(palette[15], (TPaletteEntry{240, 15, 15, 0}));
    EXPECT_EQ(reader.ImageInfo.CompressionKind, CompressionKind::Rle);
}

TEST(CutReader, WithoutCompanionTheIndexesShowAsGrey) {
    TCUTGraphic reader;
    reader.LoadFromFile(test::FixturePath("cut/line_without_end.cut").string());
    const auto& palette = reader.PaletteEntries();
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[200], (TPaletteEntry{200, 200, 200, 0}));
    // The first line lacks its end byte and the data ends: that line stops,
    // the others stay 0.
    EXPECT_EQ(Indexes(reader, 0), (Bytes{5, 5, 5, 5}));
    EXPECT_EQ(Indexes(reader, 2), (Bytes{0, 0, 0, 0}));
}

TEST(CutReader, PaletteEntriesNeverCrossABlock) {
    test::TTempDir dir;
    const Bytes picture{1, 0, 1, 0, 0, 0, 0, 0, 0x81, 78, 0};
    test::WriteBytes(dir.File("p.cut"), picture);
    // 100 entries: 78 in the first block (offsets 40 to 502), the one that
    // would start at 508 comes from the next block.
    test::WriteBytes(dir.File("p.pal"), PaletteFile(99, 100));
    TCUTGraphic reader;
    reader.LoadFromFile(dir.File("p.cut"));
    const auto& palette = reader.PaletteEntries();
    ASSERT_EQ(palette.size(), 100u);
    EXPECT_EQ(palette[77], (TPaletteEntry{77, 154, 231, 0}));
    EXPECT_EQ(palette[78], (TPaletteEntry{78, 156, 234, 0}));
    EXPECT_EQ(palette[99], (TPaletteEntry{99, 198, 41, 0}));

    // More than 256 announced: 256 taken. Fewer blocks than announced: the
    // platform's read error.
    test::WriteBytes(dir.File("p.pal"), PaletteFile(999, 256));
    reader.LoadFromFile(dir.File("p.cut"));
    EXPECT_EQ(reader.PaletteEntries().size(), 256u);
    EXPECT_EQ(reader.PaletteEntries()[255], (TPaletteEntry{255, 254, 253, 0}));
    test::WriteBytes(dir.File("p.pal"), PaletteFile(200, 100));
    EXPECT_EQ(test::ErrorOf([&] { reader.LoadFromFile(dir.File("p.cut")); }), "Stream read error");
}

TEST(CutReader, IsNeverRecognisedButLoadsByExtension) {
    TFileFormatList registry;
    registry.RegisterStartupFormats();
    test::TTempDir dir;
    std::filesystem::copy(test::FixturePath("cut/small.cut"), dir.File("Scan.CUT"));
    std::filesystem::copy(test::FixturePath("cut/small.pal"), dir.File("Scan.pal"));
    EXPECT_EQ(registry.ClassForContent(dir.File("Scan.CUT")), nullptr);

    TPicture picture;
    picture.LoadFromFile(dir.File("Scan.CUT"));
    const auto* cut = dynamic_cast<const TCUTGraphic*>(picture.Graphic());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(Indexes(*cut, 0), (Bytes{7, 7, 7, 1, 2}));
    EXPECT_EQ(cut->PaletteEntries().size(), 16u) << "the companion palette came along";
}

TEST(CutReader, DefectsGiveTheirError) {
    const char* const invalid = "Cannot load image. Invalid or unexpected CUT image format.";
    EXPECT_EQ(test::ErrorOf([] { test::LoadBytes<TCUTGraphic>({0, 0, 4, 0, 0, 0}); }), invalid);
    EXPECT_EQ(test::ErrorOf([] { test::LoadBytes<TCUTGraphic>({4, 0, 4}); }), "Stream read error");
    EXPECT_EQ(test::ErrorOf([] { test::LoadBytes<TCUTGraphic>({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}); }),
              "Image of 65535 x 65535 pixels is too large to load.");
    // A line wider than the row is cut; the next line starts after its end byte.
    const auto wide = test::LoadBytes<TCUTGraphic>({2, 0, 2, 0, 0, 0, 0, 0, 0x84, 3, 0, 0, 0, 0x02, 4, 5, 0});
    EXPECT_EQ(Indexes(*wide, 0), (Bytes{3, 3}));
    EXPECT_EQ(Indexes(*wide, 1), (Bytes{4, 5}));
}

}  // namespace
}  // namespace velmora
