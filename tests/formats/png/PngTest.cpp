/*
 * Builds small PNG files in memory, loads them through TPNGGraphic and compares the surface, the
 * image properties or the error text with values worked out here. One formula, SampleAt, feeds
 * both sides: StoredPixels and StoredImage turn it into filtered image data, and ExpectedPixel
 * turns the same samples into surface colours. Load serves the tests that look at a finished
 * picture, LoadError those that look at the message. Tests that probe a stream, or that inspect a
 * graphic after a failed load, set up the stream themselves. TPngFile appends, so its calls must
 * come in the order the chunks are to have in the file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "formats/png/Png.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "formats/png/PngTestFiles.h"

namespace velmora {
namespace {

using test::Bytes;
using test::TPngFile;

// Loads a file that is expected to be valid. Exceptions pass through to the caller, and the
// half-loaded graphic is then destroyed, so a test that wants to see what a failed load left
// behind has to own the graphic itself.
std::unique_ptr<TPNGGraphic> Load(const Bytes& file) {
    auto png = std::make_unique<TPNGGraphic>();
    // The stream ends with this function while the graphic lives on: the tests read the surface
    // after its source is gone.
    TMemoryStream stream(file);
    png->LoadFromStream(stream);
    return png;
}

// The message a load fails with; empty when it succeeds.
std::string LoadError(const Bytes& file) {
    // Only Exception and what derives from it becomes a message; another type escapes and fails
    // the test that called.
    try {
        Load(file);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// A sample pattern that leaves no filter with an easy job.
std::uint8_t SampleAt(std::uint32_t x, std::uint32_t y, std::uint32_t s) {
    // The sum is 32-bit unsigned and the cast keeps it modulo 256. For x 3, y 2, s 1 it is 111 +
    // 182 + 53 + 42 + 13 = 401, stored as 145. The x * y and x ^ y terms keep the step between
    // neighbours from being constant, so a wrong predictor shows up in the pixels.
    return static_cast<std::uint8_t>(x * 37 + y * 91 + s * 53 + x * y * 7 + (x ^ y) * 13);
}

// A stored layout of 8 or 16-bit samples and what the surface shows for it.
struct TLayout {
    const char* Name;
    // The number written to IHDR; ExpectedPixel also switches on it.
    std::uint8_t ColorType;
    std::uint8_t Depth;
    // Samples per pixel, alpha included. Times BytesPerSample it gives the distance the filters
    // look back.
    std::uint32_t Samples;
};

// Later tests pick entries by index, 0 for grey 8 and 2 for rgb 8, and pass a matching depth and
// colour type to Ihdr by hand, so the order has to stay.
const TLayout kLayouts[] = {
    {"grey 8", 0, 8, 1},
    {"grey+alpha 16", 4, 16, 2},
    {"rgb 8", 2, 8, 3},
    {"rgb 16", 2, 16, 3},
    {"rgba 8", 6, 8, 4},
};

// Holds for depths that are multiples of 8; a depth below 8 would give 0 and with it a filter
// distance of 0.
std::uint32_t BytesPerSample(const TLayout& layout) {
    return layout.Depth / 8;
}

// Stored bytes of the pixels of one image row: columns first, first + step, ...
Bytes StoredPixels(const TLayout& layout, std::uint32_t y, std::uint32_t width, std::uint32_t first,
                   std::uint32_t step) {
    Bytes row;
    // A first column at or beyond width gives an empty row. With width 9, first 2 and step 4 the
    // columns are 2 and 6.
    for (std::uint32_t x = first; x < width; x += step) {
        for (std::uint32_t s = 0; s < layout.Samples; ++s) {
            row.push_back(SampleAt(x, y, s));
            if (layout.Depth == 16) {
                // The low byte of a 16-bit sample, after the high one as PNG stores it. Swapped
                // coordinates and the offset 5 make it differ from the high byte in general, so a
                // reader that mixes up the two is noticed.
                row.push_back(SampleAt(y, x, s + 5));
            }
        }
    }
    return row;
}

// The surface's red, green, blue, alpha for a pixel of that pattern.
std::array<int, 4> ExpectedPixel(const TLayout& layout, std::uint32_t x, std::uint32_t y) {
    auto sample = [&](std::uint32_t s) {
        if (layout.Depth == 16) {
            // Scales the whole 16-bit value down and truncates, which is not the same as taking
            // the high byte: 0xFF00 gives 65280 * 255 / 65535 = 254, not 255. The largest product,
            // 65535 * 255, still fits 32 bits.
            return int((SampleAt(x, y, s) * 256u + SampleAt(y, x, s + 5)) * 255u / 65535u);
        }
        return int(SampleAt(x, y, s));
    };
    // Grey is spread over the three colours. The alpha of a grey+alpha pixel (type 4) is expected
    // to be dropped, so it shows 255 like a picture without alpha; only type 6, the default
    // branch, keeps its own.
    switch (layout.ColorType) {
        case 0:
        case 4: return {sample(0), sample(0), sample(0), 255};
        case 2: return {sample(0), sample(1), sample(2), 255};
        default: return {sample(0), sample(1), sample(2), sample(3)};
    }
}

// Where one Adam7 pass starts and how far it steps, in rows and columns of the full image.
struct TAdam7 {
    std::uint32_t FirstRow, RowStep, FirstColumn, ColumnStep;
};
// In the order the passes are stored. Together they hit each pixel once: in a 9 x 1 image passes
// 1, 2, 4 and 6 bring 2, 1, 2 and 4 pixels, and the other three start below row 0.
const TAdam7 kPasses[] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                          {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};

// Image data as it stands before compression: the filter-type byte and the filtered bytes of each
// row, one after the other. Interlaced, the rows are those of the seven reduced images in turn.
Bytes StoredImage(const TLayout& layout, std::uint32_t width, std::uint32_t height, bool interlaced,
                  std::uint8_t filterType) {
    std::vector<Bytes> rows;
    // Runs parallel to rows when interlaced. It stays empty otherwise, and FilteredRows then
    // starts with a zero prior row at the first row only.
    std::vector<bool> firstOfPass;
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.push_back(StoredPixels(layout, y, width, 0, 1));
        }
    } else {
        for (const TAdam7& pass : kPasses) {
            // A pass without columns has to be left out whole, because FilteredRows writes a
            // filter-type byte even for an empty row. At width 1 this drops passes 2, 4 and 6. A
            // pass without rows needs no such check: its loop does not run.
            if (width <= pass.FirstColumn) {
                continue;
            }
            bool first = true;
            for (std::uint32_t y = pass.FirstRow; y < height; y += pass.RowStep) {
                rows.push_back(StoredPixels(layout, y, width, pass.FirstColumn, pass.ColumnStep));
                // Marks where the prior row starts again from zero. That also fits its length to
                // the pass: at width 13 pass 1 has 2 pixels a row and pass 4 has 3, and FilterRow
                // reads as many prior bytes as the row has.
                firstOfPass.push_back(first);
                first = false;
            }
        }
    }
    return test::FilteredRows(rows, filterType, layout.Samples * BytesPerSample(layout), firstOfPass);
}

TEST(PngReader, AcceptsTheSignatureOnlyWithDataBehindItAndKeepsThePosition) {
    // A TPngFile without chunks holds just the 8 signature bytes.
    const Bytes signature = TPngFile().Data();
    TMemoryStream exact(signature);
    EXPECT_FALSE(TPNGGraphic::AcceptsStream(exact));
    EXPECT_EQ(exact.Position(), 0);

    // Three bytes in front show that the check starts at the current position rather than at the
    // start of the stream; the zero at the end is the one byte of data the signature needs behind
    // it.
    Bytes shifted = {1, 2, 3};
    shifted.insert(shifted.end(), signature.begin(), signature.end());
    shifted.push_back(0);
    TMemoryStream stream(shifted);
    stream.SetPosition(3);
    EXPECT_TRUE(TPNGGraphic::AcceptsStream(stream));
    EXPECT_EQ(stream.Position(), 3);

    // The last signature byte, a line feed, behind the 3 leading bytes. A check that compared only
    // the first seven would still accept the file.
    shifted[3 + 7] = ' ';
    stream = TMemoryStream(shifted);
    stream.SetPosition(3);
    EXPECT_FALSE(TPNGGraphic::AcceptsStream(stream));
    EXPECT_EQ(stream.Position(), 3);
}

// Gamma is placed after the image data on purpose: the probe has to pass over IDAT to find it,
// whereas a load ignores a gamma in that place.
TEST(PngReader, ProbeReportsTheHeaderAndAGammaAnywhereBeforeIend) {
    const Bytes data = test::Deflate(Bytes(3 * 9, 0));
    const struct {
        std::uint8_t ColorType;
        ColorModel Model;
        std::uint8_t SampleCount;
        bool Alpha;
    } cases[] = {
        {0, ColorModel::Gray, 1, false},      {2, ColorModel::Rgb, 3, false},   {3, ColorModel::Indexed, 1, false},
        {4, ColorModel::GrayAlpha, 1, true},  {6, ColorModel::Rgba, 4, true},   {5, ColorModel::Unknown, 1, false},
    };
    // Colour type 4 is reported with one sample and 8 bits, its alpha showing only in
    // AlphaPresent. Type 5 does not exist in PNG, yet the probe succeeds and reports an unknown
    // model; refusing it is left to the load.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.ColorType));
        // The last argument of Ihdr here is the interlace method, 2. The gamma is stored times
        // 100000, so 45455 reads as 0.45455.
        const Bytes file = TPngFile().Ihdr(3, 2, 8, c.ColorType, 2).IdatRaw(data).Gamma(45455).Iend().Data();
        TPNGGraphic png;
        TMemoryStream stream(file);
        ASSERT_TRUE(png.ProbeProperties(stream, 0));
        const TImageProperties& info = png.ImageInfo;
        EXPECT_EQ(info.Width, 3u);
        EXPECT_EQ(info.Height, 2u);
        EXPECT_EQ(info.ColorModel, c.Model);
        EXPECT_EQ(info.SampleCount, c.SampleCount);
        EXPECT_EQ(info.PixelBits, 8 * c.SampleCount);
        EXPECT_EQ(info.AlphaPresent, c.Alpha);
        EXPECT_TRUE(info.IsInterlaced);  // method 2 counts as interlaced here
        EXPECT_TRUE(info.Flags.Has(ImageFlag::BigEndian));
        EXPECT_EQ(info.CompressionKind, CompressionKind::Deflate);
        EXPECT_FLOAT_EQ(info.Gamma, 0.45455f);
    }

    TPNGGraphic png;
    // Interlace 0 and compression method 1: the probe reports an unknown compression but does not
    // fail. Without a gAMA chunk the gamma is 1.0.
    TMemoryStream plain(TPngFile().Ihdr(3, 2, 16, 0, 0, 1).IdatRaw(data).Iend().Data());
    ASSERT_TRUE(png.ProbeProperties(plain, 0));
    EXPECT_EQ(png.ImageInfo.Gamma, 1.0f);
    EXPECT_EQ(png.ImageInfo.CompressionKind, CompressionKind::Unknown);
    EXPECT_EQ(png.ImageInfo.PixelBits, 16);

    TMemoryStream noWidth(TPngFile().Ihdr(0, 2, 8, 0).IdatRaw(data).Iend().Data());
    EXPECT_FALSE(png.ProbeProperties(noWidth, 0));
}

// Every filter, against the zero prior row of the image and of each Adam7
// pass, over layouts with 1 to 8 bytes per pixel and sizes down to a single
// column or row (which leave some passes empty).
TEST(PngReader, UnfiltersAndDeinterlacesEveryLayout) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{13, 11}, {1, 9}, {9, 1}, {1, 1}};
    for (const TLayout& layout : kLayouts) {
        for (const auto& [width, height] : sizes) {
            for (const bool interlaced : {false, true}) {
                for (std::uint8_t filter = 0; filter <= 4; ++filter) {
                    SCOPED_TRACE(std::string(layout.Name) + " " + std::to_string(width) + "x" +
                                 std::to_string(height) + (interlaced ? " Adam7" : "") + " filter " +
                                 std::to_string(filter));
                    const Bytes stored = StoredImage(layout, width, height, interlaced, filter);
                    const auto png = Load(TPngFile()
                                              .Ihdr(width, height, layout.Depth, layout.ColorType, interlaced)
                                              .Idat(stored, 7)
                                              .Iend()
                                              .Data());
                    // Checked before the pixels, since SurfacePixel does not test its coordinates
                    // and would read outside a surface that came out too small.
                    ASSERT_EQ(png->Width(), int(width));
                    ASSERT_EQ(png->Height(), int(height));
                    for (std::uint32_t y = 0; y < height; ++y) {
                        for (std::uint32_t x = 0; x < width; ++x) {
                            ASSERT_EQ(test::SurfacePixel(*png, x, y), ExpectedPixel(layout, x, y))
                                << "at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(PngReader, LeavesRowsOfAnUnknownFilterTypeAsStored) {
    const Bytes stored = {5, 10, 20, 30, 7, 40, 50, 60};  // filter types 5 and 7
    const auto png = Load(TPngFile().Ihdr(3, 2, 8, 0).Idat(stored).Iend().Data());
    // Each row is its filter byte and three samples, so 30 is the last pixel of the first row and
    // 40 the first of the second. Both come back without any prediction added.
    EXPECT_EQ(test::SurfacePixel(*png, 2, 0)[0], 30);
    EXPECT_EQ(test::SurfacePixel(*png, 0, 1)[0], 40);
}

TEST(PngReader, MatchesChunkNamesWhateverTheirCase) {
    // Filter type 0 and one RGB pixel.
    const Bytes stored = {0, 1, 2, 255};
    const auto png = Load(TPngFile()
                              .Chunk("iHdR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0})
                              .Chunk("GAMA", {0, 1, 0x86, 0xA0})  // gamma 1.0
                              .Idat(stored, 2, "idAT")
                              .Chunk("Iend", {})
                              .Data());
    EXPECT_TRUE(png->ImageInfo.Flags.Has(ImageFlag::UseGamma));
    // Gamma 1.0 on a 2.2 screen: 1, 2, 255 become 21, 28, 255.
    EXPECT_EQ(test::SurfacePixel(*png, 0, 0), (std::array<int, 4>{21, 28, 255, 255}));
}

// The case of the first letter of a name decides: lower case marks a chunk a reader may skip,
// upper case one it has to know. Names the reader knows are matched in either case before that.
TEST(PngReader, SkipsUnknownAncillaryChunksAndStopsAtUnknownCriticalOnes) {
    const Bytes stored = {0, 9};
    Bytes brokenCrc = TPngFile().Chunk("prVt", {1, 2, 3}).Data();
    // Damages the CRC of the skipped chunk. The load still succeeds, so the CRC of a chunk that is
    // passed over does not count.
    brokenCrc.back() ^= 0xFF;
    brokenCrc.erase(brokenCrc.begin(), brokenCrc.begin() + 8);  // without the signature
    TPngFile skipped;
    skipped.Ihdr(1, 1, 8, 0).Append(brokenCrc).Idat(stored).Chunk("zzZZ", {}).Iend();
    EXPECT_EQ(LoadError(skipped.Data()), "");

    const std::string critical = "Cannot load PNG image. Unexpected but critical chunk detected.";
    EXPECT_EQ(LoadError(TPngFile().Ihdr(1, 1, 8, 0).Chunk("CRIT", {}).Idat(stored).Iend().Data()), critical);
    EXPECT_EQ(LoadError(TPngFile().Ihdr(1, 1, 8, 0).Idat(stored).Chunk("tEXt", {}).Chunk("CRIT", {}).Iend().Data()),
              critical);
    // A second IHDR is a critical chunk the loop does not know.
    EXPECT_EQ(LoadError(TPngFile().Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Idat(stored).Iend().Data()), critical);
    // After IEND nothing is read.
    EXPECT_EQ(LoadError(TPngFile().Ihdr(1, 1, 8, 0).Idat(stored).Iend().Chunk("CRIT", {}).Data()), "");
}

// The chunk that ends the run of IDAT chunks is read past without being interpreted, even when it
// is one that would matter before the image data. A critical one such as PLTE still stops the
// load.
TEST(PngReader, OnlySkipsTheChunkRightAfterTheImageData) {
    const Bytes stored = {0, 1, 2, 255};
    // Two bytes for each of red, green and blue; in front of the image data it would make black
    // the transparent colour.
    const Bytes trns(6, 0);
    const auto gammaAfter = Load(TPngFile().Ihdr(1, 1, 8, 2).Idat(stored).Gamma(100000).Iend().Data());
    EXPECT_FALSE(gammaAfter->ImageInfo.Flags.Has(ImageFlag::UseGamma));
    EXPECT_EQ(test::SurfacePixel(*gammaAfter, 0, 0), (std::array<int, 4>{1, 2, 255, 255}));

    const auto trnsAfter = Load(TPngFile().Ihdr(1, 1, 8, 2).Idat(stored).Chunk("tRNS", trns).Iend().Data());
    EXPECT_FALSE(trnsAfter->Transparent());

    EXPECT_EQ(LoadError(TPngFile().Ihdr(1, 1, 8, 2).Idat(stored).Chunk("PLTE", {1, 2, 3}).Iend().Data()),
              "Cannot load PNG image. Unexpected but critical chunk detected.");
}

TEST(PngReader, PassesOverEmptyImageDataChunks) {
    const TLayout& layout = kLayouts[2];
    const Bytes packed = test::Deflate(StoredImage(layout, 4, 3, false, 4));
    TPngFile file;
    // Empty chunks go through Chunk because IdatRaw writes none for empty data. One stands before
    // the first data and two after each piece, so an empty chunk may not be taken for the end of
    // the run.
    file.Ihdr(4, 3, 8, 2).Chunk("IDAT", {});
    for (std::size_t at = 0; at < packed.size(); at += 5) {
        file.Chunk("IDAT", Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                                 packed.begin() + static_cast<std::ptrdiff_t>(std::min(at + 5, packed.size()))));
        file.Chunk("IDAT", {}).Chunk("IDAT", {});
    }
    const auto png = Load(file.Iend().Data());
    // The bottom right pixel under the Paeth filter depends on the rows above and the pixels to
    // its left, so a byte lost at a chunk border would reach it.
    EXPECT_EQ(test::SurfacePixel(*png, 3, 2), ExpectedPixel(layout, 3, 2));
}

// Here the chunks are intact and only the zlib stream inside them is cut short, with no end
// marker. That is no error, unlike a stream that ends properly but holds too few rows.
TEST(PngReader, EndsQuietlyWhenTheImageDataRunsOutBeforeTheLastRow) {
    const TLayout& layout = kLayouts[0];
    Bytes packed = test::Deflate(StoredImage(layout, 64, 8, false, 0));
    packed.resize(packed.size() / 2);  // the stream simply stops
    // The background is 2 bytes for grey, 77 here. It fills the surface before any row is decoded
    // and so marks the rows that were not.
    const auto png = Load(TPngFile().Ihdr(64, 8, 8, 0).Chunk("bKGD", {0, 77}).IdatRaw(packed).Iend().Data());
    EXPECT_EQ(test::SurfacePixel(*png, 5, 0), ExpectedPixel(layout, 5, 0));
    // Decoding stops where the data does: later rows keep the background.
    EXPECT_EQ(test::SurfacePixel(*png, 5, 7), (std::array<int, 4>{77, 77, 77, 255}));

    // Interlaced, the passes after the data ran out are not decoded either.
    Bytes passOne = test::Deflate(StoredImage(layout, 16, 16, true, 0));
    // Six bytes are the 2-byte zlib header and 4 bytes of data. Pixel 15,15 lies in an odd row,
    // which only the last pass holds.
    passOne.resize(6);
    const auto interlaced =
        Load(TPngFile().Ihdr(16, 16, 8, 0, 1).Chunk("bKGD", {0, 77}).IdatRaw(passOne).Iend().Data());
    EXPECT_EQ(test::SurfacePixel(*interlaced, 15, 15), (std::array<int, 4>{77, 77, 77, 255}));
}

TEST(PngReader, RejectsAZlibStreamThatEndsBeforeTheImageOrCarriesMore) {
    const std::string extra = "Cannot load image. Extra compressed data found in PNG file.";
    const TLayout& layout = kLayouts[0];
    // Four rows of a filter byte and 4 samples, 20 bytes in all. The first 12 end inside the third
    // row and the first 10 right after the second; both are compressed into streams with a proper
    // end.
    const Bytes stored = StoredImage(layout, 4, 4, false, 1);
    const Bytes twoAndAHalfRows(stored.begin(), stored.begin() + 12);
    const Bytes twoRows(stored.begin(), stored.begin() + 10);
    EXPECT_EQ(LoadError(TPngFile().Ihdr(4, 4, 8, 0).Idat(twoAndAHalfRows).Iend().Data()), extra);
    EXPECT_EQ(LoadError(TPngFile().Ihdr(4, 4, 8, 0).Idat(twoRows).Iend().Data()), extra);

    Bytes trailing = test::Deflate(stored);
    // One byte behind the end of the zlib stream but in the same chunk, so the decoder still has
    // input left when the picture is complete.
    trailing.push_back(0);
    EXPECT_EQ(LoadError(TPngFile().Ihdr(4, 4, 8, 0).IdatRaw(trailing).Iend().Data()), extra);
    // Extra bytes in a later chunk of the run are read, but not decoded.
    EXPECT_EQ(LoadError(TPngFile().Ihdr(4, 4, 8, 0).Idat(stored).IdatRaw({1, 2, 3}).Iend().Data()), "");

    Bytes corrupt = test::Deflate(stored);
    // The low four bits of the first zlib byte name the method, 8 for deflate. 0x79 makes that 9,
    // and inflating fails at the header.
    corrupt[0] = 0x79;
    EXPECT_EQ(LoadError(TPngFile().Ihdr(4, 4, 8, 0).IdatRaw(corrupt).Iend().Data()),
              "Cannot load image. Compression error found in PNG file.");
}

TEST(PngReader, KeepsTheRowsConvertedBeforeAFailureOnTheBackground) {
    Bytes background;
    for (std::uint8_t v : {0, 10, 0, 20, 0, 30}) {
        background.push_back(v);
    }
    const Bytes oneRow = {0, 1, 2, 3, 4, 5, 6};  // rows of 2 RGB pixels; the image has 3
    // Declared outside the load so that it survives the exception; Load would destroy it.
    TPNGGraphic png;
    TMemoryStream stream(TPngFile().Ihdr(2, 3, 8, 2).Chunk("bKGD", background).Idat(oneRow).Iend().Data());
    // The zlib stream ends after one of three rows, which is an error, but the row already
    // converted stays and the others show the background.
    EXPECT_THROW(png.LoadFromStream(stream), EInvalidGraphic);
    EXPECT_EQ(test::SurfacePixel(png, 1, 0), (std::array<int, 4>{4, 5, 6, 255}));
    EXPECT_EQ(test::SurfacePixel(png, 0, 1), (std::array<int, 4>{10, 20, 30, 255}));
    EXPECT_EQ(test::SurfacePixel(png, 1, 2), (std::array<int, 4>{10, 20, 30, 255}));
}

TEST(PngReader, KeepsTheTransparentColourOfGreyAndRgbImages) {
    const Bytes grey = {0, 0};
    EXPECT_FALSE(Load(TPngFile().Ihdr(1, 1, 8, 0).Idat(grey).Iend().Data())->Transparent());

    const Bytes grey16 = {0, 0, 0};
    const auto png16 = Load(TPngFile().Ihdr(1, 1, 16, 0).Chunk("tRNS", {0x80, 0x00}).Idat(grey16).Iend().Data());
    EXPECT_TRUE(png16->Transparent());
    // All three colours carry the grey value, so the result does not depend on their order; the
    // RGB case below fixes that, with red 1 in the lowest byte and blue 3 in the third.
    EXPECT_EQ(png16->TransparentColor(), 0x7F7F7Fu);  // 0x8000 scaled to 127

    const Bytes rgb = {0, 0, 0, 0};
    const auto pngRgb =
        Load(TPngFile().Ihdr(1, 1, 8, 2).Chunk("tRNS", {0, 1, 0, 2, 0, 3}).Idat(rgb).Iend().Data());
    EXPECT_EQ(pngRgb->TransparentColor(), 0x030201u);

    const Bytes index = {0, 0};
    const auto indexed = Load(
        TPngFile().Ihdr(1, 1, 8, 3).Chunk("PLTE", {1, 2, 3}).Chunk("tRNS", {0}).Idat(index).Iend().Data());
    // For an indexed image tRNS holds alpha values of palette entries rather than a colour, and
    // the load does not turn it into one.
    EXPECT_FALSE(indexed->Transparent());
    EXPECT_EQ(test::SurfacePixel(*indexed, 0, 0), (std::array<int, 4>{1, 2, 3, 255}));
}

TEST(PngReader, ReadsButIgnoresAPaletteOutsideIndexedImagesAndDoesWithoutOne) {
    const Bytes rgb = {0, 7, 8, 9};
    const auto png = Load(TPngFile().Ihdr(1, 1, 8, 2).Chunk("PLTE", {1, 2, 3}).Idat(rgb).Iend().Data());
    EXPECT_EQ(test::SurfacePixel(*png, 0, 0), (std::array<int, 4>{7, 8, 9, 255}));

    const Bytes index = {0, 0};
    const auto noPalette = Load(TPngFile().Ihdr(1, 1, 8, 3).Idat(index).Iend().Data());
    EXPECT_EQ(noPalette->PixelFormat(), TPixelFormat::pf8bit);
    TBitmap platformDefault;  // what an 8-bit surface has without a palette of its own
    platformDefault.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(noPalette->PaletteEntries(), platformDefault.PaletteEntries());
}

TEST(PngReader, FailsWithTheMessageOfEachDefect) {
    const std::string invalid = "Cannot load image. Invalid or unexpected PNG image format.";
    const std::string crc = "Cannot load image. CRC error found in PNG file.";
    const std::string color = "Invalid color format in PNG file.";
    const Bytes grey = {0, 0};
    // Puts extra chunks between the header and the image data of a file that is otherwise valid,
    // so the defect under test is the only one.
    const auto greyFile = [&](std::function<void(TPngFile&)> between) {
        TPngFile file;
        file.Ihdr(1, 1, 8, 0);
        between(file);
        return file.Idat(grey).Iend().Data();
    };
    Bytes badIhdrCrc = TPngFile().Ihdr(1, 1, 8, 0).Idat(grey).Iend().Data();
    // 8 bytes of signature, 8 of length and name and 13 of header data lead to the first CRC byte
    // of IHDR.
    badIhdrCrc[8 + 8 + 13] ^= 1;
    Bytes badIdatCrc = TPngFile().Ihdr(1, 1, 8, 0).Idat(grey).Iend().Data();
    // Steps back over IEND, 12 bytes of length, name and CRC, to the last CRC byte of IDAT.
    badIdatCrc[badIdatCrc.size() - 12 - 1] ^= 1;
    // The gAMA chunk lets the probe answer before it meets the long chunk.
    Bytes hugeChunk = TPngFile().Ihdr(1, 1, 8, 0).Gamma(45455).Data();
    // Announces 0x7FFFFFF0 bytes and brings 3. The load has to end with a read error when the file
    // runs out.
    hugeChunk.insert(hugeChunk.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 1, 2, 3});

    // Many entries keep the 2-byte grey image data although the header asks for far more. Their
    // messages therefore also fix the order of the checks: colour format, compression and size are
    // refused before the image data is decoded. The 150000000 pixel row has 8 stored bytes a
    // pixel, 1.2 billion in all.
    const struct {
        const char* Name;
        Bytes File;
        std::string Message;
    } cases[] = {
        {"no signature", Bytes(20, 0), invalid},
        {"zero height", TPngFile().Ihdr(1, 0, 8, 0).Idat(grey).Iend().Data(), invalid},
        {"first chunk not IHDR", TPngFile().Gamma(1).Ihdr(1, 1, 8, 0).Idat(grey).Iend().Data(), invalid},
        {"short IHDR", TPngFile().Chunk("IHDR", Bytes(12, 1)).Idat(grey).Iend().Data(), invalid},
        {"short gAMA", greyFile([](TPngFile& f) { f.Chunk("gAMA", {0, 1}); }), invalid},
        {"short bKGD", TPngFile().Ihdr(1, 1, 8, 2).Chunk("bKGD", {0, 1}).Idat({0, 1, 2, 3}).Iend().Data(),
         invalid},
        {"short tRNS", greyFile([](TPngFile& f) { f.Chunk("tRNS", {0}); }), invalid},
        {"no image data", TPngFile().Ihdr(1, 1, 8, 0).Iend().Data(), invalid},
        {"second IDAT run", greyFile([&](TPngFile& f) { f.Idat(grey).Chunk("tEXt", {}); }), invalid},
        {"IHDR CRC", badIhdrCrc, crc},
        {"IDAT CRC", badIdatCrc, crc},
        {"colour type 1", TPngFile().Ihdr(1, 1, 8, 1).Idat(grey).Iend().Data(), color},
        {"colour type 7", TPngFile().Ihdr(1, 1, 8, 7).Idat(grey).Iend().Data(), color},
        {"grey depth 3", TPngFile().Ihdr(1, 1, 3, 0).Idat(grey).Iend().Data(), color},
        {"rgb depth 4", TPngFile().Ihdr(1, 1, 4, 2).Idat(grey).Iend().Data(), color},
        {"indexed depth 16", TPngFile().Ihdr(1, 1, 16, 3).Chunk("PLTE", {1, 2, 3}).Idat(grey).Iend().Data(),
         color},
        {"grey+alpha depth 4", TPngFile().Ihdr(1, 1, 4, 4).Idat(grey).Iend().Data(), color},
        {"palette of 7 bytes", TPngFile().Ihdr(1, 1, 8, 2).Chunk("PLTE", Bytes(7, 1)).Idat(grey).Iend().Data(),
         "Cannot load image. Palette in PNG file is invalid."},
        {"compression 1", TPngFile().Ihdr(1, 1, 8, 0, 0, 1).Idat(grey).Iend().Data(),
         "Cannot load image. The compression scheme is not supported for PNG files."},
        {"chunk longer than the file", hugeChunk, "Stream read error"},
        {"no IEND", TPngFile().Ihdr(1, 1, 8, 0).Idat(grey).Data(), "Stream read error"},
        {"huge surface", TPngFile().Ihdr(100000, 100000, 8, 2).Idat(grey).Iend().Data(),
         "Image of 100000 x 100000 pixels is too large to load."},
        {"16-bit rows beyond the byte limit", TPngFile().Ihdr(150000000, 1, 16, 6).Idat(grey).Iend().Data(),
         "Image of 150000000 x 1 pixels is too large to load."},
        {"width beyond 2^31", TPngFile().Ihdr(0x80000000u, 1, 1, 0).Idat(grey).Iend().Data(),
         "Image of 2147483648 x 1 pixels is too large to load."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A load that succeeds gives an empty string, so a defect that goes unnoticed fails here
        // too.
        EXPECT_EQ(LoadError(c.File), c.Message);
    }
}

// The committed fixtures (they also seed the content fuzzer): the valid ones
// load, each corrupt one fails as its name says.
TEST(PngReader, CommittedFixturesGiveTheirOutcome) {
    const std::string invalid = "Cannot load image. Invalid or unexpected PNG image format.";
    // An empty message stands for a file that loads. The pictures of these files are not compared,
    // only whether the load ends as expected.
    const struct {
        const char* File;
        std::string Message;
    } cases[] = {
        {"grey1_adam7.png", ""},
        {"rgb16_paeth.png", ""},
        {"palette2_trns_bkgd.png", ""},
        {"rgba8_adam7_gamma.png", ""},
        {"greyalpha16_split_idat.png", ""},
        {"idat_crc_mismatch.png", "Cannot load image. CRC error found in PNG file."},
        {"unknown_critical_chunk.png", "Cannot load PNG image. Unexpected but critical chunk detected."},
        {"zlib_stream_ends_early.png", "Cannot load image. Extra compressed data found in PNG file."},
        {"extra_data_after_zlib_stream.png", "Cannot load image. Extra compressed data found in PNG file."},
        {"chunk_length_past_end.png", "Stream read error"},
        {"huge_dimensions.png", "Image of 2147483647 x 2147483647 pixels is too large to load."},
        {"short_ihdr.png", invalid},
        {"no_idat.png", invalid},
        {"color_type_5.png", "Invalid color format in PNG file."},
        {"palette_length_not_multiple_of_3.png", "Cannot load image. Palette in PNG file is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(LoadError(test::ReadBytes(test::FixturePath(std::string("png/") + c.File).string())), c.Message);
    }
}

}  // namespace
}  // namespace velmora
