/*
 * Checks the PCX reader by building files from a short description and comparing the loaded
 * surface, as colours, with what each pixel was meant to be. A TPcxSpec and a value function pass
 * through Header, ImageRows and PcxFile to become bytes; Load turns those into a graphic, and
 * Colours and Expected give two lists in the same row order to compare. The committed fixtures are
 * checked both ways: their bytes against the builder, their pixels against a colour function.
 * Other tests patch single header bytes or cut the data to reach refusals and short input.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "codecs/RunLengthCases.h"
#include "formats/SuiteSupport.h"
#include "formats/pcx/Pcx.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// GoogleTest prints mismatching colours through this operator. The int conversions are needed
// because a std::uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << '(' << int{c.R} << ',' << int{c.G} << ',' << int{c.B} << ')';
}

// The defaults describe a version 5, run-length coded, 8-bit image with one plane, so a test names
// only what it varies. Designated initializers must follow declaration order, so moving a field
// breaks the specs written below.
struct TPcxSpec {
    std::uint8_t Identifier = 10;
    std::uint8_t Version = 5;
    std::uint8_t Encoding = 1;
    std::uint8_t Bits = 8;
    std::uint8_t Planes = 1;
    unsigned Width = 0, Height = 0;
    unsigned BytesPerLine = 0;  // 0: the even byte count the width needs
    std::uint16_t PaletteKind = 1;
    std::uint16_t XMin = 0, YMin = 0;

    // Rounds the bits up to whole bytes and then to an even count: 9 pixels of 2 bits need 18
    // bits, so 3 bytes, stored as 4. A nonzero BytesPerLine is returned unchecked, which lets the
    // refusal tests declare lines too short for their width.
    unsigned LineBytes() const {
        if (BytesPerLine != 0) {
            return BytesPerLine;
        }
        const unsigned needed = (Width * Bits + 7) / 8;
        return needed + needed % 2;
    }
};

// A 16-entry header colour map with recognisable colours.
std::array<Rgb, 16> ColorMap() {
    std::array<Rgb, 16> map{};
    for (unsigned i = 0; i < 16; ++i) {
        // The entries run from (10, 200, 0) to (235, 65, 225). No channel leaves the byte range,
        // and all entries differ, so a wrong index shows as a wrong colour.
        map[i] = {static_cast<std::uint8_t>(10 + i * 15), static_cast<std::uint8_t>(200 - i * 9),
                  static_cast<std::uint8_t>(i * i)};
    }
    return map;
}

// A 256-entry palette block (without its marker).
std::vector<Rgb> VgaPalette() {
    std::vector<Rgb> palette(256);
    for (unsigned i = 0; i < 256; ++i) {
        // Blue wraps around at 256, so entry 37 has blue 259 - 256 = 3. Red equals the index and
        // keeps the entries distinct.
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      static_cast<std::uint8_t>(i * 7)};
    }
    return palette;
}

// Builds the 128 header bytes. Words are stored low byte first, and bytes not set here stay 0.
Bytes Header(const TPcxSpec& spec) {
    Bytes h(128, 0);
    h[0] = spec.Identifier;
    h[1] = spec.Version;
    h[2] = spec.Encoding;
    h[3] = spec.Bits;
    const auto word = [&](std::size_t at, unsigned v) {
        h[at] = static_cast<std::uint8_t>(v);
        h[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    word(4, spec.XMin);
    word(6, spec.YMin);
    // The maxima are inclusive: a minimum of 5 and a width of 300 give a maximum of 304.
    word(8, spec.XMin + spec.Width - 1);
    word(10, spec.YMin + spec.Height - 1);
    // The two resolutions differ so that swapped axes would show in the probe test.
    word(12, 72);
    word(14, 96);
    const auto map = ColorMap();
    for (unsigned i = 0; i < 16; ++i) {
        h[16 + 3 * i] = map[i].R, h[17 + 3 * i] = map[i].G, h[18 + 3 * i] = map[i].B;
    }
    h[65] = spec.Planes;
    word(66, spec.LineBytes());
    word(68, spec.PaletteKind);
    return h;
}

// Packs values of bits each, most significant first, into a plane of bytesPerLine bytes.
Bytes PackPlane(const std::vector<unsigned>& values, unsigned bits, unsigned bytesPerLine) {
    // Values 0, 1, 2, 3 at 2 bits pack into the single byte 0x1B. Bytes beyond the last value stay
    // 0 as line padding.
    Bytes plane(bytesPerLine, 0);
    for (std::size_t x = 0; x < values.size(); ++x) {
        const std::size_t bit = x * bits;
        for (unsigned b = 0; b < bits; ++b) {
            // Only set bits are written. Nonzero values must therefore fit into bytesPerLine;
            // all-zero pixels touch nothing, which is what lets the refusal tests use lines
            // shorter than their width.
            if ((values[x] >> (bits - 1 - b)) & 1u) {
                plane[(bit + b) / 8] = static_cast<std::uint8_t>(plane[(bit + b) / 8] | (0x80 >> ((bit + b) % 8)));
            }
        }
    }
    return plane;
}

// One value (an index, or a packed 0xRRGGBB for 24-bit images) per pixel.
using TValueAt = std::function<unsigned(unsigned x, unsigned y)>;

// The stored rows: each row its planes one after the other.
Bytes ImageRows(const TPcxSpec& spec, const TValueAt& value) {
    Bytes rows;
    for (unsigned y = 0; y < spec.Height; ++y) {
        for (unsigned plane = 0; plane < spec.Planes; ++plane) {
            std::vector<unsigned> samples(spec.Width);
            for (unsigned x = 0; x < spec.Width; ++x) {
                // With 1-bit planes, plane 0 takes the lowest bit of the index: value 6 over three
                // planes is stored as 0, 1, 1. A single plane takes the value whole, whatever its
                // depth.
                const unsigned v = value(x, y);
                // Byte planes: red, green, blue from 0xRRGGBB, a fourth from the top byte.
                samples[x] = spec.Planes == 1 ? v
                             : spec.Bits == 1 ? (v >> plane) & 1u
                                              : (v >> (plane < 3 ? 16 - 8 * plane : 24)) & 0xFF;
            }
            const Bytes packed = PackPlane(samples, spec.Bits, spec.LineBytes());
            rows.insert(rows.end(), packed.begin(), packed.end());
        }
    }
    return rows;
}

// With 256 colours the block is 1 + 3 * 256 = 769 bytes. A marker other than 12 keeps that length
// while the block no longer counts as a palette, which several tests rely on.
Bytes PaletteBlock(const std::vector<Rgb>& palette, std::uint8_t marker = 12) {
    Bytes block{marker};
    for (const Rgb& c : palette) {
        block.insert(block.end(), {c.R, c.G, c.B});
    }
    return block;
}

// Joins header, pixel data and trailer. Only encoding 1 is packed into runs; with any other value
// the rows go in as they are. A palette block must be the trailer, because it is looked for in the
// last 769 bytes.
Bytes PcxFile(const TPcxSpec& spec, const TValueAt& value, const Bytes& trailer = {}) {
    Bytes file = Header(spec);
    const Bytes rows = ImageRows(spec, value);
    const Bytes data = spec.Encoding == 1 ? test::PackPcxRuns(rows) : rows;
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

std::unique_ptr<TPCXGraphic> Load(const Bytes& file) {
    auto pcx = std::make_unique<TPCXGraphic>();
    TMemoryStream stream(file);
    pcx->LoadFromStream(stream);
    return pcx;
}

// The surface as colours, through the same 24-bit conversion the pipeline uses.
std::vector<Rgb> Colours(const TBitmap& surface) {
    // The conversion is done on a copy, as the surface passed in is const. Indexed surfaces
    // resolve through their palette here, so a wrong palette fails the comparison as surely as
    // wrong indexes do.
    TBitmap copy;
    copy.Assign(surface);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    std::vector<Rgb> out;
    for (int y = 0; y < copy.Height(); ++y) {
        const auto row = copy.Row(y);
        for (int x = 0; x < copy.Width(); ++x) {
            // Rows hold blue, green, red, so the bytes are turned round to fill Rgb.
            out.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        }
    }
    return out;
}

// Lists the pixels row by row like Colours, so entry y * Width + x is the same pixel in both
// lists.
std::vector<Rgb> Expected(const TPcxSpec& spec, const std::function<Rgb(unsigned x, unsigned y)>& colour) {
    std::vector<Rgb> out;
    for (unsigned y = 0; y < spec.Height; ++y) {
        for (unsigned x = 0; x < spec.Width; ++x) {
            out.push_back(colour(x, y));
        }
    }
    return out;
}

// The x * y term makes the step between neighbours change from row to row, so the rows are not
// plain shifts of one another. The modulo keeps values within the depth: Pattern(3, 2, 16) is (15
// + 6 + 1) % 16 = 6.
unsigned Pattern(unsigned x, unsigned y, unsigned modulo) {
    return (x * 5 + y * 3 + (x * y) / 4) % modulo;
}

// The palette expected for version 3 files. The order matters, since pixel indexes select from it
// directly: index 1 is dark red and index 4 dark blue.
const std::array<Rgb, 16> kStandardColours{{{0, 0, 0},
                                            {128, 0, 0},
                                            {0, 128, 0},
                                            {128, 128, 0},
                                            {0, 0, 128},
                                            {128, 0, 128},
                                            {0, 128, 128},
                                            {128, 128, 128},
                                            {192, 192, 192},
                                            {255, 0, 0},
                                            {0, 255, 0},
                                            {255, 255, 0},
                                            {0, 0, 255},
                                            {255, 0, 255},
                                            {0, 255, 255},
                                            {255, 255, 255}}};

// The committed fixtures (they also seed the content fuzzer): how each was
// built and the colours it holds. The files were written from Make.
struct TPcxFixture {
    const char* File;
    TPcxSpec Spec;
    TPixelFormat Format;
    // Must reproduce the committed file byte for byte; a change to a builder helper that alters
    // its output also calls for new fixture files.
    std::function<Bytes(const TPcxSpec&)> Make;
    std::function<Rgb(unsigned x, unsigned y)> Colour;
};

// These have static storage, so the capture-free lambdas in the table can name them. They are read
// when a test calls the lambda, not when the table is built.
const auto kMap = ColorMap();
const auto kVga = VgaPalette();

const TPcxFixture kPcxFixtures[] = {
    {"pcx/mono_1bit.pcx", {.Bits = 1, .Width = 13, .Height = 5}, TPixelFormat::pf1bit,
     [](const TPcxSpec& s) { return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 2); }); },
     [](unsigned x, unsigned y) { return Pattern(x, y, 2) ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; }},
    {"pcx/cga_2bit.pcx", {.Bits = 2, .Width = 9, .Height = 4}, TPixelFormat::pf4bit,
     [](const TPcxSpec& s) { return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 4); }); },
     [](unsigned x, unsigned y) { return kMap[Pattern(x, y, 4)]; }},
    {"pcx/ega_4planes.pcx", {.Bits = 1, .Planes = 4, .Width = 11, .Height = 6}, TPixelFormat::pf4bit,
     [](const TPcxSpec& s) { return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 16); }); },
     [](unsigned x, unsigned y) { return kMap[Pattern(x, y, 16)]; }},
    {"pcx/vga_8bit_palette.pcx", {.Width = 20, .Height = 7}, TPixelFormat::pf8bit,
     [](const TPcxSpec& s) {
         return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 256); }, PaletteBlock(kVga));
     },
     [](unsigned x, unsigned y) { return kVga[Pattern(x, y, 256)]; }},
    // No marker before the last 769 bytes and no grey kind: the surface's
    // default palette, a grey ramp.
    {"pcx/vga_8bit_no_palette.pcx", {.Width = 20, .Height = 7}, TPixelFormat::pf8bit,
     [](const TPcxSpec& s) {
         return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 256); }, PaletteBlock(kVga, 0));
     },
     [](unsigned x, unsigned y) {
         const auto v = static_cast<std::uint8_t>(Pattern(x, y, 256));
         return Rgb{v, v, v};
     }},
    // Version 3 takes the standard 16 colours even with a palette block.
    {"pcx/version3_8bit.pcx", {.Version = 3, .Width = 12, .Height = 3}, TPixelFormat::pf8bit,
     [](const TPcxSpec& s) {
         // Modulo 20 also produces indexes 16 to 19, past the sixteen standard colours; those are
         // expected to be black.
         return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 20); }, PaletteBlock(kVga));
     },
     [](unsigned x, unsigned y) {
         const unsigned v = Pattern(x, y, 20);
         return v < 16 ? kStandardColours[v] : Rgb{0, 0, 0};
     }},
    {"pcx/rgb_24bit_planar.pcx", {.Planes = 3, .Width = 7, .Height = 5}, TPixelFormat::pf24bit,
     [](const TPcxSpec& s) {
         // The largest channel values are 6 * 30 = 180, 4 * 50 = 200 and 6 * 4 * 9 = 216, so none
         // spills into the next byte of the packed value. A width of 7 also gives each plane one
         // padding byte.
         return PcxFile(s, [](unsigned x, unsigned y) { return (x * 30) << 16 | (y * 50) << 8 | (x * y * 9); });
     },
     [](unsigned x, unsigned y) {
         return Rgb{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 50),
                    static_cast<std::uint8_t>(x * y * 9)};
     }},
    {"pcx/screen_capture_205.scr", {.Identifier = 205, .Bits = 4, .Width = 10, .Height = 4}, TPixelFormat::pf4bit,
     [](const TPcxSpec& s) { return PcxFile(s, [](unsigned x, unsigned y) { return Pattern(x, y, 16); }); },
     [](unsigned x, unsigned y) { return kMap[Pattern(x, y, 16)]; }},
    // Run bytes 192 (count 0) with a value in front of every row: they write nothing.
    {"pcx/run_byte_192.pcx", {.Bits = 4, .Width = 6, .Height = 3, .PaletteKind = 2}, TPixelFormat::pf4bit,
     [](const TPcxSpec& s) {
         Bytes file = Header(s);
         const Bytes rows = ImageRows(s, [](unsigned x, unsigned y) { return x + y; });
         // Each row is packed by itself so that the C0 77 pair can stand directly in front of it.
         // If the pair wrote its 0x77, the row would be pushed along by a byte.
         for (std::size_t at = 0; at < rows.size(); at += s.LineBytes()) {
             file.insert(file.end(), {0xC0, 0x77});
             const Bytes line = test::PackPcxRuns(Bytes(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                                rows.begin() + static_cast<std::ptrdiff_t>(at + s.LineBytes())));
             file.insert(file.end(), line.begin(), line.end());
         }
         return file;
     },
     [](unsigned x, unsigned y) {
         // PaletteKind 2 asks for a grey ramp; over 16 entries the step is 255 / 15 = 17, so index
         // 7 shows as 119.
         const auto v = static_cast<std::uint8_t>((x + y) * 17);
         return Rgb{v, v, v};
     }},
    // Plain 8-bit data that ends where the image does: the last 769 bytes
    // are taken for a palette block, so the rows from there on stay 0.
    {"pcx/plain_8bit_short.pcx", {.Encoding = 0, .Width = 40, .Height = 30, .PaletteKind = 2}, TPixelFormat::pf8bit,
     [](const TPcxSpec& s) { return PcxFile(s, [](unsigned x, unsigned y) { return 1 + Pattern(x, y, 255); }); },
     [](unsigned x, unsigned y) {
         // Of the 1200 data bytes, 1200 - 769 = 431 remain as pixels, so the last one read is
         // column 30 of row 10. The stored values start at 1, which sets every pixel read apart
         // from the untouched zeros.
         const auto v = static_cast<std::uint8_t>(y * 40 + x < 40 * 30 - 769 ? 1 + Pattern(x, y, 255) : 0);
         return Rgb{v, v, v};
     }},
};

TEST(PcxReader, ContentTestChecksIdentifierVersionEncodingAndLength) {
    const TPcxSpec spec{.Width = 4, .Height = 2};
    const Bytes file = PcxFile(spec, [](unsigned, unsigned) { return 1u; });
    struct Case {
        const char* What;
        std::size_t Offset;
        std::uint8_t Value;
        bool Accepted;
    };
    const Case cases[] = {
        {"PCX", 0, 10, true},         {"screen capture", 0, 205, true}, {"identifier 11", 0, 11, false},
        {"version 0", 1, 0, true},    {"version 2", 1, 2, true},        {"version 3", 1, 3, true},
        {"version 4", 1, 4, false},   {"version 6", 1, 6, false},       {"plain", 2, 0, true},
        {"encoding 2", 2, 2, false},
    };
    for (const Case& c : cases) {
        Bytes data{7};  // the test starts where the stream is
        data.insert(data.end(), file.begin(), file.end());
        // One header byte is overwritten per case, and the leading byte shifts its offset by 1.
        // The rest of the file stays valid, so that byte alone decides the outcome.
        data[1 + c.Offset] = c.Value;
        TMemoryStream stream(data);
        stream.SetPosition(1);
        EXPECT_EQ(TPCXGraphic::AcceptsStream(stream), c.Accepted) << c.What;
        EXPECT_EQ(stream.Position(), 1) << c.What;
    }
    // A bare header of 128 bytes is refused; a single byte after it is enough, as the content test
    // does not ask for complete pixel data.
    TMemoryStream exactHeader(Bytes(file.begin(), file.begin() + 128));
    EXPECT_FALSE(TPCXGraphic::AcceptsStream(exactHeader));
    TMemoryStream oneMore(Bytes(file.begin(), file.begin() + 129));
    EXPECT_TRUE(TPCXGraphic::AcceptsStream(oneMore));
}

TEST(PcxReader, ProbeReadsTheHeader) {
    TPCXGraphic pcx;
    {
        // The header alone is enough for the probe. The nonzero minima make sure the size is
        // maximum - minimum + 1: 304 - 5 + 1 = 300, not 305.
        TMemoryStream stream(
            Header({.Encoding = 0, .Bits = 8, .Planes = 3, .Width = 300, .Height = 2, .XMin = 5, .YMin = 9}));
        ASSERT_TRUE(pcx.ProbeProperties(stream, 0));
        const TImageProperties& info = pcx.ImageInfo;
        EXPECT_EQ(info.Width, 300u);
        EXPECT_EQ(info.Height, 2u);
        EXPECT_EQ(info.SampleBits, 8);
        EXPECT_EQ(info.SampleCount, 3);
        EXPECT_EQ(info.PixelBits, 24);
        EXPECT_EQ(info.ColorModel, ColorModel::Rgb);
        EXPECT_EQ(info.CompressionKind, CompressionKind::None);
        EXPECT_EQ(info.ResolutionX, 72.0f);
        EXPECT_EQ(info.ResolutionY, 96.0f);
        // Expected to be 0 although the header carries version 5.
        EXPECT_EQ(info.FormatVersion, 0u);
    }
    {
        // The same graphic is probed again, so these values must replace those of the three-plane
        // header before. The default encoding 1 turns the compression to Rle, and a single plane
        // makes the model Indexed.
        TMemoryStream stream(Header({.Bits = 2, .Width = 1, .Height = 1}));
        ASSERT_TRUE(pcx.ProbeProperties(stream, 0));
        EXPECT_EQ(pcx.ImageInfo.ColorModel, ColorModel::Indexed);
        EXPECT_EQ(pcx.ImageInfo.CompressionKind, CompressionKind::Rle);
        EXPECT_EQ(pcx.ImageInfo.PixelBits, 2);
    }
    {
        Bytes inverted = Header({.Width = 4, .Height = 4});
        // Patching the low bytes is enough, as the high bytes of these small coordinates are
        // already 0.
        inverted[8] = 0, inverted[4] = 3;  // x maximum 0 below x minimum 3
        TMemoryStream stream(inverted);
        EXPECT_FALSE(pcx.ProbeProperties(stream, 0));
    }
}

TEST(PcxReader, FixturesLoadToTheColoursTheyHold) {
    for (const TPcxFixture& f : kPcxFixtures) {
        const auto path = test::FixturePath(f.File).string();
        // Catches a fixture and its builder drifting apart. The check does not stop the loop, so
        // the file is still loaded and its colours compared.
        EXPECT_EQ(test::ReadBytes(path), f.Make(f.Spec)) << f.File << " differs from the file it was built as";
        TPCXGraphic pcx;
        pcx.LoadFromFile(path);
        EXPECT_EQ(pcx.Width(), static_cast<int>(f.Spec.Width)) << f.File;
        EXPECT_EQ(pcx.Height(), static_cast<int>(f.Spec.Height)) << f.File;
        EXPECT_EQ(pcx.PixelFormat(), f.Format) << f.File;
        EXPECT_EQ(Colours(pcx), Expected(f.Spec, f.Colour)) << f.File;
    }
}

TEST(PcxReader, PalettesFollowTheFormat) {
    // Returns the entries by value, so they outlive the temporary graphic. The pixels are all 0,
    // because only the palette matters here.
    const auto palette = [](const TPcxSpec& spec, const Bytes& trailer = {}) {
        return Load(PcxFile(spec, [](unsigned, unsigned) { return 0u; }, trailer))->PaletteEntries();
    };
    const auto grey = [](unsigned entries) {
        std::vector<TPaletteEntry> ramp;
        for (unsigned i = 0; i < entries; ++i) {
            // The step spreads the entries from 0 to 255: 255 for 2 entries, 17 for 16 and 1 for
            // 256. The division needs at least 2 entries.
            const auto v = static_cast<std::uint8_t>(i * (255 / (entries - 1)));
            ramp.push_back({v, v, v, 0});
        }
        return ramp;
    };
    std::vector<TPaletteEntry> header16;
    for (const Rgb& c : kMap) {
        header16.push_back({c.R, c.G, c.B, 0});
    }
    // A single 1-bit plane gets black and white even though the header holds a colour map and the
    // palette kind is 1. Four such planes, checked below, do use the map.
    EXPECT_EQ(palette({.Bits = 1, .Width = 8, .Height = 1}), grey(2));
    EXPECT_EQ(palette({.Bits = 4, .Width = 8, .Height = 1, .PaletteKind = 2}), grey(16));
    EXPECT_EQ(palette({.Bits = 4, .Width = 8, .Height = 1}), header16);
    EXPECT_EQ(palette({.Bits = 1, .Planes = 4, .Width = 8, .Height = 1}), header16);
    EXPECT_EQ(palette({.Width = 8, .Height = 1, .PaletteKind = 2}, PaletteBlock(kVga, 0)), grey(256));
    EXPECT_EQ(palette({.Version = 3, .Bits = 4, .Width = 8, .Height = 1}).size(), 16u);
    // One bit per pixel stays black and white in version 3 too, so the standard colours do not
    // apply.
    EXPECT_EQ(palette({.Version = 3, .Bits = 1, .Width = 8, .Height = 1}), grey(2));
    // Without the marker and without the grey kind the reader sets no palette at all. The matching
    // fixture shows that such a surface still displays as a grey ramp.
    EXPECT_TRUE(palette({.Width = 8, .Height = 1}, PaletteBlock(kVga, 0)).empty());
}

// Three bit planes make 8-colour indexes; a fourth byte plane after red,
// green and blue is not shown.
TEST(PcxReader, BitPlanesAndFourBytePlanes) {
    // Nineteen pixels need 3 bytes per plane, stored as 4, so every plane also carries a padding
    // byte that must not reach the pixels.
    const TPcxSpec threeBits{.Bits = 1, .Planes = 3, .Width = 19, .Height = 3};
    const auto eightColours = [](unsigned x, unsigned y) { return Pattern(x, y, 8); };
    const auto pcx = Load(PcxFile(threeBits, eightColours));
    EXPECT_EQ(pcx->PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(Colours(*pcx), Expected(threeBits, [&](unsigned x, unsigned y) { return kMap[eightColours(x, y)]; }));

    // The same pixels under version 3 must ignore the header map and take the first eight standard
    // colours.
    TPcxSpec version3 = threeBits;
    version3.Version = 3;
    EXPECT_EQ(Colours(*Load(PcxFile(version3, eightColours))),
              Expected(version3, [&](unsigned x, unsigned y) { return kStandardColours[eightColours(x, y)]; }));

    const TPcxSpec rgba{.Planes = 4, .Width = 5, .Height = 3};
    // The fourth plane holds x * 40 + y, which differs from the other three, so showing it in
    // place of a colour would be noticed. The largest channel is 4 * 50 = 200, so no byte
    // overflows.
    const auto value = [](unsigned x, unsigned y) { return (x * 40 + y) << 24 | (x * 50) << 16 | (y * 60) << 8 | (x + y); };
    const auto fourPlanes = Load(PcxFile(rgba, value));
    EXPECT_EQ(fourPlanes->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(Colours(*fourPlanes), Expected(rgba, [](unsigned x, unsigned y) {
                  return Rgb{static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 60),
                             static_cast<std::uint8_t>(x + y)};
              }));
}

// PC Paintbrush keeps a CGA picture's background in the high nibble of map
// byte 0 and its palette choice in map byte 3; a map of four distinct
// colours is used as it stands (the cga_2bit fixture).
TEST(PcxReader, CgaPicturesTakeTheCardsColours) {
    const Rgb black{0, 0, 0}, blue{0, 0, 0xAA}, cyan{0, 0xAA, 0xAA}, green{0, 0xAA, 0}, red{0xAA, 0, 0},
        brown{0xAA, 0x55, 0}, magenta{0xAA, 0, 0xAA}, lightGrey{0xAA, 0xAA, 0xAA}, lightGreen{0x55, 0xFF, 0x55},
        lightRed{0xFF, 0x55, 0x55}, yellow{0xFF, 0xFF, 0x55}, lightCyan{0x55, 0xFF, 0xFF},
        lightMagenta{0xFF, 0x55, 0xFF}, white{0xFF, 0xFF, 0xFF};
    struct Case {
        const char* What;
        std::uint8_t Background, Settings;
        std::array<Rgb, 4> Colours;
    };
    // Only the high nibble of Background counts: 0x13 and 0x15 both give blue, and 0x3E gives
    // cyan. In this table the settings with bit 0x10 set, 0xF0 and 0x90, go with the dim colours,
    // the other two with the bright ones.
    const Case cases[] = {
        {"as CGA_RGBI.PCX: blue, bright green/red/yellow", 0x13, 0xA4, {blue, lightGreen, lightRed, yellow}},
        {"as CGA_TST1.PCX: cyan, dim cyan/magenta/grey", 0x3E, 0xF0, {cyan, cyan, magenta, lightGrey}},
        {"black, bright cyan/magenta/white", 0x00, 0x00, {black, lightCyan, lightMagenta, white}},
        {"blue, dim green/red/brown", 0x15, 0x90, {blue, green, red, brown}},
    };
    // Four pixels with values 0 to 3 show each of the four colours once, in order.
    const TPcxSpec spec{.Bits = 2, .Width = 4, .Height = 1};
    for (const Case& c : cases) {
        Bytes file = PcxFile(spec, [](unsigned x, unsigned) { return x; });
        // Clears the first four map entries. ColorMap would leave four distinct colours there, and
        // those would be used as they stand instead of the card's.
        std::fill(file.begin() + 16, file.begin() + 28, 0);
        file[16] = file[17] = file[18] = c.Background;
        file[19] = c.Settings;
        EXPECT_EQ(Colours(*Load(file)), std::vector<Rgb>(c.Colours.begin(), c.Colours.end())) << c.What;
    }
}

TEST(PcxReader, ReadsNothingBeyondShortData) {
    // Plain data of one and a half rows out of four; the rest stays 0.
    const TPcxSpec spec{.Encoding = 0, .Bits = 4, .Width = 8, .Height = 4, .PaletteKind = 2};
    Bytes file = PcxFile(spec, [](unsigned x, unsigned) { return x + 1; });
    // A row of 8 pixels at 4 bits takes 4 bytes, so 6 bytes hold row 0 and the first 4 pixels of
    // row 1.
    file.resize(128 + 6);
    EXPECT_EQ(Colours(*Load(file)), Expected(spec, [](unsigned x, unsigned y) {
                  const auto v = static_cast<std::uint8_t>(y == 0 || (y == 1 && x < 4) ? (x + 1) * 17 : 0);
                  return Rgb{v, v, v};
              }));

    // Run-length data cut short: the same.
    const TPcxSpec rle{.Bits = 8, .Width = 3, .Height = 2, .PaletteKind = 2};
    Bytes cut = PcxFile(rle, [](unsigned, unsigned) { return 9u; }, PaletteBlock(kVga, 0));
    cut.resize(cut.size() - 769 - 2);  // rows C3 09 00 C3 09 00: the second run loses its value byte
    // The 769 zero bytes go back on the end because that many are set aside for a palette block;
    // without them the cut would reach further into the pixel data.
    cut.insert(cut.end(), 769, 0);
    EXPECT_EQ(Colours(*Load(cut)), Expected(rle, [](unsigned, unsigned y) {
                  return y == 0 ? Rgb{9, 9, 9} : Rgb{0, 0, 0};
              }));
}

TEST(PcxReader, RefusesWhatNoSurfaceFits) {
    // Folds the three outcomes into one string: the error text, "empty" for a load that returns
    // without a picture, or "loaded".
    const auto message = [](const Bytes& file) -> std::string {
        try {
            const auto pcx = Load(file);
            return pcx->Empty() ? "empty" : "loaded";
        } catch (const Exception& e) {
            return e.Message();
        }
    };
    // The pixels must be 0 here, since some specs declare lines too short to hold them.
    const auto file = [](const TPcxSpec& spec) { return PcxFile(spec, [](unsigned, unsigned) { return 0u; }); };
    const std::string invalidImage = "Cannot load image. Invalid or unexpected PCX or SCR image format.";
    const std::string invalidColour = "Invalid color format in PCX file.";
    Bytes inverted = file({.Width = 4, .Height = 4});
    inverted[10] = 0, inverted[6] = 2;  // y maximum 0 below y minimum 2

    EXPECT_EQ(message(inverted), "empty");
    // 88 pixels of 8 bits need 88 bytes and the line has 12. In the next case 17 pixels of 1 bit
    // need 3 bytes per plane and the line has 2.
    EXPECT_EQ(message(file({.Bits = 8, .Width = 88, .Height = 2, .BytesPerLine = 12})), invalidImage);
    EXPECT_EQ(message(file({.Bits = 1, .Planes = 4, .Width = 17, .Height = 2, .BytesPerLine = 2})), invalidImage);
    EXPECT_EQ(message(file({.Bits = 1, .Planes = 2, .Width = 8, .Height = 2})), invalidColour);
    EXPECT_EQ(message(file({.Bits = 6, .Width = 8, .Height = 2})), invalidColour);
    EXPECT_EQ(message(file({.Bits = 16, .Planes = 3, .Width = 8, .Height = 2})), invalidColour);
    EXPECT_EQ(message(file({.Bits = 4, .Planes = 3, .Width = 8, .Height = 2})), invalidColour);
    // With 0 bits the computed line length would be 0 as well, so it is given here; the depth is
    // then what the message is about.
    EXPECT_EQ(message(file({.Bits = 0, .Width = 8, .Height = 2, .BytesPerLine = 2})),
              "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
    EXPECT_EQ(message(file({.Bits = 8, .Planes = 5, .Width = 8, .Height = 2})),
              "Sample count per pixel does not correspond to the given color scheme.");
    // Only a header is passed, because building the rows would take over 4 GB. The size therefore
    // has to be refused before any pixel data is looked for.
    EXPECT_EQ(message(Header({.Bits = 8, .Width = 65535, .Height = 65535, .BytesPerLine = 65535})),
              "Image of 65535 x 65535 pixels is too large to load.");
    // A narrow image with very long lines: the stored rows would need 17 GiB.
    EXPECT_EQ(message(Header({.Bits = 8, .Planes = 4, .Width = 1, .Height = 65535, .BytesPerLine = 65535})),
              "Image of 1 x 65535 pixels is too large to load.");
}

// Committed counterparts of some refusals above, loaded through the class entry TPCXGraphic::Class
// rather than directly; the messages must match those of the files built in memory.
TEST(PcxReader, DefectFixturesGiveTheirError) {
    const std::pair<const char*, const char*> cases[] = {
        {"pcx/bytes_per_line_too_small.pcx", "Cannot load image. Invalid or unexpected PCX or SCR image format."},
        {"pcx/two_planes.pcx", "Invalid color format in PCX file."},
        {"pcx/rgb_16bit.pcx", "Invalid color format in PCX file."},
    };
    for (const auto& [file, error] : cases) {
        EXPECT_EQ(test::FixtureLoadError(TPCXGraphic::Class, file), error) << file;
    }
}

}  // namespace
}  // namespace velmora
