/*
 * Checks that a binary EPS file is recognised and loaded through its TIFF preview. The helpers
 * build a 30-byte header and a small TIFF and join them with filler, so that each case controls
 * where the preview claims to be and how long it is. Accepts() runs the content test alone, while
 * the loading tests compare pixels or the exact error message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/Eps.h"
#include "formats/tiff/TiffTestFiles.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using test::TiffBytes;

// The message for a header the EPS reader itself refuses; a short stream or a bad preview gives a
// different one.
constexpr const char* kInvalidEps = "Cannot load image. Invalid or unexpected EPS image format.";

// Writes low byte first over four existing bytes, so the buffer must already reach at + 4.
// 0x12345678 becomes 78 56 34 12.
void Put32(TiffBytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A binary EPS header claiming the TIFF preview at offset with length.
TiffBytes Header(std::uint32_t offset, std::uint32_t length) {
    TiffBytes header(30, 0);
    // In the file the signature reads C5 D0 D3 C6.
    Put32(header, 0, 0xC6D3D0C5);
    Put32(header, 20, offset);
    Put32(header, 24, length);
    return header;
}

// A 2 × 2 grey preview, 8 bits: 10, 20 / 30, 40.
TiffBytes GreyPreview() {
    test::TTiffFile f;
    // Tag 259 with value 1 means uncompressed, and the last argument of Image makes 0 black, so
    // the sample values come back unchanged as pixels.
    f.Image(2, 2, 1, 8, 1).Short(259, 1).Blocks({{10, 20, 30, 40}});
    return f.Data();
}

TiffBytes Join(std::initializer_list<TiffBytes> parts) {
    TiffBytes out;
    for (const TiffBytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bool Accepts(const TiffBytes& file, std::size_t at = 0) {
    TMemoryStream stream(file);
    stream.SetPosition(static_cast<std::int64_t>(at));
    // The position is compared after the call because a content test must leave the stream where
    // it found it for whoever reads next.
    const bool accepted = TEPSGraphic::AcceptsStream(stream);
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(at)) << "the content test moved the stream";
    return accepted;
}

std::vector<std::uint8_t> Pixels(const TEPSGraphic& eps) {
    std::vector<std::uint8_t> values;
    for (int y = 0; y < eps.Height(); ++y) {
        const auto row = eps.Row(y);
        // Takes one byte per pixel and stops at the width, so bytes a row may hold beyond its
        // pixels do not count.
        values.insert(values.end(), row.begin(), row.begin() + eps.Width());
    }
    return values;
}

TEST(EpsReader, LoadsAPreviewRightAfterTheHeader) {
    const TiffBytes preview = GreyPreview();
    // The offset 30 is the size of the header. The two bytes of PostScript after the preview must
    // not disturb the load.
    const TiffBytes file = Join({Header(30, static_cast<std::uint32_t>(preview.size())), preview, {'%', '!'}});
    EXPECT_TRUE(Accepts(file));
    TMemoryStream stream(file);
    TEPSGraphic eps;
    eps.LoadFromStream(stream);
    EXPECT_EQ(Pixels(eps), (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(EpsReader, ContentTestWantsABinaryHeaderWithAPreview) {
    const TiffBytes preview = GreyPreview();
    const auto length = static_cast<std::uint32_t>(preview.size());
    struct Case {
        const char* What;
        TiffBytes File;
        std::size_t At;
        bool Accepted;
    };
    // Offsets are built to match the layout: 40 is the header plus ten spaces, and with the header
    // at byte 100 an offset of 30 points to byte 130. Offset 29 misses the end of the header by
    // one. In the last case the offset equals the file size, so no byte of the preview exists.
    const Case cases[] = {
        {"a preview after the PostScript", Join({Header(40, length), TiffBytes(10, ' '), preview}), 0, true},
        {"offsets count from the header, wherever it stands",
         Join({TiffBytes(100, 0), Header(30, length), preview}), 100, true},
        {"no TIFF preview (length 0)", Join({Header(30, 0), preview}), 0, false},
        {"a preview starting inside the header", Join({Header(29, length), preview}), 0, false},
        {"a preview starting past the end", Join({Header(4000, length), preview}), 0, false},
        {"plain PostScript", Join({TiffBytes{'%', '!', 'P', 'S'}, TiffBytes(60, ' ')}), 0, false},
        {"only the header", Header(30, length), 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Accepts(c.File, c.At), c.Accepted) << c.What;
    }
}

TEST(EpsReader, ReadsNothingBeyondThePreviewsLength) {
    // The preview's strip lies after the length the header states: the TIFF
    // reader sees only the stated bytes, so the strip reads as zeros.
    test::TTiffFile f;
    // The strip offset of 0 is a placeholder that lets the file's size be measured before the real
    // offset is known.
    f.Image(2, 1, 1, 8, 1).Short(259, 1).Tag(273, test::kLong, {0}).Tag(279, test::kLong, {2});
    const auto stated = static_cast<std::uint32_t>(f.Data().size());
    f.Tag(273, test::kLong, {stated});  // right after the stated preview
    const TiffBytes preview = f.Data();
    // Replacing the placeholder must not change the size, or the strip would no longer begin
    // exactly where the stated length ends.
    ASSERT_EQ(preview.size(), stated);
    // 77 and 88 stand just where the strip offset points, so a reader that ignored the stated
    // length would show them in place of zeros.
    const TiffBytes file = Join({Header(30, stated), preview, {77, 88}});
    TMemoryStream stream(file);
    TEPSGraphic eps;
    eps.LoadFromStream(stream);
    EXPECT_EQ(Pixels(eps), (std::vector<std::uint8_t>{0, 0}));
}

TEST(EpsReader, RefusesBrokenHeaders) {
    const TiffBytes preview = GreyPreview();
    struct Case {
        const char* What;
        TiffBytes File;
        const char* Error;
    };
    TiffBytes wrongSignature = Join({Header(30, static_cast<std::uint32_t>(preview.size())), preview});
    // The rest of this file is valid, so the signature alone must cause the refusal.
    wrongSignature[0] = 0;
    const Case cases[] = {
        {"a wrong signature", wrongSignature, kInvalidEps},
        {"no preview", Join({Header(30, 0), preview}), kInvalidEps},
        {"a stream shorter than the header", TiffBytes(12, 0xC5), "Stream read error"},
        {"a preview that is not a TIFF", Join({Header(30, 8), TiffBytes(8, 'x')}),
         "Cannot load image. Invalid or unexpected TIF/TIFF image format."},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(c.File);
        TEPSGraphic eps;
        try {
            eps.LoadFromStream(stream);
            // Without this a file that loads by mistake would pass, since the message is compared
            // in the handler.
            ADD_FAILURE() << c.What << " loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error) << c.What;
        }
    }
}

}  // namespace
}  // namespace velmora
