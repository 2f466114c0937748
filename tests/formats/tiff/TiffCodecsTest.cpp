// Fax, JPEG and ThunderScan strips read through the TIFF reader, with
// fixtures built in code, each named for what it shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/JpegStripEncoder.h"
#include "codecs/Messages.h"
#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffLoad.h"
#include "formats/tiff/TiffTestFiles.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using test::TiffBytes;
using test::TTiffFile;
using Rows = std::vector<std::uint8_t>;

// Expected where a file asks for a coding the reader does not handle.
constexpr const char* kCompression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
constexpr std::uint16_t kCompressionTag = 259, kFillOrder = 266, kRowsPerStrip = 278, kT4Options = 292,
                        kJpegTables = 347, kSubSampling = 530;
// Photometric values. With kWhiteIsZero a stored 0 shows as 255, which is why the fax and
// ThunderScan expectations are inverted from the stored samples.
constexpr std::uint32_t kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kYCbCr = 6;

// One grey level per pixel (the red channel of the 24-bit copy).
Rows Grey(const TBitmap& image) {
    Rows grey;
    const Rows rgb = test::RgbOf(image);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Green and blue are dropped unchecked, so this suits pictures known to be grey.
        grey.push_back(rgb[i]);
    }
    return grey;
}

// Mirrors the bits within each byte and keeps the byte order, as fill order 2 stores them: 0x17
// becomes 0xE8.
TiffBytes Reversed(TiffBytes bytes) {
    for (auto& b : bytes) {
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit) {
            r |= static_cast<std::uint8_t>(((b >> bit) & 1) << (7 - bit));
        }
        b = r;
    }
    return bytes;
}

TEST(TiffFax, StripsOfEachFaxCompressionLoad) {
    // Two rows of eight: white 2, black 3, white 3; then all black.
    const TiffBytes t4{0x00, 0x17, 0xA0, 0x00, 0x4D, 0x45};  // EOL row EOL row
    // Rows start with a white run. White 2, black 3, white 3 are the codes 0111, 10 and 1000,
    // padded to 7A 00. The black row needs a white run of zero, 00110101, before black 8, 000101,
    // which gives 35 14.
    const TiffBytes mh{0x7A, 0x00, 0x35, 0x14};                     // rows on byte boundaries
    const TiffBytes mhWords{0x7A, 0x00, 0x35, 0x14};                // ...which here are also word boundaries
    struct Case {
        const char* What;
        std::uint32_t Compression;
        TiffBytes Strip;
        bool FillOrder2;
    };
    const Case cases[] = {
        {"T.4 one-dimensional", 3, t4, false},
        {"T.4 with fill order 2", 3, Reversed(t4), true},
        {"modified Huffman", 2, mh, false},
        {"modified Huffman, word-aligned rows", 32771, mhWords, false},
    };
    const Rows expected{255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        TTiffFile f;
        f.Image(8, 2, 1, 1, kWhiteIsZero).Short(kCompressionTag, c.Compression).Blocks({c.Strip});
        if (c.FillOrder2) {
            // Here the tag must agree with the reversed strip; either one without the other would
            // give the decoder mirrored codes.
            f.Short(kFillOrder, 2);
        }
        EXPECT_EQ(Grey(*test::LoadTiff(f.Data())), expected) << c.What;
    }
}

TEST(TiffFax, TwoDimensionalGroup3IsRefused) {
    // T4Options bit 0 (2-D coding) is refused; bit 2 (fill bits) is fine.
    const TiffBytes t4{0x00, 0x17, 0xA0, 0x00, 0x4D, 0x45};
    // 5 sets both bits and must still be refused, while 4 sets the fill bit alone and must load.
    // The strip is the same throughout, so the options decide the result.
    for (const std::uint32_t options : {1u, 5u, 4u}) {
        TTiffFile f;
        f.Image(8, 2, 1, 1, kWhiteIsZero).Short(kCompressionTag, 3).Long(kT4Options, options).Blocks({t4});
        EXPECT_EQ(test::TiffLoadError(f.Data()), options & 1 ? kCompression : "loaded") << "T4Options " << options;
    }
}

TEST(TiffThunderScan, OddWidthRowsEachStartAfresh) {
    // Width 3: row 0 is raw 5 and a run of two; row 1 deltas +1 +1 from 0, then raw 7.
    TTiffFile f;
    // The top two bits of a byte select its kind: C5 is raw 5, 02 repeats it twice, 89 holds two
    // deltas of +1, and C7 is raw 7. The rows are 5, 5, 5 and 1, 2, 7, shown as 255 - 17 * value,
    // so 5 gives 170. Had row 1 carried on from 5, it would begin with 6, or 153.
    f.Image(3, 2, 1, 4, kWhiteIsZero).Short(kCompressionTag, 32809).Blocks({{0xC5, 0x02, 0x89, 0xC7}});
    EXPECT_EQ(Grey(*test::LoadTiff(f.Data())), (Rows{170, 170, 170, 238, 221, 136}));
}

