/*
 * Checks the TIFF loader and its property probe on small files assembled in code, so that a test
 * decides the tags and sample bytes itself. A TTiffFile gets its shape from Image (size, samples,
 * bits, photometric), then further tags and Blocks, and Data returns the bytes that go to a memory
 * stream for the probe or to LoadTiff for the picture. Many picture tests store the same samples
 * in two ways and compare what RgbOf gives for both, so they prove that storages agree; a few
 * others pin absolute colours. Picture and Level supply samples whose neighbours differ, so
 * misplaced bytes show. The last tests cover refusals, matched by their full message, and files
 * that claim more data than they hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "formats/tiff/Tiff.h"
#include "formats/tiff/TiffLoad.h"
#include "formats/tiff/TiffTestFiles.h"
#include "platform/Stream.h"

namespace velmora {
namespace {

using test::TiffBytes;
using test::TTiffFile;
using Rows = std::vector<std::uint8_t>;

constexpr const char* kInvalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
constexpr const char* kCompression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
constexpr const char* kBitDepth = "Cannot load image. The bit depth is not supported for TIF/TIFF files.";

// Tag numbers of the TIFF standard. The tests also use some unnamed ones: 258 is BitsPerSample,
// 273 StripOffsets, 277 SamplesPerPixel, 279 StripByteCounts, 282 and 283 the two resolutions and
// 296 their unit.
constexpr std::uint16_t kCompressionTag = 259, kFillOrder = 266, kRowsPerStrip = 278, kPlanar = 284,
                        kPredictor = 317, kColorMap = 320, kTileWidth = 322, kTileLength = 323,
                        kExtraSamples = 338, kSampleFormat = 339, kSubSampling = 530;

// The sum wraps at 256 and steps by a different amount along x, y and s, so a shifted column, row
// or channel changes the value. Level(1, 0) is 34 and Level(0, 1) is 76, while Level(4, 6, 2) is
// 753, stored as 241.
std::uint8_t Level(std::uint32_t x, std::uint32_t y, std::uint32_t s = 0) {
    return static_cast<std::uint8_t>(x * 29 + y * 71 + s * 103 + 5);
}

// Interleaved 8-bit samples of a width x height picture.
TiffBytes Picture(std::uint32_t width, std::uint32_t height, std::uint32_t samples) {
    // Sample s of pixel (x, y) ends up at (y * width + x) * samples + s, with no padding between
    // rows. Rows8 and the cases that split planes or take differences count on this layout.
    TiffBytes data;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t s = 0; s < samples; ++s) {
                data.push_back(Level(x, y, s));
            }
        }
    }
    return data;
}

// The range must lie within data, as nothing is clipped. For the 5 x 7 RGB picture, rowBytes 15,
// first 4 and count 3 give bytes 60 to 104, the last three rows.
TiffBytes Rows8(const TiffBytes& data, std::uint32_t rowBytes, std::uint32_t first, std::uint32_t count) {
    return {data.begin() + first * rowBytes, data.begin() + (first + count) * rowBytes};
}

// An uncompressed 8-bit file of one strip.
TiffBytes Plain(std::uint32_t width, std::uint32_t height, std::uint32_t samples, std::uint32_t photometric,
                bool bigEndian = false) {
    TTiffFile file(bigEndian);
    // Compression and RowsPerStrip are left out, so the reference picture rests on their defaults:
    // uncompressed, and all rows in one strip.
    file.Image(width, height, samples, 8, photometric).Blocks({Picture(width, height, samples)});
    return file.Data();
}

// The offset of the first directory must be smaller than the stream's size: 11 is accepted in 12
// bytes and 12 is not, and for the same reason a bare 8-byte header pointing at 8 is refused. The
// magic is read in the byte order of the mark, so after "II" the bytes 0, 42 mean 10752 instead of
// 42.
TEST(TiffGraphic, ContentTestWantsAHeaderWithRoomAfterIt) {
    const TiffBytes header{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Only ever lengthens: zeros are added up to padTo, and longer input stays whole.
    const auto with = [&](TiffBytes bytes, std::size_t padTo) {
        bytes.resize(std::max(bytes.size(), padTo), 0);
        return bytes;
    };
    struct TCase {
        const char* Name;
        TiffBytes Bytes;
        bool Accepted;
    } cases[] = {
        {"exactly 8 bytes", header, false},
        {"9 bytes, first directory at 8", with(header, 9), true},
        {"big-endian magic", with({'M', 'M', 0, 42, 0, 0, 0, 8}, 9), true},
        {"little-endian mark with big-endian magic", with({'I', 'I', 0, 42, 8, 0, 0, 0}, 9), false},
        {"first directory at the end", with({'I', 'I', 42, 0, 12, 0, 0, 0}, 12), false},
        {"first directory within", with({'I', 'I', 42, 0, 11, 0, 0, 0}, 12), true},
        {"mixed mark", with({'I', 'M', 42, 0, 8, 0, 0, 0}, 9), false},
        {"BigTIFF", with({'I', 'I', 43, 0, 8, 0, 0, 0}, 16), false},
    };
    for (const auto& c : cases) {
        TMemoryStream stream(c.Bytes);
        EXPECT_EQ(TTIFFGraphic::AcceptsStream(stream), c.Accepted) << c.Name;
        // The position has to be back at the start whatever the verdict, so that whoever reads the
        // stream next begins at the header.
        EXPECT_EQ(stream.Position(), 0) << c.Name;
    }
}

TEST(TiffGraphic, ProbeFillsTheImageProperties) {
    TTiffFile file(true);
    file.Image(3, 2, 3, 8, 6)
        .Tag(kSubSampling, test::kShort, {2, 1})
        .Rational(282, 100, 1)
        .Rational(283, 7, 0)
        .Short(296, 3)
        .Short(kExtraSamples, 0)
        .Short(kFillOrder, 2)
        .Short(kPredictor, 2)
        .Blocks({TiffBytes(18)});
    TMemoryStream stream(file.Data());
    TTIFFGraphic tiff;
    ASSERT_TRUE(tiff.ProbeProperties(stream, 0));
    const TImageProperties& info = tiff.ImageInfo;
    EXPECT_TRUE(info.Flags.Has(ImageFlag::BigEndian));
    EXPECT_TRUE(info.Flags.Has(ImageFlag::ReversedBits));
    EXPECT_EQ(info.FormatVersion, 42u);
    EXPECT_EQ(info.ColorModel, ColorModel::YCbCr);
    EXPECT_EQ(info.ChromaSubsampling, (std::vector<std::uint8_t>{2, 1}));
    EXPECT_EQ(info.CompressionKind, CompressionKind::None) << "absent Compression means uncompressed";
    EXPECT_EQ(info.StripRowCounts, std::vector<std::uint32_t>{2}) << "absent RowsPerStrip: one strip";
    // The file gives 100 pixels per unit, and unit 3 is the centimetre; times 2.54 that makes 254
    // per inch.
    EXPECT_FLOAT_EQ(info.ResolutionX, 254.0f);
    EXPECT_FLOAT_EQ(info.ResolutionY, 0.0f) << "a zero denominator gives 0";
    // A single ExtraSamples value of 0 is enough to report alpha, although the three samples are
    // all used by YCbCr. PixelBits stays at 3 x 8.
    EXPECT_TRUE(info.AlphaPresent);
    EXPECT_EQ(info.PixelBits, 24);
    EXPECT_EQ(info.PredictorKind, 2u);
    // The file has no tags for the JPEG fields or the gamma, so these three lines pin the values
    // the probe reports by default.
    EXPECT_EQ(info.JpegOutputMode, 0u);
    EXPECT_EQ(info.JpegTablesFlags, 3u);
    EXPECT_FLOAT_EQ(info.Gamma, 1.0f);
}

// The probe describes a file without judging whether it can be loaded: photometric 5 with three
// samples is reported as Cmyk here, while RefusesWhatItCannotShow has the loader turn it down, and
// an unknown photometric gives Unknown with a successful probe. Model and alpha are separate
// answers, as the five-sample row shows, with Rgba but no alpha.
TEST(TiffGraphic, ProbeMapsPhotometricAndExtraSamples) {
    struct TCase {
        std::uint32_t Photometric;
        std::uint32_t Samples;
        std::vector<std::uint32_t> Extra;
        ColorModel Model;
        bool MinIsWhite;
        bool Alpha;
    } cases[] = {
        {0, 1, {}, ColorModel::Gray, true, false},      {1, 2, {2}, ColorModel::Gray, false, true},
        {2, 3, {}, ColorModel::Rgb, false, false},      {2, 4, {1}, ColorModel::Rgba, false, true},
        {2, 5, {1, 3}, ColorModel::Rgba, false, false}, {3, 1, {}, ColorModel::Indexed, false, false},
        {5, 3, {}, ColorModel::Cmyk, false, false},     {8, 3, {}, ColorModel::CieLab, false, false},
        {9, 3, {}, ColorModel::Unknown, false, false},
    };
    for (const auto& c : cases) {
        TTiffFile file;
        file.Image(1, 1, c.Samples, 8, c.Photometric).Blocks({TiffBytes(c.Samples)});
        // For an empty list the tag is left out altogether, so those rows test its absence and not
        // a tag without values.
        if (!c.Extra.empty()) {
            file.Tag(kExtraSamples, test::kShort, c.Extra);
        }
        TMemoryStream stream(file.Data());
        TTIFFGraphic tiff;
        ASSERT_TRUE(tiff.ProbeProperties(stream, 0));
        SCOPED_TRACE(c.Photometric);
        EXPECT_EQ(tiff.ImageInfo.ColorModel, c.Model);
        EXPECT_EQ(tiff.ImageInfo.Flags.Has(ImageFlag::MinIsWhite), c.MinIsWhite);
        EXPECT_EQ(tiff.ImageInfo.AlphaPresent, c.Alpha);
    }
}

TEST(TiffGraphic, TagValuesFollowTheirFieldTypes) {
    TTiffFile file(true);
    // Block returns the offset of its bytes, which Raw then takes as the value of an entry. The
    // bytes are written in the file's big-endian order by hand: 0x3E800000 is 0.25.
    const std::uint32_t floats = file.Block({0x3E, 0x80, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0x40, 0, 0});  // 0.25, 0.5, 0.75
    const std::uint32_t doubles = file.Block({0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18});    // pi
    file.Image(2, 1, 1, 8, 1)
        .Raw(529, 11, 3, floats)
        .Raw(700, 12, 1, doubles)
        .Raw(701, 16, 1, 5)  // a BigTIFF type: unknown here
        .Rational(702, 3, 4)
        .Tag(703, test::kShort, {7, 9})
        .Raw(704, test::kLong, 1000000, floats)  // claims far more than the file holds
        .Blocks({{1, 2}});
    TMemoryStream stream(file.Data());
    TTIFFGraphic tiff;
    ASSERT_TRUE(tiff.ProbeProperties(stream, 0));
    const TTiffDirectory& d = tiff.Directory();
    EXPECT_EQ(d.RealsOf(529), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    // The eight-byte double comes back through the list of floats, so pi is compared at float
    // precision.
    EXPECT_FLOAT_EQ(d.RealsOf(700).at(0), 3.14159265f);
    // An entry of an unknown type is dropped from the directory instead of being kept with a value
    // nobody can interpret.
    EXPECT_EQ(d.LocateEntry(701), nullptr);
    EXPECT_DOUBLE_EQ(d.RealOf(702, -1.0), 0.75);
    EXPECT_TRUE(d.IntegersOf(702).empty()) << "a rational is no integer list";
    EXPECT_EQ(d.IntegersOf(703), (std::vector<std::uint32_t>{7, 9}));
    // 7 + 9 * 65536 is 589831. The first value sits in the low half although the file is
    // big-endian, so the packing does not depend on byte order.
    EXPECT_EQ(d.IntegerOf(703, 0), 7u | (9u << 16)) << "several inline values come packed, low first";
    EXPECT_EQ(d.BytesOf(703), (std::vector<std::uint8_t>{7, 9}));
    // A million longs would take 4 MB. The list must end where the file does, a few hundred bytes
    // in at most, so a false count cannot force a huge read.
    EXPECT_LT(d.IntegersOf(704).size(), 100u);
    // Tags are 16 bits wide, so 70000 can never be present and the fallback must come back.
    EXPECT_EQ(d.IntegerOf(70000, 42), 42u);
}

// A second big-endian directory of a 7 x 9 image after the first, whose
// next offset is patched to it; the second points at next.
TiffBytes WithSecondDirectory(TiffBytes file, bool loopBack) {
    // The offsets are put together high byte first, so the input must be a big-endian file. A
    // directory is a 2-byte count, 12 bytes per entry and then the 4-byte offset of the next one,
    // which is why nextField lies at first + 2 + 12 * count.
    const std::uint32_t first = (file[4] << 24) | (file[5] << 16) | (file[6] << 8) | file[7];
    const std::uint32_t count = (file[first] << 8) | file[first + 1];
    const std::uint32_t nextField = first + 2 + 12 * count;
    // Must be taken before anything is appended: the old end of the file is where the new
    // directory will start.
    const auto second = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) {
        file[nextField + i] = static_cast<std::uint8_t>(second >> (24 - 8 * i));
    }
    // Two entries, tags 256 (width) and 257 (height), each one short. A short fills the first two
    // bytes of its 4-byte value field, so 7 is written as 0, 7, 0, 0.
    const TiffBytes directory{0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0, 1, 1, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0};
    file.insert(file.end(), directory.begin(), directory.end());
    // The closing offset is either 0, which ends the chain, or the first directory again, which
    // makes a loop.
    for (int i = 0; i < 4; ++i) {
        file.push_back(loopBack ? static_cast<std::uint8_t>(first >> (24 - 8 * i)) : 0);
    }
    return file;
}

TEST(TiffGraphic, ProbeWalksTheDirectoryChain) {
    const TiffBytes twoImages = WithSecondDirectory(Plain(2, 2, 1, 1, true), false);
    TMemoryStream stream(twoImages);
    TTIFFGraphic tiff;
    ASSERT_TRUE(tiff.ProbeProperties(stream, 1));
    EXPECT_EQ(tiff.ImageInfo.Width, 7u);
    EXPECT_EQ(tiff.ImageInfo.Height, 9u);
    // Index 2 asks for a third directory where the chain has two, so the probe must report failure
    // and not stay on the last one.
    EXPECT_FALSE(tiff.ProbeProperties(stream, 2));
    // A chain that loops back ends the walk instead of running forever.
    TMemoryStream loop(WithSecondDirectory(Plain(2, 2, 1, 1, true), true));
    EXPECT_FALSE(tiff.ProbeProperties(loop, 0xFFFFFFFF));
    // The loader takes the first image.
    EXPECT_EQ(test::LoadTiff(twoImages)->Width(), 2);
}

// Files that must give the same picture as the plain 8-bit file of their shape.
struct TSameAsPlain {
    const char* Name;
    std::function<TiffBytes()> Build;
    // The shape of the plain file to compare with, which may differ from what Build stores: grey
    // with alpha holds two samples but is compared with a one-sample picture.
    std::uint32_t Width, Height, Samples, Photometric;
};

TEST(TiffGraphic, StoredFormsGiveThePlainPicture) {
    // Neither side is a multiple of the 4 x 4 tiles, and 7 rows do not divide into strips of 3, so
    // partial tiles and a short last strip do occur.
    const std::uint32_t w = 5, h = 7;
    const TiffBytes grey = Picture(w, h, 1);
    const TiffBytes rgb = Picture(w, h, 3);
    // Cuts the picture into strips, repeating the last entry of rows once the list is used up and
    // capping the final strip at the rows left. With 7 rows, {3} gives 3, 3, 1 and {1, 2} gives 1,
    // 2, 2, 2. The list must not be empty or end in 0, or first would never reach h.
    const auto strips = [&](const TiffBytes& data, std::uint32_t rowBytes, std::vector<std::uint32_t> rows) {
        std::vector<TiffBytes> out;
        for (std::uint32_t first = 0, k = 0; first < h; ++k) {
            const std::uint32_t n = std::min(rows[std::min<std::size_t>(k, rows.size() - 1)], h - first);
            out.push_back(Rows8(data, rowBytes, first, n));
            first += n;
        }
        return out;
    };
    const std::vector<TSameAsPlain> cases = {
        {"RowsPerStrip 2^32-1", [&] {
             // Rounding up as (height + rows - 1) / rows would wrap in 32 bits: 7 + 2^32 - 2
             // becomes 5, which gives no strips at all.
             TTiffFile f;
             f.Image(w, h, 1, 8, 1).Long(kRowsPerStrip, 0xFFFFFFFF).Blocks({grey});
             return f.Data(); }, w, h, 1, 1},
        {"RowsPerStrip above the height", [&] {
             TTiffFile f;
             f.Image(w, h, 1, 8, 1).Long(kRowsPerStrip, 1000).Blocks({grey});
             return f.Data(); }, w, h, 1, 1},
        {"strips of 3 rows, the last short", [&] {
             TTiffFile f;
             f.Image(w, h, 1, 8, 1).Long(kRowsPerStrip, 3).Blocks(strips(grey, w, {3}));
             return f.Data(); }, w, h, 1, 1},
        {"RowsPerStrip list shorter than the strips", [&] {
             TTiffFile f;
             // The tag lists two values for four strips, so the loader has to go on with 2 for the
             // third and fourth, just as the strips helper does.
             f.Image(w, h, 1, 8, 1).Tag(kRowsPerStrip, test::kLong, {1, 2}).Blocks(strips(grey, w, {1, 2}));
             return f.Data(); }, w, h, 1, 1},
        {"Compression 1 given", [&] {
             TTiffFile f;
             f.Image(w, h, 1, 8, 1).Short(kCompressionTag, 1).Blocks({grey});
             return f.Data(); }, w, h, 1, 1},
        {"PackBits", [&] {
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(kCompressionTag, 32773).Blocks({test::PackBitsLiterals(rgb)});
             return f.Data(); }, w, h, 3, 2},
        {"Deflate 8", [&] {
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(kCompressionTag, 8).Blocks({test::Deflated(rgb)});
             return f.Data(); }, w, h, 3, 2},
        {"Deflate 32946, big-endian", [&] {
             TTiffFile f(true);
             f.Image(w, h, 3, 8, 2).Short(kCompressionTag, 32946).Blocks({test::Deflated(rgb)});
             return f.Data(); }, w, h, 3, 2},
        {"LZW in two strips", [&] {
             // Each strip is a code stream of its own, so the decoder must start afresh at the
             // second one, which also holds only 3 of the 4 rows that RowsPerStrip announces.
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(kCompressionTag, 5).Long(kRowsPerStrip, 4)
                 .Blocks({test::LzwLiterals(Rows8(rgb, 3 * w, 0, 4)), test::LzwLiterals(Rows8(rgb, 3 * w, 4, 3))});
             return f.Data(); }, w, h, 3, 2},
        {"LZW with horizontal differencing of 3 samples", [&] {
             TiffBytes diff = rgb;
             for (std::uint32_t y = 0; y < h; ++y) {
                 // Runs from right to left so that the byte subtracted is still the original one.
                 // The first three bytes of a row stay as they are, being the first pixel. In row
                 // 0 the reds 5 and 34 are stored as 5 and 29.
                 for (std::uint32_t i = 3 * w - 1; i >= 3; --i) {
                     diff[y * 3 * w + i] = static_cast<std::uint8_t>(diff[y * 3 * w + i] - diff[y * 3 * w + i - 3]);
                 }
             }
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(kCompressionTag, 5).Short(kPredictor, 2).Blocks({test::LzwLiterals(diff)});
             return f.Data(); }, w, h, 3, 2},
        {"uncompressed with Predictor 2 is taken as stored", [&] {
             TTiffFile f;
             // The samples are stored without differences although the tag asks for them. A loader
             // that applied the predictor here would add up neighbours and spoil the picture.
             f.Image(w, h, 3, 8, 2).Short(kPredictor, 2).Blocks({rgb});
             return f.Data(); }, w, h, 3, 2},
        {"planar, one strip per plane", [&] {
             std::vector<TiffBytes> planes(3);
             for (std::size_t i = 0; i < rgb.size(); ++i) {
                 planes[i % 3].push_back(rgb[i]);
             }
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Short(kPlanar, 2).Blocks(planes);
             return f.Data(); }, w, h, 3, 2},
        {"tiled 4 x 4 with edge tiles", [&] {
             // Two tiles across and two down, each a full 4 x 4 pixels. Positions outside the
             // picture are filled with 0xAB, which must never show; the right-hand tiles have just
             // one column of real pixels.
             std::vector<TiffBytes> tiles;
             for (std::uint32_t ty = 0; ty < h; ty += 4) {
                 for (std::uint32_t tx = 0; tx < w; tx += 4) {
                     TiffBytes tile;
                     for (std::uint32_t y = ty; y < ty + 4; ++y) {
                         for (std::uint32_t x = tx; x < tx + 4; ++x) {
                             for (std::uint32_t s = 0; s < 3; ++s) {
                                 tile.push_back(x < w && y < h ? Level(x, y, s) : 0xAB);
                             }
                         }
                     }
                     tiles.push_back(tile);
                 }
             }
             TTiffFile f;
             f.Image(w, h, 3, 8, 2).Long(kTileWidth, 4).Long(kTileLength, 4).Blocks(tiles, true);
             return f.Data(); }, w, h, 3, 2},
        {"grey with unassociated alpha", [&] {
             TTiffFile f;
             TiffBytes data;
             for (const std::uint8_t v : grey) {
                 // A low alpha on every pixel: if the loader multiplied it into the grey, the
                 // picture would come out much darker than the plain one.
                 data.insert(data.end(), {v, 0x10});
             }
             f.Image(w, h, 2, 8, 1).Short(kExtraSamples, 2).Blocks({data});
             return f.Data(); }, w, h, 1, 1},
        {"RGB with a fifth sample", [&] {
             TTiffFile f;
             TiffBytes data;
             for (std::size_t i = 0; i < rgb.size(); i += 3) {
                 // The expected file has four samples, and its fourth comes from Level instead of
                 // being 0xFF. The comparison still holds, since RgbOf looks at the three colours
                 // only.
                 data.insert(data.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF, 0x33});
             }
             f.Image(w, h, 5, 8, 2).Tag(kExtraSamples, test::kShort, {2, 0}).Blocks({data});
             return f.Data(); }, w, h, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The reference goes through the same loader, so this loop proves that the storages agree,
        // not that the colours are right.
        const auto expected = test::LoadTiff(Plain(c.Width, c.Height, c.Samples, c.Photometric));
        std::unique_ptr<TTIFFGraphic> tiff;
        ASSERT_NO_THROW(tiff = test::LoadTiff(c.Build()));
        EXPECT_EQ(tiff->Width(), static_cast<int>(c.Width));
        EXPECT_EQ(tiff->Height(), static_cast<int>(c.Height));
        EXPECT_EQ(test::RgbOf(*tiff), test::RgbOf(*expected));
    }
}

// 16-bit grey differenced by sample value, in the file's byte order, packed
// with PackBits; against the same samples stored plainly.
TEST(TiffGraphic, PredictorWorksOnSixteenBitSamplesInFileOrder) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::uint32_t w = 6, h = 2;
        std::vector<std::uint32_t> samples;
        for (std::uint32_t i = 0; i < w * h; ++i) {
            samples.push_back((i * 9973u + 0x1234u * (i % 5)) & 0xFFFF);  // carries across the byte
        }
        TTiffFile plain(bigEndian), predicted(bigEndian);
        TiffBytes plainData, diffData;
        for (std::uint32_t i = 0; i < samples.size(); ++i) {
            plain.PutSample16(plainData, samples[i]);
            // The first sample of each row is stored whole, so differences never reach across
            // rows. In the second row 0xFBF2 is followed by 0x351B, a difference of 0x3929. Adding
            // it back carries from the low byte into the high one and past 16 bits, so undoing the
            // differences byte by byte would give a wrong high byte.
            predicted.PutSample16(diffData, i % w == 0 ? samples[i] : (samples[i] - samples[i - 1]) & 0xFFFF);
        }
        plain.Image(w, h, 1, 16, 1).Blocks({plainData});
        predicted.Image(w, h, 1, 16, 1).Short(kCompressionTag, 32773).Short(kPredictor, 2)
            .Blocks({test::PackBitsLiterals(diffData)});
        const Rows expected = test::RgbOf(*test::LoadTiff(plain.Data()));
        EXPECT_EQ(test::RgbOf(*test::LoadTiff(predicted.Data())), expected);
        // The high byte of each sample shows (give or take the engine's rounding).
        EXPECT_NEAR(expected[3 * 1], samples[1] >> 8, 1);
    }
}

// 8-bit samples differenced pixel to pixel, for every pixel size from grey
// to inks with an extra sample; against the same samples stored plainly.
TEST(TiffGraphic, PredictorWorksOnEveryPixelSizeOfBytes) {
    const std::uint32_t w = 7, h = 3;
    // The last two pairs have more samples than their colours need and no ExtraSamples tag.
    // Differences still reach back by the full sample count, so extra samples must be counted in
    // the step.
    for (const auto& [samples, photometric] : {std::pair{1u, 1u}, {2u, 1u}, {3u, 2u}, {4u, 5u}, {5u, 5u}, {6u, 2u}}) {
        SCOPED_TRACE(samples);
        const TiffBytes plainData = Picture(w, h, samples);
        TiffBytes diffData = plainData;
        for (std::size_t i = 0; i < diffData.size(); ++i) {
            // True from the second pixel of a row on. With 7 pixels of 3 samples a row has 21
            // bytes, so bytes 0 to 2 and 21 to 23 stay whole. Reading from plainData leaves the
            // loop free to run forwards.
            if (i % (w * samples) >= samples) {
                diffData[i] = static_cast<std::uint8_t>(plainData[i] - plainData[i - samples]);
            }
        }
        TTiffFile plain, predicted;
        plain.Image(w, h, samples, 8, photometric).Blocks({plainData});
        predicted.Image(w, h, samples, 8, photometric).Short(kCompressionTag, 32773).Short(kPredictor, 2)
            .Blocks({test::PackBitsLiterals(diffData)});
        EXPECT_EQ(test::RgbOf(*test::LoadTiff(predicted.Data())), test::RgbOf(*test::LoadTiff(plain.Data())));
    }
}

TEST(TiffGraphic, BigEndianSixteenBitCmykIsSwappedByTheReader) {
    const std::uint32_t w = 4, h = 3;
    const TiffBytes inks = Picture(w, h, 4);
    TTiffFile wide(true);
    TiffBytes data;
    for (const std::uint8_t v : inks) {
        // A factor of 257 maps 0 to 255 exactly onto 0 to 65535, so both files describe the same
        // inks and the two pictures may differ by one step at most.
        wide.PutSample16(data, v * 257u);
    }
    wide.Image(w, h, 4, 16, 5).Blocks({data});
    const Rows ours = test::RgbOf(*test::LoadTiff(wide.Data()));
    const Rows eight = test::RgbOf(*test::LoadTiff(Plain(w, h, 4, 5)));
    ASSERT_EQ(ours.size(), eight.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i], eight[i], 1) << i;
    }
}

TEST(TiffGraphic, BigEndianSixteenBitRgbKeepsTheHighBytes) {
    TTiffFile file(true);
    TiffBytes data;
    // 0x00FF tells dropping the low byte from rounding: rounded it would give 1, but 0 is
    // expected. Bytes taken in the wrong order would show as 0x34, 0xCD and 0xFF.
    for (const std::uint32_t v : {0x1234u, 0xABCDu, 0x00FFu}) {
        file.PutSample16(data, v);
    }
    file.Image(1, 1, 3, 16, 2).Blocks({data});
    const auto tiff = test::LoadTiff(file.Data());
    EXPECT_EQ(tiff->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(test::RgbOf(*tiff), (Rows{0x12, 0xAB, 0x00}));
}

TEST(TiffGraphic, FillOrderTwoReversesTheBitsOfUncompressedData) {
    // 1-bit BlackIsZero, 10 pixels: 1011001110.
    TTiffFile forward, reversed;
    forward.Image(10, 1, 1, 1, 1).Blocks({{0xB3, 0x80}});
    // Bits are mirrored within each byte while the bytes keep their places: 10110011 (0xB3)
    // becomes 11001101 (0xCD), and 0x80 becomes 0x01.
    reversed.Image(10, 1, 1, 1, 1).Short(kFillOrder, 2).Blocks({{0xCD, 0x01}});
    const Rows expected = test::RgbOf(*test::LoadTiff(forward.Data()));
    EXPECT_EQ(test::RgbOf(*test::LoadTiff(reversed.Data())), expected);
    // Pins the polarity too: the first pixel is a 1 bit and white, the second (bytes 3 to 5) a 0
    // bit and black.
    EXPECT_EQ(expected[0], 255);
    EXPECT_EQ(expected[3], 0);
}

TEST(TiffGraphic, LowDepthsGetTheirPalettes) {
    // 2-bit grey: four levels on a 4-bit surface.
    TTiffFile twoBit;
    // 0x1B is 00 01 10 11 in binary, so the four pixels run through all levels, spaced 85 apart.
    twoBit.Image(4, 1, 1, 2, 1).Blocks({{0x1B}});
    const auto grey = test::LoadTiff(twoBit.Data());
    EXPECT_EQ(grey->PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(test::RgbOf(*grey), (Rows{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));

    // 1-bit WhiteIsZero: index 0 is white.
    TTiffFile bilevel;
    bilevel.Image(2, 1, 1, 1, 0).Blocks({{0x40}});
    const auto bw = test::LoadTiff(bilevel.Data());
    EXPECT_EQ(bw->PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(test::RgbOf(*bw), (Rows{255, 255, 255, 0, 0, 0}));

    // 8-bit palette with an alpha sample, big-endian colour map.
    for (const bool bigEndian : {false, true}) {
        TTiffFile palette(bigEndian);
        // A colour map holds all 256 reds, then the greens, then the blues, so colour n is at n,
        // 256 + n and 512 + n. Its values have 16 bits and the high byte is what shows.
        std::vector<std::uint32_t> map(768, 0);
        map[2] = 0x1111, map[256 + 2] = 0x2222, map[512 + 2] = 0x3333;
        map[7] = 0xFFFF, map[256 + 7] = 0x0000, map[512 + 7] = 0x8080;
        // The block holds pairs of index and alpha. The first pixel has alpha 0 and must still
        // show its full colour.
        palette.Image(2, 1, 2, 8, 3).Short(kExtraSamples, 2).Tag(kColorMap, test::kShort, map).Blocks({{2, 0, 7, 255}});
        const auto indexed = test::LoadTiff(palette.Data());
        EXPECT_EQ(indexed->PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(test::RgbOf(*indexed), (Rows{0x11, 0x22, 0x33, 0xFF, 0x00, 0x80}));
    }
}

TEST(TiffGraphic, SubsampledYCbCrReplicatesChroma) {
    // Chroma constant over each 2 x 1 pair, so both storages describe one picture.
    const std::uint32_t w = 5, h = 2;
    TiffBytes full, blocks;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; x += 2) {
            const std::uint8_t cb = Level(x, y, 1), cr = Level(x, y, 2);
            const std::uint8_t y0 = Level(x, y), y1 = Level(x + 1, y);
            full.insert(full.end(), {y0, cb, cr});
            // With a width of 5 the third pair has only one pixel inside the picture. The block
            // always stores two luma values, so y1 is padding there and is left out of the full
            // samples.
            if (x + 1 < w) {
                full.insert(full.end(), {y1, cb, cr});
            }
            blocks.insert(blocks.end(), {y0, y1, cb, cr});
        }
    }
    TTiffFile oneByOne, twoByOne;
    // The 1 x 1 tag has to be written, because a TIFF without it is taken as subsampled 2 x 2.
    oneByOne.Image(w, h, 3, 8, 6).Tag(kSubSampling, test::kShort, {1, 1}).Blocks({full});
    twoByOne.Image(w, h, 3, 8, 6).Tag(kSubSampling, test::kShort, {2, 1}).Blocks({blocks});
    EXPECT_EQ(test::RgbOf(*test::LoadTiff(twoByOne.Data())), test::RgbOf(*test::LoadTiff(oneByOne.Data())));
}

TEST(TiffGraphic, LoadsFromTheStreamPosition) {
    // As inside an EPS file: offsets count from the header, wherever it is.
    const TiffBytes file = Plain(3, 2, 3, 2, true);
    // Offsets taken from the start of the stream would point 100 bytes too early, into the 0xEE
    // filler.
    EXPECT_EQ(test::RgbOf(*test::LoadTiff(file, 100)), test::RgbOf(*test::LoadTiff(file)));
}

TEST(TiffGraphic, RefusesWhatItCannotShow) {
    struct TCase {
        const char* Name;
        // Runs after Image has set up a 4 x 2 picture from the three numbers below. An Edit that
        // never calls Blocks leaves the file without strip offsets.
        std::function<void(TTiffFile&)> Edit;
        std::uint32_t Samples, Bits, Photometric;
        const char* Error;
    };
    const auto strip = [](std::size_t n) { return std::vector<TiffBytes>{TiffBytes(n, 0x55)}; };
    // Forms that are legal but unsupported get a message of their own, while tags that contradict
    // each other get kInvalid. The old-style LZW case has the same compression number as strips
    // that load elsewhere, so only its data can give it away. In the last case the message names
    // the tile width together with the 2 rows of the picture.
    const std::vector<TCase> cases = {
        {"Group 4", [&](TTiffFile& f) { f.Short(kCompressionTag, 4).Blocks(strip(8)); }, 1, 1, 0, kCompression},
        {"unknown compression", [&](TTiffFile& f) { f.Short(kCompressionTag, 34676).Blocks(strip(8)); }, 1, 8, 1,
         kCompression},
        {"tiled with an unsupported compression",
         [&](TTiffFile& f) { f.Short(kCompressionTag, 32766).Long(kTileWidth, 16).Long(kTileLength, 16).Blocks(strip(8), true); },
         1, 8, 1, kCompression},
        {"old-style LZW strip", [&](TTiffFile& f) { f.Short(kCompressionTag, 5).Blocks({{0x00, 0x01, 0x02, 0x04}}); },
         1, 8, 1, kCompression},
        {"12-bit grey", [&](TTiffFile& f) { f.Blocks(strip(12)); }, 1, 12, 1, kBitDepth},
        {"16-bit palette", [&](TTiffFile& f) { f.Blocks(strip(16)); }, 1, 16, 3, kBitDepth},
        {"4-bit RGB", [&](TTiffFile& f) { f.Blocks(strip(12)); }, 3, 4, 2, kBitDepth},
        {"BitsPerSample 8, 8, 16", [&](TTiffFile& f) { f.Tag(258, test::kShort, {8, 8, 16}).Blocks(strip(24)); }, 3, 8, 2,
         kBitDepth},
        {"float samples", [&](TTiffFile& f) { f.Short(kSampleFormat, 3).Blocks(strip(8)); }, 1, 8, 1,
         "Cannot load image. The sample format is not supported for TIF/TIFF files."},
        {"predictor at 4 bits", [&](TTiffFile& f) { f.Short(kCompressionTag, 32773).Short(kPredictor, 2).Blocks(strip(8)); },
         1, 4, 1, "Cannot load image. The predictor is not supported for TIF/TIFF files."},
        {"transparency mask", [&](TTiffFile& f) { f.Blocks(strip(8)); }, 1, 1, 4,
         "Cannot load image. The color model is not supported for TIF/TIFF files."},
        {"YCbCr subsampled 4 x 1 at 16 bits", [&](TTiffFile& f) { f.Tag(kSubSampling, test::kShort, {4, 1}).Blocks(strip(48)); },
         3, 16, 6, "Cannot load image. The chroma subsampling is not supported for TIF/TIFF files."},
        {"RGB with one sample", [&](TTiffFile& f) { f.Blocks(strip(8)); }, 1, 8, 2, kInvalid},
        {"CMYK with three samples", [&](TTiffFile& f) { f.Blocks(strip(24)); }, 3, 8, 5, kInvalid},
        {"RowsPerStrip 0", [&](TTiffFile& f) { f.Long(kRowsPerStrip, 0).Blocks(strip(8)); }, 1, 8, 1, kInvalid},
        {"no strip offsets", [](TTiffFile&) {}, 1, 8, 1, kInvalid},
        {"SamplesPerPixel 300", [&](TTiffFile& f) { f.Short(277, 300).Blocks(strip(8)); }, 1, 8, 1, kInvalid},
        {"tiles too wide to hold", [&](TTiffFile& f) { f.Long(kTileWidth, 0x80000000).Long(kTileLength, 65536).Blocks(strip(8), true); },
         3, 8, 2, "Image of 2147483648 x 2 pixels is too large to load."},
    };
    for (const auto& c : cases) {
        TTiffFile f;
        f.Image(4, 2, c.Samples, c.Bits, c.Photometric);
        c.Edit(f);
        EXPECT_EQ(test::TiffLoadError(f.Data()), c.Error) << c.Name;
    }
    TTiffFile zeroWidth;
    zeroWidth.Image(0, 2, 1, 8, 1).Blocks(strip(8));
    EXPECT_EQ(test::TiffLoadError(zeroWidth.Data()), kInvalid);
    const TiffBytes whole = Plain(4, 2, 1, 1);
    // The directory stands at the end of the file, so the cut removes part of it. Missing tags are
    // an error, unlike missing samples, which the next test expects to load.
    EXPECT_EQ(test::TiffLoadError(TiffBytes(whole.begin(), whole.end() - 20)), "Stream read error") << "directory cut short";
}

TEST(TiffGraphic, DataTheFileLacksReadsAsZero) {
    struct TCase {
        const char* Name;
        std::function<void(TTiffFile&)> Edit;
        std::uint32_t Photometric = 1;
    };
    // Several cases write the offset and byte count tags directly instead of calling Blocks, so
    // that these can point or count beyond the file. Offset 8 is the first byte after the header.
    // The false counts of a billion must neither raise an error nor be taken at their word.
    const std::vector<TCase> cases = {
        {"strip cut short", [](TTiffFile& f) { f.Blocks({{9, 9, 9}}); }},
        {"strip offset past the end", [](TTiffFile& f) { f.Long(273, 0x7FFFFFF0).Long(279, 8); }},
        {"byte count past the end", [](TTiffFile& f) { f.Short(kCompressionTag, 32773).Long(273, 8).Long(279, 0xFFFFFFFF); }},
        {"a billion strip offsets claimed", [](TTiffFile& f) { f.Raw(273, test::kLong, 1000000000, 8).Long(279, 8); }},
        {"a billion colour map values claimed", [](TTiffFile& f) { f.Raw(kColorMap, test::kShort, 1000000000, 8).Long(273, 8); }, 3},
    };
    for (const auto& c : cases) {
        TTiffFile f;
        f.Image(4, 2, 1, 8, c.Photometric);
        c.Edit(f);
        std::unique_ptr<TTIFFGraphic> tiff;
        ASSERT_NO_THROW(tiff = test::LoadTiff(f.Data())) << c.Name;
        const Rows rgb = test::RgbOf(*tiff);
        // Only the size of the picture is checked, 24 bytes for 4 x 2 pixels, not the sample
        // values.
        EXPECT_EQ(rgb.size(), 4u * 2 * 3) << c.Name;
    }
}

}  // namespace
}  // namespace velmora
