// Paintshop Pro layout, all integers little-endian: a 36-byte file header
// ("Paint Shop Pro Image File", major and minor version), then blocks, each
// led by "~BK\0", a 2-byte id and its data length (version 3 adds an unused
// length before it). The first block holds the image attributes; the
// palette block (id 2) the colour map; the layer bank (id 3) the layers
// (id 4), each a layer header followed by one block per channel. Version 10
// and later put further blocks between a layer's header chunks.
//
// What a hostile file can do: give block, chunk and channel lengths past the
// end of the file or of the block around them (the stream read error), chunk
// sizes that point backwards (refused), claim a huge picture in a small file
// (refused before the surface exists: no compression expands beyond what
// deflate can), state uncompressed lengths that have nothing to do with the
// picture (ignored: a channel is always stride x height, zero-filled), and
// leave out the channels its picture needs (refused).

#include "formats/web/Psp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "codecs/LZ77Decoder.h"
#include "codecs/PspRle.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/web/StreamLimits.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPSPGraphic, PspClass)

namespace {

constexpr const char* kShortName = "PSP";
constexpr std::size_t kFileHeaderSize = 36;
constexpr std::string_view kSignature = "Paint Shop Pro Image File";
constexpr std::uint16_t kFirstMajorVersion = 3;
constexpr std::uint8_t kMarkerByte = 0x7E;
constexpr std::array<std::uint8_t, 4> kMarker{'~', 'B', 'K', 0};
constexpr std::uint16_t kPaletteBlock = 2;
constexpr std::uint16_t kLayerBankBlock = 3;
constexpr std::uint16_t kLayerBlock = 4;
constexpr std::size_t kAttributeBytes = 42;
constexpr std::int64_t kLayerNameBytes = 256;  // version 3
constexpr std::size_t kLayerInfoBytes = 115;
constexpr std::size_t kChannelInfoBytes = 12;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::uint16_t kImageBitmap = 0;  // other bitmap types are masks, selections, thumbnails
constexpr std::uint8_t kPerCentimetre = 2;

enum PspCompression : std::uint16_t { kNoCompression = 0, kRunLength = 1, kLz77 = 2, kJpeg = 3 };

// The most bytes one stored byte can stand for: plain 1, a run pair 127,
// deflate about 1032.
std::uint64_t MaxExpansion(std::uint16_t compression) {
    switch (compression) {
        case kNoCompression: return 1;
        case kRunLength: return 64;
        default: return 1032;
    }
}

bool IsVersion3(std::uint16_t major) {
    return major == kFirstMajorVersion;
}

struct TPspFileHeader {
    bool Signature = false;
    std::uint16_t Major = 0;

    bool Accepted() const { return Signature && Major >= kFirstMajorVersion; }
};

TPspFileHeader ParseFileHeader(std::span<const std::uint8_t> bytes) {
    TPspFileHeader header;
    header.Signature = std::ranges::equal(bytes.first(kSignature.size()), kSignature, [](std::uint8_t a, char b) {
        return std::toupper(a) == std::toupper(static_cast<unsigned char>(b));
    });
    TByteCursor cursor(bytes);
    cursor.Skip(32);
    header.Major = cursor.U16LE();
    return header;
}

TPspFileHeader ReadFileHeader(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseFileHeader(bytes);
}

std::size_t BlockHeaderSize(std::uint16_t major) {
    return IsVersion3(major) ? 14 : 10;
}

struct TBlockHeader {
    std::array<std::uint8_t, 4> Marker{};
    std::uint16_t Id = 0;
    std::int64_t End = 0;  // where the next block starts

