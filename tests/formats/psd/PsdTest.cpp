// Photoshop files built in code: every colour mode with the channel counts
// and depths that need care, the sections and tables a hostile file can
// stretch past its end, and the content test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/psd/Psd.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The messages are spelled out in full because LoadError's result is compared as whole text. A
// refusal with the wrong message therefore fails a test just as a successful load would.
constexpr const char* kInvalidImage = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
constexpr const char* kReadError = "Stream read error";
constexpr const char* kDepthError = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";

// Writes the high byte first, so 0x1234 becomes 12 34. The casts drop everything above 16 bits
// without complaint, so a caller has to keep counts and sizes within 65535.
void Put16(Bytes& out, unsigned value) {
    out.insert(out.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}

// A Photoshop file; planes hold each channel's rows, top first.
struct TPsdFile {
    // Build writes these fields as they stand and never checks them against Planes. The refusal
    // tests rely on that to make headers that contradict the data behind them, so any consistency
    // check belongs in the tests that want it, not here.
    std::uint16_t Mode = 3;
    std::uint16_t Channels = 3;
    std::uint32_t Width = 2;
    std::uint32_t Height = 1;
    std::uint16_t Depth = 8;
    std::vector<Bytes> Planes;
    Bytes ModeData;
    bool PackBits = false;
    // Only the number in the file changes with this field. Build stores the planes plainly
    // whatever it says, and ignores it when PackBits is set.
    std::uint16_t Compression = 0;  // when not PackBits
    std::string Signature = "8BPS";
    std::uint16_t Version = 1;

    // PackBits rows as literal runs of at most 128 bytes.
    Bytes Build() const {
        // The header takes 26 bytes with a four-letter signature: 4 signature, 2 version, 6 zeros,
        // 2 channels, 4 height, 4 width, 2 depth and 2 mode. Height comes before width. The tests
        // that patch or cut bytes count from this layout, so a change here moves their offsets.
        Bytes out(Signature.begin(), Signature.end());
        Put16(out, Version);
        out.insert(out.end(), 6, 0);
        Put16(out, Channels);
        Put32(out, Height);
        Put32(out, Width);
        Put16(out, Depth);
        Put16(out, Mode);
        Put32(out, static_cast<std::uint32_t>(ModeData.size()));
        out.insert(out.end(), ModeData.begin(), ModeData.end());
        // The section is given some content so that a reader has to pass over it by its length.
        // Without the skip, these four bytes would be read as the length of the layer section.
        Put32(out, 4);  // image resources
        out.insert(out.end(), {1, 2, 3, 4});
        Put32(out, 0);  // layers and masks
        Put16(out, PackBits ? 1 : Compression);
        if (!PackBits) {
            for (const Bytes& plane : Planes) {
                out.insert(out.end(), plane.begin(), plane.end());
            }
            return out;
        }
        // The rows are packed first and written later, because the file holds the byte counts of
        // all rows of all channels before any row data.
        std::vector<Bytes> rows;
        for (const Bytes& plane : Planes) {
            // Height must not be zero once there are planes to pack. With no planes neither this
            // division nor the row loop runs, so Build ends after the compression field and a test
            // can append its own row counts and data.
            const std::size_t rowBytes = plane.size() / Height;
            for (std::size_t y = 0; y < Height; ++y) {
                Bytes packed;
                for (std::size_t at = 0; at < rowBytes; at += 128) {
                    const std::size_t n = std::min<std::size_t>(128, rowBytes - at);
                    // A literal run starts with its length less one, which is why 128 bytes is the
                    // longest. A two-byte row 10, 40 packs to 1, 10, 40, and a 200-byte row to 127
                    // with 128 bytes, then 71 with the last 72.
                    packed.push_back(static_cast<std::uint8_t>(n - 1));
                    const auto start = plane.begin() + static_cast<std::ptrdiff_t>(y * rowBytes + at);
                    packed.insert(packed.end(), start, start + static_cast<std::ptrdiff_t>(n));
                }
                rows.push_back(packed);
            }
        }
        for (const Bytes& row : rows) {
            Put16(out, static_cast<unsigned>(row.size()));
        }
        for (const Bytes& row : rows) {
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
};

std::unique_ptr<TPSDGraphic> Load(const Bytes& file) {
    auto psd = std::make_unique<TPSDGraphic>();
    TMemoryStream stream(file);
    psd->LoadFromStream(stream);
    return psd;
}

// A successful load gives a text that equals none of the expected messages, so a file that should
// have been refused shows up as a plain mismatch. Exceptions of other types are not caught and
// fail the test by themselves.
std::string LoadError(const Bytes& file) {
    try {
        Load(file);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "loaded";
}

// Row 0 as blue, green, red bytes, the way the pipeline widens the surface.
Bytes FirstRowBgr(const TBitmap& surface) {
    // The conversion is done on a copy, so the loaded surface keeps the pixel format that the
    // tests check separately. The row is cut to three bytes a pixel because it may be longer than
    // its pixels need.
    TBitmap copy;
    copy.Assign(surface);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    const auto row = copy.Row(0);
    return {row.begin(), row.begin() + copy.Width() * 3};
}

Bytes Words(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned v : values) {
        Put16(out, v);
    }
    return out;
}

// Format is the format of the surface as loaded. It needs its own field because grey, 1-bit and
// 32-bit pictures can no longer be told apart once the row has been widened for Bgr.
struct TModeCase {
    const char* Name;
    TPsdFile File;
    TPixelFormat Format;
    Bytes Bgr;  // row 0 after widening to 24 bits
};

TPsdFile Rgb(std::uint16_t channels, bool packBits) {
    TPsdFile file;
    file.Channels = channels;
    file.PackBits = packBits;
    // Planes for red, green, blue, alpha and one spare channel, cut down to the count asked for.
    // Pixel 0 is red 10, green 20, blue 30, which reads back as 30, 20, 10. Counts above five
    // would add empty planes.
    file.Planes = {{10, 40}, {20, 50}, {30, 60}, {200, 201}, {7, 7}};
    file.Planes.resize(channels);
    return file;
}

// Height stays at 1, so a test with more rows sets it afterwards. The planes must already have the
// size that width and depth call for: 3 pixels at 1 bit fit one byte, 2 pixels at 16 bits need
// four.
TPsdFile Mode(std::uint16_t mode, std::uint16_t channels, std::vector<Bytes> planes, std::uint16_t depth = 8,
              std::uint32_t width = 2) {
    TPsdFile file;
    file.Mode = mode;
    file.Channels = channels;
    file.Depth = depth;
    file.Width = width;
    file.Planes = std::move(planes);
    return file;
}

// Each mode with the channel counts and depths that need care; grey values
// g widen to (g, g, g).
const std::vector<TModeCase>& ModeCases() {
    // The 16-bit results fit v * 255 / 65535 with the fraction dropped, not just the high byte:
    // 0x8000 gives 127 (0x7F) and 0xFF00 gives 254 (0xFE). The CMYK case follows the same rule
    // after inversion: stored 0x8000 is ink 0x7FFF, which scales to 127 and leaves green at 128.
    // In the bitmap case 0xA0 starts with the bits 1, 0, 1, hence black, white, black.
    static const std::vector<TModeCase> cases{
        {"rgb raw", Rgb(3, false), TPixelFormat::pf24bit, {30, 20, 10, 60, 50, 40}},
        {"rgb packbits", Rgb(3, true), TPixelFormat::pf24bit, {30, 20, 10, 60, 50, 40}},
        {"rgb with alpha", Rgb(4, true), TPixelFormat::pf32bit, {30, 20, 10, 60, 50, 40}},
        {"rgb with five channels reads four", Rgb(5, false), TPixelFormat::pf32bit, {30, 20, 10, 60, 50, 40}},
        {"16-bit rgb, big-endian samples",
         Mode(3, 3, {Words({0x1234, 0xFFFF}), Words({0x5678, 0}), Words({0x9ABC, 0x8000})}, 16),
         TPixelFormat::pf24bit,
         {0x9A, 0x56, 0x12, 0x7F, 0, 0xFF}},
        {"grey", Mode(1, 1, {{0, 200}}), TPixelFormat::pf8bit, {0, 0, 0, 200, 200, 200}},
        {"grey with alpha reads channel 0", Mode(1, 2, {{5, 250}, {255, 0}}), TPixelFormat::pf8bit,
         {5, 5, 5, 250, 250, 250}},
        {"16-bit grey", Mode(1, 1, {Words({0x1234, 0xFF00})}, 16), TPixelFormat::pf8bit,
         {0x12, 0x12, 0x12, 0xFE, 0xFE, 0xFE}},
        {"bitmap: 1 bits are black", Mode(0, 1, {{0xA0}}, 1, 3), TPixelFormat::pf1bit,
         {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"duotone reads its first channel", Mode(8, 1, {{90, 91}}), TPixelFormat::pf8bit, {90, 90, 90, 91, 91, 91}},
        {"multichannel with one channel is grey", Mode(7, 1, {{33, 66}}), TPixelFormat::pf8bit,
         {33, 33, 33, 66, 66, 66}},
        {"multichannel with two channels reads channel 0", Mode(7, 2, {{33, 66}, {1, 2}}), TPixelFormat::pf8bit,
         {33, 33, 33, 66, 66, 66}},
        {"multichannel with three channels is rgb", Mode(7, 3, {{1, 4}, {2, 5}, {3, 6}}), TPixelFormat::pf24bit,
         {3, 2, 1, 6, 5, 4}},
        // Stored 0 is full ink: cyan alone, then no ink at all.
        {"cmyk", Mode(4, 4, {{0, 255}, {255, 255}, {255, 255}, {255, 255}}), TPixelFormat::pf24bit,
         {255, 255, 0, 255, 255, 255}},
        {"cmyk with alpha", Mode(4, 5, {{0, 255}, {255, 255}, {255, 255}, {255, 255}, {9, 9}}),
         TPixelFormat::pf24bit, {255, 255, 0, 255, 255, 255}},
        // Cyan ink 0xFF00 and magenta ink 0x7FFF only read right in host order.
        {"16-bit cmyk", Mode(4, 4, {Words({0x00FF}), Words({0x8000}), Words({0xFFFF}), Words({0xFFFF})}, 16, 1),
         TPixelFormat::pf24bit, {255, 128, 1}},
        // Full-range lightness, chroma biased by 128: white, then black.
        {"lab", Mode(9, 3, {{255, 0}, {128, 128}, {128, 128}}), TPixelFormat::pf24bit, {255, 255, 255, 0, 0, 0}},
        {"lab with alpha keeps three samples", Mode(9, 4, {{255, 0}, {128, 128}, {128, 128}, {77, 77}}),
         TPixelFormat::pf24bit, {255, 255, 255, 0, 0, 0}},
        // L* 0x8000 is 50 (grey 47) only in host order; chroma 0x8000 is 0.
        {"16-bit lab", Mode(9, 3, {Words({0x8000}), Words({0x8000}), Words({0x8000})}, 16, 1),
         TPixelFormat::pf24bit, {47, 47, 47}},
    };
    return cases;
}

TEST(PsdReader, LoadsEveryModeThroughTheChannelsItNeeds) {
    for (const TModeCase& c : ModeCases()) {
        SCOPED_TRACE(c.Name);
        const auto psd = Load(c.File.Build());
        EXPECT_EQ(psd->PixelFormat(), c.Format);
        // A wrong width ends the whole test here, before the row is compared, so the cases after
        // it do not run. The other checks let the loop go on.
        ASSERT_EQ(psd->Width(), static_cast<int>(c.File.Width));
        EXPECT_EQ(FirstRowBgr(*psd), c.Bgr);
    }
}

TEST(PsdReader, RgbWithAlphaKeepsTheAlphaChannel) {
    const auto psd = Load(Rgb(4, false).Build());
    const auto row = psd->Row(0);
    // Read straight from the surface, since FirstRowBgr would drop the fourth byte. Each pixel is
    // blue, green, red, alpha, with 200 and 201 coming from the fourth plane.
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 8), (Bytes{30, 20, 10, 200, 60, 50, 40, 201}));
}

TEST(PsdReader, RowsOfEveryChannelLandInTheirOwnRows) {
    TPsdFile file = Mode(3, 3, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 8, 2);
    // Each four-byte plane now holds two rows of two samples. Row 1 takes the second half of every
    // plane: red 3, 4, green 7, 8 and blue 11, 12. The second row is the one checked because a
    // wrong row stride or plane offset need not show in row 0.
    file.Height = 2;
    for (const bool packBits : {false, true}) {
        file.PackBits = packBits;
        const auto psd = Load(file.Build());
        const auto row1 = psd->Row(1);
        EXPECT_EQ(Bytes(row1.begin(), row1.begin() + 6), (Bytes{11, 7, 3, 12, 8, 4})) << packBits;
    }
}

TEST(PsdReader, IndexedImagesTakeTheirPlanarPalette) {
    // The palette is 256 reds, then 256 greens, then 256 blues. Entry 1 is spread over bytes 1,
    // 257 and 513; a reader expecting triples would take bytes 3 to 5 for it and get black.
    Bytes palette(768, 0);
    palette[1] = 10;              // red of entry 1
    palette[256 + 1] = 20;        // green
    palette[512 + 1] = 30;        // blue
    palette[2 * 256 + 0] = 99;    // blue of entry 0
    TPsdFile file = Mode(2, 1, {{0, 1}});
    file.ModeData = palette;
    EXPECT_EQ(FirstRowBgr(*Load(file.Build())), (Bytes{99, 0, 0, 30, 20, 10}));

    // Colour data beyond 768 bytes is passed over; the sections after it still read.
    file.ModeData.insert(file.ModeData.end(), {1, 2, 3});
    EXPECT_EQ(FirstRowBgr(*Load(file.Build())), (Bytes{99, 0, 0, 30, 20, 10}));
}

TEST(PsdReader, CompressionOtherThanPackBitsIsRaw) {
    TPsdFile file = Rgb(3, false);
    file.Compression = 2;
    EXPECT_EQ(FirstRowBgr(*Load(file.Build())), (Bytes{30, 20, 10, 60, 50, 40}));
}

TEST(PsdReader, RefusesWhatItCannotShow) {
    TPsdFile lowerCase = Rgb(3, false);
    lowerCase.Signature = "8bps";
    // This file has a full palette and enough sample bytes, so that its depth is the one thing
    // left to refuse.
    TPsdFile indexed16 = Mode(2, 1, {Words({0, 1})}, 16);
    indexed16.ModeData.assign(768, 0);
    // Depths outside the listed 1, 2, 4, 8 and 16 give the depth message. Depths on that list
    // which the mode cannot use, such as 4-bit grey, give the general one. 264 is 0x108, whose low
    // byte is 8, so it would pass if the depth were narrowed to a byte before the check. The
    // lower-case signature is refused here although the content test accepts it.
    const struct {
        const char* Name;
        TPsdFile File;
        const char* Error;
    } cases[] = {
        {"lower-case signature", lowerCase, kInvalidImage},
        {"rgb with two channels", Mode(3, 2, {{1, 2}, {3, 4}}), kInvalidImage},
        {"cmyk with three channels", Mode(4, 3, {{1, 2}, {3, 4}, {5, 6}}), kInvalidImage},
        {"lab with two channels", Mode(9, 2, {{1, 2}, {3, 4}}), kInvalidImage},
        {"colour mode 5", Mode(5, 1, {{1, 2}}), kInvalidImage},
        {"colour mode 6", Mode(6, 1, {{1, 2}}), kInvalidImage},
        {"colour mode 10", Mode(10, 3, {{1, 2}, {3, 4}, {5, 6}}), kInvalidImage},
        {"16-bit indexed", indexed16, kInvalidImage},
        {"4-bit grey", Mode(1, 1, {{0x12}}, 4), kInvalidImage},
        {"zero width", Mode(1, 1, {{}}, 8, 0), kInvalidImage},
        {"32-bit float", Mode(3, 3, {Bytes(8), Bytes(8), Bytes(8)}, 32), kDepthError},
        {"depth 0", Mode(1, 1, {{}}, 0), kDepthError},
        {"depth 264 does not wrap to 8", Mode(1, 1, {{1, 2}}, 264), kDepthError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.File.Build()), c.Error) << c.Name;
    }
}

// Lengths that reach past the end are refused before anything is sized.
TEST(PsdReader, LengthsBeyondTheFileAreReadErrors) {
    const Bytes good = Rgb(3, true).Build();
    constexpr std::size_t kResourcesLength = 30;  // after the header and the empty colour data

    Bytes longSection = good;
    // The low byte of the big-endian length goes from 4 to 255, while 25 bytes follow the length
    // field.
    longSection[kResourcesLength + 3] = 0xFF;
    Bytes shortTable = good;
    // The packed data is three rows of 3 bytes, so taking off 9 reaches the end of the table.
    // Taking off 3 more leaves half of its six bytes.
    shortTable.resize(good.size() - 9 - 3);  // cut into the row-count table
    Bytes shortData = good;
    shortData.pop_back();
    TPsdFile shortRaw = Rgb(3, false);
    shortRaw.Planes[2].pop_back();
    // 100000 pixels from two packed bytes: no PackBits data expands that far.
    TPsdFile huge = Mode(1, 1, {});
    huge.Width = 100000;
    huge.PackBits = true;
    Bytes hugeFile = huge.Build();
    hugeFile.insert(hugeFile.end(), {0, 2, 0x81, 0});
    // A row-count table for no channel at all, while the mode reads one.
    TPsdFile noChannels = Mode(0, 0, {}, 1);
    // With no channels the row-count table is zero bytes long however large the height is, so a
    // check of the table against the file size alone would let this height through.
    noChannels.Height = 1000000000;
    noChannels.PackBits = true;

    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"image resources longer than the file", longSection},
        {"row counts cut short", shortTable},
        {"packed data shorter than its row counts", shortData},
        {"raw planes cut short", shortRaw.Build()},
        {"packed rows that cannot fill the picture", hugeFile},
        {"fewer channels than the mode reads", noChannels.Build()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.File), kReadError) << c.Name;
    }
}

