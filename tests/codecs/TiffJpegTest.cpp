/*
 * Checks the decoder that turns the JPEG pieces of a TIFF image into rows of samples, using pieces
 * encoded on the spot. A TJpegStripSpec says how a piece is made, and FormatFor turns it into the
 * format the decoder is told to expect. BeginUnpack takes in the tables and has to come before
 * Decode, which answers the count of rows. A piece or tables field that breaks the expected format
 * raises EGraphicCompression, while data the JPEG library cannot decode raises EInvalidGraphic.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/JpegStripEncoder.h"
#include "codecs/Messages.h"
#include "codecs/TiffJpeg.h"
#include "platform/Exceptions.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows and Precision keep their defaults here, so a test that depends on them sets them itself.
// RowBytes allows one byte per component and no padding: 16 pixels of 3 components take 48 bytes.
TJpegStripFormat FormatFor(const test::TJpegStripSpec& spec, TJpegStripColor color) {
    TJpegStripFormat format;
    format.Width = spec.Width;
    format.Components = spec.Components;
    format.RowBytes = std::size_t{spec.Width} * static_cast<std::size_t>(spec.Components);
    format.HorizontalSampling = spec.HorizontalSampling;
    format.VerticalSampling = spec.VerticalSampling;
    format.Color = color;
    return format;
}

// Swaps the first and third byte of three-byte pixels, so 200, 120, 40 becomes 40, 120, 200.
// Writing the bound as i + 2 < size keeps it right for an empty buffer, where size - 2 would wrap
// around.
Bytes ToBgr(const Bytes& rgb) {
    Bytes bgr(rgb);
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        std::swap(bgr[i], bgr[i + 2]);
    }
    return bgr;
}

TEST(TiffJpegDecoder, DeliversEachStoredColourSpace) {
    struct Case {
        const char* What;
        int Components;
        J_COLOR_SPACE Input;
        J_COLOR_SPACE Stored;
        TJpegStripColor Color;
        bool Bgr;  // the output is blue, green, red
    };
    // Three-component pieces come out as blue, green, red whether they were stored as RGB or
    // YCbCr. Grey and CMYK keep the order of the encoder's input.
    const Case cases[] = {
        {"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, TJpegStripColor::Gray, false},
        {"RGB stored as RGB", 3, JCS_RGB, JCS_RGB, TJpegStripColor::Rgb, true},
        {"RGB stored as YCbCr", 3, JCS_RGB, JCS_YCbCr, TJpegStripColor::YCbCr, true},
        {"CMYK", 4, JCS_CMYK, JCS_CMYK, TJpegStripColor::Cmyk, false},
    };
    for (const Case& c : cases) {
        test::TJpegStripSpec spec;
        spec.Width = 16;
        spec.Height = 8;
        spec.Components = c.Components;
        spec.Input = c.Input;
        spec.Stored = c.Stored;
        const Bytes samples = test::SmoothPattern(spec.Width, spec.Height, c.Components);
        // The tables argument is empty because these pieces carry their own tables.
        TTIFFJPEGDecoder decoder(FormatFor(spec, c.Color), {});
        decoder.BeginUnpack();
        Bytes target(samples.size());
        EXPECT_EQ(decoder.Decode(test::EncodeJpegStrip(spec, samples).Image, target), spec.Height) << c.What;
        // JPEG coding is lossy, so the samples are compared with a tolerance of 3 and not for
        // equality.
        test::ExpectClose(target, c.Bgr ? ToBgr(samples) : samples, 3, c.What);
        EXPECT_EQ(decoder.TruncatedPieces(), 0u) << c.What;
        decoder.EndUnpack();
    }
}

TEST(TiffJpegDecoder, DecodesAbbreviatedPiecesWithTheTablesField) {
    // YCbCr with 2 × 2 chroma subsampling; the tables come once and serve
    // every piece. A flat colour keeps subsampling out of the comparison.
    test::TJpegStripSpec spec;
    spec.Width = 16;
    spec.Height = 16;
    spec.Components = 3;
    spec.Input = JCS_RGB;
    spec.Stored = JCS_YCbCr;
    spec.HorizontalSampling = 2;
    spec.VerticalSampling = 2;
    spec.Abbreviated = true;
    Bytes samples;
    for (std::uint32_t i = 0; i < spec.Width * spec.Height; ++i) {
        samples.insert(samples.end(), {200, 120, 40});
    }
    const test::TJpegStripParts parts = test::EncodeJpegStrip(spec, samples);

    TTIFFJPEGDecoder decoder(FormatFor(spec, TJpegStripColor::YCbCr), parts.Tables);
    decoder.BeginUnpack();
    // Decoding twice after one BeginUnpack shows that the tables outlive a single piece.
    for (int piece = 0; piece < 2; ++piece) {
        Bytes target(samples.size());
        EXPECT_EQ(decoder.Decode(parts.Image, target), spec.Height);
        test::ExpectClose(target, ToBgr(samples), 3, "piece " + std::to_string(piece));
    }
    decoder.EndUnpack();

    TTIFFJPEGDecoder withoutTables(FormatFor(spec, TJpegStripColor::YCbCr), {});
    withoutTables.BeginUnpack();
    Bytes target(samples.size());
    // ADD_FAILURE records the failure without throwing, so the line after Decode is reached just
    // when no exception came, and the handler is then passed over.
    try {
        withoutTables.Decode(parts.Image, target);
        ADD_FAILURE() << "an abbreviated piece decoded without its tables";
    } catch (const EInvalidGraphic& e) {
        // Searching backwards from position 0 can match at the start alone, so 0 means that the
        // message begins with this text. The code that follows is left open.
        EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
    }
}

TEST(TiffJpegDecoder, RefusesPiecesThatDoNotMatchTheDirectory) {
    test::TJpegStripSpec spec;
    spec.Width = 16;
    spec.Height = 8;
    spec.Components = 3;
    spec.Input = JCS_RGB;
    spec.Stored = JCS_YCbCr;
    spec.HorizontalSampling = 2;
    spec.VerticalSampling = 1;
    // One valid image serves all the cases, so a refusal can come just from the changed format or
    // the target size.
    const Bytes image = test::EncodeJpegStrip(spec, test::SmoothPattern(16, 8, 3)).Image;
    const TJpegStripFormat good = FormatFor(spec, TJpegStripColor::YCbCr);
    const std::size_t goodSize = good.RowBytes * 8;

    struct Case {
        const char* What;
        std::function<void(TJpegStripFormat&)> Change;
        std::size_t TargetSize;
        const char* Message;
    };
    // The narrower width brings its own RowBytes and target size, so the target still holds whole
    // rows and the width is the one mismatch. Doubling the target asks for 16 rows of a piece that
    // has 8, and 384 - 1 bytes are no multiple of the 48-byte row.
    const Case cases[] = {
        {"another width", [](TJpegStripFormat& f) { f.Width = 15; f.RowBytes = 45; }, 45 * 8, msg::JpegStripSize},
        {"more rows than the piece has", [](TJpegStripFormat&) {}, goodSize * 2, msg::JpegStripSize},
        {"another component count", [](TJpegStripFormat& f) { f.Components = 4; }, goodSize, msg::JpegComponentCount},
        {"another precision", [](TJpegStripFormat& f) { f.Precision = 12; }, goodSize, msg::JpegDataPrecision},
        {"other sampling factors", [](TJpegStripFormat& f) { f.HorizontalSampling = 1; }, goodSize,
         msg::JpegSamplingFactors},
        {"a target that is not whole rows", [](TJpegStripFormat&) {}, goodSize - 1, msg::JpegFractionalScanline},
    };
    for (const Case& c : cases) {
        TJpegStripFormat format = good;
        c.Change(format);
        TTIFFJPEGDecoder decoder(format, {});
        decoder.BeginUnpack();
        Bytes target(c.TargetSize, 0x5A);
        try {
            decoder.Decode(image, target);
            ADD_FAILURE() << c.What << " was accepted";
        } catch (const EGraphicCompression& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.What;
        }
        // An untouched fill shows that the decoder compares the piece with the format before it
        // writes its first row.
        EXPECT_EQ(target, Bytes(c.TargetSize, 0x5A)) << c.What << ": nothing is written";
    }
}

TEST(TiffJpegDecoder, AnEdgeTileGivesItsTopRows) {
    // Tiles are stored whole; the reader asks for the rows inside the image.
    test::TJpegStripSpec spec;
    spec.Width = 16;
    spec.Height = 16;
    const Bytes samples = test::SmoothPattern(16, 16, 1);
    const Bytes image = test::EncodeJpegStrip(spec, samples).Image;
    TJpegStripFormat format = FormatFor(spec, TJpegStripColor::Gray);
    // Rows states the stored height of the tile, apart from the rows wanted: the target of 16 * 5
    // bytes asks for 5 of the 16.
    format.Rows = 16;
    TTIFFJPEGDecoder decoder(format, {});
    decoder.BeginUnpack();
    Bytes target(16 * 5);
    EXPECT_EQ(decoder.Decode(image, target), 5u);
    test::ExpectClose(target, Bytes(samples.begin(), samples.begin() + 16 * 5), 3, "five rows of the tile");

    // The target still asks for 5 rows, which the tile could supply, so it is the stated height of
    // 32 against the real 16 that must cause the refusal.
    format.Rows = 32;
    TTIFFJPEGDecoder taller(format, {});
    taller.BeginUnpack();
    EXPECT_THROW(taller.Decode(image, target), EGraphicCompression) << "a tile of another height";
}

TEST(TiffJpegDecoder, RefusesATablesFieldThatIsNotTablesOnly) {
    test::TJpegStripSpec spec;
    const Bytes image = test::EncodeJpegStrip(spec, test::SmoothPattern(8, 8, 1)).Image;
    const Bytes tooLarge(TTIFFJPEGDecoder::kMaxTablesSize + 1, 0xFF);
    // The three refused fields are a complete image, two bytes that do not begin with the JPEG
    // start marker 0xFF, 0xD8, and a field one byte over the size limit. The error has to come
    // from BeginUnpack, before a piece is decoded.
    for (const Bytes& tables : {image, Bytes{0x12, 0x34}, tooLarge}) {
        TTIFFJPEGDecoder decoder(FormatFor(spec, TJpegStripColor::Gray), tables);
        try {
            decoder.BeginUnpack();
            ADD_FAILURE() << "tables of " << tables.size() << " bytes were accepted";
        } catch (const EGraphicCompression& e) {
            EXPECT_EQ(e.Message(), msg::JpegBogusTables);
        }
    }
}

TEST(TiffJpegDecoder, FinishesATruncatedPieceAndCountsIt) {
    test::TJpegStripSpec spec;
    spec.Width = 64;
    spec.Height = 64;
    const Bytes samples = test::SmoothPattern(64, 64, 1);
    const Bytes image = test::CutInsideScan(test::EncodeJpegStrip(spec, samples).Image);

    TTIFFJPEGDecoder decoder(FormatFor(spec, TJpegStripColor::Gray), {});
    decoder.BeginUnpack();
    Bytes target(samples.size());
    // A piece that ends early is no error: Decode still answers the full 64 rows, and
    // TruncatedPieces is how the caller learns of the loss.
    EXPECT_EQ(decoder.Decode(image, target), spec.Height);
    EXPECT_EQ(decoder.TruncatedPieces(), 1u);
    // Rows behind the cut have no picture data to match, so the first row alone is compared.
    test::ExpectClose(Bytes(target.begin(), target.begin() + 64), Bytes(samples.begin(), samples.begin() + 64), 3,
                "the first row");
    // The count adds up over the decoder's pieces and is not reset by the next Decode.
    decoder.Decode(image, target);
    EXPECT_EQ(decoder.TruncatedPieces(), 2u);
}

TEST(TiffJpegDecoder, ReportsLibraryFailuresWithTheirCode) {
    test::TJpegStripSpec spec;
    TTIFFJPEGDecoder decoder(FormatFor(spec, TJpegStripColor::Gray), {});
    decoder.BeginUnpack();
    Bytes target(64);
    // The inputs are no data at all, a start marker with a frame header that breaks off inside its
    // length field, and bytes without a marker. One decoder takes all three, so a failed Decode
    // must leave it able to report the next failure without another BeginUnpack.
    for (const Bytes& data : {Bytes{}, Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00}, Bytes(100, 0x42)}) {
        try {
            decoder.Decode(data, target);
            ADD_FAILURE() << data.size() << " bytes of junk decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
        }
    }
}

}  // namespace
}  // namespace velmora
