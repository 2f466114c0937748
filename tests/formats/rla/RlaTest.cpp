/*
 * Builds small RLA images in memory, loads them through TRLAGraphic and compares pixels or error
 * texts with computed ones. A TRlaShape describes an image, BuildRla lays out header, row offset
 * table and rows from it, and Load or LoadError passes the bytes to the reader. Value defines the
 * sample stored at any place, so the builder and the pixel checks agree without reference files.
 * Damaged inputs are mostly made by overwriting or cutting a finished file, which leaves the rest
 * of it consistent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/rla/Rla.h"
#include "formats/ReaderTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInvalid = "Cannot load image. Invalid or unexpected RLA image format.";

void PutWord(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Stores the high byte first, over bytes that already exist: at + 1 must lie inside out, because
// nothing here grows the vector.
void PutWordAt(Bytes& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void PutText(Bytes& out, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

struct TRlaShape {
    int Left = 0, Right = 5, Bottom = 0, Top = 3;
    unsigned ColorChannels = 3;
    int Mattes = 0;
    unsigned Bits = 8;
    unsigned MatteBits = 8;
    std::string Gamma;
    std::string Kind = "rgb";

    // Both edges belong to the window, so 0 to 5 gives 6 columns. Right must not be less than
    // Left, since a negative result turns into a huge unsigned one; Height takes its edges in
    // either order.
    unsigned Width() const { return static_cast<unsigned>(Right - Left + 1); }
    unsigned Height() const { return static_cast<unsigned>(std::abs(Bottom - Top) + 1); }
};

// Sample of channel c (colour first, then mattes) in stored row i, column x.
std::uint32_t Value(unsigned c, unsigned i, unsigned x, unsigned bits) {
    // The modulus keeps the sample within its bit depth. With 8 bits, channel 1, row 2, column 3
    // gives 6151 + 2062 + 291 + 5 = 8509, and 8509 % 256 = 61.
    return (c * 6151u + i * 1031u + x * 97u + 5u) % (1u << bits);
}

std::uint8_t Reduced(std::uint32_t value, unsigned bits) {
    // Scales the full range of the depth to 0..255 and drops the fraction: the 10-bit value 512
    // becomes 512 * 255 / 1023 = 127. The largest sample maps to 255 at every depth, and a depth
    // of 0 would divide by zero.
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
}

// One channel of one row: byte planes, most significant first, coded as a
// run of the first byte and copies of the rest.
Bytes EncodeChannel(unsigned c, unsigned i, unsigned width, unsigned bits) {
    Bytes plain;
    const unsigned planes = (bits + 7) / 8;
    for (unsigned p = 0; p < planes; ++p) {
        for (unsigned x = 0; x < width; ++x) {
            // Samples sit at the low end of their bytes, so a 10-bit value 0x2AB puts 0x02 in the
            // first plane and 0xAB in the second.
            plain.push_back(static_cast<std::uint8_t>(Value(c, i, x, bits) >> (8 * (planes - 1 - p))));
        }
    }
    // A control byte of 0 stands for a run of one byte, so each channel exercises a run as well as
    // copies. plain must not be empty here, which needs a width and a depth above 0.
    Bytes packed{0x00, plain[0]};
    for (std::size_t at = 1; at < plain.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, plain.size() - at);
        // Copies are marked by the negative count in one byte: 5 bytes give 251, and the limit of
        // 128 gives 0x80. Pieces are cut without regard to planes, so at 200 columns of 12 bits
        // the second copy covers bytes 129 to 256 and crosses the plane boundary at 200.
        packed.push_back(static_cast<std::uint8_t>(256 - n));
        packed.insert(packed.end(), plain.begin() + static_cast<std::ptrdiff_t>(at),
                      plain.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return packed;
}

Bytes BuildRla(const TRlaShape& s) {
    Bytes out(740, 0);
    // The header holds two windows of four words each, and both get the same edges. Masking with
    // 0xFFFF stores negative edges as 16-bit two's complement, so -7 becomes 0xFFF9.
    for (std::size_t window : {0, 8}) {
        PutWordAt(out, window, static_cast<unsigned>(s.Left) & 0xFFFF);
        PutWordAt(out, window + 2, static_cast<unsigned>(s.Right) & 0xFFFF);
        PutWordAt(out, window + 4, static_cast<unsigned>(s.Bottom) & 0xFFFF);
        PutWordAt(out, window + 6, static_cast<unsigned>(s.Top) & 0xFFFF);
    }
    PutWordAt(out, 20, s.ColorChannels);
    PutWordAt(out, 22, static_cast<unsigned>(s.Mattes) & 0xFFFF);
    PutWordAt(out, 26, 0xFFFE);
    PutText(out, 28, s.Gamma);
    PutText(out, 580, s.Kind);
    PutWordAt(out, 658, s.Bits);
    PutWordAt(out, 662, s.MatteBits);
    const std::size_t table = out.size();
    // The table must be reserved before the first row is appended, because the offsets written
    // below count from the start of the file and include it.
    out.resize(table + 4 * std::size_t{s.Height()});
    const unsigned channels = s.ColorChannels + static_cast<unsigned>(std::max(s.Mattes, 0));
    for (unsigned i = 0; i < s.Height(); ++i) {
        // out.size() is the start of row i only at this moment, before its channels are added. The
        // offset goes in as two words, high word first.
        PutWordAt(out, table + 4 * i, static_cast<unsigned>(out.size() >> 16));
        PutWordAt(out, table + 4 * i + 2, static_cast<unsigned>(out.size() & 0xFFFF));
        for (unsigned c = 0; c < channels; ++c) {
            const Bytes data = EncodeChannel(c, i, s.Width(), c < s.ColorChannels ? s.Bits : s.MatteBits);
            // The length counts coded bytes, not samples: 6 columns of 8 bits take 2 bytes for the
            // run and 6 for the copy, so 8.
            PutWord(out, static_cast<unsigned>(data.size()));
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

std::unique_ptr<TRLAGraphic> Load(const Bytes& file) {
    return test::LoadBytes<TRLAGraphic>(file);
}

std::string LoadError(const Bytes& file) {
    return test::ErrorOf([&] { Load(file); });
}

TEST(RlaReader, ContentTestChecksRevisionAndChannelKind) {
    const auto file = [](const std::string& kind) {
        TRlaShape s;
        s.Kind = kind;
        return BuildRla(s);
    };
    Bytes oldRevision = file("rgb");
    PutWordAt(oldRevision, 26, 0);
    struct Case {
        const char* What;
        Bytes Data;
        bool Accepted;
    };
    const Case cases[] = {
        {"rgb", file("rgb"), true},
        {"RGB in upper case", file("RGB"), true},
        {"xyz", file("XyZ"), true},
        {"another kind", file("rgba"), false},
        {"an older revision", oldRevision, false},
        {"only the header", Bytes(740, 0), false},
    };
    for (const Case& c : cases) {
        // A leading byte outside the image makes the test fail if the reader counts from the start
        // of the stream instead of from the current position. The position must also be back at 1
        // afterwards, whatever the answer.
        Bytes data{4};
        data.insert(data.end(), c.Data.begin(), c.Data.end());
        TMemoryStream stream(data);
        stream.SetPosition(1);
        EXPECT_EQ(TRLAGraphic::AcceptsStream(stream), c.Accepted) << c.What;
        EXPECT_EQ(stream.Position(), 1) << c.What;
    }
}

TEST(RlaReader, LoadsWindowsMattesAndDeepChannels) {
    struct Case {
        const char* What;
        TRlaShape Shape;
    };
    const auto shape = [](auto&& change) {
        TRlaShape s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"RGB, bottom-up window", shape([](TRlaShape& s) { s.Kind = "RGB"; })},
        {"top-down window", shape([](TRlaShape& s) { s.Bottom = 3, s.Top = 0; })},
        {"window away from the origin", shape([](TRlaShape& s) { s.Left = -7, s.Right = 2, s.Bottom = 40, s.Top = 44; })},
        {"one matte", shape([](TRlaShape& s) { s.Mattes = 1; })},
        {"two mattes: the first is alpha", shape([](TRlaShape& s) { s.Mattes = 2; })},
        {"10 bits with a 10-bit matte", shape([](TRlaShape& s) { s.Bits = 10, s.MatteBits = 10, s.Mattes = 1; })},
        {"16 bits with an 8-bit matte", shape([](TRlaShape& s) { s.Bits = 16, s.Mattes = 1; })},
        {"4 bits", shape([](TRlaShape& s) { s.Bits = 4; })},
        {"a row of more than 128 samples", shape([](TRlaShape& s) { s.Right = 199, s.Bits = 12; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const TRlaShape& s = c.Shape;
        const auto rla = Load(BuildRla(s));
        const unsigned pixelBytes = s.Mattes > 0 ? 4 : 3;
        ASSERT_EQ(rla->Width(), static_cast<int>(s.Width()));
        ASSERT_EQ(rla->Height(), static_cast<int>(s.Height()));
        ASSERT_EQ(rla->PixelFormat(), pixelBytes == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        for (unsigned i = 0; i < s.Height(); ++i) {
            // With Bottom below Top the first stored row is the lowest one, so in a window of 4
            // rows stored row 0 is expected at surface row 3. Otherwise the stored order is
            // already top-down.
            const unsigned surfaceRow = s.Bottom < s.Top ? s.Height() - 1 - i : i;
            const auto row = rla->Row(static_cast<int>(surfaceRow));
            Bytes expected;
            for (unsigned x = 0; x < s.Width(); ++x) {
                for (unsigned c : {2u, 1u, 0u}) {
                    expected.push_back(Reduced(Value(c, i, x, s.Bits), s.Bits));
                }
                if (pixelBytes == 4) {
                    // Channel 3 is the first matte, as the colours take 0 to 2. It is reduced by
                    // its own depth, which matters for 16-bit colour with an 8-bit matte; a second
                    // matte must not show up in the pixels.
                    expected.push_back(Reduced(Value(3, i, x, s.MatteBits), s.MatteBits));
                }
            }
            ASSERT_EQ(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
                << "stored row " << i;
        }
    }
}

TEST(RlaReader, GammaTextIsANumberWithAPointOrNoGamma) {
    // Spaces around the number are accepted, but trailing characters, a comma, non-finite values
    // and numbers not above zero all fall back to 1.0.
    const std::pair<const char*, float> cases[] = {
        {"2.2", 2.2f}, {" 1.0", 1.0f}, {"0.45 ", 0.45f}, {"", 1.0f},    {"0.0", 1.0f},   {"-2.2", 1.0f},
        {"nan", 1.0f}, {"inf", 1.0f},  {"2,2", 1.0f},    {"2.2x", 1.0f}, {"gamma", 1.0f},
    };
    for (const auto& [text, gamma] : cases) {
        EXPECT_FLOAT_EQ(ParseRlaGamma(text), gamma) << '"' << text << '"';
    }
}

TEST(RlaReader, AppliesTheRecordedGamma) {
    // One image, three gamma texts: 2.2 applies the curve of image gamma 2.2
    // on a screen gamma of 2.2; "0.0" and no text change nothing.
    const auto loadWith = [](const std::string& gamma) {
        TRlaShape s;
        s.Gamma = gamma;
        return Load(BuildRla(s));
    };
    const TRlaShape plain;
    // Both gammas divide the exponent, which gives about 0.207. The first red sample is 5, and (5
    // / 255) to that power times 255 is about 113.
    const double exponent = 1.0 / (2.2 * 2.2);
    for (const char* text : {"", "0.0"}) {
        const auto rla = loadWith(text);
        EXPECT_FALSE(rla->ImageInfo.Flags.Has(ImageFlag::UseGamma)) << text;
        EXPECT_EQ(rla->Row(3)[2], Value(0, 0, 0, 8)) << text;
    }
    const auto rla = loadWith("2.2");
    EXPECT_TRUE(rla->ImageInfo.Flags.Has(ImageFlag::UseGamma));
    for (unsigned x = 0; x < plain.Width(); ++x) {
        const double level = std::pow(Value(0, 0, x, 8) / 255.0, exponent) * 255.0;
        // Row 3 is the bottom row and so stored row 0, and offset 2 in each pixel is red. The
        // tolerance leaves room for rounding to a whole byte.
        EXPECT_NEAR(rla->Row(3)[3 * x + 2], level, 0.51) << x;
    }
}

TEST(RlaReader, KindsItDoesNotShow) {
    TRlaShape xyz;
    xyz.Kind = "xyz";
    // An xyz file passes the content test and loads without an error but leaves the graphic empty,
    // whereas an unknown kind such as lab ends in a conversion error.
    EXPECT_TRUE(Load(BuildRla(xyz))->Empty());
    TRlaShape other;
    other.Kind = "lab";
    EXPECT_EQ(LoadError(BuildRla(other)), "Color conversion failed. Could not find a proper method.");
}

TEST(RlaReader, RefusesWhatItCannotRead) {
    const auto file = [](auto&& change) {
        TRlaShape s;
        change(s);
        return BuildRla(s);
    };
    const Bytes good = BuildRla({});
    const auto withOffset = [&](std::uint32_t offset) {
        Bytes b = good;
        // The second table entry is changed, so the first row still has a valid offset.
        PutWordAt(b, 740 + 4, offset >> 16);
        PutWordAt(b, 740 + 6, offset & 0xFFFF);
        return b;
    };
    // The active window of good replaced, its rows left as they are.
    const auto withWindow = [&](int left, int right, int bottom, int top) {
        Bytes b = good;
        // Offsets 8 to 14 are the second window of the header. Patching a finished file is needed
        // for these edges: BuildRla would take a width of -1 as about four billion columns.
        for (const auto& [at, value] : {std::pair{8, left}, {10, right}, {12, bottom}, {14, top}}) {
            PutWordAt(b, static_cast<std::size_t>(at), static_cast<unsigned>(value) & 0xFFFF);
        }
        return b;
    };
    const auto withWord = [&](std::size_t at, unsigned value) {
        Bytes b = good;
        // Depth 0 has to be patched in as well, since EncodeChannel would produce no planes and
        // then read plain[0] of an empty vector.
        PutWordAt(b, at, value);
        return b;
    };
    const std::string depth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
    struct Case {
        const char* What;
        Bytes File;
        std::string Error;
    };
    // The good file has 876 bytes: 740 of header, 16 of offsets and 4 rows of 30. Cutting at 750
    // therefore ends inside the table, and cutting one byte ends inside the last channel. The
    // 65536 x 65536 window must be refused for its size before the table is read, because a table
    // of that many rows would not fit this file either.
    const Case cases[] = {
        {"one colour channel", file([](TRlaShape& s) { s.ColorChannels = 1; }), kInvalid},
        {"one colour channel and a matte", file([](TRlaShape& s) { s.ColorChannels = 1, s.Mattes = 1; }), kInvalid},
        {"four colour channels", file([](TRlaShape& s) { s.ColorChannels = 4; }), kInvalid},
        {"right edge left of the left edge", withWindow(3, 1, 0, 3), kInvalid},
        {"a row offset at the end of the file", withOffset(static_cast<std::uint32_t>(good.size())), kInvalid},
        {"a row offset far beyond the file", withOffset(0xFFFFFFF0), kInvalid},
        {"the offset table cut short", Bytes(good.begin(), good.begin() + 750), kInvalid},
        {"a row cut short", Bytes(good.begin(), good.end() - 1), "Stream read error"},
        {"0 bits", withWord(658, 0), depth},
        {"17 bits", withWord(658, 17), depth},
        {"a 24-bit matte", file([](TRlaShape& s) { s.Mattes = 1, s.MatteBits = 24; }), depth},
        {"a window too large for the surface", withWindow(-32768, 32767, -32768, 32767),
         "Image of 65536 x 65536 pixels is too large to load."},
        {"header cut short", Bytes(good.begin(), good.begin() + 700), "Stream read error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadError(c.File), c.Error) << c.What;
    }
}

}  // namespace
}  // namespace velmora
