// TIFF layout: an 8-byte header (II or MM, 42, offset of the first image
// file directory), then directories anywhere in the file: a 16-bit entry
// count, 12-byte entries (tag, type, count, value or offset) and the offset
// of the next directory. Pixel data lies in strips or tiles whose offsets and
// byte counts are tag values.
//
// What a hostile file can do: point offsets past the end or back into a
// loop (chains are walked with a visited set; lists are cut to the bytes the
// stream holds), claim counts far larger than the file (no list grows beyond
// what is there), give zero or absurd sizes, sample counts and depths
// (checked against what each colour model allows before anything is
// allocated), or end inside the data (missing bytes read as 0).

#include "formats/tiff/Tiff.h"

#include <algorithm>
#include <array>
#include <set>

#include "formats/Messages.h"
#include "formats/tiff/TiffLoader.h"
#include "platform/ByteCursor.h"
#include "platform/Stream.h"

namespace velmora {

// Recognises a TIFF by its first bytes, turns the tags of one chosen directory into image
// properties, and leaves the pixels to TTiffLoader. AcceptsStream and ProbeProperties share
// ParseHeader, so both see the same byte order and first offset. ProbeProperties points directory_
// at the stream, walks the chain to the wanted image, then fills ImageInfo and members such as
// bitsPerSample_ and photometric_. LoadFromStream hands the whole object to the loader once
// BeginLoad has succeeded.
VELMORA_READER_CLASS(TTIFFGraphic, TiffClass)

namespace {

constexpr std::uint16_t kMagic = 42;
// The RowsPerStrip value that means the whole image is a single strip.
constexpr std::uint32_t kOneStrip = 0xFFFFFFFF;
constexpr std::uint32_t kCentimetre = 3;
// Factor from dots per centimetre to dots per inch: 100 per centimetre becomes 254 per inch.
constexpr float kInchesPerCentimetre = 2.54f;

struct THeader {
    bool BigEndian = false;
    std::uint16_t Magic = 0;
    std::uint32_t FirstOffset = 0;
};

// Needs at least 8 bytes. Only MM selects big-endian; any other mark is read as little-endian, so
// a caller that cares about the mark must test it itself, as AcceptsStream does.
THeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    THeader header;
    header.BigEndian = bytes[0] == 'M' && bytes[1] == 'M';
    cursor.Skip(2);
    header.Magic = header.BigEndian ? cursor.U16BE() : cursor.U16LE();
    header.FirstOffset = header.BigEndian ? cursor.U32BE() : cursor.U32LE();
    return header;
}

// Expects the low 16 bits of the tag, which the caller masks out: a value widened with its sign to
// 0xFFFF8005 still arrives as 32773, PackBits. Codes not listed become Unknown rather than an
// error.
CompressionKind CompressionKindOf(std::uint32_t compression) {
    switch (compression) {
        case 1: return CompressionKind::None;
        case 2: return CompressionKind::FaxRle;
        case 3: return CompressionKind::Fax3;
        case 4: return CompressionKind::Fax4;
        case 5: return CompressionKind::Lzw;
        case 6: return CompressionKind::OldJpeg;
        case 7: return CompressionKind::Jpeg;
        case 8:
        case 32946: return CompressionKind::Deflate;
        case 32766: return CompressionKind::Next;
        case 32771: return CompressionKind::FaxRleWord;
        case 32773: return CompressionKind::PackBits;
        case 32809: return CompressionKind::Thunderscan;
        case 32895: return CompressionKind::It8CtPad;
        case 32896: return CompressionKind::It8Lw;
        case 32897: return CompressionKind::It8Mp;
        case 32898: return CompressionKind::It8Bl;
        case 32908: return CompressionKind::PixarFilm;
        case 32909: return CompressionKind::PixarLog;
        case 32947: return CompressionKind::Dcs;
        case 34661: return CompressionKind::Jbig;
        default: return CompressionKind::Unknown;
    }
}

// Values 0 and 1 both give Gray; which end is white is recorded separately, as MinIsWhite. For
// value 2 the sample count decides: 3 samples are Rgb, 4 or more Rgba.
ColorModel ColorModelOf(std::uint32_t photometric, std::uint8_t sampleCount) {
    switch (photometric) {
        case 0:
        case 1: return ColorModel::Gray;
        case 2: return sampleCount < 4 ? ColorModel::Rgb : ColorModel::Rgba;
        case 3: return ColorModel::Indexed;
        case 5: return ColorModel::Cmyk;
        case 6: return ColorModel::YCbCr;
        case 8: return ColorModel::CieLab;
        default: return ColorModel::Unknown;
    }
}

}  // namespace

