// Big compressed pictures decode bands on a second thread while earlier
// ones are handed on. Every file, damaged ones included, must load as it
// does on one thread: the same rows handed over in the same order, the
// same bookkeeping, the same picture and the same error at the same place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffDirectory.h"
#include "formats/tiff/TiffLoad.h"
#include "formats/tiff/TiffTestFiles.h"
#include "support/RowRecorder.h"

namespace velmora {
namespace {

using test::TiffBytes;
using test::TTiffFile;

// Builds TIFF files in memory, loads each with the second thread held back and then forced, and
// compares the two outcomes field by field. Samples makes raw bytes, Strips cuts and packs them,
// Flipped and Slice damage them, TTiffFile adds the directory, and Load turns the file into a
// TOutcome. The one-thread outcome is the yardstick, so a damaged file needs no expected picture
// written by hand, only whether it loads. The last test keeps the reader's own threshold and
// checks pixels against the source samples.
constexpr std::uint16_t kLzw = 5, kDeflate = 8, kPackBits = 32773;
// As SecondThreadFromBytes, zero is the lowest possible threshold, so even the small files below
// reach it; kNever is the largest 64-bit value, which no real file reaches.
constexpr std::uint64_t kAlways = 0;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// What a load leaves behind, streamed and whole.
struct TOutcome {
    // Stays as it is unless an exception replaces it, so comparing Error also compares success
    // with failure.
    std::string Error = "loaded";
    std::vector<int> Given;  // per row: how often the sink got it
    TDib Streamed;
    TDib Whole;
    // Both counters come from the streamed load and are read after a failure too, which shows how
    // far the reader had got.
    std::uint32_t RowCounter = 0;
    std::uint32_t StripIndex = 0;
};

// Loads the same bytes twice with a fresh reader each time, first handing rows to a recorder, then
// without a sink. An Exception is kept as text or dropped, so a file that fails still yields an
// outcome to compare.
TOutcome Load(const TiffBytes& file, std::uint64_t secondThreadFrom) {
    TOutcome outcome;
    {
        TTIFFGraphic reader;
        reader.SecondThreadFromBytes = secondThreadFrom;
        test::TRowRecorder recorder;
        reader.SetRowSink(&recorder);
        TMemoryStream stream(file);
        try {
            reader.LoadFromStream(stream);
            // Inside the try block, so an error raised while ending the row stream is recorded
            // like one from the load itself.
            reader.EndRowStream();
        } catch (const Exception& e) {
            outcome.Error = e.Message();
        }
        outcome.Given = recorder.Given;
        outcome.Streamed = recorder.Picture;
        outcome.RowCounter = reader.ImageInfo.RowCounter;
        outcome.StripIndex = reader.ImageInfo.StripIndex;
    }
    TTIFFGraphic reader;
    reader.SecondThreadFromBytes = secondThreadFrom;
    TMemoryStream stream(file);
    // The error text was taken from the first load; a failure here is swallowed so that the
    // picture left behind can still be compared.
    try {
        reader.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    outcome.Whole = reader.Dib();
    return outcome;
}

// Differenced 8-bit samples of a smooth picture: rows that compress.
TiffBytes Samples(std::size_t count, std::uint32_t seed) {
    TiffBytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Gives runs of 97 equal bytes: with seed 1, bytes 0 to 96 are 1, the next 97 are 2, and
        // bytes 388 to 484 wrap round to 0.
        out[i] = static_cast<std::uint8_t>((i / 97 + seed) % 5);
    }
    return out;
}

TiffBytes Slice(const TiffBytes& bytes, std::size_t from, std::size_t count) {
    // Clamps the length to what is left. The start must not exceed the size, or the unsigned
    // subtraction wraps.
    count = std::min(count, bytes.size() - from);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Every strip of rows rows of rowBytes, packed.
std::vector<TiffBytes> Strips(const TiffBytes& samples, std::size_t rowBytes, std::size_t rows,
                              const std::function<TiffBytes(const TiffBytes&)>& pack) {
    std::vector<TiffBytes> strips;
    for (std::size_t at = 0; at < samples.size(); at += rowBytes * rows) {
        // The last strip may be shorter: 45 rows in strips of 4 give eleven full strips and one of
        // a single row.
        strips.push_back(pack(Slice(samples, at, std::min(rowBytes * rows, samples.size() - at))));
    }
    return strips;
}

TiffBytes Flipped(TiffBytes bytes, std::size_t at) {
    // XOR with a nonzero value changes the byte whatever it held, and at() throws if the position
    // lies past the end.
    bytes.at(at) ^= 0x5A;
    return bytes;
}

TEST(TiffTwoThreads, LoadsWhatOneThreadLoads) {
    const std::uint32_t w = 61;
    const std::uint32_t h = 45;
    const TiffBytes rgb = Samples(std::size_t{w} * h * 3, 1);
    const TiffBytes grey = Samples(std::size_t{w} * h, 2);
    std::vector<TiffBytes> lzw = Strips(rgb, 3 * w, 4, test::EncodeTiffLzw);
    std::vector<TiffBytes> deflated = Strips(grey, w, 6, test::Deflated);
    // RowsPerStrip has to agree with the 4 rows per strip that lzw was cut into above.
    const auto lzwFile = [&](const std::vector<TiffBytes>& strips) {
        TTiffFile f;
        f.Image(w, h, 3, 8, 2).Short(tifftag::Compression, kLzw).Long(tifftag::RowsPerStrip, 4).Blocks(strips);
        return f.Data();
    };
    // Takes the list by value, so lzw and deflated stay intact for the other cases.
    const auto withStrip = [](std::vector<TiffBytes> strips, std::size_t k, TiffBytes strip) {
        strips.at(k) = std::move(strip);
        return strips;
    };
    // The cases that put these bytes in place of a strip or tile expect the load to fail, so they
    // compare the error and the rows given before it.
    const TiffBytes oldStyle{0x00, 0x01, 0x50, 0x20};
    const auto lzwTiles = [&](std::uint32_t oldStyleTile) {
        TTiffFile f;
        std::vector<TiffBytes> tiles;
        // A 61 by 45 picture needs 4 tiles across and 3 down, so ten tiles leave the last two
        // unlisted. An argument of 99 matches no tile and keeps all ten intact.
        for (std::uint32_t t = 0; t < 10; ++t) {
            tiles.push_back(t == oldStyleTile ? oldStyle : test::EncodeTiffLzw(Samples(16 * 16 * 3, t)));
        }
        f.Image(w, h, 3, 8, 2).Short(tifftag::Compression, kLzw).Long(322, 16).Long(323, 16).Blocks(tiles, true);
        return f.Data();
    };
    // One-row strips, all of one row's bytes: the packed-byte budget (twice
    // the file) runs out part way, and which strips still get bytes
    // depends on the order they are read in.
    TTiffFile shared;
    // 61 literal bytes and their length byte make 62. The whole file comes to 544 bytes, so a
    // budget of 1088 covers 17 of the 45 strips in full.
    const TiffBytes row = test::PackBitsLiterals(Samples(w, 3));
    const std::uint32_t at = shared.Block(row);
    shared.Image(w, h, 1, 8, 1).Short(tifftag::Compression, kPackBits).Long(tifftag::RowsPerStrip, 1);
    shared.Tag(273, test::kLong, std::vector<std::uint32_t>(h, at));
    shared.Tag(279, test::kLong, std::vector<std::uint32_t>(h, static_cast<std::uint32_t>(row.size())));

    const struct {
        const char* Name;
        TiffBytes File;
        bool Loads;
    } cases[] = {
        {"LZW strips", lzwFile(lzw), true},
        {"LZW with damaged strips (an even and an odd one)",
         lzwFile(withStrip(withStrip(lzw, 4, Flipped(lzw[4], 9)), 7, Flipped(lzw[7], 3))), true},
        {"LZW with strips cut short and one empty",
         lzwFile(withStrip(withStrip(withStrip(lzw, 2, Slice(lzw[2], 0, 40)), 5, Slice(lzw[5], 0, 7)), 8, {})), true},
        {"an old-style LZW strip read ahead", lzwFile(withStrip(lzw, 5, oldStyle)), false},
        {"an old-style LZW strip decoded on the loading thread", lzwFile(withStrip(lzw, 6, oldStyle)), false},
        {"LZW with horizontal differencing",
         [&] {
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(tifftag::Compression, kLzw).Short(tifftag::Predictor, 2).Long(tifftag::RowsPerStrip, 4).Blocks(lzw);
             return f.Data();
         }(),
         true},
        {"big-endian 16-bit planes with differencing, the last strips not listed",
         [&] {
             TTiffFile f(true);
             std::vector<TiffBytes> planes;
             for (std::uint32_t p = 0; p < 3; ++p) {
                 const std::vector<TiffBytes> strips = Strips(Samples(std::size_t{w} * h * 2, p), 2 * w, 9, test::EncodeTiffLzw);
                 planes.insert(planes.end(), strips.begin(), strips.end());
             }
             // Each plane has 5 strips of up to 9 rows, 15 in all, listed plane after plane.
             // Dropping two leaves the third plane without rows 27 to 44.
             planes.resize(planes.size() - 2);
             f.Image(w, h, 3, 16, 2).Short(tifftag::Compression, kLzw).Short(tifftag::Predictor, 2).Short(tifftag::PlanarConfiguration, 2);
             f.Long(tifftag::RowsPerStrip, 9).Blocks(planes);
             return f.Data();
         }(),
         true},
        {"deflated strips, an odd number, one damaged and one missing its end",
         [&] {
             TTiffFile f;
             f.Image(w, h, 1, 8, 1).Short(tifftag::Compression, kDeflate).Long(tifftag::RowsPerStrip, 6);
             f.Blocks(withStrip(withStrip(deflated, 3, Flipped(deflated[3], 12)), 6, Slice(deflated[6], 0, 20)));
             return f.Data();
         }(),
         true},
        {"LZW tiles, the last ones not listed", lzwTiles(99), true},
        {"an old-style LZW tile within a row of tiles", lzwTiles(5), false},
        {"PackBits strips sharing their bytes beyond the budget", shared.Data(), true},
    };
    for (const auto& c : cases) {
        const TOutcome one = Load(c.File, kNever);
        const TOutcome two = Load(c.File, kAlways);
        // Only the one-thread load is held against the table; the next check carries the result
        // over to the other load.
        EXPECT_EQ(one.Error == "loaded", c.Loads) << c.Name << ": " << one.Error;
        EXPECT_EQ(two.Error, one.Error) << c.Name;
        EXPECT_EQ(two.Given, one.Given) << c.Name;
        EXPECT_EQ(two.RowCounter, one.RowCounter) << c.Name;
        EXPECT_EQ(two.StripIndex, one.StripIndex) << c.Name;
        EXPECT_TRUE(test::SamePicture(two.Streamed, one.Streamed)) << c.Name;
        EXPECT_TRUE(test::SamePicture(two.Whole, one.Whole)) << c.Name;
    }
}

// Intact strips decode to their samples on both threads.
TEST(TiffTwoThreads, DecodesEveryStripOfABigPicture) {
    const std::uint32_t w = 1200;
    const std::uint32_t h = 700;
    const TiffBytes rgb = Samples(std::size_t{w} * h * 3, 7);
    for (const std::uint16_t compression : {kLzw, kDeflate}) {
        TTiffFile f;
        f.Image(w, h, 3, 8, 2).Short(tifftag::Compression, compression).Long(tifftag::RowsPerStrip, 50);
        // No predictor is set, so the packed bytes are the pixel values and can be compared
        // directly. Each full strip holds 50 rows of 3600 bytes, giving 14 strips.
        f.Blocks(Strips(rgb, 3 * w, 50, compression == kLzw ? test::EncodeTiffLzw : test::Deflated));
        TBitmap picture;
        picture.AdoptDib(Load(f.Data(), TTIFFGraphic().SecondThreadFromBytes).Whole);
        EXPECT_TRUE(test::RgbOf(picture) == rgb) << compression;
    }
}

}  // namespace
}  // namespace velmora