    bool Marked() const { return Marker[0] == kMarkerByte; }
};

// A block whose data would run past limit (the end of the file or of the
// block around it) is the stream read error.
TBlockHeader ReadBlockHeader(TStream& stream, std::uint16_t major, std::int64_t limit) {
    std::array<std::uint8_t, 14> bytes{};
    const std::size_t size = BlockHeaderSize(major);
    stream.ReadBuffer(bytes.data(), size);
    TByteCursor cursor(std::span<const std::uint8_t>(bytes).first(size));
    TBlockHeader block;
    std::ranges::copy(cursor.Take(4), block.Marker.begin());
    block.Id = cursor.U16LE();
    if (IsVersion3(major)) {
        cursor.Skip(4);  // initial data length
    }
    block.End = stream.Position() + cursor.U32LE();
    if (block.End > limit) {
        RaiseReadError();
    }
    return block;
}

void RequireWithin(TStream& stream, std::uint64_t count, std::int64_t limit) {
    if (count > static_cast<std::uint64_t>(std::max<std::int64_t>(limit - stream.Position(), 0))) {
        RaiseReadError();
    }
}

struct TAttributes {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    double Resolution = 0.0;
    std::uint8_t Metric = 0;
    std::uint16_t Compression = 0;
    std::uint16_t BitDepth = 0;
    bool Greyscale = false;
};

// The first block after the file header, whatever its id; leaves the stream
// at the block's end.
TAttributes ReadAttributes(TStream& stream, std::uint16_t major) {
    const TBlockHeader block = ReadBlockHeader(stream, major, stream.Size());
    if (!IsVersion3(major)) {
        ReadU32LE(stream);  // chunk size
    }
    std::array<std::uint8_t, kAttributeBytes> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    TAttributes attributes;
    attributes.Width = cursor.U32LE();
    attributes.Height = cursor.U32LE();
    const std::uint64_t low = cursor.U32LE();
    attributes.Resolution = std::bit_cast<double>(low | (std::uint64_t{cursor.U32LE()} << 32));
    attributes.Metric = cursor.U8();
    attributes.Compression = cursor.U16LE();
    attributes.BitDepth = cursor.U16LE();
    cursor.Skip(2 + 4);  // plane count, colour count
    attributes.Greyscale = cursor.U8() != 0;
    stream.SetPosition(block.End);
    return attributes;
}

float ResolutionPerInch(const TAttributes& attributes) {
    const double value = attributes.Metric == kPerCentimetre ? attributes.Resolution * 2.54 : attributes.Resolution;
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : 0.0f;
}

CompressionKind CompressionKindFor(std::uint16_t compression) {
    switch (compression) {
        case kNoCompression: return CompressionKind::None;
        case kRunLength: return CompressionKind::Rle;
        case kLz77: return CompressionKind::Deflate;
        case kJpeg: return CompressionKind::Jpeg;
        default: return CompressionKind::Unknown;
    }
}

// Bytes of one channel row; 4-bit rows keep the format's extra byte on even widths.
std::optional<std::uint64_t> ChannelStride(std::uint8_t sampleBits, std::uint32_t width) {
    switch (sampleBits) {
        case 1: return (std::uint64_t{width} + 7) / 8;
        case 4: return std::uint64_t{width} / 2 + 1;
        case 8: return width;
        default: return std::nullopt;
    }
}

// What a load needs to read blocks and channels.
struct TPspContext {
    TStream& Stream;
    std::uint16_t Major;
    std::uint16_t Compression;
    std::size_t PlaneBytes;  // stride x height
};

HPALETTE ReadPalette(const TPspContext& context, const TBlockHeader& block, const TColorManager& converter) {
    TStream& stream = context.Stream;
    if (!IsVersion3(context.Major)) {
        ReadU32LE(stream);  // chunk size
    }
    const std::uint32_t entries = std::min(ReadU32LE(stream), kMaxPaletteEntries);
    RequireWithin(stream, std::uint64_t{entries} * 4, block.End);
    std::vector<std::uint8_t> bytes(std::size_t{entries} * 4);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return converter.BuildColorPalette({bytes}, PaletteLayout::Interleaved4x8, entries, true);
}

// Moves to the end of a chunk that counts its size from its own start; a
// size that would not move forward or that leaves the layer is refused.
void EndChunk(TStream& stream, std::int64_t start, std::uint32_t size, std::int64_t limit) {
    if (size < 4 || start + size > limit) {
        RaiseReadError();
    }
    stream.SetPosition(start + size);
}

// Reads a layer's header chunks; answers its channel count, or nothing when
// the layer is not a raster layer.
std::optional<std::uint16_t> ReadLayerHeader(const TPspContext& context, const TBlockHeader& layer) {
    TStream& stream = context.Stream;
    std::array<std::uint8_t, kLayerInfoBytes> info{};
    if (IsVersion3(context.Major)) {
        stream.Seek(kLayerNameBytes, TSeekOrigin::soCurrent);
        stream.ReadBuffer(info.data(), info.size());
        ReadU16LE(stream);  // bitmap count
        const std::uint16_t channels = ReadU16LE(stream);
        RequireWithin(stream, 0, layer.End);
        return info[0] == 0 ? std::optional(channels) : std::nullopt;
    }
    const std::int64_t infoStart = stream.Position();
    const std::uint32_t infoSize = ReadU32LE(stream);
    stream.Seek(ReadU16LE(stream), TSeekOrigin::soCurrent);  // the name
    stream.ReadBuffer(info.data(), info.size());
    EndChunk(stream, infoStart, infoSize, layer.End);
    if (info[0] > 1) {
        return std::nullopt;
    }
    // Later versions put whole blocks here (they start with the marker,
    // which no sane chunk size equals).
    std::array<std::uint8_t, 4> next{};
    while (stream.Peek(next.data(), next.size()) && next == kMarker) {
        stream.SetPosition(ReadBlockHeader(stream, context.Major, layer.End).End);
    }
    const std::int64_t bitmapStart = stream.Position();
    const std::uint32_t bitmapSize = ReadU32LE(stream);
    ReadU16LE(stream);  // bitmap count
    const std::uint16_t channels = ReadU16LE(stream);
    EndChunk(stream, bitmapStart, bitmapSize, layer.End);
    return channels;
}

// The composite (grey levels or indices), red, green and blue planes of a
// layer, each stride x height bytes; empty until an image channel fills it.
using TLayerPlanes = std::array<std::vector<std::uint8_t>, 4>;

void ReadChannelData(const TPspContext& context, std::size_t stored, std::vector<std::uint8_t>& plane) {
    TStream& stream = context.Stream;
    plane.assign(context.PlaneBytes, 0);
    if (context.Compression == kNoCompression) {
        stream.ReadBuffer(plane.data(), std::min(stored, plane.size()));
        return;
    }
    std::vector<std::uint8_t> packed(stored);
    stream.ReadBuffer(packed.data(), packed.size());
    if (context.Compression == kRunLength) {
        TPSPRLEDecoder::Decode(packed, plane);
        return;
    }
    // A damaged stream keeps what was inflated before the damage.
    TLZ77Decoder inflater(TLZ77Decoder::FinishFlush, false);
    const std::uint8_t* source = packed.data();
    std::uint8_t* target = plane.data();
    inflater.BeginUnpack();
    inflater.Unpack(source, target, static_cast<std::int32_t>(std::min<std::size_t>(packed.size(), INT32_MAX)),
                    static_cast<std::int32_t>(plane.size()));
    inflater.EndUnpack();
}

void ReadChannel(const TPspContext& context, const TBlockHeader& layer, TLayerPlanes& planes) {
    TStream& stream = context.Stream;
    const TBlockHeader channel = ReadBlockHeader(stream, context.Major, layer.End);
    if (!IsVersion3(context.Major)) {
        ReadU32LE(stream);  // chunk size
    }
    std::array<std::uint8_t, kChannelInfoBytes> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    TByteCursor cursor(bytes);
    const std::uint32_t compressedLength = cursor.U32LE();
    cursor.Skip(4);  // the uncompressed length: the plane's size is known
    const std::uint16_t bitmapType = cursor.U16LE();
    const std::uint16_t channelType = cursor.U16LE();
    // A transparency or other mask never stands in for the picture's
    // samples. The first channel of each kind is kept: a file repeating one
    // thousands of times would otherwise refill a whole plane each time.
    if (channelType < planes.size() && bitmapType == kImageBitmap && planes[channelType].empty()) {
        const std::int64_t left = std::max<std::int64_t>(channel.End - stream.Position(), 0);
        ReadChannelData(context, static_cast<std::size_t>(std::min<std::int64_t>(compressedLength, left)),
                        planes[channelType]);
    }
    stream.SetPosition(channel.End);
}

struct TLayer {
    TLayerPlanes Planes;
    std::uint16_t ChannelCount = 0;
};

// The first raster layer of a layer bank, if there is one before a block
// that is not a layer.
std::optional<TLayer> ReadFirstLayer(const TPspContext& context, const TBlockHeader& bank) {
    TStream& stream = context.Stream;
    const auto headerSize = static_cast<std::int64_t>(BlockHeaderSize(context.Major));
    while (stream.Position() + headerSize <= bank.End) {
        const TBlockHeader layer = ReadBlockHeader(stream, context.Major, bank.End);
        if (!layer.Marked() || layer.Id != kLayerBlock) {
            return std::nullopt;
        }
        if (const auto channels = ReadLayerHeader(context, layer)) {
            TLayer result;
            result.ChannelCount = *channels;
            for (std::uint16_t i = 0; i < *channels; ++i) {
                ReadChannel(context, layer, result.Planes);
            }
            return result;
        }
        stream.SetPosition(layer.End);
    }
    return std::nullopt;
}

}  // namespace