TEST(TiffJpeg, GreyAndRgbStripsLoad) {
    // Grey and RGB pieces that libjpeg would refuse if told their colour
    // space is unknown.
    struct Case {
        const char* What;
        int Components;
        J_COLOR_SPACE Space;
        std::uint32_t Photometric;
    };
    const Case cases[] = {
        {"grey", 1, JCS_GRAYSCALE, kBlackIsZero},
        {"RGB", 3, JCS_RGB, kRgb},
    };
    for (const Case& c : cases) {
        test::TJpegStripSpec spec;
        spec.Width = 16;
        spec.Height = 8;
        spec.Components = c.Components;
        spec.Input = c.Space;
        // Equal input and stored spaces keep the encoder from converting colours, so the samples
        // can be compared directly with what the reader returns.
        spec.Stored = c.Space;
        const Rows samples = test::SmoothPattern(16, 8, c.Components);
        TTiffFile f;
        f.Image(16, 8, static_cast<std::uint32_t>(c.Components), 8, c.Photometric)
            .Short(kCompressionTag, 7)
            .Blocks({test::EncodeJpegStrip(spec, samples).Image});
        const auto tiff = test::LoadTiff(f.Data());
        // JPEG is lossy, so the samples are compared with a tolerance of 3.
        test::ExpectClose(c.Components == 1 ? Grey(*tiff) : test::RgbOf(*tiff), samples, 3, c.What);
        EXPECT_TRUE(tiff->LoadWarnings().empty()) << c.What;
    }
}

TEST(TiffJpeg, AbbreviatedYCbCrStripsUseTheTablesAndAShortLastStrip) {
    // 16 × 12 in strips of 8 rows: the last JPEG piece has the 4 rows left.
    test::TJpegStripSpec spec;
    spec.Width = 16;
    spec.Components = 3;
    spec.Input = JCS_RGB;
    spec.Stored = JCS_YCbCr;
    spec.HorizontalSampling = 2;
    spec.VerticalSampling = 2;
    // An abbreviated piece leaves out its tables; they are returned apart and go into the file's
    // JPEG tables tag.
    spec.Abbreviated = true;
    Rows flat;
    for (int i = 0; i < 16 * 12; ++i) {
        // With one flat colour, halving the chroma resolution loses nothing, so the small
        // tolerance still holds.
        flat.insert(flat.end(), {30, 140, 220});
    }
    spec.Height = 8;
    const test::TJpegStripParts first = test::EncodeJpegStrip(spec, Rows(flat.begin(), flat.begin() + 16 * 8 * 3));
    spec.Height = 4;
    // Taking the first rows again is fine because the colour is the same everywhere.
    const test::TJpegStripParts last = test::EncodeJpegStrip(spec, Rows(flat.begin(), flat.begin() + 16 * 4 * 3));
    // Tag takes 32-bit values, so each table byte becomes one element. The first piece's tables
    // serve both strips, whose specifications differ in height alone.
    std::vector<std::uint32_t> tables(first.Tables.begin(), first.Tables.end());
    TTiffFile f;
    f.Image(16, 12, 3, 8, kYCbCr)
        .Short(kCompressionTag, 7)
        .Long(kRowsPerStrip, 8)
        .Tag(kSubSampling, test::kShort, {2, 2})
        .Tag(kJpegTables, test::kUndefined, tables)
        .Blocks({first.Image, last.Image});
    test::ExpectClose(test::RgbOf(*test::LoadTiff(f.Data())), flat, 3, "YCbCr 2 x 2");
}

TEST(TiffJpeg, TruncatedStripsLeaveOneWarning) {
    test::TJpegStripSpec spec;
    spec.Width = 32;
    spec.Height = 16;
    const Rows samples = test::SmoothPattern(32, 16, 1);
    const TiffBytes cut = test::CutInsideScan(test::EncodeJpegStrip(spec, samples).Image);
    TTiffFile f;
    // 32 rows in strips of 16 make two strips, and both hold the cut piece.
    f.Image(32, 32, 1, 8, kBlackIsZero).Short(kCompressionTag, 7).Long(kRowsPerStrip, 16).Blocks({cut, cut});
    const auto tiff = test::LoadTiff(f.Data());
    // Two damaged strips must leave the message once, not once per strip, and the load still
    // finishes at full height.
    EXPECT_EQ(tiff->LoadWarnings(), std::vector<std::string>{msg::JpegUnexpectedEnd});
    EXPECT_EQ(tiff->Height(), 32);
}

TEST(TiffJpeg, RefusesAPieceOfAnotherSize) {
    test::TJpegStripSpec spec;
    spec.Width = 16;
    spec.Height = 8;
    TTiffFile f;
    // The TIFF claims 9 rows in its single strip while the JPEG piece holds 8. A mismatch of one
    // row is enough for an error, unlike the truncated scans above, which just warn.
    f.Image(16, 9, 1, 8, kBlackIsZero).Short(kCompressionTag, 7).Blocks({test::EncodeJpegStrip(spec, test::SmoothPattern(16, 8, 1)).Image});
    EXPECT_EQ(test::TiffLoadError(f.Data()), msg::JpegStripSize);
}

}  // namespace
}  // namespace velmora
