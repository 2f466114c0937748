/*
 * Checks JPEG encoding, header reading and decoding on pictures made in memory. The encode helpers
 * turn a TDib or grey samples into a byte vector; the marker walk in Segments takes such a file
 * apart to check how it was written, and also finds the frame size that WithFrameSize overwrites.
 * Banded and split decodes are compared with a decode by one decoder or by plain libjpeg, with
 * BandedOutcome recording the rows, how often each came and the error. Damaged input is made by
 * cutting or overwriting valid files, and must end in a set error or in the same result from both
 * decoders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/Bitmap.h"
#include "imaging/JpegImage.h"
#include "platform/Exceptions.h"
#include "platform/JpegErrorManager.h"
#include "platform/JpegCodec.h"
#include "platform/Stream.h"
#include "support/LibjpegEncoder.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

// A smooth picture with a different ramp in every channel, so a swapped
// channel or a wrong row order shows at once.
TDib Gradient(std::uint32_t width, std::uint32_t height) {
    // The casts wrap modulo 256, so the ramps are free of jumps only up to 64 columns and 52 rows.
    // The 64 x 48 round trip stays inside that: red reaches 252, green 235, and blue falls no
    // lower than 90. Larger pictures get sharp edges where a ramp starts again.
    TDib dib = TDib::Create(width, height, TPixelFormat::pf24bit);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = dib.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(200 - x - y);  // blue
            p[1] = static_cast<std::uint8_t>(y * 5);        // green
            p[2] = static_cast<std::uint8_t>(x * 4);        // red
        }
    }
    return dib;
}

std::vector<std::uint8_t> Encode(const TDib& dib, int quality) {
    TMemoryStream out;
    EncodeJpeg(dib, quality, out);
    return out.Bytes();
}

// Grey JPEGs come from libjpeg directly: our encoder only writes colour.
std::vector<std::uint8_t> EncodeGrey(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& grey) {
    // The callback returns a pointer into grey, one byte per pixel and no row padding, so grey
    // must hold width * height bytes.
    return test::EncodeWithLibjpeg(width, height, 1, JCS_GRAYSCALE, 95, nullptr,
                                   [&](std::uint32_t y) { return grey.data() + std::size_t{y} * width; });
}

// Offset lets WithFrameSize patch a payload field in the file itself, since Payload is a copy.
struct Segment {
    std::uint8_t Marker;
    std::vector<std::uint8_t> Payload;  // without the length field
    std::size_t Offset;                 // of the payload in the file
};

// The marker segments of a file up to and including SOS.
std::vector<Segment> Segments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<Segment> segments;
    // Skips SOI, which has no length field.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        // The length counts its own two bytes: a JFIF segment of length 16 has a 14-byte payload
        // from pos + 4, and the next marker is 18 bytes on.
        const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
        // A segment that runs past the end is left out, so the list holds whole segments only.
        if (length < 2 || pos + 2 + length > jpeg.size()) {
            break;
        }
        segments.push_back({marker, {jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length}, pos + 4});
        pos += 2 + length;
        // Entropy-coded data follows SOS without a length, so the walk cannot step beyond it.
        if (marker == 0xDA) {
            break;
        }
    }
    return segments;
}

// The 8-bit quantisation tables of a file, in file order.
std::vector<std::vector<int>> QuantTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::vector<int>> tables;
    for (const Segment& s : Segments(jpeg)) {
        // One DQT segment may hold several tables, so the loop runs until the payload is used up.
        // The marker test in the condition gives other segments no pass at all.
        for (std::size_t i = 0; s.Marker == 0xDB && i < s.Payload.size();) {
            // The high half of the leading byte gives the precision; the low half, the table
            // number, is not kept.
            const bool sixteenBit = (s.Payload[i] >> 4) != 0;
            ++i;
            std::vector<int> table;
            for (int k = 0; k < 64 && i < s.Payload.size(); ++k) {
                table.push_back(sixteenBit ? (s.Payload[i] << 8) | s.Payload[i + 1] : s.Payload[i]);
                i += sixteenBit ? 2 : 1;
            }
            // A 16-bit table is marked by a value no 8-bit table can hold.
            if (sixteenBit) {
                table.push_back(65536);
            }
            tables.push_back(table);
        }
    }
    return tables;
}

// Both entry points have to fail with the same code. ADD_FAILURE, unlike FAIL, does not return, so
// the full decode is still tried when the header read wrongly succeeds.
void ExpectJpegError(const std::vector<std::uint8_t>& data, int code, const char* what) {
    const std::string expected = "JPEG error #" + std::to_string(code);
    try {
        ReadJpegHeader(data);
        ADD_FAILURE() << what << ": header read";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), expected) << what;
    }
    try {
        DecodeJpeg(data);
        ADD_FAILURE() << what << ": decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), expected) << what;
    }
}

TEST(JpegCodec, ColourRoundTripStaysWithinJpegTolerance) {
    const TDib source = Gradient(64, 48);
    const TDib decoded = DecodeJpeg(Encode(source, 95));
    ASSERT_EQ(decoded.Format, TPixelFormat::pf24bit);
    ASSERT_EQ(decoded.Width, 64u);
    ASSERT_EQ(decoded.Height, 48u);
    // Two limits work together: worst catches a single bad sample, while the mean over 64 * 48 * 3
    // = 9216 samples catches a small shift spread over the whole picture.
    int worst = 0;
    long total = 0;
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::size_t i = 0; i < 64 * 3; ++i) {
            const int d = std::abs(decoded.Row(y)[i] - source.Row(y)[i]);
            worst = std::max(worst, d);
            total += d;
        }
    }
    EXPECT_LE(worst, 12);
    EXPECT_LT(static_cast<double>(total) / (64 * 48 * 3), 2.0);
}

TEST(JpegCodec, WritesBaselineJfifWithTheQualitysTables) {
    const TDib source = Gradient(32, 16);
    const std::vector<std::uint8_t> q100 = Encode(source, 100);
    const std::vector<std::uint8_t> q70 = Encode(source, 70);
    const std::vector<std::uint8_t> q1 = Encode(source, 1);

    ASSERT_GE(q100.size(), 4u);
    EXPECT_EQ(q100[0], 0xFF);
    EXPECT_EQ(q100[1], 0xD8);
    EXPECT_EQ(q100[q100.size() - 2], 0xFF);
    EXPECT_EQ(q100.back(), 0xD9);
    const std::vector<Segment> segments = Segments(q100);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].Marker, 0xE0);
    // The explicit length of 5 keeps the closing zero byte in the comparison; without it the
    // string would end after four characters.
    EXPECT_EQ(std::string(segments[0].Payload.begin(), segments[0].Payload.begin() + 5), std::string("JFIF\0", 5));
    std::vector<std::uint8_t> frames;
    for (const Segment& s : segments) {
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame: C4 holds
        // Huffman tables and CC arithmetic coding conditions.
        if (s.Marker >= 0xC0 && s.Marker <= 0xCF && s.Marker != 0xC4 && s.Marker != 0xC8 && s.Marker != 0xCC) {
            frames.push_back(s.Marker);
            ASSERT_GE(s.Payload.size(), 6u);
            // The frame payload is one byte of precision, two of height, two of width, then the
            // component count at index 5.
            EXPECT_EQ(s.Payload[5], 3) << "colour, not grey";
        }
    }
    EXPECT_EQ(frames, std::vector<std::uint8_t>{0xC0}) << "one baseline frame, no progressive or extended one";
    EXPECT_EQ(segments.back().Marker, 0xDA);

    // Quality 100 makes every step 1; 70 scales the standard tables to 60 %
    // (the luminance DC step 16 becomes 10).
    const auto tables100 = QuantTables(q100);
    const auto tables70 = QuantTables(q70);
    ASSERT_EQ(tables100.size(), 2u);
    ASSERT_EQ(tables70.size(), 2u);
    EXPECT_THAT(tables100[0], ::testing::Each(1));
    EXPECT_EQ(tables70[0][0], 10);
    EXPECT_NE(tables70, tables100);
    // force_baseline: even quality 1 keeps 8-bit tables, clamped to 255.
    for (const auto& table : QuantTables(q1)) {
        EXPECT_THAT(table, ::testing::Each(::testing::Le(255)));
    }
}

TEST(JpegCodec, TheJpegClassEncodesWithItsQualityAndWritesNothingForAnEmptyImage) {
    TBitmap bitmap;
    bitmap.AdoptDib(Gradient(16, 8));
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);  // the class encodes a 24-bit copy

    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    EXPECT_EQ(jpeg.CompressionQuality(), 90);
    TMemoryStream defaultQuality;
    jpeg.SaveToStream(defaultQuality);
    // Quality 90 scales by 200 - 2 * 90 = 20 %, and (16 * 20 + 50) / 100 is 3 in whole numbers.
    EXPECT_EQ(QuantTables(defaultQuality.Bytes())[0][0], 3);  // 16 at 20 %
    // No new Assign in between: the next save has to encode again with the new quality, and a
    // result kept from the first save would show as step 3.
    jpeg.SetCompressionQuality(100);
    TMemoryStream best;
    jpeg.SaveToStream(best);
    EXPECT_EQ(QuantTables(best.Bytes())[0][0], 1);
    const TDib decoded = DecodeJpeg(best.Bytes());
    EXPECT_EQ(decoded.Width, 16u);
    EXPECT_EQ(decoded.Height, 8u);

    // One zero side is enough to make an image empty, and the output must then be no bytes at all
    // rather than a JPEG without pixels.
    for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TMemoryStream out;
        EncodeJpeg(TDib::Create(width, height, TPixelFormat::pf24bit), 90, out);
        EXPECT_EQ(out.Size(), 0) << width << " x " << height;
    }
    test::TTempDir dir;
    TBitmap empty;
    empty.SetSize(7, 0);
    TJPEGImage emptyJpeg;
    emptyJpeg.Assign(empty);
    emptyJpeg.SaveToFile(dir.File("empty.jpg"));
    EXPECT_TRUE(test::ReadBytes(dir.File("empty.jpg")).empty());
}

TEST(JpegCodec, GreyFilesDecodeToAtMost236GreyLevels) {
    const std::uint32_t width = 64;
    const std::uint32_t height = 32;
    std::vector<std::uint8_t> grey(width * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The columns step by 4 and y / 8 adds 0 to 3, so the source covers all 256 levels and
            // ends at 252 + 3 = 255 without wrapping.
            grey[y * width + x] = static_cast<std::uint8_t>(x * 4 + y / 8);
        }
    }
    const std::vector<std::uint8_t> file = EncodeGrey(width, height, grey);
    EXPECT_EQ(ReadJpegHeader(file).Components, 1);

    TMemoryStream stream(file);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.Assign(jpeg);
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    const auto& palette = bitmap.PaletteEntries();
    // The lower bound matters as well: a decoder that squeezed the 256 source levels into a few
    // entries would pass the upper bound alone.
    ASSERT_GT(palette.size(), 200u);
    ASSERT_LE(palette.size(), 236u);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(palette[i].peRed, palette[i].peGreen);
        EXPECT_EQ(palette[i].peRed, palette[i].peBlue);
        if (i > 0) {
            // Strictly rising levels rule out duplicate entries as well as unsorted ones.
            EXPECT_GT(palette[i].peRed, palette[i - 1].peRed);
        }
    }
    // Dithered, yet every pixel stays near its source level.
    int worst = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned index = bitmap.ScanLine(static_cast<int>(y))[x];
            // Stops the test before an index outside the palette is used to read from it.
            ASSERT_LT(index, palette.size());
            worst = std::max(worst, std::abs(palette[index].peRed - grey[y * width + x]));
        }
    }
    // The 8 levels cover both the coding loss and the distance to the palette level chosen by
    // dithering.
    EXPECT_LE(worst, 8);
}

// Bands put back together must be the picture DecodeJpeg gives, palette
// and all, whatever the band height and however the last band is cut.
TEST(JpegCodec, BandsPutTogetherAreTheWholeDecode) {
    std::vector<std::uint8_t> grey(40 * 37);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // Steps of 13 wrap modulo 256 and give a busy picture, so any state lost between two bands
        // is likely to change pixels.
        grey[i] = static_cast<std::uint8_t>(i * 13);
    }
    const std::vector<std::vector<std::uint8_t>> files{Encode(Gradient(40, 37), 90), EncodeGrey(40, 37, grey)};
    for (const auto& file : files) {
        const TDib whole = DecodeJpeg(file);
        // For 37 rows, 1 gives single-row bands, 8 gives four full bands and a last one of 5, 37
        // fits exactly, and 100 is more than the picture has.
        for (const std::uint32_t bandRows : {1u, 8u, 37u, 100u}) {
            TDib joined = TDib::Create(whole.Width, whole.Height, whole.Format);
            std::uint32_t next = 0;
            DecodeJpegBands(file, bandRows, [&](const TDib& band, std::uint32_t firstRow, std::uint32_t count) {
                // Each band must start where the one before ended. Together with the check of next
                // after the decode, this shows that no row is missing or given twice.
                EXPECT_EQ(firstRow, next);
                EXPECT_LE(count, bandRows);
                EXPECT_EQ(band.Format, whole.Format);
                joined.Palette = band.Palette;
                for (std::uint32_t i = 0; i < count; ++i) {
                    // Rows of a band count from its own top, so row i belongs at firstRow + i of
                    // the picture.
                    std::copy_n(band.Row(i), band.LineBytes(), joined.Row(firstRow + i));
                }
                next = firstRow + count;
            });
            EXPECT_EQ(next, whole.Height);
            EXPECT_TRUE(joined.Pixels == whole.Pixels) << "bands of " << bandRows;
            EXPECT_EQ(joined.Palette, whole.Palette);
        }
    }
    // A sink that fails stops the decode and its error comes through.
    EXPECT_THROW(DecodeJpegBands(files[0], 8, [](const TDib&, std::uint32_t, std::uint32_t) {
                     throw EInvalidGraphic(msg::InvalidPixelFormat);
                 }),
                 EInvalidGraphic);
}

// A colour picture with libjpeg's own choice of block layout, restart
// interval and scans, which our encoder does not offer.
std::vector<std::uint8_t> EncodeLayout(const TDib& dib, int hSamples, int vSamples, unsigned restartRows,
                                       bool progressive) {
    return test::EncodeWithLibjpeg(
        dib.Width, dib.Height, 3, JCS_EXT_BGR, 90,
        [&](jpeg_compress_struct& cinfo) {
            // Only the first component, the luminance, is set; the colour components keep a factor
            // of 1. So 2 and 2 halve the colour in both directions, and 1 and 1 keep it at full
            // size.
            cinfo.comp_info[0].h_samp_factor = hSamples;
            cinfo.comp_info[0].v_samp_factor = vSamples;
            // Counted in rows of MCUs, not pixels; 0 leaves the file without restart markers.
            cinfo.restart_in_rows = static_cast<int>(restartRows);
            if (progressive) {
                // Replaces the single scan by libjpeg's standard progressive script, which it
                // builds from the components already set up.
                jpeg_simple_progression(&cinfo);
            }
        },
        [&](std::uint32_t y) { return dib.Row(y); });
}

// What a banded decode handed over and how it ended.
struct BandedOutcome {
    // Stays empty when the header claims too many pixels to keep.
    TDib Rows;
    std::vector<int> Given;  // times each row was handed over
    std::uint32_t Count = 0;
    std::string Error;

    friend bool operator==(const BandedOutcome& a, const BandedOutcome& b) {
        // Given is compared too, because a row handed over twice with the same pixels leaves Rows
        // unchanged.
        return a.Rows.Pixels == b.Rows.Pixels && a.Given == b.Given && a.Count == b.Count && a.Error == b.Error;
    }
};

BandedOutcome DecodeBanded(const std::vector<std::uint8_t>& file, TJpegCalls calls, std::uint64_t splitFromPixels) {
    // Outside the try block, so a file needs a readable header here; only errors of the decode
    // itself end up in the outcome.
    const TJpegHeader header = ReadJpegHeader(file);
    BandedOutcome outcome;
    // Rows of a huge claim are only counted.
    const bool keep = std::uint64_t{header.Width} * header.Height < 1000000;
    // The 203 x 157 test picture has 31871 pixels and is kept. A claim of 65000 x 65000 would take
    // more than 12 GB at three bytes a pixel.
    if (keep) {
        outcome.Rows = TDib::Create(header.Width, header.Height, TPixelFormat::pf24bit);
    }
    outcome.Given.assign(header.Height, 0);
    try {
        outcome.Count = DecodeJpegBands(
            file, 16,
            [&](const TDib& band, std::uint32_t firstRow, std::uint32_t count) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    if (keep) {
                        std::copy_n(band.Row(i), band.LineBytes(), outcome.Rows.Row(firstRow + i));
                    }
                    // A counter rather than a flag, so a row delivered by both decoders shows as
                    // 2; at() throws for a row beyond the height in the header.
                    ++outcome.Given.at(firstRow + i);
                }
            },
            calls, splitFromPixels);
    } catch (const Exception& e) {
        // Count stays 0 here, since the call never returned a value to assign, but the rows
        // delivered before the error remain in Rows and Given and are compared.
        outcome.Error = e.Message();
    }
    return outcome;
}

// Two decoders sharing a picture, the lower one skipping the rows above its
// share, must hand over exactly what one decoder does in every block layout,
// and end the same way when the data ends early or breaks.
TEST(JpegCodec, SplitDecodeHandsOverWhatOneDecoderDoes) {
    // Neither side is a multiple of 8 or 16, so the right and bottom blocks are partly filled in
    // every layout: 157 rows are nine MCU rows of 16 and 13 rows more.
    const TDib picture = Gradient(203, 157);
    struct Layout {
        int H, V;
        unsigned RestartRows;
        bool Progressive;
    };
    const Layout layouts[] = {{1, 1, 0, false}, {2, 1, 0, false}, {1, 2, 0, false}, {2, 2, 0, false},
                              {2, 2, 1, false}, {2, 2, 0, true}};
    for (const Layout& layout : layouts) {
        const std::vector<std::uint8_t> file = EncodeLayout(picture, layout.H, layout.V, layout.RestartRows, layout.Progressive);
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{{"whole", file}};
        // The cuts lie on both sides of the middle, so the data can run out in the share of either
        // decoder.
        for (const int percent : {20, 45, 55, 62, 80, 97}) {
            cases.emplace_back("cut at " + std::to_string(percent) + "%",
                               std::vector<std::uint8_t>(file.begin(), file.begin() + file.size() * percent / 100));
        }
        for (const int percent : {30, 70}) {
            std::vector<std::uint8_t> broken = file;
            const std::size_t at = broken.size() * percent / 100;
            // 0xFF bytes are fill before a marker, so the run and the byte after it can read as a
            // marker in the middle of the scan.
            std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(at), 40, std::uint8_t{0xFF});
            cases.emplace_back("0xFF run at " + std::to_string(percent) + "%", broken);
        }
        for (const auto& [what, data] : cases) {
            SCOPED_TRACE(std::to_string(layout.H) + "x" + std::to_string(layout.V) +
                         (layout.RestartRows ? " restarts" : "") + (layout.Progressive ? " progressive" : "") + ", " + what);
            // No picture reaches UINT64_MAX pixels, so this decode is never split; the threshold
            // of 0 below lets every picture be split. The shared decode runs with both kinds of
            // calls against the same reference.
            const BandedOutcome alone = DecodeBanded(data, TJpegCalls::OneAtATime, UINT64_MAX);
            for (const TJpegCalls calls : {TJpegCalls::OneAtATime, TJpegCalls::TwoAtOnce}) {
                const BandedOutcome shared = DecodeBanded(data, calls, 0);
                EXPECT_TRUE(shared == alone) << "rows " << shared.Count << " vs " << alone.Count << ", error '"
                                             << shared.Error << "' vs '" << alone.Error << "'";
            }
            // Equal outcomes could still be equally wrong. With the whole file, the single decoder
            // is therefore tied to the true height and to DecodeJpeg as well.
            if (what == "whole") {
                EXPECT_EQ(alone.Count, picture.Height);
                EXPECT_TRUE(alone.Rows.Pixels == DecodeJpeg(data).Pixels);
            }
        }
    }
    // A sink failing on either share's rows stops both, and its error comes through.
    const std::vector<std::uint8_t> file = EncodeLayout(picture, 2, 2, 0, false);
    // Failing from 0 throws on the first band. Failing from 120 lets earlier rows through and
    // throws only near the bottom of the 157.
    for (const std::uint32_t failingFrom : {0u, 120u}) {
        EXPECT_THROW(DecodeJpegBands(
                         file, 16,
                         [&](const TDib&, std::uint32_t firstRow, std::uint32_t) {
                             if (firstRow >= failingFrom) {
                                 throw EInvalidGraphic(msg::InvalidPixelFormat);
                             }
                         },
                         TJpegCalls::TwoAtOnce, 0),
                     EInvalidGraphic)
            << "from row " << failingFrom;
    }
}

TEST(JpegCodec, BrokenDataRaisesTheLibrarysErrorCode) {
    const std::vector<std::uint8_t> good = Encode(Gradient(16, 16), 90);
    const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    ExpectJpegError(text, JERR_NO_SOI, "garbage");
    ExpectJpegError({}, JERR_INPUT_EMPTY, "no data");
    // Cut inside the tables: the library's source inserts an end marker
    // before any frame.
    const std::vector<std::uint8_t> header(good.begin(), good.begin() + 30);
    // The 30 bytes are SOI (2), the JFIF segment (18) and the first 10 bytes of what follows, so
    // the frame header is not reached.
    ExpectJpegError(header, JERR_NO_IMAGE, "header cut short");

    try {
        TMemoryStream stream(text);
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        FAIL() << "loaded";
    } catch (const EJPEG& e) {
        // Only the form of the message is checked here; the exact code for this input is checked
        // above through the free functions.
        EXPECT_THAT(e.Message(), ::testing::MatchesRegex("JPEG error #[0-9]+"));
    }
}

TEST(JpegCodec, CutScanDataDecodesWithTheLibrarysWarningDropped) {
    const std::vector<std::uint8_t> good = Encode(Gradient(64, 64), 90);
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    const TDib decoded = DecodeJpeg(cut);
    // The decode must return at full size without throwing. Pixels are not compared, because those
    // after the cut are not in the data.
    EXPECT_EQ(decoded.Width, 64u);
    EXPECT_EQ(decoded.Height, 64u);
}

// Sets the frame size of a file in its SOF0 (or SOF2) segment.
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> jpeg, unsigned width, unsigned height) {
    // The patches overwrite bytes in place in the copy passed by value, so the offsets found by
    // the walk stay right.
    for (const Segment& s : Segments(jpeg)) {
        if (s.Marker == 0xC0 || s.Marker == 0xC2) {
            // Offset + 0 is the precision, then height and width follow with the high byte first:
            // 65000 is stored as FD E8.
            jpeg[s.Offset + 1] = static_cast<std::uint8_t>(height >> 8);
            jpeg[s.Offset + 2] = static_cast<std::uint8_t>(height);
            jpeg[s.Offset + 3] = static_cast<std::uint8_t>(width >> 8);
            jpeg[s.Offset + 4] = static_cast<std::uint8_t>(width);
        }
    }
    return jpeg;
}

TEST(JpegCodec, HostileFrameSizesFailCleanly) {
    // Only the size in the header grows; the scan data is still that of 16 x 16 pixels. Reading
    // the header must therefore succeed, and the size must be refused later.
    const std::vector<std::uint8_t> huge = WithFrameSize(Encode(Gradient(16, 16), 90), 65000, 65000);
    const TJpegHeader header = ReadJpegHeader(huge);
    EXPECT_EQ(header.Width, 65000u);
    EXPECT_EQ(header.Height, 65000u);

    TMemoryStream stream(huge);
    TJPEGImage jpeg;
    // Loading succeeds and reports the claimed width; the refusal comes when Assign needs the
    // pixels.
    jpeg.LoadFromStream(stream);
    EXPECT_EQ(jpeg.Width(), 65000);
    TBitmap bitmap;
    // Gives the target an image of its own, so the check after the failure can tell that it was
    // left alone.
    bitmap.SetSize(3, 2);
    try {
        bitmap.Assign(jpeg);
        FAIL() << "decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Image of 65000 x 65000 pixels is too large to load.");
    }
    EXPECT_EQ(bitmap.Width(), 3) << "the target keeps its image";

    ExpectJpegError(WithFrameSize(Encode(Gradient(16, 16), 90), 16, 0), JERR_EMPTY_IMAGE, "zero height");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A picture the memory does not hold fails with bad_alloc and releases the
// library's pools: decoded again and again, the heap does not grow. Run in
// a child whose address space is capped just above what it uses.
TEST(JpegCodec, OutOfMemoryReleasesTheLibrarysPools) {
    // At three bytes a pixel this takes 675,000,000 bytes, more than the 300 MiB of room the child
    // gets, yet the size is expected to fail on memory and not on the size check.
    const std::vector<std::uint8_t> big = WithFrameSize(Encode(Gradient(16, 16), 90), 15000, 15000);
    // The limit applies to a whole process, so it is set in a child and the other tests keep their
    // memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::size_t pages = 0;
        // The first number in statm is the total size of the address space in pages, which is what
        // RLIMIT_AS limits.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &pages) != 1) {
                pages = 0;
            }
            std::fclose(statm);
        }
        // Where the hard limit is already finite, asking for an unlimited one can be refused, and
        // the child then ends with 3.
        const rlimit cap{pages * 4096 + (std::size_t{300} << 20), RLIM_INFINITY};
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) {
            // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
            // would otherwise run or be written twice.
            _exit(3);
        }
        std::size_t before = 0;
        for (int i = 0; i < 300; ++i) {
            try {
                DecodeJpeg(big);
                _exit(2);
            } catch (const std::bad_alloc&) {
            }
            // The baseline is taken after eleven decodes, so memory allocated once on first use
            // does not count as growth.
            if (i == 10) {
                before = mallinfo2().uordblks;
            }
        }
        // 64 KiB over the remaining 289 decodes is about 226 bytes each, so even a small block
        // lost per decode goes over the limit.
        _exit(mallinfo2().uordblks - before < (std::size_t{64} << 10) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this has to hold before the status is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the heap grew; 2: the picture decoded; 3: no cap";
}
#endif

// Rows as libjpeg makes them with its own memory manager and our settings,
// or its error code.
// Kept out of the function that calls setjmp: a string built there may be
// clobbered by the jump.
[[gnu::noinline]] void SetLibraryError(BandedOutcome& outcome, int code) {
    outcome.Error = "JPEG error #" + std::to_string(code);
}

// The caller must size outcome.Rows to the picture unless the decode is expected to fail before
// its first row. Given is not filled in, so the result cannot be compared with operator==.
void DecodeWithLibraryMemory(const std::vector<std::uint8_t>& file, BandedOutcome& outcome) {
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager errors;
    // Set before jpeg_create_decompress, which can itself report an error through it.
    cinfo.err = &errors.pub;
    InstallJpegErrorManager(errors);
    // Changed between setjmp and the jump back; without volatile its value would be indeterminate
    // in the error branch, which uses it to decide whether there is a decoder to destroy.
    volatile bool created = false;
    if (setjmp(errors.jump) != 0) {
        SetLibraryError(outcome, errors.pub.msg_code);
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        return;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // The settings down to the colour space affect the pixels, so they have to match those of the
    // codec, or the comparison fails for reasons unrelated to memory.
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_block_smoothing = TRUE;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = JCS_EXT_BGR;
    // 512 MiB. The 65000 x 65000 claim needs about 12.7 GB for two-byte coefficients with the
    // colour halved both ways.
    cinfo.mem->max_memory_to_use = 512L << 20;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = outcome.Rows.Row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Reached only without an error, so a failed decode leaves Count at 0, as in DecodeBanded.
    outcome.Count = outcome.Rows.Height;
}

// Pictures in several scans keep every coefficient in arrays of ours; they
// must decode, and fail, exactly as with the library's own.
TEST(JpegCodec, MultiScanPicturesDecodeAsWithTheLibrarysOwnMemory) {
    const TDib picture = Gradient(203, 157);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{
        {"progressive 2x2", EncodeLayout(picture, 2, 2, 0, true)},
        {"progressive 1x1", EncodeLayout(picture, 1, 1, 0, true)},
    };
    // A copy, because emplace_back below may move the elements of cases and would leave a
    // reference into it dangling.
    const std::vector<std::uint8_t> progressive = cases[0].second;
    for (const int percent : {25, 60, 90}) {
        cases.emplace_back("cut at " + std::to_string(percent) + "%",
                           std::vector<std::uint8_t>(progressive.begin(),
                                                     progressive.begin() + progressive.size() * percent / 100));
    }
    std::vector<std::uint8_t> broken = progressive;
    std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(broken.size() / 2), 40, std::uint8_t{0xFF});
    cases.emplace_back("0xFF run", broken);
    // Every coefficient of 65000 x 65000 is far beyond the memory cap.
    cases.emplace_back("huge claim", WithFrameSize(progressive, 65000, 65000));
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        const TJpegHeader header = ReadJpegHeader(file);
        // Makes sure each file really takes the path for several scans, even when it is cut short.
        EXPECT_FALSE(header.SingleScan);
        const BandedOutcome ours = DecodeBanded(file, TJpegCalls::OneAtATime, UINT64_MAX);
        BandedOutcome library;
        // The same limit as in DecodeBanded, so either both sides hold rows or neither does.
        if (std::uint64_t{header.Width} * header.Height < 1000000) {
            library.Rows = TDib::Create(header.Width, header.Height, TPixelFormat::pf24bit);
        }
        DecodeWithLibraryMemory(file, library);
        EXPECT_EQ(ours.Error, library.Error);
        // After an error only the text has to agree: the reference writes row by row and may hold
        // rows that were never handed over in a band of 16.
        if (ours.Error.empty()) {
            EXPECT_EQ(ours.Count, library.Count);
            EXPECT_TRUE(ours.Rows.Pixels == library.Rows.Pixels);
        }
    }
}

}  // namespace
}  // namespace velmora