bool TTIFFGraphic::AcceptsStream(TStream& stream) {
    const std::int64_t remaining = stream.Remaining();
    std::array<std::uint8_t, 8> bytes{};
    if (remaining <= 8 || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    const bool marked = (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
    const THeader header = ParseHeader(bytes);
    // The first directory must start before the end of the stream: in 100 remaining bytes, an
    // offset of 100 is refused. The directory itself is not read here.
    return marked && header.Magic == kMagic && static_cast<std::int32_t>(header.FirstOffset) < remaining;
}

bool TTIFFGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    stream.SetPosition(LoadOrigin);
    std::array<std::uint8_t, 8> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    const THeader header = ParseHeader(bytes);
    TImageProperties& info = ImageInfo;
    if (header.BigEndian) {
        info.Flags.Include(ImageFlag::BigEndian);
    }
    info.FormatVersion = header.Magic;
    info.FirstDirectoryOffset = header.FirstOffset;
    // Must come before any directory read, since it supplies the stream, the origin and the byte
    // order those reads depend on.
    directory_.Reset(stream, LoadOrigin, header.BigEndian);
    if (header.Magic != kMagic) {
        return false;
    }

    std::uint32_t offset = header.FirstOffset;
    // Holds every directory offset reached so far. A directory whose next offset is its own makes
    // the insert fail, so asking for image 1 returns false instead of going round the loop.
    std::set<std::uint32_t> visited{offset};
    std::uint16_t count = directory_.ReadEntryCount(offset);
    for (; imageIndex > 0; --imageIndex) {
        // The next offset is stored after the entries, so finding it takes the current directory's
        // entry count; count therefore has to be renewed together with offset.
        offset = directory_.ReadNextOffset(offset, count);
        if (offset == 0 || !visited.insert(offset).second) {
            return false;
        }
        count = directory_.ReadEntryCount(offset);
    }
    // Entries are read only for the directory the walk ended on; the ones passed over give just
    // their count and next offset.
    directory_.ReadEntries(count);

    const TTiffDirectory& d = directory_;
    info.Width = d.IntegerOf(tifftag::ImageWidth, 0);
    info.Height = d.IntegerOf(tifftag::ImageLength, 0);
    if (info.Width == 0 || info.Height == 0) {
        return false;
    }
    info.StripRowCounts = d.IntegersOf(tifftag::RowsPerStrip);
    // Without the tag, or with the one-strip value, a 100-row image gets the single row count 100.
    if (info.StripRowCounts.empty() || info.StripRowCounts[0] == kOneStrip) {
        info.StripRowCounts = {info.Height};
    }
    // The full count is kept beside ImageInfo because SampleCount holds only 8 bits: 257 would
    // appear there as 1.
    samplesPerPixel_ = d.IntegerOf(tifftag::SamplesPerPixel, 1);
    info.SampleCount = static_cast<std::uint8_t>(samplesPerPixel_);
    bitsPerSample_ = d.IntegersOf(tifftag::BitsPerSample);
    // TIFF's default depth is one bit per sample. Filling it in also keeps the element 0 read
    // below valid.
    if (bitsPerSample_.empty()) {
        bitsPerSample_ = {1};
    }
    info.SampleBits = static_cast<std::uint8_t>(bitsPerSample_[0]);
    info.TileCols = d.IntegerOf(tifftag::TileWidth, 0);
    info.TileRows = d.IntegerOf(tifftag::TileLength, 0);
    // A tile width or length alone does not make the image tiled; both must be non-zero.
    if (info.TileCols > 0 && info.TileRows > 0) {
        info.Flags.Include(ImageFlag::Tiled);
    }
    photometric_ = d.IntegerOf(tifftag::Photometric, 0);
    orientation_ = d.IntegerOf(tifftag::Orientation, 1);
    SetColourProfile(d.BytesOf(tifftag::IccProfile));
    const std::vector<std::uint32_t> extra = d.IntegersOf(tifftag::ExtraSamples);
    // Alpha is reported only if there are extra samples and each has a value from 0 to 2: {2}
    // counts, {2, 5} does not.
    info.AlphaPresent = !extra.empty() && std::ranges::none_of(extra, [](std::uint32_t v) { return v > 2; });
    info.PixelBits = static_cast<std::uint8_t>(info.SampleBits * info.SampleCount);
    // An absent Compression tag means uncompressed.
    info.CompressionKind = CompressionKindOf(d.IntegerOf(tifftag::Compression, 1) & 0xFFFF);
    info.ColorModel = ColorModelOf(photometric_, info.SampleCount);
    // A missing Photometric tag reads as 0 too, so such an image is Gray with MinIsWhite set.
    if (photometric_ == 0) {
        info.Flags.Include(ImageFlag::MinIsWhite);
    }
    if (info.ColorModel == ColorModel::YCbCr) {
        info.ChromaSubsampling = d.BytesOf(tifftag::YCbCrSubSampling);
        // Defaults for absent tags: chroma halved in both directions, and the Rec. 601 luma
        // weights for red, green and blue.
        if (info.ChromaSubsampling.empty()) {
            info.ChromaSubsampling = {2, 2};
        }
        chromaPositioning_ = d.IntegerOf(tifftag::YCbCrPositioning, 1);
        lumaCoefficients_ = d.RealsOf(tifftag::YCbCrCoefficients);
        if (lumaCoefficients_.empty()) {
            lumaCoefficients_ = {0.299f, 0.587f, 0.114f};
        }
    }
    info.JpegOutputMode = d.IntegerOf(tifftag::JpegColorMode, 0);
    info.JpegTablesFlags = d.IntegerOf(tifftag::JpegTablesMode, 3);
    info.PlaneLayout = d.IntegerOf(tifftag::PlanarConfiguration, 1);
    info.ResolutionX = static_cast<float>(d.RealOf(tifftag::XResolution, 0.0));
    info.ResolutionY = static_cast<float>(d.RealOf(tifftag::YResolution, 0.0));
    // The unit defaults to 2, inches, so only an explicit 3 rescales the resolutions.
    if (d.IntegerOf(tifftag::ResolutionUnit, 2) == kCentimetre) {
        info.ResolutionX *= kInchesPerCentimetre;
        info.ResolutionY *= kInchesPerCentimetre;
    }
    info.PredictorKind = d.IntegerOf(tifftag::Predictor, 0);
    if (d.IntegerOf(tifftag::FillOrder, 1) == 2) {
        info.Flags.Include(ImageFlag::ReversedBits);
    }
    // An Unknown colour model or compression does not fail the probe; the properties are still
    // filled in.
    return true;
}

// The stream has to stay alive after this returns, because the reader goes on referring to it;
// TEPSGraphic keeps its preview stream in a member for that.
void TTIFFGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kTiffShortName});
    }
    TTiffLoader(*this, stream).Run();
}

}  // namespace velmora
