/*
 * Feeds BMP files built in memory to LoadBmp and compares the resulting TDib with values worked
 * out by hand or by small helpers. Tests fill a TBmpSpec, WriteBmp turns it into bytes, Load reads
 * them through a memory stream, and RowsOf and Entries bring surface and palette into comparable
 * form. Expected rows are written top row first, while StoreRows puts them in the order the file
 * needs. The first tests cover valid headers, palettes, masks and RLE streams; the later ones
 * damage valid files and expect EInvalidGraphic. One test takes the route through TBitmap and a
 * file on disk instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BmpTestWriter.h"
#include "imaging/Bitmap.h"
#include "platform/BmpCodec.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using test::PackIndices;
using test::PutU16;
using test::PutU32;
using test::StoreRows;
using test::TBmpRgb;
using test::TBmpSpec;
using test::WriteBmp;
using Rows = std::vector<std::vector<std::uint8_t>>;

// Values for the header's compression field; a plain 0 in the cases below is BI_RGB, uncompressed.
// The two bit-field kinds need channel masks, which follow a 40-byte header as three or four
// 32-bit values but are part of the larger headers.
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

TDib Load(const std::vector<std::uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    return LoadBmp(stream);
}

// Copies just LineBytes() of each row, so the padding up to Stride does not take part in
// comparisons. Row 0 is the top of the image whichever order the file stored.
Rows RowsOf(const TDib& dib) {
    Rows rows;
    for (std::uint32_t y = 0; y < dib.Height; ++y) {
        rows.emplace_back(dib.Row(y), dib.Row(y) + dib.LineBytes());
    }
    return rows;
}

// Entry i has the components i, 255 - i and i * 7 + 3, the last cut to 8 bits: entry 40 is 40,
// 215, 27. The first two are never both zero, so no entry can be mistaken for the black that fills
// a short table, and up to 256 entries are all different.
std::vector<TBmpRgb> DistinctPalette(unsigned count) {
    std::vector<TBmpRgb> palette;
    for (unsigned i = 0; i < count; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 7 + 3)});
    }
    return palette;
}

// Gives the palette expected for a depth with size colours. Missing entries stay zero, which is
// black, and surplus ones are dropped: 3 colours with size 256 leave 253 black entries, while 20
// colours with size 16 lose the last four.
std::vector<TPaletteEntry> Entries(const std::vector<TBmpRgb>& palette, std::size_t size) {
    std::vector<TPaletteEntry> entries(size);
    for (std::size_t i = 0; i < palette.size() && i < size; ++i) {
        entries[i] = {palette[i].Red, palette[i].Green, palette[i].Blue, 0};
    }
    return entries;
}

// Index rows of a width x height image whose pixels all differ from their
// neighbours, packed top-down.
Rows IndexRows(unsigned width, unsigned height, unsigned bits) {
    Rows rows;
    for (unsigned y = 0; y < height; ++y) {
        std::vector<unsigned> indices;
        for (unsigned x = 0; x < width; ++x) {
            // Both multipliers are odd, so a step in x or y changes the value modulo any power of
            // two from 2 up. At 8 bits a 4 x 2 image is 3, 40, 77, 114 over 14, 51, 88, 125; at 4
            // bits the top row becomes 3, 8, 13, 2.
            indices.push_back((x * 37 + y * 11 + 3) % (1u << bits));
        }
        rows.push_back(PackIndices(indices, bits));
    }
    return rows;
}

// Passes only for EInvalidGraphic with exactly this text, so the error for oversized images does
// not satisfy it although it has the same type. A different exception leaves the helper and fails
// the whole test. ADD_FAILURE records a file that loaded by mistake without ending the caller's
// loop.
void ExpectInvalidBitmap(const std::vector<std::uint8_t>& bytes, const std::string& what) {
    try {
        Load(bytes);
        ADD_FAILURE() << what << ": loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap image is not valid") << what;
    }
}

// One header layout and depth. TopDown is set only for headers of 40 bytes or more, because a
// top-down image is marked by a negative height and the 12-byte core header stores its sizes
// unsigned.
struct IndexedCase {
    const char* Name;
    std::uint32_t HeaderSize;
    std::uint16_t Bits;
    bool TopDown;
    TPixelFormat Format;
};

TEST(LoadBmp, ReadsIndexedPixelsAndPalettesForEveryHeaderKind) {
    const IndexedCase cases[] = {
        {"core 1 bit", 12, 1, false, TPixelFormat::pf1bit},
        {"core 4 bit", 12, 4, false, TPixelFormat::pf4bit},
        {"core 8 bit", 12, 8, false, TPixelFormat::pf8bit},
        {"info 1 bit", 40, 1, false, TPixelFormat::pf1bit},
        {"info 4 bit top-down", 40, 4, true, TPixelFormat::pf4bit},
        {"info 8 bit", 40, 8, false, TPixelFormat::pf8bit},
        {"info 8 bit top-down", 40, 8, true, TPixelFormat::pf8bit},
        {"OS/2 2.x short 4 bit", 16, 4, false, TPixelFormat::pf4bit},
        {"OS/2 2.x 8 bit", 64, 8, false, TPixelFormat::pf8bit},
        {"V2 52 1 bit", 52, 1, false, TPixelFormat::pf1bit},
        {"V3 56 4 bit", 56, 4, false, TPixelFormat::pf4bit},
        {"V4 8 bit top-down", 108, 8, true, TPixelFormat::pf8bit},
        {"V5 4 bit", 124, 4, false, TPixelFormat::pf4bit},
    };
    for (const IndexedCase& c : cases) {
        // Thirteen pixels take 2, 7 or 13 bytes at 1, 4 or 8 bits, which the file pads to 4, 8 and
        // 16.
        const unsigned width = 13;  // an odd width leaves a part byte and row padding
        const unsigned height = 3;
        const Rows rows = IndexRows(width, height, c.Bits);
        TBmpSpec spec;
        spec.HeaderSize = c.HeaderSize;
        spec.Width = width;
        // The cast comes before the minus so that the negation is done on a signed value.
        spec.Height = c.TopDown ? -static_cast<int>(height) : static_cast<int>(height);
        spec.BitCount = c.Bits;
        spec.Palette = DistinctPalette(1u << c.Bits);
        spec.Data = StoreRows(rows, c.TopDown);

        const TDib dib = Load(WriteBmp(spec));
        EXPECT_EQ(dib.Format, c.Format) << c.Name;
        EXPECT_EQ(dib.Width, width) << c.Name;
        EXPECT_EQ(RowsOf(dib), rows) << c.Name;
        EXPECT_EQ(dib.Palette, Entries(spec.Palette, 1u << c.Bits)) << c.Name;
    }
}

TEST(LoadBmp, ShortOrMissingColourTablesArePaddedOrDefaulted) {
    const Rows rows = IndexRows(4, 2, 8);
    TBmpSpec spec;
    spec.Width = 4;
    spec.Height = 2;
    spec.BitCount = 8;
    spec.Data = StoreRows(rows, false);

    // biClrUsed names a short table: the rest is black.
    spec.ColorsUsed = 3;
    spec.Palette = DistinctPalette(3);
    TDib dib = Load(WriteBmp(spec));
    EXPECT_EQ(dib.Palette, Entries(spec.Palette, 256));
    EXPECT_EQ(RowsOf(dib), rows);

    // The table is cut short by the data offset.
    spec.ColorsUsed = 0;
    spec.Palette = DistinctPalette(2);
    dib = Load(WriteBmp(spec));
    EXPECT_EQ(dib.Palette, Entries(spec.Palette, 256));
    EXPECT_EQ(RowsOf(dib), rows);

    // A gap between the table and the data: the offset is what counts.
    spec.Palette = DistinctPalette(256);
    // File header, 40-byte info header, 256 four-byte entries and a gap of 10 bytes.
    spec.DataOffset = 14 + 40 + 1024 + 10;
    dib = Load(WriteBmp(spec));
    EXPECT_EQ(dib.Palette, Entries(spec.Palette, 256));
    EXPECT_EQ(RowsOf(dib), rows);

    // No offset at all: the data follows the declared table.
    spec.DataOffset = 0;
    dib = Load(WriteBmp(spec));
    EXPECT_EQ(RowsOf(dib), rows);

    // More entries than the depth has: the first 16 count, the data still
    // follows the whole table.
    TBmpSpec wide = spec;
    wide.BitCount = 4;
    wide.ColorsUsed = 20;
    wide.Palette = DistinctPalette(20);
    wide.Data = StoreRows(IndexRows(4, 2, 4), false);
    dib = Load(WriteBmp(wide));
    EXPECT_EQ(dib.Palette, Entries(wide.Palette, 16));
    EXPECT_EQ(RowsOf(dib), IndexRows(4, 2, 4));

    // No table at all: the default palette of the depth.
    for (const std::uint16_t bits : {1, 4, 8}) {
        TBmpSpec bare;
        bare.Width = 4;
        bare.Height = 2;
        bare.BitCount = bits;
        bare.Data = StoreRows(IndexRows(4, 2, bits), false);
        dib = Load(WriteBmp(bare));
        EXPECT_EQ(dib.Palette, DefaultPalette(dib.Format)) << bits;
        EXPECT_EQ(dib.Palette.size(), 1u << bits);
    }
}

// One pixel layout with the surface row it must turn into. Masks are in the order red, green,
// blue, alpha, while Expected lists surface bytes as blue, green, red and, for pf32bit, alpha.
struct MaskCase {
    const char* Name;
    std::uint32_t HeaderSize;
    std::uint16_t Bits;
    std::uint32_t Compression;
    std::array<std::uint32_t, 4> Masks;
    // How many masks are written behind the header: 3 for plain bit fields and 4 for the alpha
    // kind after a 40-byte header, 0 where the header has room for them or there are none.
    unsigned MasksAfterHeader;
    std::vector<std::uint32_t> Pixels;  // one row
    TPixelFormat Format;
    std::vector<std::uint8_t> Expected;  // the surface row
};

// Writes the low bytes of each value, least significant first, as BMP files store pixels: 0x1234
// with two bytes gives 0x34, 0x12.
std::vector<std::uint8_t> PixelBytes(const std::vector<std::uint32_t>& pixels, unsigned bytes) {
    std::vector<std::uint8_t> row;
    for (const std::uint32_t p : pixels) {
        for (unsigned i = 0; i < bytes; ++i) {
            row.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
        }
    }
    return row;
}

TEST(LoadBmp, SixteenAndThirtyTwoBitPixelsWithAndWithoutMasks) {
    const std::vector<std::uint32_t> words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x1234};
    const std::vector<std::uint32_t> quads = {0x11223344, 0x80FF0001, 0x00000000};
    // Layouts of 5-5-5 and 5-6-5 keep their 16-bit pixels unchanged; other 16-bit masks are
    // widened to pf24bit, or to pf32bit when there is an alpha mask. With 32 bits, the fourth byte
    // survives under BI_RGB but becomes 0 under bit fields without an alpha mask, so 0xAA332211
    // loses its 0xAA. In the 10-10-10 case green 0x201 is 1000000001 in binary, whose top eight
    // bits are 0x80, and blue 3 drops to 0.
    const MaskCase cases[] = {
        {"BI_RGB 16 is 5-5-5", 40, 16, 0, {}, 0, words, TPixelFormat::pf15bit, PixelBytes(words, 2)},
        {"5-5-5 masks", 40, 16, kBitFields, {0x7C00, 0x3E0, 0x1F, 0}, 3, words, TPixelFormat::pf15bit,
         PixelBytes(words, 2)},
        {"5-6-5 masks after info", 40, 16, kBitFields, {0xF800, 0x7E0, 0x1F, 0}, 3, words,
         TPixelFormat::pf16bit, PixelBytes(words, 2)},
        {"5-6-5 masks in V2", 52, 16, kBitFields, {0xF800, 0x7E0, 0x1F, 0}, 0, words, TPixelFormat::pf16bit,
         PixelBytes(words, 2)},
        {"5-6-5 masks in V4", 108, 16, kBitFields, {0xF800, 0x7E0, 0x1F, 0}, 0, words, TPixelFormat::pf16bit,
         PixelBytes(words, 2)},
        // 4-bit fields widen by repeating their bits: 1 -> 0x11, 8 -> 0x88.
        {"4-4-4 masks", 40, 16, kBitFields, {0x0F00, 0x00F0, 0x000F, 0}, 3, {0x0F00, 0x0080, 0x0123},
         TPixelFormat::pf24bit, {0x00, 0x00, 0xFF, 0x00, 0x88, 0x00, 0x33, 0x22, 0x11}},
        // 3, 6 and 7 bits: 5 -> 0xB6, 63 -> 0xFF, 0x40 -> 0x81.
        {"3-6-7 masks", 40, 16, kBitFields, {0xE000, 0x1F80, 0x007F, 0}, 3, {(5u << 13) | (63u << 7) | 0x40},
         TPixelFormat::pf24bit, {0x81, 0xFF, 0xB6}},
        {"4-4-4-4 alpha bit fields", 40, 16, kAlphaBitFields, {0x0F00, 0x00F0, 0x000F, 0xF000}, 4,
         {0xF123, 0x0FFF}, TPixelFormat::pf32bit, {0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"BI_RGB 32 keeps the fourth byte", 40, 32, 0, {}, 0, quads, TPixelFormat::pf32bit,
         PixelBytes(quads, 4)},
        {"BI_RGB 32 in V4 ignores its masks", 108, 32, 0, {0xFF, 0xFF00, 0xFF0000, 0}, 0, quads,
         TPixelFormat::pf32bit, PixelBytes(quads, 4)},
        {"red in the low byte", 40, 32, kBitFields, {0xFF, 0xFF00, 0xFF0000, 0}, 3, {0xAA332211},
         TPixelFormat::pf32bit, {0x33, 0x22, 0x11, 0x00}},
        {"V5 with alpha mask", 124, 32, kBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, {0x80112233},
         TPixelFormat::pf32bit, {0x33, 0x22, 0x11, 0x80}},
        {"10-10-10 masks keep the top 8 bits", 40, 32, kBitFields, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 3,
         {(0x3FFu << 20) | (0x201u << 10) | 0x003}, TPixelFormat::pf32bit, {0x00, 0x80, 0xFF, 0x00}},
    };
    for (const MaskCase& c : cases) {
        const unsigned bytes = c.Bits / 8u;
        TBmpSpec spec;
        spec.HeaderSize = c.HeaderSize;
        spec.Width = static_cast<std::int32_t>(c.Pixels.size());
        spec.Height = 2;
        spec.BitCount = c.Bits;
        spec.Compression = c.Compression;
        spec.Masks = c.Masks;
        spec.MasksAfterHeader = c.MasksAfterHeader;
        // The bottom row is all ones so a swapped row order shows.
        std::vector<std::uint32_t> bottom(c.Pixels.size(), 0xFFFFFFFFu >> (32 - c.Bits));
        spec.Data = StoreRows({PixelBytes(c.Pixels, bytes), PixelBytes(bottom, bytes)}, false);

        const TDib dib = Load(WriteBmp(spec));
        EXPECT_EQ(dib.Format, c.Format) << c.Name;
        // Fatal on purpose: RowsOf(dib)[0] on the next line must not index an empty list.
        ASSERT_EQ(dib.Height, 2u) << c.Name;
        EXPECT_EQ(RowsOf(dib)[0], c.Expected) << c.Name;
        EXPECT_TRUE(dib.Palette.empty()) << c.Name;
    }
}

TEST(LoadBmp, TwentyFourBitRowsInBothOrders) {
    // Three 24-bit pixels are 9 bytes, stored as 12, so reading rows without skipping the padding
    // would shift the second one. BitCount is not set here; the pf24bit check relies on the spec's
    // default being 24.
    const Rows rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    for (const bool topDown : {false, true}) {
        TBmpSpec spec;
        spec.Width = 3;
        spec.Height = topDown ? -2 : 2;
        spec.Data = StoreRows(rows, topDown);
        const TDib dib = Load(WriteBmp(spec));
        EXPECT_EQ(dib.Format, TPixelFormat::pf24bit);
        EXPECT_EQ(RowsOf(dib), rows) << (topDown ? "top-down" : "bottom-up");
    }
}

TEST(LoadBmp, ReadsAtTheStreamPositionAndToleratesCommonWriterQuirks) {
    TBmpSpec spec;
    spec.Width = 3;
    spec.Height = 2;
    const Rows rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    spec.Data = StoreRows(rows, false);
    std::vector<std::uint8_t> file = WriteBmp(spec);
    file[2] = file[3] = file[4] = file[5] = 0;  // bfSize 0

    // Offsets count from where the bitmap starts, not from the stream's start.
    std::vector<std::uint8_t> embedded = {'j', 'u', 'n', 'k'};
    embedded.insert(embedded.end(), file.begin(), file.end());
    TMemoryStream stream(embedded);
    // Four junk bytes precede the signature. An offset taken from the start of the stream would
    // land four bytes before the pixels.
    stream.SetPosition(4);
    EXPECT_EQ(RowsOf(LoadBmp(stream)), rows);

    // The padding of the last row stored is often left out.
    file.resize(file.size() - 3);
    EXPECT_EQ(RowsOf(Load(file)), rows);
}

// Builds an RLE file of width x height from the stream and its 16-entry
// (RLE4) or 256-entry (RLE8) palette.
std::vector<std::uint8_t> RleFile(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                  std::vector<std::uint8_t> stream) {
    TBmpSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.BitCount = bits;
    // Any depth other than 8 is written as RLE4, so callers should pass only 4 or 8.
    spec.Compression = bits == 8 ? kRle8 : kRle4;
    spec.Palette = DistinctPalette(1u << bits);
    // The size has to be read before the next line moves the stream away.
    spec.ImageSize = static_cast<std::uint32_t>(stream.size());
    spec.Data = std::move(stream);
    return WriteBmp(spec);
}

TEST(LoadBmp, Rle8RunsAbsoluteRunsDeltasAndLineEnds) {
    // RLE data starts at the bottom line and works upwards, so the expected rows list the lines in
    // reverse. The delta is relative: after two 9s x is 2, and 3 to the right gives 5, the last
    // column. Pixels that the delta jumps over stay 0.
    const std::vector<std::uint8_t> stream = {
        3, 7,              // bottom line: run of three 7s
        0, 3, 1, 2, 3, 0,  // absolute run of three, padded to 16 bits
        0, 0,              // end of line
        2, 9,              // second line: two 9s
        0, 2, 3, 1,        // delta right 3, up 1: third line, x = 5
        1, 6,              // one 6
        0, 0,              // end of line: top line
        10, 4,             // a run longer than the row is clipped
        0, 4, 8, 8, 8, 8,  // and so is an absolute run past the end
        0, 1,              // end of bitmap
    };
    const TDib dib = Load(RleFile(6, 4, 8, stream));
    EXPECT_EQ(dib.Format, TPixelFormat::pf8bit);
    const Rows expected = {{4, 4, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 6}, {9, 9, 0, 0, 0, 0}, {7, 7, 7, 1, 2, 3}};
    EXPECT_EQ(RowsOf(dib), expected);
    EXPECT_EQ(dib.Palette, Entries(DistinctPalette(256), 256));
}

TEST(LoadBmp, Rle4RunsAlternateNibblesAndAbsoluteRunsPadToWords) {
    // A run takes the high nibble first and then alternates, so five pixels of 0x12 end on 1. An
    // absolute count is in pixels, not bytes: three nibbles fill two bytes, already a whole word,
    // while five fill three bytes and need one pad byte. The last delta moves x from 5 to 6 and
    // leaves pixel 5 at 0.
    const std::vector<std::uint8_t> stream = {
        5, 0x12,                // 1 2 1 2 1
        0, 3, 0x34, 0x50,       // 3 4 (5 falls off the row), two bytes: no pad
        0, 0,                   // end of line
        0, 5, 0x67, 0x89, 0xA0, 0,  // five nibbles in three bytes, padded
        0, 2, 1, 0,             // delta right 1
        1, 0xF0,                // one 15
        0, 1,                   // end of bitmap
    };
    const TDib dib = Load(RleFile(7, 2, 4, stream));
    EXPECT_EQ(dib.Format, TPixelFormat::pf4bit);
    const Rows expected = {PackIndices({6, 7, 8, 9, 10, 0, 15}, 4), PackIndices({1, 2, 1, 2, 1, 3, 4}, 4)};
    EXPECT_EQ(RowsOf(dib), expected);
}

TEST(LoadBmp, RleNeverWritesOutsideTheImage) {
    // Everything here aims past the right edge or the top; under the
    // sanitizers a stray write shows at once.
    std::vector<std::uint8_t> stream = {255, 1, 0, 255};
    // For RLE4 the 255 pixels need only 128 bytes, so the other 128 are read as 64 runs of two,
    // also past the edge.
    stream.insert(stream.end(), 256, 2);  // 255 literal bytes and their pad
    // A delta of 255 to the right and a run of 255 come first, then an end of line, then a delta
    // of 255 lines up and a run of 200 that lies above the image. The top row therefore stays 0.
    stream.insert(stream.end(), {0, 2, 255, 0, 255, 3, 0, 0, 0, 2, 0, 255, 200, 5, 0, 1});
    for (const std::uint16_t bits : {4, 8}) {
        const TDib dib = Load(RleFile(3, 2, bits, stream));
        // RLE4 reads the run's 0x01 as the nibbles 0 and 1 in turn.
        const std::vector<unsigned> bottom = bits == 8 ? std::vector<unsigned>{1, 1, 1} : std::vector<unsigned>{0, 1, 0};
        EXPECT_EQ(RowsOf(dib), (Rows{PackIndices({0, 0, 0}, bits), PackIndices(bottom, bits)})) << bits;
        // Not even the row padding was touched.
        for (std::uint32_t y = 0; y < dib.Height; ++y) {
            // Compares the bytes between the packed pixels and the stride, which RowsOf leaves
            // out.
            for (std::size_t i = dib.LineBytes(); i < dib.Stride; ++i) {
                EXPECT_EQ(dib.Row(y)[i], 0) << bits << " row " << y << " byte " << i;
            }
        }
    }
}

TEST(LoadBmp, RleWithoutEndOfBitmapIsCompleteOnceEveryLineIsDone) {
    // Both lines filled, the end-of-bitmap marker missing.
    EXPECT_EQ(RowsOf(Load(RleFile(2, 2, 8, {2, 1, 0, 0, 2, 3}))), (Rows{{3, 3}, {1, 1}}));
    EXPECT_EQ(RowsOf(Load(RleFile(2, 2, 8, {2, 1, 0, 0, 2, 3, 0, 0}))), (Rows{{3, 3}, {1, 1}}));
    // Data ending on the bottom line is a truncated file.
    ExpectInvalidBitmap(RleFile(2, 2, 8, {2, 1, 0, 0}), "RLE stops after the first line");
    // The absolute run announces five pixels but only two bytes follow; in the next case the delta
    // has its horizontal step and no vertical one.
    ExpectInvalidBitmap(RleFile(2, 2, 8, {2, 1, 0, 5, 1, 2}), "RLE stops inside an absolute run");
    ExpectInvalidBitmap(RleFile(2, 2, 8, {0, 2, 1}), "RLE stops inside a delta");
}

TEST(LoadBmp, LoadsThroughTheBitmapFromAFile) {
    test::TTempDir dir;
    TBmpSpec spec;
    spec.Width = 4;
    spec.Height = 2;
    spec.BitCount = 4;
    spec.Palette = DistinctPalette(16);
    spec.Data = StoreRows(IndexRows(4, 2, 4), false);
    test::WriteBytes(dir.File("a.bmp"), WriteBmp(spec));

    TBitmap bitmap;
    bitmap.LoadFromFile(dir.File("a.bmp"));
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(bitmap.PaletteEntries(), Entries(spec.Palette, 16));
    // Row(1) is the lower line, and its range must hold just the 2 packed bytes of four 4-bit
    // pixels, without padding.
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap.Row(1).begin(), bitmap.Row(1).end()), IndexRows(4, 2, 4)[1]);
}

// A valid 4 x 2 8-bit file to break in one way per case.
TBmpSpec GoodSpec() {
    TBmpSpec spec;
    spec.Width = 4;
    spec.Height = 2;
    spec.BitCount = 8;
    spec.Palette = DistinctPalette(256);
    spec.Data = StoreRows(IndexRows(4, 2, 8), false);
    return spec;
}

// Applies the change to a fresh copy before the bytes are written, so a case differs from the
// valid file only in the fields it touches and cannot affect the next one.
std::vector<std::uint8_t> With(const std::function<void(TBmpSpec&)>& change) {
    TBmpSpec spec = GoodSpec();
    change(spec);
    return WriteBmp(spec);
}

// Takes the bytes by value, leaving the caller's file whole for the next cut. The size should not
// exceed the length, as resize would then append zeros.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(LoadBmp, CorruptFilesRaiseInvalidBitmap) {
    const std::vector<std::uint8_t> good = WriteBmp(GoodSpec());
    // If the undamaged file were rejected, the cases below would pass for the wrong reason.
    ASSERT_NO_THROW(Load(good));
    std::vector<std::uint8_t> notBm = good;
    notBm[1] = 'A';
    std::vector<std::uint8_t> offsetPastEnd = good;
    offsetPastEnd[12] = 0x10;  // bfOffBits 1 MB and more

    // Each name becomes the failure text. The compression value 3 appears with two meanings: bit
    // fields for the usual headers, but Huffman coding for the 64-byte OS/2 header.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"empty_file", {}},
        {"not_bm_signature", notBm},
        {"truncated_file_header", Cut(good, 10)},
        {"truncated_info_header", Cut(good, 30)},
        {"truncated_colour_table", Cut(good, 14 + 40 + 500)},
        {"unknown_header_size", With([](TBmpSpec& s) { s.HeaderSize = 20; })},
        {"zero_width", With([](TBmpSpec& s) { s.Width = 0; })},
        {"negative_width", With([](TBmpSpec& s) { s.Width = -4; })},
        {"zero_height", With([](TBmpSpec& s) { s.Height = 0; })},
        {"two_planes", With([](TBmpSpec& s) { s.Planes = 2; })},
        {"two_bits_per_pixel", With([](TBmpSpec& s) { s.BitCount = 2; })},
        {"zero_bits_per_pixel", With([](TBmpSpec& s) { s.BitCount = 0; })},
        {"core_header_32_bits", With([](TBmpSpec& s) { s.HeaderSize = 12; s.BitCount = 32; s.Palette.clear(); })},
        {"rle8_on_4_bits", With([](TBmpSpec& s) { s.BitCount = 4; s.Compression = kRle8; })},
        {"rle4_on_8_bits", With([](TBmpSpec& s) { s.Compression = kRle4; })},
        {"rle8_top_down", With([](TBmpSpec& s) { s.Height = -2; s.Compression = kRle8; })},
        {"bit_fields_on_8_bits", With([](TBmpSpec& s) { s.Compression = kBitFields; s.MasksAfterHeader = 3; })},
        {"bit_fields_on_24_bits",
         With([](TBmpSpec& s) { s.BitCount = 24; s.Compression = kBitFields; s.Palette.clear(); })},
        {"jpeg_compression", With([](TBmpSpec& s) { s.Compression = 4; })},
        {"png_compression", With([](TBmpSpec& s) { s.Compression = 5; })},
        {"unknown_compression", With([](TBmpSpec& s) { s.Compression = 7; })},
        {"os2_huffman_compression",
         With([](TBmpSpec& s) { s.HeaderSize = 64; s.BitCount = 1; s.Compression = 3; s.Palette = DistinctPalette(2); })},
        {"colours_used_beyond_256", With([](TBmpSpec& s) { s.ColorsUsed = 257; })},
        {"data_offset_into_header", With([](TBmpSpec& s) { s.DataOffset = 20; })},
        {"data_offset_past_end", offsetPastEnd},
        {"truncated_pixel_rows", Cut(good, good.size() - 4)},
        {"pixel_data_missing", Cut(good, 14 + 40 + 1024)},
    };
    for (const auto& [name, bytes] : cases) {
        ExpectInvalidBitmap(bytes, name);
    }

    // Builds one row of two 16-bit pixels, which fills 4 bytes and needs no padding. The number of
    // masks written also picks the compression: 4 selects the alpha kind, any other count plain
    // bit fields, which expect three masks however many are there.
    auto masks16 = [](std::array<std::uint32_t, 4> masks, unsigned after) {
        TBmpSpec spec;
        spec.Width = 2;
        spec.Height = 1;
        spec.BitCount = 16;
        spec.Compression = after == 4 ? kAlphaBitFields : kBitFields;
        spec.Masks = masks;
        spec.MasksAfterHeader = after;
        spec.Data = {1, 2, 3, 4};
        return WriteBmp(spec);
    };
    ASSERT_NO_THROW(Load(masks16({0x7C00, 0x3E0, 0x1F, 0}, 3)));
    ExpectInvalidBitmap(masks16({0x7C00, 0x3E0, 0x1F, 0}, 0), "truncated_masks_after_header");
    // Only red and green are written, so a third mask would have to be taken from the pixel bytes.
    ExpectInvalidBitmap(masks16({0x7C00, 0x3E0, 0x1F, 0}, 2), "masks_cut_short_by_the_data");
    // 0x15 is 10101 in binary, so its bits are not contiguous. Below, 0x3F0 and 0x1F share bit 4,
    // and 0x18000 covers bits 15 and 16 although a 16-bit pixel ends at bit 15.
    ExpectInvalidBitmap(masks16({0x7C00, 0x3E0, 0x15, 0}, 3), "mask_with_a_hole");
    ExpectInvalidBitmap(masks16({0x7C00, 0x3F0, 0x1F, 0}, 3), "overlapping_masks");
    ExpectInvalidBitmap(masks16({0x7C00, 0x3E0, 0x1F, 0x18000}, 4), "alpha_mask_beyond_16_bits");
}

TEST(LoadBmp, HugeSizesFailBeforeAnyAllocation) {
    // Past the surface limits: the size message.
    TBmpSpec huge = GoodSpec();
    huge.Width = 100000;
    huge.Height = 100000;
    try {
        Load(WriteBmp(huge));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Image of 100000 x 100000 pixels is too large to load.");
    }
    // Within the limits but with a few bytes of data: rejected before the
    // 256 MB surface is made. INT32_MIN as a height must not overflow.
    huge.Width = 16000;
    huge.Height = 16000;
    ExpectInvalidBitmap(WriteBmp(huge), "16000 x 16000 with 8 bytes of data");
    huge.Width = 1;
    // The positive counterpart, 2147483648, does not fit in 32 signed bits. Only the exception
    // type is checked, so either of the two messages is accepted.
    huge.Height = INT32_MIN;
    EXPECT_THROW(Load(WriteBmp(huge)), EInvalidGraphic);
}

// Every shorter prefix of a file and every byte set to a hostile value
// either loads or raises EInvalidGraphic; nothing else, and no stray access
// under the sanitizers.
TEST(LoadBmp, SurvivesEveryTruncationAndSingleByteCorruption) {
    TBmpSpec masked;
    masked.Width = 2;
    masked.Height = -2;
    masked.BitCount = 16;
    masked.Compression = kBitFields;
    // These 4-4-4 masks make the pixels go through widening rather than a plain copy.
    masked.Masks = {0x0F00, 0x00F0, 0x000F, 0};
    masked.MasksAfterHeader = 3;
    masked.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    TBmpSpec core;
    core.HeaderSize = 12;
    core.Width = 8;
    core.Height = 2;
    core.BitCount = 4;
    core.Palette = DistinctPalette(16);
    core.Data = StoreRows(IndexRows(8, 2, 4), false);
    // Holds a run, an absolute run, an end of line, a delta and the end mark, so that changing
    // single bytes reaches each kind of code. The RLE4 stream has no delta, but its absolute run
    // crosses the right edge: five pixels are followed by five more in a row of six.
    const std::vector<std::uint8_t> rle8 = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1};
    const std::vector<std::uint8_t> rle4 = {5, 0x12, 0, 5, 0x67, 0x89, 0xA0, 0, 0, 0, 3, 0x45, 0, 1};
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
        {"8-bit", WriteBmp(GoodSpec())},
        {"16-bit masks", WriteBmp(masked)},
        {"core 4-bit", WriteBmp(core)},
        {"RLE8", RleFile(6, 3, 8, rle8)},
        {"RLE4", RleFile(6, 3, 4, rle4)},
    };
    for (const auto& [name, file] : files) {
        ASSERT_NO_THROW(Load(file)) << name;
        for (std::size_t size = 0; size < file.size(); ++size) {
            try {
                Load(Cut(file, size));
            } catch (const EInvalidGraphic&) {
            }
        }
        for (std::size_t i = 0; i < file.size(); ++i) {
            // Zero, one, the largest positive and the smallest negative signed byte, and all bits
            // set: in the top byte of a size or offset they give huge or negative values.
            for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                std::vector<std::uint8_t> broken = file;
                broken[i] = value;
                try {
                    Load(broken);
                } catch (const EInvalidGraphic&) {
                }
            }
        }
    }
    // Uncompressed data must be there in full: every cut short of the
    // pixel rows fails.
    const auto good = WriteBmp(GoodSpec());
    // Four 8-bit pixels fill a 4-byte row exactly, so there is no padding whose loss could be
    // tolerated and even a single missing byte is a missing pixel.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_THROW(Load(Cut(good, size)), EInvalidGraphic) << size;
    }
}

}  // namespace
}  // namespace velmora