bool TPSPGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderSize> bytes{};
    return stream.Remaining() > static_cast<std::int64_t>(kFileHeaderSize) && stream.Peek(bytes.data(), bytes.size()) &&
           ParseFileHeader(bytes).Accepted();
}

bool TPSPGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    const TPspFileHeader header = ReadFileHeader(stream);
    if (!header.Accepted()) {
        return false;
    }
    const TAttributes attributes = ReadAttributes(stream, header.Major);
    ImageInfo.FormatVersion = header.Major;
    ImageInfo.Width = attributes.Width;
    ImageInfo.Height = attributes.Height;
    ImageInfo.ResolutionX = ImageInfo.ResolutionY = ResolutionPerInch(attributes);
    ImageInfo.CompressionKind = CompressionKindFor(attributes.Compression);
    if (attributes.BitDepth == 24) {
        ImageInfo.SampleBits = 8;
        ImageInfo.SampleCount = 3;
        ImageInfo.ColorModel = ColorModel::Rgb;
    } else {
        ImageInfo.SampleBits = static_cast<std::uint8_t>(std::min<std::uint16_t>(attributes.BitDepth, 255));
        ImageInfo.SampleCount = 1;
        ImageInfo.ColorModel = attributes.Greyscale ? ColorModel::Gray : ColorModel::Indexed;
    }
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleBits * ImageInfo.SampleCount);
    return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const TPspFileHeader header = ReadFileHeader(stream);
    const TAttributes attributes = ReadAttributes(stream, header.Major);
    const TImageProperties& info = ImageInfo;
    const bool colour = info.ColorModel == ColorModel::Rgb;

    TColorManager& converter = PixelConverter();
    converter.SourceFlags = {};
    converter.SetSourceSampleBits(info.SampleBits);
    converter.SetTargetSampleBits(info.SampleBits);
    converter.SetSourceSampleCount(info.SampleCount);
    converter.SetTargetSampleCount(info.SampleCount);
    converter.SetSourceColorModel(info.ColorModel);
    converter.SetTargetColorModel(colour ? ColorModel::Bgr : info.ColorModel);
    // No decoder exists for JPEG channels; a blank picture would pass for a loaded one.
    if (attributes.Compression > kLz77) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const auto stride = ChannelStride(info.SampleBits, info.Width);
    if (!stride) {
        RaiseFormatError(msg::InvalidColorFormat, {kShortName});
    }
    const TPixelFormat format = converter.PixelFormatFor(ConversionSide::TargetSide);
    const std::uint32_t width = info.Width;
    const std::uint32_t height = info.Height;
    // Without pixels a billion empty rows would still be walked.
    if (width == 0 || height == 0) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    CheckSurfaceSize(width, height, colour ? 32 : BitsPerPixel(format));
    const std::uint64_t planeBytes = *stride * height;
    if (planeBytes > MaxExpansion(attributes.Compression) * static_cast<std::uint64_t>(stream.Remaining())) {
        RaiseReadError();
    }
    SetPixelFormat(format);
    if (info.ColorModel == ColorModel::Gray) {
        SetPalette(converter.BuildGrayPalette(false));
    }
    SetSize(static_cast<int>(width), static_cast<int>(height));
    EndProgress();

    const auto transfer = [&](const TLayer& layer) {
        const bool planesThere = colour ? !layer.Planes[1].empty() && !layer.Planes[2].empty() && !layer.Planes[3].empty()
                                        : !layer.Planes[0].empty();
        if (!planesThere) {
            RaiseFormatError(msg::InvalidImage, {kShortName});
        }
        // A fourth channel (transparency) gives a 32-bit surface; the colour
        // rows leave its alpha bytes alone.
        if (colour && layer.ChannelCount > 3) {
            converter.SetTargetColorModel(ColorModel::Bgra);
            SetPixelFormat(TPixelFormat::pf32bit);
        }
        StartProgress(msg::Transfering);
        const auto rowOf = [&](std::size_t plane, std::uint32_t y) {
            return std::span<const std::uint8_t>(layer.Planes[plane]).subspan(y * *stride, *stride);
        };
        for (std::uint32_t y = 0; y < height; ++y) {
            if (colour) {
                converter.TranslateRow({rowOf(1, y), rowOf(2, y), rowOf(3, y)}, Row(static_cast<int>(y)), width);
            } else {
                converter.TranslateRow({rowOf(0, y)}, Row(static_cast<int>(y)), width);
            }
            RowProgress(y, height);
        }
        EndProgress();
    };

    const TPspContext context{stream, header.Major, attributes.Compression, static_cast<std::size_t>(planeBytes)};
    bool loaded = false;
    while (stream.Remaining() >= static_cast<std::int64_t>(BlockHeaderSize(header.Major))) {
        const TBlockHeader block = ReadBlockHeader(stream, header.Major, stream.Size());
        if (!block.Marked()) {
            break;
        }
        if (block.Id == kPaletteBlock) {
            HPALETTE palette = ReadPalette(context, block, converter);
            if (info.ColorModel == ColorModel::Indexed) {
                SetPalette(std::move(palette));
            }
        } else if (block.Id == kLayerBankBlock && !loaded) {
            StartProgress(msg::LoadingData);
            const std::optional<TLayer> layer = ReadFirstLayer(context, block);
            EndProgress();
            if (layer) {
                transfer(*layer);
                loaded = true;
            }
        }
        stream.SetPosition(block.End);
    }
}

}  // namespace velmora
