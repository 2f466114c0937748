/*
 * Checks Targa loading, probing, content detection and saving. Fixture files cover the stored
 * layouts and damaged data, while Targa() builds headers in memory for cases that turn on single
 * fields. Loaded pictures are mostly compared as rows of RGB colours, top row first, so bottom-up
 * and top-down files share one expectation. The writer is tested by a round trip: a bitmap is
 * assigned, saved to a memory stream and loaded by a second reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/targa/Targa.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "tests/formats/ReaderTestSupport.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RgbRows;

// The picture the Targa fixtures hold.
const RgbRows kPicture{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
                       {{0, 0, 0}, {128, 128, 128}, {255, 255, 0}, {0, 255, 255}},
                       {{255, 0, 255}, {16, 32, 64}, {16, 32, 64}, {16, 32, 64}}};
// The levels both grey fixtures must show, one as a top-down file and one with a packet that
// crosses a row end.
const RgbRows kGray = test::GrayRows({{0, 50, 100, 150}, {200, 250, 250, 250}, {7, 7, 7, 9}});

// kPicture as 5-bit fields shifted back by 3.
RgbRows FiveBit(RgbRows rows) {
    for (auto& row : rows) {
        for (auto& c : row) {
            for (auto& v : c) {
                // Clearing the low three bits turns 255 into 248 and leaves 16, 32, 64 and 128
                // alone. The expected colours thus say that five-bit samples are not stretched to
                // the full range.
                v = static_cast<std::uint8_t>(v & 0xF8);
            }
        }
    }
    return rows;
}

// The header fields the tests vary. The defaults describe a 2 x 2 uncompressed 24-bit picture
// without a colour map, so a case names just what differs. Designated initialisers must follow the
// order of these members.
struct THeader {
    std::uint8_t IdLength = 0;
    std::uint8_t MapType = 0;
    // 1, 2 and 3 are mapped, RGB and grey pictures, 9 to 11 their run-length forms, and 0 means no
    // image data.
    std::uint8_t ImageType = 2;
    std::uint16_t MapLength = 0;
    std::uint8_t EntrySize = 0;
    std::uint16_t Width = 2;
    std::uint16_t Height = 2;
    std::uint8_t PixelSize = 24;
    // Bit 0x20 marks a top-down file and the low four bits count the alpha bits, so 0x28 is
    // top-down with 8 bits of alpha.
    std::uint8_t Descriptor = 0;
};

// Lays the fields out as the 18-byte file header and appends the rest unchanged. 16-bit values go
// low byte first: a map length of 300 becomes 44, 1. The first map index (bytes 3 and 4) and the
// image origin (bytes 8 to 11) stay zero.
Bytes Targa(const THeader& h, const Bytes& rest = {}) {
    Bytes b(18 + rest.size(), 0);
    b[0] = h.IdLength;
    b[1] = h.MapType;
    b[2] = h.ImageType;
    b[5] = static_cast<std::uint8_t>(h.MapLength & 0xFF);
    b[6] = static_cast<std::uint8_t>(h.MapLength >> 8);
    b[7] = h.EntrySize;
    b[12] = static_cast<std::uint8_t>(h.Width & 0xFF);
    b[13] = static_cast<std::uint8_t>(h.Width >> 8);
    b[14] = static_cast<std::uint8_t>(h.Height & 0xFF);
    b[15] = static_cast<std::uint8_t>(h.Height >> 8);
    b[16] = h.PixelSize;
    b[17] = h.Descriptor;
    std::copy(rest.begin(), rest.end(), b.begin() + 18);
    return b;
}

std::string FixtureFile(const char* name) {
    return test::FixturePath(std::string("tga/") + name).string();
}

TEST(TargaReader, FixturesShowThePictureTheyHold) {
    // Mapped files are expected as pf8bit whatever the size of their map entries; the entry size
    // shows in the colours alone, where a 16-bit map gives the five-bit picture.
    test::ExpectFixturesShow<TTargaGraphic>("tga", {
        {"rgb24_bottom_up.tga", TPixelFormat::pf24bit, kPicture},   // with an image ID, entry size 0
        {"rgb24_top_down_rle.tga", TPixelFormat::pf24bit, kPicture},
        {"rgba32_rle.tga", TPixelFormat::pf32bit, kPicture},
        {"rgb16_top_down.tga", TPixelFormat::pf15bit, FiveBit(kPicture)},
        {"rgb15_rle.tga", TPixelFormat::pf15bit, FiveBit(kPicture)},
        {"mapped8_rle.tga", TPixelFormat::pf8bit, kPicture},        // 24-bit map
        {"mapped8_map32.tga", TPixelFormat::pf8bit, kPicture},
        {"mapped8_map16.tga", TPixelFormat::pf8bit, FiveBit(kPicture)},
        {"gray8_rle_top_down.tga", TPixelFormat::pf8bit, kGray},
        {"gray8_rle_cross_row.tga", TPixelFormat::pf8bit, kGray},   // a raw packet runs into the next row
    });
}

TEST(TargaReader, ProbeDescribesTheStoredSamples) {
    struct TCase {
        const char* file;
        ColorModel model;
        int sampleBits, sampleCount, pixelBits;
        CompressionKind compression;
    };
    // The values describe samples as stored: a mapped file has one 8-bit index per pixel, not the
    // three samples of its map, and three 5-bit samples make 15 pixel bits.
    const TCase cases[] = {
        {"rgb24_bottom_up.tga", ColorModel::Rgb, 8, 3, 24, CompressionKind::None},
        {"rgba32_rle.tga", ColorModel::Rgba, 8, 4, 32, CompressionKind::Rle},
        {"rgb16_top_down.tga", ColorModel::Rgb, 5, 3, 15, CompressionKind::None},
        {"mapped8_rle.tga", ColorModel::Indexed, 8, 1, 8, CompressionKind::Rle},
        {"gray8_rle_top_down.tga", ColorModel::Gray, 8, 1, 8, CompressionKind::Rle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTargaGraphic reader;
        TFileStream stream(FixtureFile(c.file), TFileMode::fmOpenRead);
        EXPECT_TRUE(reader.ProbeProperties(stream, 0));
        // The probe consumes the 18 header bytes and goes no further, so neither image ID, map nor
        // pixels are read.
        EXPECT_EQ(stream.Position(), 18);
        const TImageProperties& p = reader.ImageInfo;
        EXPECT_EQ(p.Width, 4u);
        EXPECT_EQ(p.Height, 3u);
        EXPECT_EQ(p.ColorModel, c.model);
        EXPECT_EQ(p.SampleBits, c.sampleBits);
        EXPECT_EQ(p.SampleCount, c.sampleCount);
        EXPECT_EQ(p.PixelBits, c.pixelBits);
        EXPECT_EQ(p.CompressionKind, c.compression);
    }
}

// Common writers store an entry size of 0 without a colour map; such headers
// are accepted only where the pixel size fits the image type.
TEST(TargaContentTest, AcceptsTheHeadersItCanLoadAndNoOthers) {
    struct TCase {
        THeader header;
        bool accepted;
    };
    // Several cases differ in one field to show what decides. Type 0 with 8-bit pixels passes with
    // entry size 16 and fails with 0; type 1 with a map of two entries passes with entry size 24
    // and fails with 0.
    const TCase cases[] = {
        {{.ImageType = 2, .PixelSize = 24}, true},
        {{.ImageType = 2, .PixelSize = 15}, true},
        {{.ImageType = 2, .PixelSize = 16}, true},
        {{.ImageType = 10, .PixelSize = 32}, true},
        {{.ImageType = 3, .PixelSize = 8}, true},
        {{.ImageType = 11, .PixelSize = 8}, true},
        {{.MapType = 1, .ImageType = 1, .MapLength = 2, .EntrySize = 24, .PixelSize = 8}, true},
        {{.ImageType = 2, .EntrySize = 24, .PixelSize = 24}, true},   // an entry size without a map
        {{.ImageType = 0, .EntrySize = 16, .PixelSize = 8}, true},
        {{.ImageType = 3, .PixelSize = 16}, true},                   // grey with alpha
        {{.ImageType = 11, .PixelSize = 16}, true},
        {{.ImageType = 3, .PixelSize = 24}, false},
        {{.ImageType = 2, .PixelSize = 8}, false},
        {{.ImageType = 1, .PixelSize = 8}, false},                   // a mapped image needs its entry size
        {{.MapType = 1, .ImageType = 1, .MapLength = 2, .PixelSize = 8}, false},
        {{.MapType = 1, .ImageType = 2, .PixelSize = 24}, false},
        {{.ImageType = 0, .PixelSize = 8}, false},
        {{.ImageType = 4, .EntrySize = 24, .PixelSize = 24}, false},
        {{.MapType = 2, .ImageType = 1, .EntrySize = 24, .PixelSize = 8}, false},
        {{.ImageType = 2, .EntrySize = 24, .PixelSize = 12}, false},
        {{.MapType = 1, .ImageType = 1, .EntrySize = 8, .PixelSize = 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.header.ImageType} << " map " << int{c.header.MapType}
                                        << " entry " << int{c.header.EntrySize} << " pixel " << int{c.header.PixelSize});
        // Two stray bytes precede the header, so the test must read from the current position and
        // not from the start of the stream, and must then return to it.
        Bytes bytes{0xAB, 0xCD};
        // The 16 bytes after the header keep a case from failing merely because the stream ends
        // there.
        const Bytes file = Targa(c.header, Bytes(16, 0));
        bytes.insert(bytes.end(), file.begin(), file.end());
        TMemoryStream stream(bytes);
        stream.SetPosition(2);
        EXPECT_EQ(TTargaGraphic::AcceptsStream(stream), c.accepted);
        EXPECT_EQ(stream.Position(), 2);
    }
    // The header alone is not enough.
    TMemoryStream bare(Targa({}));
    // This default header equals the first accepted case above; just the bytes after it are gone.
    EXPECT_FALSE(TTargaGraphic::AcceptsStream(bare));
}

TEST(TargaReader, ColourMapEntriesBecomePaletteEntriesInOrder) {
    // 300 entries of 24 bits: file (b, g, r) gives (r, g, b); 256 are used
    // and the rest of the map is still skipped.
    Bytes map;
    for (int i = 0; i < 300; ++i) {
        // Entry i holds blue i modulo 256, green 7 and red 255 minus that. Entry 0 is stored as 0,
        // 7, 255 and must come out as 255, 7, 0, which shows a swap of red and blue.
        map.insert(map.end(), {static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i % 256)});
    }
    Bytes rest = map;
    // The four pixel indices follow the full 900 bytes of map, two for each row.
    rest.insert(rest.end(), {0, 255, 1, 2});
    const auto reader = test::LoadBytes<TTargaGraphic>(
        Targa({.MapType = 1, .ImageType = 1, .MapLength = 300, .EntrySize = 24, .PixelSize = 8}, rest));
    const auto& palette = reader->PaletteEntries();
    // A fatal check, because entry 255 is indexed below.
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], (TPaletteEntry{255, 7, 0, 0}));
    EXPECT_EQ(palette[255], (TPaletteEntry{0, 7, 255, 0}));
    // Bottom-up: the first stored row is the last bitmap row.
    EXPECT_EQ(reader->Row(1)[0], 0);
    // This index proves the skip. A reader that stopped after 256 entries would take its pixels
    // from byte 768 of the map, where entry 256 starts with 0, 7, and would find 7 here.
    EXPECT_EQ(reader->Row(1)[1], 255);
    EXPECT_EQ(reader->Row(0)[0], 1);
}

TEST(TargaReader, GreyFilesGetTheGreyRamp) {
    TTargaGraphic reader;
    reader.LoadFromFile(FixtureFile("gray8_rle_top_down.tga"));
    const auto& palette = reader.PaletteEntries();
    ASSERT_EQ(palette.size(), 256u);
    // Steps of 51 sample six entries, 0, 51, 102, 153, 204 and 255, so both ends of the ramp are
    // covered.
    for (unsigned i = 0; i < 256; i += 51) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(palette[i], (TPaletteEntry{v, v, v, 0}));
    }
}

// 16-bit grey files store grey then alpha per pixel: the grey shows, the
// alpha is dropped, stored or run-length, either way up.
TEST(TargaReader, GreyWithAlphaKeepsTheGrey) {
    const RgbRows expected = test::GrayRows({{10, 20, 30}, {40, 40, 40}});
    struct TCase {
        const char* name;
        Bytes file;
    };
    // The stored file is bottom-up, so its row of 40s comes first. In the run-length file 0x02
    // announces three literal pixels, and 0x82 repeats the pixel 40, 9 three times; a packet
    // counts pixels of two bytes, not bytes.
    const TCase cases[] = {
        {"stored, bottom-up",
         Targa({.ImageType = 3, .Width = 3, .PixelSize = 16, .Descriptor = 8},
               {40, 1, 40, 2, 40, 3, 10, 255, 20, 128, 30, 0})},
        {"run-length, top-down",
         Targa({.ImageType = 11, .Width = 3, .PixelSize = 16, .Descriptor = 0x28},
               {0x02, 10, 255, 20, 128, 30, 0, 0x82, 40, 9})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = test::LoadBytes<TTargaGraphic>(c.file);
        EXPECT_EQ(reader->PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(test::SurfaceColors(*reader), expected);
        // The alpha is still reported as a property of the file although the 8-bit pixels no
        // longer carry it.
        EXPECT_TRUE(reader->ImageInfo.AlphaPresent);
    }
}

TEST(TargaReader, NoImageDataGivesABlackPicture) {
    // Nothing follows the header here, so a loader that tried to read rows for type 0 would run
    // into the end of the stream.
    const auto reader = test::LoadBytes<TTargaGraphic>(Targa({.ImageType = 0, .EntrySize = 24, .PixelSize = 24}));
    EXPECT_EQ(reader->Width(), 2);
    EXPECT_EQ(reader->Height(), 2);
    EXPECT_EQ(test::SurfaceColors(*reader), (RgbRows{{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}}));
}

TEST(TargaReader, DefectsGiveTheirErrorAndKeepTheRowsRead) {
    struct TCase {
        const char* file;
        const char* message;
        int rowsFilled;  // bitmap rows from the bottom that hold their pixels
    };
    const TCase cases[] = {
        {"truncated_rle.tga", "Stream read error", 2},
        {"truncated_rows.tga", "Stream read error", 2},
        {"zero_width.tga", "Cannot load image. Invalid or unexpected TGA image format.", 0},
        {"huge_size.tga", "Image of 65535 x 65535 pixels is too large to load.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The reader lives outside the lambda so that the rows it holds can be examined after the
        // load has thrown.
        TTargaGraphic reader;
        EXPECT_EQ(test::ErrorOf([&] { reader.LoadFromFile(FixtureFile(c.file)); }), c.message);
        if (c.rowsFilled > 0) {
            const RgbRows colors = test::SurfaceColors(reader);
            ASSERT_EQ(colors.size(), 3u);
            for (int r = 0; r < c.rowsFilled; ++r) {
                // The damaged files fill from the bottom: r = 0 checks bitmap row 2 and r = 1
                // checks row 1. Row 0, where the data ran out, is left unchecked.
                EXPECT_EQ(colors[2 - r], kPicture[2 - r]) << "row " << 2 - r;
            }
        }
    }
    // A header the content test refuses is refused by the loader as well.
    const auto load = [](const Bytes& bytes) { return test::ErrorOf([&] { test::LoadBytes<TTargaGraphic>(bytes); }); };
    // 12 bytes are the full pixel data of a 2 x 2 picture at 24 bits, so the header and not a lack
    // of data must cause the refusal.
    EXPECT_EQ(load(Targa({.ImageType = 3, .PixelSize = 24}, Bytes(12))),
              "Cannot load image. Invalid or unexpected TGA image format.");
    // Three bytes cannot hold the header, so the failed read is reported before any field is
    // judged.
    EXPECT_EQ(load(Bytes{1, 2, 3}), "Stream read error");
}

TEST(TargaWriter, SavedFilesLoadBackUnchanged) {
    // At a width of 37 the rows take 37, 74 and 111 bytes in 8, 15 and 24 bits, none a multiple of
    // four. Row padding that slipped into the file would therefore shift the pixels.
    const TDib source = test::GradientDib(37, 5);
    for (const TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf15bit, TPixelFormat::pf24bit,
                                      TPixelFormat::pf32bit, TPixelFormat::pf1bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        TBitmap image;
        image.AdoptDib(source);
        // The conversion comes before Assign, so that the writer receives the picture in the
        // format under test.
        image.SetPixelFormat(format);
        TTargaGraphic writer;
        writer.Assign(image);
        TMemoryStream file;
        writer.SaveToStream(file);
        file.SetPosition(0);
        // The content test leaves the position at 0, which the load below relies on.
        EXPECT_TRUE(TTargaGraphic::AcceptsStream(file));
        TTargaGraphic reader;
        reader.LoadFromStream(file);
        EXPECT_EQ(file.Position(), file.Size()) << "every packet is read";
        if (format == TPixelFormat::pf1bit) {
            // The source is converted as well, since the format and colours of the loaded file are
            // compared with it below.
            image.SetPixelFormat(TPixelFormat::pf24bit);  // written as 24-bit
        }
        EXPECT_EQ(reader.PixelFormat(), image.PixelFormat());
        EXPECT_EQ(test::SurfaceColors(reader), test::SurfaceColors(image));
    }
}

}  // namespace
}  // namespace velmora
