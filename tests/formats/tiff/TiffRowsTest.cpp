// TIFF rows handed over as they are converted must be the whole surface's
// rows: plain strips read in pieces, data that runs out part way (rows of
// zeros are skipped where they give the blank; inks, whose zeros are white,
// make white the blank unless some rows lie outside the listed strips),
// planes, tiles, subsampled chroma and compressed strips.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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


// Samples that differ along both axes, never all zero in a row.
TiffBytes Samples(std::size_t count, std::uint32_t seed) {
    TiffBytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) | 1);
    }
    return out;
}

TiffBytes Cut(TiffBytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// What the picture shows where a file's data runs out: zeros.
TiffBytes Padded(TiffBytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

TiffBytes Build(const std::function<void(TTiffFile&)>& shape) {
    TTiffFile file;
    shape(file);
    return file.Data();
}

TEST(TiffRows, StreamedRowsGiveTheWholeSurface) {
    // 2000 RGB pixels a row: a quarter MiB plain piece holds 43 rows, so
    // 100 rows are read in three pieces.
    const std::uint32_t w = 2000;
    const std::uint32_t h = 100;
    const TiffBytes rgb = Samples(std::size_t{w} * h * 3, 0);
    const TiffBytes cmyk = Samples(std::size_t{w} * h * 4, 1);
    const TiffBytes grey = Samples(std::size_t{w} * h, 2);
    const std::size_t plane = std::size_t{w} * h;
    // Plain strips are read up to the end of the file, whatever their byte
    // count: the directory after the strip is read as samples, then zeros.
    const TiffBytes cutFile =
        Build([&](TTiffFile& f) { f.Image(w, h, 3, 8, 2).Blocks({Cut(rgb, std::size_t{w} * 3 * 60 + 5)}); });
    const TiffBytes inksInStrips = Build([&](TTiffFile& f) {
        f.Image(w, h, 4, 8, 5).Long(tifftag::RowsPerStrip, 40).Blocks(
            {TiffBytes(cmyk.begin(), cmyk.begin() + w * 4 * 40), Cut(cmyk, std::size_t{w} * 4 * 10)});
    });
    const struct {
        const char* Name;
        TiffBytes File;
        TiffBytes Rgb;  // the picture's samples, where the case checks them
    } cases[] = {
        {"one plain strip in pieces", Build([&](TTiffFile& f) { f.Image(w, h, 3, 8, 2).Blocks({rgb}); }), rgb},
        {"a plain strip that ends in its second piece", cutFile,
         Padded(TiffBytes(cutFile.begin() + 8, cutFile.end()), rgb.size())},
        {"planes that end early",
         Build([&](TTiffFile& f) {
             f.Image(w, h, 3, 8, 2).Short(tifftag::PlanarConfiguration, 2).Blocks(
                 {TiffBytes(rgb.begin(), rgb.begin() + plane), TiffBytes(rgb.begin() + plane, rgb.begin() + 2 * plane),
                  Cut(TiffBytes(rgb.begin() + 2 * plane, rgb.end()), w * 50)});
         }),
         {}},
        {"inks that end early (zeros convert to white)",
         Build([&](TTiffFile& f) { f.Image(w, h, 4, 8, 5).Blocks({Cut(cmyk, std::size_t{w} * 4 * 30)}); }),
         {}},
        {"inks in strips that end early, the last strip not listed", inksInStrips, {}},
        {"white-is-zero grey, bits in reverse order, ending early",
         Build([&](TTiffFile& f) {
             f.Image(w, h, 1, 1, 0).Short(tifftag::FillOrder, 2).Blocks({Cut(grey, std::size_t{w} / 8 * 70)});
         }),
         {}},
        {"deflated strips, one of them empty",
         Build([&](TTiffFile& f) {
             f.Image(w, h, 1, 8, 1).Short(tifftag::Compression, 8).Long(tifftag::RowsPerStrip, 40).Blocks(
                 {test::Deflated(TiffBytes(grey.begin(), grey.begin() + w * 40)), {},
                  test::Deflated(TiffBytes(grey.begin(), grey.begin() + w * 20))});
         }),
         {}},
        {"tiles",
         Build([&](TTiffFile& f) {
             f.Image(40, 20, 3, 8, 2).Long(322, 16).Long(323, 16).Blocks(
                 {Samples(768, 3), Samples(768, 4), Samples(768, 5), Samples(768, 6), Samples(768, 7), {}}, true);
         }),
         {}},
        {"subsampled chroma",
         Build([&](TTiffFile& f) {
             f.Image(8, 4, 3, 8, 6).Tag(tifftag::YCbCrSubSampling, test::kShort, {2, 2}).Blocks({Samples(8 * 4 / 4 * 6, 8)});
         }),
         {}},
    };
    for (const auto& c : cases) {
        const test::TBothWays both = test::LoadBothWays<TTIFFGraphic>(c.File);
        ASSERT_FALSE(both.Streamed.Empty()) << c.Name;
        EXPECT_TRUE(test::SamePicture(both.Whole, both.Streamed)) << c.Name;
        if (!c.Rgb.empty()) {
            TBitmap whole;
            whole.AdoptDib(TDib(both.Whole));
            EXPECT_TRUE(test::RgbOf(whole) == c.Rgb) << c.Name;
        }
    }
    // Zeros read from a listed strip are white paper; rows outside every
    // listed strip stay 0.
    const test::TBothWays inks = test::LoadBothWays<TTIFFGraphic>(inksInStrips);
    EXPECT_EQ(inks.Whole.Row(79)[0], 255);
    EXPECT_EQ(inks.Whole.Row(99)[0], 0);
}

}  // namespace
}  // namespace velmora