TEST(PsdReader, PackedRowsThatEndEarlyLeaveZeros) {
    TPsdFile file = Mode(1, 1, {});
    file.Width = 4;
    file.PackBits = true;
    Bytes bytes = file.Build();
    // Too little data inside a row is no error, unlike a row count that reaches past the end of
    // the file. The run byte 1 promises two samples and the row ends after the 9, so the pixels
    // are 9, 0, 0, 0.
    bytes.insert(bytes.end(), {0, 2, 1, 9});  // one row of 2 packed bytes: a literal of 2 with one byte there
    EXPECT_EQ(FirstRowBgr(*Load(bytes)), (Bytes{9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PsdReader, ContentTestWantsVersion1AndAnyCaseSignature) {
    const Bytes file = Rgb(3, false).Build();
    const struct {
        const char* Name;
        Bytes File;
        bool Accepted;
    } cases[] = {
        {"version 1", file, true},
        {"lower case", [] { TPsdFile f = Rgb(3, false); f.Signature = "8bps"; return f.Build(); }(), true},
        {"version 2", [] { TPsdFile f = Rgb(3, false); f.Version = 2; return f.Build(); }(), false},
        {"only the header", Bytes(file.begin(), file.begin() + 26), false},
    };
    for (const auto& c : cases) {
        TMemoryStream stream(c.File);
        EXPECT_EQ(TPSDGraphic::AcceptsStream(stream), c.Accepted) << c.Name;
        // The position has to be back at the start after a refusal as well as after a match, so
        // that whatever reads the stream next begins at the signature.
        EXPECT_EQ(stream.Position(), 0) << c.Name;
    }
}

TEST(PsdReader, ProbeDescribesTheFile) {
    // The bitmap mode is used because its stored 1 bits are black, which the probe has to report
    // as MinIsWhite. The picture itself is never loaded here; ImageInfo is filled by the probe
    // alone.
    TPsdFile file = Mode(0, 1, {{0xA0}}, 1, 3);
    file.PackBits = true;
    TPSDGraphic psd;
    TMemoryStream stream(file.Build());
    ASSERT_TRUE(psd.ProbeProperties(stream, 0));
    EXPECT_EQ(psd.ImageInfo.ColorModel, ColorModel::Gray);
    EXPECT_TRUE(psd.ImageInfo.Flags.Has(ImageFlag::MinIsWhite));
    EXPECT_TRUE(psd.ImageInfo.Flags.Has(ImageFlag::BigEndian));
    EXPECT_EQ(psd.ImageInfo.CompressionKind, CompressionKind::PackBits);
    EXPECT_EQ(psd.ImageInfo.Width, 3u);
    EXPECT_EQ(psd.ImageInfo.SampleBits, 1);
}

}  // namespace
}  // namespace velmora
