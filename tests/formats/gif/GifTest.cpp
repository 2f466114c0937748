/*
 * Checks the GIF reader on files assembled in memory and on committed fixtures. TGifWriter appends
 * header, extensions and images to one buffer in the order they are called, and Trailer closes the
 * file and returns it. Load sends the bytes through a memory stream, and Pixels and Entries turn
 * surface and colour table into vectors that compare directly. The fixture table pairs files with
 * the functions that build them, so that the committed bytes and the loaded result are both
 * checked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codecs/GifLzwEncoder.h"
#include "formats/Messages.h"
#include "formats/gif/Gif.h"
#include "formats/SuiteSupport.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t R, G, B;
};

// Colour table entries with distinct, recognisable colours.
std::vector<Rgb> Table(unsigned entries, std::uint8_t seed = 0) {
    std::vector<Rgb> table;
    for (unsigned i = 0; i < entries; ++i) {
        // Values wrap at 256. Green is 100 + i, which differs for each of up to 256 entries, and
        // the seed shifts only red: entry 1 is (3, 101, 249) with seed 0 and (53, 101, 249) with
        // seed 50.
        table.push_back({static_cast<std::uint8_t>(seed + i * 3), static_cast<std::uint8_t>(100 + i),
                         static_cast<std::uint8_t>(250 - i)});
    }
    return table;
}

// Finds the smallest n with 2^(n+1) >= entries, the form in which GIF stores a table's size: 2
// gives 0, 4 gives 1, 32 gives 4. PutTable does not pad, so a table needs a power of two from 2 to
// 256 entries, or the announced and written sizes disagree.
std::uint8_t TableBits(std::size_t entries) {
    std::uint8_t n = 0;
    while ((2u << n) < entries) {
        ++n;
    }
    return n;
}

// Low byte first, as GIF stores its words: 300 becomes 2C 01. Bits above the sixteenth are
// dropped.
void PutWord(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutTable(Bytes& out, const std::vector<Rgb>& table) {
    for (const Rgb& c : table) {
        out.insert(out.end(), {c.R, c.G, c.B});
    }
}

// Each piece gets its length in front and a 0 ends the chain: 600 bytes become pieces of 255, 255
// and 90. An empty payload leaves the 0 alone. blockSize must be 1 to 255, since a length of 256
// would be stored as 0 and a step of 0 would never end the loop.
void PutSubBlocks(Bytes& out, const Bytes& payload, std::size_t blockSize = 255) {
    for (std::size_t at = 0; at < payload.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, payload.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                   payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
}

// A GIF file built block by block.
class TGifWriter {
public:
    TGifWriter(unsigned width, unsigned height, const std::vector<Rgb>& globalTable, const char* signature = "GIF89a") {
        // Copies exactly six characters, so a signature must not be shorter.
        bytes_.assign(signature, signature + 6);
        PutWord(bytes_, width);
        PutWord(bytes_, height);
        // Bit 7 says that a table follows and the low bits hold its size, so 4 entries give 0x81.
        // The two zeros after it are the background index and the aspect ratio.
        bytes_.push_back(globalTable.empty() ? 0 : static_cast<std::uint8_t>(0x80 | TableBits(globalTable.size())));
        bytes_.insert(bytes_.end(), {0, 0});
        PutTable(bytes_, globalTable);
    }

    // One image; pixels in file order (pass order for interlaced images).
    TGifWriter& Image(unsigned width, unsigned height, const Bytes& pixels, const std::vector<Rgb>& localTable = {},
                      bool interlaced = false, std::uint8_t codeSize = 8) {
        // The code size must cover the pixel values: 2 allows 0 to 3. Nothing here compares the
        // number of pixels with width * height.
        return ImageData(width, height, test::EncodeGifLzw(pixels, codeSize), localTable, interlaced, codeSize);
    }
    // Takes the code bytes as they are, so that a test can pass none, or hand-made ones, and can
    // choose how they are split into sub-blocks.
    TGifWriter& ImageData(unsigned width, unsigned height, const Bytes& codes, const std::vector<Rgb>& localTable = {},
                          bool interlaced = false, std::uint8_t codeSize = 8, std::size_t blockSize = 255) {
        bytes_.push_back(0x2C);
        PutWord(bytes_, 3);  // a position, which the reader ignores
        PutWord(bytes_, 5);
        PutWord(bytes_, width);
        PutWord(bytes_, height);
        // 0x40 marks interlacing and 0x80 a local table, with the table size in the low bits: an
        // interlaced image with 32 local colours gets 0xC4.
        std::uint8_t packed = interlaced ? 0x40 : 0;
        if (!localTable.empty()) {
            packed = static_cast<std::uint8_t>(packed | 0x80 | TableBits(localTable.size()));
        }
        bytes_.push_back(packed);
        PutTable(bytes_, localTable);
        bytes_.push_back(codeSize);
        PutSubBlocks(bytes_, codes, blockSize);
        return *this;
    }
    TGifWriter& Extension(std::uint8_t label, const Bytes& payload) {
        bytes_.insert(bytes_.end(), {0x21, label});
        PutSubBlocks(bytes_, payload);
        return *this;
    }
    // Adds neither lengths nor an end mark; the caller supplies complete blocks, or stray bytes on
    // purpose.
    TGifWriter& Raw(const Bytes& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    // Appends to the held buffer before returning a copy, so it belongs last, and a second call
    // would add a second trailer.
    Bytes Trailer() {
        bytes_.push_back(0x3B);
        return bytes_;
    }
    // A reference into the writer, valid only while the writer lives. A temporary writer lasts
    // until the end of the full expression, long enough for a call that takes this as its
    // argument.
    const Bytes& Unfinished() const { return bytes_; }

private:
    Bytes bytes_;
};

std::unique_ptr<TGIFGraphic> Load(const Bytes& file) {
    auto gif = std::make_unique<TGIFGraphic>();
    TMemoryStream stream(file);
    gif->LoadFromStream(stream);
    return gif;
}

// Takes Width bytes from each row, one per pixel, so that bytes a row may hold beyond the picture
// do not reach the comparison.
Bytes Pixels(const TBitmap& bitmap) {
    Bytes out;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        out.insert(out.end(), row.begin(), row.begin() + bitmap.Width());
    }
    return out;
}

std::vector<TPaletteEntry> Entries(const std::vector<Rgb>& table) {
    std::vector<TPaletteEntry> entries;
    for (const Rgb& c : table) {
        entries.push_back({c.R, c.G, c.B, 0});
    }
    return entries;
}

// The i / 5 term breaks the plain step of 7: modulo 4 the series starts 0, 3, 2, 1, 0, 0. The
// modulo keeps the values inside the colour table and must be at most 256 to fit a byte.
Bytes Ramp(std::size_t count, unsigned modulo) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % modulo);
    }
    return out;
}

TEST(GifReader, ContentTestNeedsTwentyThreeBytesAndTheSignatureInAnyCase) {
    const Bytes file = TGifWriter(1, 1, Table(2)).Image(1, 1, {1}).Trailer();
    struct Case {
        const char* What;
        Bytes Data;
        bool Accepted;
    };
    Bytes lower = file;
    lower[0] = 'g', lower[1] = 'i', lower[2] = 'f';
    Bytes notGif = file;
    notGif[1] = 'X';
    // 23 bytes reach only four bytes into the image descriptor, after 13 bytes of header and 6 of
    // colour table, so acceptance does not depend on a complete image.
    const Case cases[] = {
        {"a small GIF", file, true},
        {"lower-case signature", lower, true},
        {"another signature", notGif, false},
        {"exactly 22 bytes", Bytes(file.begin(), file.begin() + 22), false},
        {"23 bytes", Bytes(file.begin(), file.begin() + 23), true},
    };
    for (const Case& c : cases) {
        Bytes data{9, 9};  // the test starts where the stream is
        data.insert(data.end(), c.Data.begin(), c.Data.end());
        TMemoryStream stream(data);
        // With the two leading bytes the 22-byte case is 24 bytes long in all. It must still be
        // refused, so the count has to run from the current position.
        stream.SetPosition(2);
        EXPECT_EQ(TGIFGraphic::AcceptsStream(stream), c.Accepted) << c.What;
        EXPECT_EQ(stream.Position(), 2) << c.What;
    }
}

TEST(GifReader, ProbeReportsTheFirstImage) {
    struct Case {
        const char* What;
        Bytes File;
        std::uint32_t Width, Height;
        std::uint8_t SampleBits;
        bool Local, Interlaced;
        std::uint32_t Version;
    };
    // The sample bits follow from the table in force: 4 entries give 2, 32 give 5, and with no
    // table 8 are reported. Images smaller than the 9x8 screen show which size is reported. A file
    // without an image still probes successfully, with size 0.
    const Case cases[] = {
        {"global table of 4", TGifWriter(9, 8, Table(4)).Image(3, 2, Bytes(6)).Trailer(), 3, 2, 2, false, false, 89},
        {"local table of 32 wins", TGifWriter(9, 8, Table(4)).Image(3, 2, Bytes(6), Table(32)).Trailer(), 3, 2, 5, true,
         false, 89},
        {"no table at all", TGifWriter(9, 8, {}, "GIF87a").Image(3, 2, Bytes(6), {}, true).Trailer(), 3, 2, 8, false,
         true, 87},
        {"size 0 means the screen's", TGifWriter(9, 8, Table(2)).ImageData(0, 0, {}).Trailer(), 9, 8, 1, false, false,
         89},
        {"trailer first", TGifWriter(9, 8, Table(256)).Trailer(), 0, 0, 8, false, false, 89},
    };
    for (const Case& c : cases) {
        TGIFGraphic gif;
        TMemoryStream stream(c.File);
        ASSERT_TRUE(gif.ProbeProperties(stream, 0)) << c.What;
        const TImageProperties& info = gif.ImageInfo;
        EXPECT_EQ(info.Width, c.Width) << c.What;
        EXPECT_EQ(info.Height, c.Height) << c.What;
        EXPECT_EQ(info.SampleBits, c.SampleBits) << c.What;
        EXPECT_EQ(info.PixelBits, c.SampleBits) << c.What;
        EXPECT_EQ(info.SampleCount, 1) << c.What;
        EXPECT_EQ(info.ColorModel, ColorModel::Indexed) << c.What;
        EXPECT_EQ(info.CompressionKind, CompressionKind::Lzw) << c.What;
        EXPECT_EQ(info.HasLocalPalette, c.Local) << c.What;
        EXPECT_EQ(info.IsInterlaced, c.Interlaced) << c.What;
        EXPECT_EQ(info.FormatVersion, c.Version) << c.What;
    }
}

TEST(GifReader, PlacesInterlacedRowsExactlyOnce) {
    // File order of the rows for each height: passes from rows 0, 4, 2 and 1.
    const std::vector<Bytes> orders{
        {0}, {0, 1}, {0, 2, 1}, {0, 2, 1, 3}, {0, 4, 2, 1, 3}, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}};
    constexpr unsigned kWidth = 3;
    // The passes take rows 0, 8, ... then 4, 12, ... then 2, 6, ... then 1, 3, .... Low heights
    // leave passes empty, which must not use up file rows: with 3 rows the second pass has none,
    // so the order is 0, 2, 1.
    for (const Bytes& order : orders) {
        const auto height = static_cast<unsigned>(order.size());
        Bytes filePixels;
        for (std::uint8_t row : order) {
            filePixels.insert(filePixels.end(), kWidth, row);  // each row holds the row it belongs to
        }
        const auto gif =
            Load(TGifWriter(kWidth, height, Table(16)).Image(kWidth, height, filePixels, {}, true, 4).Trailer());
        Bytes expected;
        for (unsigned y = 0; y < height; ++y) {
            expected.insert(expected.end(), kWidth, static_cast<std::uint8_t>(y));
        }
        // Row y must hold y throughout, so a row that is misplaced, or overwritten by another,
        // shows as a wrong number.
        EXPECT_EQ(Pixels(*gif), expected) << height << " rows";
    }
}

TEST(GifReader, PassesOverExtensionsAndLoadsOnlyTheFirstImage) {
    const Bytes first = Ramp(6 * 4, 4);
    const Bytes graphicControl{0x21, 0xF9, 4, 0x01, 0, 0, 2, 0};  // transparent index 2: no effect
    const Bytes plainText{0x21, 0x01, 12, 0, 0, 0, 0, 40, 0, 8, 0, 8, 8, 1, 0, 3, 'a', 'b', 'c', 0};
    const Bytes unknownLabel{0x21, 0x2A, 1, 0x99, 0};  // scanned byte by byte: 1, 0x99, 0 are passed over
    const Bytes file = TGifWriter(6, 4, Table(4))
                           .Raw({0x00, 0x07})  // stray bytes between blocks
                           .Extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'})
                           .Extension(0xFE, {'h', 'i'})
                           .Raw(graphicControl)
                           .Raw(plainText)
                           .Raw(unknownLabel)
                           .Image(6, 4, first, {}, false, 2)
                           .Raw(graphicControl)
                           .Image(2, 2, {3, 3, 3, 3}, Table(4, 50), false, 2)
                           .Trailer();
    // The second image differs from the first in size, palette and pixels, so loading it instead,
    // or drawing it over the first, would fail a check below.
    const auto gif = Load(file);
    EXPECT_EQ(gif->Width(), 6);
    EXPECT_EQ(gif->Height(), 4);
    EXPECT_EQ(gif->PaletteEntries(), Entries(Table(4)));
    EXPECT_EQ(Pixels(*gif), first);
}

// The graphic control block before the first image names its transparent
// index; the picture itself does not change (only flattening uses it).
TEST(GifReader, NotesTheFirstImagesTransparentIndex) {
    // Bit 0 of packed is the transparency flag. 0x04 sets a disposal method only, so the index
    // that follows it must be ignored.
    const auto control = [](std::uint8_t packed, std::uint8_t index) {
        return Bytes{0x21, 0xF9, 4, packed, 0, 0, index, 0};
    };
    struct TCase {
        const char* name;
        std::vector<Bytes> before;
        int index;
    };
    // -1 stands for no transparent index. In the longer block the index is still the fourth data
    // byte, and the two extra bytes have to be passed over.
    const TCase cases[] = {
        {"none", {}, -1},
        {"flag set", {control(0x01, 3)}, 3},
        {"flag clear", {control(0x04, 3)}, -1},
        {"the last block counts", {control(0x01, 1), control(0x01, 2)}, 2},
        {"a longer block", {Bytes{0x21, 0xF9, 6, 0x01, 0, 0, 3, 9, 9, 0}}, 3},
    };
    for (const auto& c : cases) {
        TGifWriter writer(2, 1, Table(4));
        for (const Bytes& block : c.before) {
            writer.Raw(block);
        }
        // The control block after the image belongs to a later one. If it counted, the cases would
        // report index 0.
        const auto gif = Load(writer.Image(2, 1, {3, 1}, {}, false, 2).Raw(control(0x01, 0)).Trailer());
        EXPECT_EQ(gif->TransparentIndex(), c.index) << c.name;
        EXPECT_EQ(Pixels(*gif), (Bytes{3, 1})) << c.name;
    }
}

TEST(GifReader, FramesKeepTheirOwnSize) {
    // The image's place and the screen size play no part.
    const Bytes pixels = Ramp(12 * 3, 2);
    const auto larger = Load(TGifWriter(4, 2, Table(2)).Image(12, 3, pixels, {}, false, 2).Trailer());
    EXPECT_EQ(larger->Width(), 12);
    EXPECT_EQ(larger->Height(), 3);
    EXPECT_EQ(Pixels(*larger), pixels);

    // The screen's 4x2 size replaces the zeros, so the image needs 8 pixels.
    const auto zero = Load(TGifWriter(4, 2, Table(2)).Image(0, 0, Ramp(8, 2), {}, false, 2).Trailer());
    EXPECT_EQ(zero->Width(), 4);
    EXPECT_EQ(zero->Height(), 2);
}

TEST(GifReader, ShortOrEmptyDataLoadsWithoutError) {
    {
        SCOPED_TRACE("trailer first: an empty surface");
        const auto gif = Load(TGifWriter(9, 8, Table(2)).Trailer());
        EXPECT_TRUE(gif->Empty());
    }
    {
        SCOPED_TRACE("data cut in the middle of a sub-block: the rest of the frame is 0");
        const Bytes whole = TGifWriter(64, 64, Table(4)).Image(64, 64, Ramp(64 * 64, 3), {}, false, 2).Trailer();
        // 60 bytes keep the header (13), the table (12), the descriptor (10), the code size and a
        // length byte, then 23 bytes of codes.
        const Bytes cut(whole.begin(), whole.begin() + 60);
        const auto gif = Load(cut);
        ASSERT_EQ(gif->Width(), 64);
        const Bytes loaded = Pixels(*gif);
        const Bytes expected = Ramp(64 * 64, 3);
        std::size_t same = 0;
        // The ramp contains zeros itself, so a few unfilled pixels can match it by chance and the
        // count may run past the last decoded one. After the first mismatch only zeros may follow.
        while (same < loaded.size() && loaded[same] == expected[same]) {
            ++same;
        }
        EXPECT_GT(same, 0u);
        // Shows that the cut really lost pixels; otherwise the check for zeros would prove
        // nothing.
        EXPECT_LT(same, loaded.size());
        EXPECT_EQ(Bytes(loaded.begin() + static_cast<std::ptrdiff_t>(same) + 1, loaded.end()),
                  Bytes(loaded.size() - same - 1, 0));
    }
}

TEST(GifReader, RejectsWhatItCannotRead) {
    // Gives the error text, or "loaded" when nothing was thrown, so a file accepted by mistake
    // shows up as a plain mismatch of strings.
    const auto message = [](const Bytes& file) -> std::string {
        try {
            Load(file);
        } catch (const Exception& e) {
            return e.Message();
        }
        return "loaded";
    };
    const Bytes good = TGifWriter(4, 4, Table(4)).Image(4, 4, Bytes(16, 1), {}, false, 2).Trailer();
    Bytes badVersion = good;
    badVersion[3] = 'x';
    Bytes notGif = good;
    notGif[0] = 'P';
    const std::string invalid = "Cannot load image. Invalid or unexpected GIF image format.";

    EXPECT_EQ(message(notGif), invalid);
    // The characters at offsets 3 and 4 are converted to the version number, so "x9" fails in the
    // conversion and not with the format message.
    EXPECT_EQ(message(badVersion), "'x9' is not a valid integer value");
    // The table occupies bytes 13 to 24, so 15 bytes hold two of its twelve. The descriptor starts
    // at 25, so 29 bytes hold its mark and three bytes more.
    EXPECT_EQ(message(Bytes(good.begin(), good.begin() + 15)), "Stream read error");  // colour table cut short
    EXPECT_EQ(message(Bytes(good.begin(), good.begin() + 29)), "Stream read error");  // descriptor cut short
    // Without a trailer or an image the search for the next block reaches the end of the data,
    // which is an error, unlike a trailer in that place.
    EXPECT_EQ(message(TGifWriter(4, 4, Table(4)).Extension(0xFE, {'x'}).Unfinished()), "Stream read error");
}

// The committed fixtures (they also seed the content fuzzer) and what they
// hold. MakeFixture builds each one; the files were written from it.
struct TGifFixture {
    const char* File;
    unsigned Width, Height;
    Bytes Pixels;                        // surface rows, top to bottom
    std::vector<TPaletteEntry> Palette;  // empty: the surface's default
    // A plain function pointer accepts only lambdas without captures, so shared data such as
    // kKwKwKCodes has to live at namespace scope.
    Bytes (*Make)();
};

// With code size 2, 4 clears the table, 5 ends the data and new entries start at 6. The first 6
// and the 8 are each used while still being defined, so they repeat the previous string plus its
// first pixel. The ten pixels that result fill the 5x2 picture. The fixture stores the codes one
// byte to a sub-block, so codes also run across sub-block borders.
const Bytes kKwKwKCodes = test::TGifCodeWriter(2).Put({4, 1, 6, 4, 0, 1, 6, 8, 5}).Bytes();

const TGifFixture kGifFixtures[] = {
    {"gif/two_colours.gif", 3, 2, {0, 1, 1, 0, 1, 1}, Entries(Table(2)),
     [] { return TGifWriter(3, 2, Table(2)).Image(3, 2, {0, 1, 1, 0, 1, 1}, {}, false, 2).Trailer(); }},
    {"gif/local_table.gif", 5, 4, Ramp(20, 16), Entries(Table(16, 77)),
     [] { return TGifWriter(5, 4, Table(256)).Image(5, 4, Ramp(20, 16), Table(16, 77), false, 4).Trailer(); }},
    {"gif/no_table.gif", 4, 3, Ramp(12, 256), {},
     [] { return TGifWriter(4, 3, {}, "GIF87a").Image(4, 3, Ramp(12, 256)).Trailer(); }},
    // Rows stored in pass order 0, 4, 2, 1, 3; each holds its own row number.
    {"gif/interlaced_5_rows.gif", 2, 5, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, Entries(Table(8)),
     [] { return TGifWriter(2, 5, Table(8)).Image(2, 5, {0, 0, 4, 4, 2, 2, 1, 1, 3, 3}, {}, true, 3).Trailer(); }},
    // Code size 2: "1", KwKwK 6 = "1 1", clear, "0", "1", 6 = "0 1", KwKwK 8 = "0 1 0".
    {"gif/kwkwk_and_clear.gif", 5, 2, {1, 1, 1, 0, 1, 0, 1, 0, 1, 0}, Entries(Table(4)),
     [] { return TGifWriter(5, 2, Table(4)).ImageData(5, 2, kKwKwKCodes, {}, false, 2, 1).Trailer(); }},
    {"gif/animated.gif", 4, 4, Ramp(16, 4), Entries(Table(4)), [] {
         const Bytes loop{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
         // Packed 0x04 leaves the transparency flag clear; the two bytes after it are a delay of
         // 10 hundredths of a second.
         const Bytes delay{0x21, 0xF9, 4, 0x04, 10, 0, 0, 0};
         return TGifWriter(4, 4, Table(4))
             .Extension(0xFF, loop)
             .Raw({0x03, 0x01, 0x00, 0x00, 0x00})  // the loop count sub-block after the identifier
             .Raw(delay)
             .Image(4, 4, Ramp(16, 4), {}, false, 2)
             .Raw(delay)
             .Image(2, 3, Bytes(6, 3), Table(4, 90), false, 2)
             .Raw(delay)
             .Image(4, 4, Bytes(16, 1), {}, false, 2)
             .Trailer();
     }},
};

TEST(GifReader, FixturesLoadToWhatTheyHold) {
    for (const TGifFixture& f : kGifFixtures) {
        const auto path = test::FixturePath(f.File).string();
        // Compares the committed file with its builder, so changing a Make function or the writer
        // also means writing the file again. A mismatch does not stop the test, and the load is
        // still checked.
        EXPECT_EQ(test::ReadBytes(path), f.Make()) << f.File << " differs from the file it was built as";
        TGIFGraphic gif;
        gif.LoadFromFile(path);
        EXPECT_EQ(gif.Width(), static_cast<int>(f.Width)) << f.File;
        EXPECT_EQ(gif.Height(), static_cast<int>(f.Height)) << f.File;
        EXPECT_EQ(gif.PixelFormat(), TPixelFormat::pf8bit) << f.File;
        EXPECT_EQ(gif.PaletteEntries(), f.Palette) << f.File;
        EXPECT_EQ(Pixels(gif), f.Pixels) << f.File;
    }
}

TEST(GifReader, DefectFixturesGiveTheirError) {
    const std::pair<const char*, const char*> cases[] = {
        {"gif/code_size_12.gif", "Cannot load image. Invalid or unexpected GIF image format."},
        {"gif/frame_65535_square.gif", "Image of 65535 x 65535 pixels is too large to load."},
    };
    for (const auto& [file, error] : cases) {
        EXPECT_EQ(test::FixtureLoadError(TGIFGraphic::Class, file), error) << file;
    }
}

}  // namespace
}  // namespace velmora
