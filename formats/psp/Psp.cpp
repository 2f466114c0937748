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

#include "formats/psp/Psp.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>

#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/psp/PspBlocks.h"
#include "formats/StreamLimits.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPSPGraphic, PspClass)

namespace {

using namespace psp;

constexpr const char* kShortName = "PSP";
constexpr std::uint8_t kPerCentimetre = 2;

// The most bytes one stored byte can stand for: plain 1, run-length under
// 64 (a pair gives 127), deflate about 1032.
std::uint64_t MaxExpansion(std::uint16_t compression) {
    switch (compression) {
        case kNoCompression: return 1;
        case kRunLength: return 64;
        default: return 1032;
    }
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
    // Rows are written once each, but a palette block may still follow the
    // layers and recolour every index: indexed pictures stay whole. The
    // decoded planes are full size either way.
    SizeRows(width, height, info.ColorModel != ColorModel::Indexed);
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
            if (RowsStreamed()) {
                SizeRows(width, height);  // the band takes the new format
            }
        }
        StartProgress(msg::Transfering);
        const auto rowOf = [&](std::size_t plane, std::uint32_t y) {
            return std::span<const std::uint8_t>(layer.Planes[plane]).subspan(y * *stride, *stride);
        };
        for (std::uint32_t y = 0; y < height; ++y) {
            if (colour) {
                converter.TranslateRow({rowOf(1, y), rowOf(2, y), rowOf(3, y)}, RowTarget(y), width);
            } else {
                converter.TranslateRow({rowOf(0, y)}, RowTarget(y), width);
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
