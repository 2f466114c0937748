/*
 * Builds SGI images in memory, loads them through TSGIGraphic and checks pixels, header properties
 * and error texts. BuildSgi turns a TSgiShape into a file, either verbatim or with EncodeRow's
 * run-length rows and their two tables, and Sample supplies the values for both the file and the
 * expected pixels. Load and LoadError feed the result to the reader. The refusal tests alter or
 * cut a valid file, so that the reason for each error stays narrow.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/sgi/Sgi.h"
#include "formats/ReaderTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInvalid = "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";

void PutWord(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutLongAt(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Writes the most significant byte first into space that must already exist; the shifts
        // are 24, 16, 8 and 0.
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

struct TSgiShape {
    unsigned Width, Height, Channels, BytesPerChannel;
    bool Rle;
    // The default lets the brace lists below leave the dimension out; only a case that is about
    // another value names it.
    unsigned Dimension = 3;
};

// Sample of channel c, stored row y (0 = bottom), column x. Two-byte samples
// repeat their high byte, so that scaling them to 8 bits is exact.
std::uint8_t Sample(unsigned c, unsigned y, unsigned x) {
    // The sum is cut to one byte, so it may wrap in wide rows: channel 2, row 1, column 50 gives
    // 122 + 17 + 150 + 1 = 290, stored as 34.
    return static_cast<std::uint8_t>(c * 61 + y * 17 + x * 3 + 1);
}

// A stored row of channel c as run-length data: a repeat of the first
// sample twice, the rest copied in pieces of up to 127, then the end mark.
Bytes EncodeRow(const TSgiShape& s, unsigned c, unsigned y) {
    Bytes out;
    const auto put = [&](unsigned value) {
        // Control values are as wide as the samples, so with two bytes per channel each count and
        // the end mark get a zero high byte.
        if (s.BytesPerChannel == 2) {
            out.push_back(0);
        }
        out.push_back(static_cast<std::uint8_t>(value));
    };
    const auto putSample = [&](unsigned x) {
        out.push_back(Sample(c, y, x));
        if (s.BytesPerChannel == 2) {
            out.push_back(Sample(c, y, x));
        }
    };
    unsigned x = 0;
    if (s.Width >= 2) {
        put(1);  // a repeat of one, then a copy: both kinds in every row
        putSample(0);
        x = 1;
    }
    while (x < s.Width) {
        // The low seven bits hold the count and 0x80 marks a copy, so a piece cannot exceed 127. A
        // width of 130 gives the repeat of one and then copies of 127 and 2: 134 bytes with the
        // end mark, or 268 with two-byte samples.
        const unsigned n = std::min(127u, s.Width - x);
        put(0x80 | n);
        for (unsigned i = 0; i < n; ++i) {
            putSample(x + i);
        }
        x += n;
    }
    // A count of zero ends the row. It belongs to the row's length in the table, because BuildSgi
    // takes the size of the whole result.
    put(0);
    return out;
}

// An SGI file whose rows are stored in order after the header (and tables),
// the last row ending exactly at the end of the file.
Bytes BuildSgi(const TSgiShape& s) {
    Bytes out;
    PutWord(out, 474);
    out.push_back(s.Rle ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(s.BytesPerChannel));
    PutWord(out, s.Dimension);
    PutWord(out, s.Width);
    PutWord(out, s.Height);
    PutWord(out, s.Channels);
    // The fields written so far take 12 bytes; the rest of the 512-byte header stays zero.
    out.resize(512);
    const std::size_t rows = std::size_t{s.Height} * s.Channels;
    if (!s.Rle) {
        for (unsigned c = 0; c < s.Channels; ++c) {
            for (unsigned y = 0; y < s.Height; ++y) {
                for (unsigned x = 0; x < s.Width; ++x) {
                    // Inserts the sample once per byte of its width. A two-byte sample is thus v *
                    // 257, and v * 257 * 255 / 65535 is v again.
                    out.insert(out.end(), s.BytesPerChannel, Sample(c, y, x));
                }
            }
        }
        return out;
    }
    // Both tables need their space before the first row is added, otherwise the recorded starts
    // would be too small by 8 bytes per row.
    out.resize(512 + 8 * rows);
    for (unsigned c = 0; c < s.Channels; ++c) {
        for (unsigned y = 0; y < s.Height; ++y) {
            const Bytes row = EncodeRow(s, c, y);
            // Entries run through all rows of one channel before the next channel: with height 3,
            // row 1 of channel 2 is entry 7. All starts come first, followed by all lengths in the
            // same order.
            const std::size_t entry = std::size_t{c} * s.Height + y;
            // The start must be taken before the row is appended, while the size of the file still
            // equals the row's first byte.
            PutLongAt(out, 512 + 4 * entry, static_cast<std::uint32_t>(out.size()));
            PutLongAt(out, 512 + 4 * (rows + entry), static_cast<std::uint32_t>(row.size()));
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

std::unique_ptr<TSGIGraphic> Load(const Bytes& file) {
    return test::LoadBytes<TSGIGraphic>(file);
}

std::string LoadError(const Bytes& file) {
    return test::ErrorOf([&] { Load(file); });
}

TEST(SgiReader, ContentTestChecksMagicDepthAndDimension) {
    const Bytes good = BuildSgi({2, 2, 3, 1, false});
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* What;
        Bytes Data;
        bool Accepted;
    };
    // Offset 3 is the bytes per channel and offset 5 the low byte of the dimension. The magic
    // number 474 is 0x01DA, so 0xDB at offset 1 spoils it. One byte after the header is enough for
    // acceptance, which shows that the content test does not measure the pixel data.
    const Case cases[] = {
        {"a small RGB file", good, true},
        {"two bytes per channel", with(3, 2), true},
        {"dimension 1", with(5, 1), true},
        {"another magic number", with(1, 0xDB), false},
        {"four bytes per channel", with(3, 4), false},
        {"dimension 0", with(5, 0), false},
        {"dimension 4", with(5, 4), false},
        {"only the header", Bytes(good.begin(), good.begin() + 512), false},
        {"one byte after the header", Bytes(good.begin(), good.begin() + 513), true},
    };
    for (const Case& c : cases) {
        // The three extra bytes in front check that the test reads from the current position, and
        // the second expectation that it returns there.
        Bytes data{7, 7, 7};
        data.insert(data.end(), c.Data.begin(), c.Data.end());
        TMemoryStream stream(data);
        stream.SetPosition(3);
        EXPECT_EQ(TSGIGraphic::AcceptsStream(stream), c.Accepted) << c.What;
        EXPECT_EQ(stream.Position(), 3) << c.What;
    }
}

TEST(SgiReader, ProbeReportsTheHeader) {
    TSGIGraphic sgi;
    TMemoryStream stream(BuildSgi({5, 3, 4, 2, true}));
    ASSERT_TRUE(sgi.ProbeProperties(stream, 0));
    const TImageProperties& info = sgi.ImageInfo;
    // Width, height and channel count differ from one another, so swapped header fields would
    // show. The pixel size is 4 channels of 16 bits, hence 64.
    EXPECT_EQ(info.Width, 5u);
    EXPECT_EQ(info.Height, 3u);
    EXPECT_EQ(info.SampleBits, 16);
    EXPECT_EQ(info.SampleCount, 4);
    EXPECT_EQ(info.PixelBits, 64);
    EXPECT_EQ(info.ColorModel, ColorModel::Rgba);
    EXPECT_EQ(info.CompressionKind, CompressionKind::Rle);
    EXPECT_TRUE(info.Flags.Has(ImageFlag::BigEndian));
    // Probing has to stop right after the header, with the row tables still unread.
    EXPECT_EQ(stream.Position(), 512);
}

// Every layout loads bottom row last, colours blue first, two-byte samples
// byte-swapped and scaled; one and two channels load as grey from the first.
TEST(SgiReader, LoadsEveryLayoutBottomUp) {
    struct Case {
        const char* What;
        TSgiShape Shape;
        TPixelFormat Format;
    };
    const Case cases[] = {
        {"RGB verbatim", {7, 4, 3, 1, false}, TPixelFormat::pf24bit},
        {"RGB run-length", {130, 3, 3, 1, true}, TPixelFormat::pf24bit},
        {"RGBA run-length", {6, 5, 4, 1, true}, TPixelFormat::pf32bit},
        {"RGBA 16-bit verbatim", {5, 3, 4, 2, false}, TPixelFormat::pf32bit},
        // Row lengths count bytes: the last row ends at the end of the file.
        {"RGB 16-bit run-length", {131, 4, 3, 2, true}, TPixelFormat::pf24bit},
        {"grey verbatim", {9, 3, 1, 1, false}, TPixelFormat::pf8bit},
        {"grey run-length, dimension 2", {9, 3, 1, 1, true, 2}, TPixelFormat::pf8bit},
        {"grey 16-bit verbatim", {9, 4, 1, 2, false}, TPixelFormat::pf8bit},
        {"grey 16-bit run-length", {9, 4, 1, 2, true}, TPixelFormat::pf8bit},
        {"grey with alpha", {6, 3, 2, 1, true}, TPixelFormat::pf8bit},
        {"grey with alpha, 16-bit", {6, 3, 2, 2, false}, TPixelFormat::pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const TSgiShape& s = c.Shape;
        const auto sgi = Load(BuildSgi(s));
        ASSERT_EQ(sgi->Width(), static_cast<int>(s.Width));
        ASSERT_EQ(sgi->Height(), static_cast<int>(s.Height));
        ASSERT_EQ(sgi->PixelFormat(), c.Format);
        if (c.Format == TPixelFormat::pf8bit) {
            // Grey images are palette images: entry n must be the grey level n, so a sample can
            // serve directly as its palette index.
            ASSERT_EQ(sgi->PaletteEntries().size(), 256u);
            EXPECT_EQ(sgi->PaletteEntries()[0], (TPaletteEntry{0, 0, 0, 0}));
            EXPECT_EQ(sgi->PaletteEntries()[200], (TPaletteEntry{200, 200, 200, 0}));
        }
        // Grey takes one byte per pixel even when the file has two channels, so the format has to
        // be asked before the channel count is used.
        const unsigned pixelBytes = c.Format == TPixelFormat::pf8bit ? 1 : s.Channels;
        for (unsigned y = 0; y < s.Height; ++y) {
            // Stored row 0 is the bottom one, so with 4 rows it is expected at surface row 3.
            const auto row = sgi->Row(static_cast<int>(s.Height - 1 - y));
            Bytes expected, actual(row.begin(), row.begin() + std::ptrdiff_t{s.Width} * pixelBytes);
            for (unsigned x = 0; x < s.Width; ++x) {
                if (pixelBytes == 1) {
                    expected.push_back(Sample(0, y, x));
                } else {
                    // The file keeps whole channels apart in the order red, green, blue, while a
                    // pixel in memory has blue first; alpha, where present, follows as the fourth
                    // byte.
                    expected.insert(expected.end(), {Sample(2, y, x), Sample(1, y, x), Sample(0, y, x)});
                    if (pixelBytes == 4) {
                        expected.push_back(Sample(3, y, x));
                    }
                }
            }
            ASSERT_EQ(actual, expected) << "stored row " << y;
        }
    }
}

TEST(SgiReader, RefusesRunLengthTablesThatDoNotFitTheFile) {
    const TSgiShape shape{4, 2, 3, 1, true};
    const Bytes good = BuildSgi(shape);
    // 2 rows in each of 3 channels. The length table begins after this many starts, so the number
    // has to follow the shape above.
    const std::size_t rows = 6;
    const auto start = [](std::size_t entry) { return 512 + 4 * entry; };
    const auto length = [&](std::size_t entry) { return 512 + 4 * (rows + entry); };
    // Every call begins with a fresh copy of the good file, so only one table entry is wrong in
    // each case.
    const auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        PutLongAt(b, at, value);
        return b;
    };
    // Works out to 560, the first byte that may belong to a row. Each row of 4 samples takes 7
    // bytes, so the file has 560 + 42 = 602 bytes.
    const std::uint32_t tablesEnd = 512 + 8 * rows;
    const auto size = static_cast<std::uint32_t>(good.size());
    struct Case {
        const char* What;
        Bytes File;
    };
    // The starts 559 and 602 lie just outside the permitted range at either end. Entry 5 is the
    // last row and ends exactly at 602, so raising its length from 7 to 8 passes the end by one
    // byte. Reading only the low byte of a length works because these rows are shorter than 256
    // bytes.
    const Case cases[] = {
        {"the length table cut by the end of the file", Bytes(good.begin(), good.begin() + tablesEnd - 1)},
        {"a row starting inside the tables", patched(start(4), tablesEnd - 1)},
        {"a row starting in the header", patched(start(0), 0)},
        {"a row starting past the end", patched(start(5), size)},
        {"a row running past the end", patched(length(5), good[length(5) + 3] + 1u)},
        {"a length of 4 GiB", patched(length(2), 0xFFFFFFFF)},
        {"a start near 4 GiB whose end wraps", patched(start(1), 0xFFFFFFF0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadError(c.File), kInvalid) << c.What;
    }
    // A row may end exactly at the end of the file, and rows may be shared.
    Bytes shared = patched(start(1), static_cast<std::uint32_t>(tablesEnd));
    // Row 1 now has the start and the length of row 0, so both decode the same bytes. LoadError
    // gives "no error" when nothing is thrown.
    PutLongAt(shared, length(1), good[length(0) + 3]);
    EXPECT_EQ(LoadError(shared), "no error");
}

TEST(SgiReader, RefusesWhatItCannotRead) {
    const Bytes good = BuildSgi({4, 2, 3, 1, false});
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        // Changing one byte is enough to set a size or channel count, since the values of this
        // small image have a zero high byte.
        b[at] = value;
        return b;
    };
    const std::string sampleCount = "Sample count per pixel does not correspond to the given color scheme.";
    struct Case {
        const char* What;
        Bytes File;
        std::string Error;
    };
    // The error depends on where reading fails. Missing header bytes or verbatim samples surface
    // as a stream error, while run-length tables that do not fit are reported as an invalid
    // format: 520 bytes leave only 8 of the 48 that the tables need. Channel counts outside 1 to 4
    // have a message of their own.
    const Case cases[] = {
        {"not an SGI file", with(0, 0x02), kInvalid},
        {"header cut short", Bytes(good.begin(), good.begin() + 300), "Stream read error"},
        {"width 0", with(7, 0), kInvalid},
        {"height 0", with(9, 0), kInvalid},
        {"three bytes per channel", with(3, 3), kInvalid},
        {"no channels", with(11, 0), sampleCount},
        {"five channels", with(11, 5), sampleCount},
        {"verbatim rows cut by the end of the file", Bytes(good.begin(), good.end() - 1), "Stream read error"},
        {"a run-length file without its tables", [] {
             Bytes b = BuildSgi({4, 2, 3, 1, true});
             b.resize(520);
             return b;
         }(),
         kInvalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadError(c.File), c.Error) << c.What;
    }
}

}  // namespace
}  // namespace velmora
