// Photoshop layout, all integers big-endian: a 26-byte header ("8BPS",
// version 1, 6 reserved bytes, channel count, height, width, bits per
// sample, colour mode), three sections each led by its 4-byte length (colour
// mode data, which holds the palette of indexed images; image resources;
// layers and masks), the 2-byte compression (1 PackBits, anything else raw)
// and the composite: planar channels, all rows of channel 0 first. PackBits
// data starts with one 2-byte packed length per row of every channel.
//
// What a hostile file can do: give section lengths, row-count tables or
// packed data that run past the end of the file (the stream read error,
// before anything is sized), claim a huge picture in a small file (refused:
// PackBits expands at most 64-fold, raw data must all be there), name fewer
// channels than its colour mode needs (refused) or tens of thousands of
// channels (only the ones the conversion takes are read), and pack rows that
// decode short (the rest of the row stays 0).

#include "formats/psd/Psd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>
#include <optional>
#include <vector>

#include "codecs/PackbitsDecoder.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "formats/StreamLimits.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TPSDGraphic, PsdClass)

namespace {

constexpr const char* kShortName = "PSD or PDD";
constexpr std::size_t kHeaderSize = 26;
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kPackBits = 1;
constexpr std::uint32_t kPaletteBytes = 768;
// A PackBits pair of 2 bytes gives at most 128.
constexpr std::uint64_t kPackBitsExpansion = 64;

enum PsdMode : std::uint16_t {
    kBitmapMode = 0,
    kGrayMode = 1,
    kIndexedMode = 2,
    kRgbMode = 3,
    kCmykMode = 4,
    kMultichannelMode = 7,
    kDuotoneMode = 8,
    kLabMode = 9,
};

struct TPsdHeader {
    std::array<std::uint8_t, 4> Signature{};
    std::uint16_t Version = 0;
    std::uint16_t Channels = 0;
    std::uint32_t Height = 0;
    std::uint32_t Width = 0;
    std::uint16_t Depth = 0;
    std::uint16_t Mode = 0;

    bool ExactSignature() const { return Signature == std::array<std::uint8_t, 4>{'8', 'B', 'P', 'S'}; }
    bool SignatureIgnoringCase() const {
        static constexpr char kSignature[] = "8BPS";
        for (std::size_t i = 0; i < Signature.size(); ++i) {
            if (std::toupper(Signature[i]) != kSignature[i]) {
                return false;
            }
        }
        return true;
    }
    // Depths beyond a byte would wrap into valid ones: anything that large is 255.
    std::uint8_t SampleBits() const { return static_cast<std::uint8_t>(std::min<std::uint16_t>(Depth, 255)); }
};

TPsdHeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    TPsdHeader header;
    std::ranges::copy(cursor.Take(4), header.Signature.begin());
    header.Version = cursor.U16BE();
    cursor.Skip(6);
    header.Channels = cursor.U16BE();
    header.Height = cursor.U32BE();
    header.Width = cursor.U32BE();
    header.Depth = cursor.U16BE();
    header.Mode = cursor.U16BE();
    return header;
}

TPsdHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseHeader(bytes);
}

// How a colour mode reaches the surface: the model of the planes, how many
// leading channels the conversion takes, and the target side.
struct TPsdLayout {
    ColorModel Source = ColorModel::Unknown;
    ColorModel Target = ColorModel::Unknown;
    std::uint8_t Planes = 0;
    std::uint8_t TargetSamples = 0;
};

constexpr TPsdLayout kGrayLayout{ColorModel::Gray, ColorModel::Gray, 1, 1};
constexpr TPsdLayout kRgbLayout{ColorModel::Rgb, ColorModel::Bgr, 3, 3};
constexpr TPsdLayout kRgbaLayout{ColorModel::Rgba, ColorModel::Bgra, 4, 4};

// Extra channels (alpha, spot colours) beyond those a model needs are left
// unread; too few channels for the model is no picture at all.
std::optional<TPsdLayout> LayoutFor(std::uint16_t mode, std::uint16_t channels) {
    switch (mode) {
        case kBitmapMode:
        case kGrayMode:
        case kDuotoneMode: return kGrayLayout;
        case kIndexedMode: return TPsdLayout{ColorModel::Indexed, ColorModel::Indexed, 1, 1};
        case kRgbMode:
            if (channels < 3) {
                return std::nullopt;
            }
            return channels == 3 ? kRgbLayout : kRgbaLayout;
        case kMultichannelMode:
            if (channels < 3) {
                return kGrayLayout;
            }
            return channels == 3 ? kRgbLayout : kRgbaLayout;
        case kCmykMode:
            if (channels < 4) {
                return std::nullopt;
            }
            return TPsdLayout{ColorModel::Cmyk, ColorModel::Bgr, 4, 3};
        case kLabMode:
            if (channels < 3) {
                return std::nullopt;
            }
            return TPsdLayout{ColorModel::CieLab, ColorModel::Bgr, 3, 3};
        default: return std::nullopt;
    }
}

// 1 bit only for grey levels (bitmap mode); 16-bit palette indices have no
// palette to go with them.
bool DepthFits(std::uint16_t depth, const TPsdLayout& layout) {
    if (depth == 1) {
        return layout.Source == ColorModel::Gray;
    }
    return depth == 8 || (depth == 16 && layout.Source != ColorModel::Indexed);
}

void SkipSection(TStream& stream) {
    stream.Seek(ReadCheckedLength32BE(stream), TSeekOrigin::soCurrent);
}

// Image resource 1039 holds the ICC profile.
constexpr std::uint16_t kIccResource = 1039;

// Reads the image resources section for its ICC profile and leaves the
// stream after the section. Each resource is "8BIM", an id, an even-padded
// Pascal name, a length and even-padded data; a resource that breaks that
// shape ends the search without an error, as the section is only skipped
// otherwise.
std::vector<std::uint8_t> ReadProfileResource(TStream& stream) {
    const std::uint32_t length = ReadCheckedLength32BE(stream);
    const std::int64_t end = stream.Position() + length;
    std::vector<std::uint8_t> profile;
    while (end - stream.Position() >= 12) {
        std::array<std::uint8_t, 4> signature{};
        stream.ReadBuffer(signature.data(), signature.size());
        const std::uint16_t id = ReadU16BE(stream);
        const std::uint8_t nameLength = ReadU8(stream);
        stream.Seek(nameLength + ((nameLength + 1) & 1), TSeekOrigin::soCurrent);
        if (std::memcmp(signature.data(), "8BIM", 4) != 0 || end - stream.Position() < 4) {
            break;
        }
        const std::uint32_t size = ReadU32BE(stream);
        if (size > static_cast<std::uint64_t>(end - stream.Position())) {
            break;
        }
        if (id == kIccResource) {
            profile.resize(size);
            stream.ReadBuffer(profile.data(), profile.size());
            break;
        }
        stream.Seek(static_cast<std::int64_t>(size) + (size & 1), TSeekOrigin::soCurrent);
    }
    stream.SetPosition(end);
    return profile;
}

// A stretch of one plane's bytes: consecutive rows of a plane come from one
// read, although the planes lie far apart.
class TPlaneWindow {
public:
    // count bytes at offset at of the stream, all of which lie before limit.
    std::span<const std::uint8_t> Bytes(TStream& stream, std::int64_t at, std::size_t count, std::int64_t limit) {
        if (at < 0 || at > limit || count > static_cast<std::uint64_t>(limit - at)) {
            RaiseReadError();
        }
        if (at < start_ || at + static_cast<std::int64_t>(count) > start_ + static_cast<std::int64_t>(bytes_.size())) {
            bytes_.resize(std::max(count, static_cast<std::size_t>(std::min<std::int64_t>(kWindowBytes, limit - at))));
            stream.SetPosition(at);
            stream.ReadBuffer(bytes_.data(), bytes_.size());
            start_ = at;
        }
        return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(at - start_), count);
    }

private:
    static constexpr std::int64_t kWindowBytes = 256 * 1024;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Row y of each plane the conversion takes, read (and, for PackBits,
// expanded) where it lies: the row-count table tells where packed rows are.
class TPlaneRows {
public:
    TPlaneRows(TStream& stream, const TPsdHeader& header, unsigned planes, std::uint64_t rowBytes, bool packBits)
        : stream_(stream), rows_(header.Height), rowBytes_(rowBytes), packBits_(packBits), windows_(planes) {
        // The picture is not sized yet: a size no file could fill is refused here.
        const std::optional<std::uint64_t> planeBytes = CheckedMul(rowBytes, rows_);
        const std::optional<std::uint64_t> allBytes = planeBytes ? CheckedMul(*planeBytes, planes) : std::nullopt;
        if (!allBytes) {
            RaiseReadError();
        }
        if (packBits) {
            ReadRowTable(header.Channels, planes, *planeBytes);
        } else {
            RequireRemaining(stream, *allBytes);
            dataStart_ = stream.Position();
            dataEnd_ = dataStart_ + static_cast<std::int64_t>(*allBytes);
        }
    }

    void Fetch(unsigned plane, std::uint32_t row, std::span<std::uint8_t> target) {
        const std::uint64_t index = std::uint64_t{plane} * rows_ + row;
        if (packBits_) {
            std::ranges::fill(target, 0);
            const auto begin = static_cast<std::int64_t>(rowStart_[index]);
            const auto count = static_cast<std::size_t>(rowStart_[index + 1] - rowStart_[index]);
            TPackbitsRLEDecoder::Decode(windows_[plane].Bytes(stream_, dataStart_ + begin, count, dataEnd_), target);
        } else {
            const auto at = dataStart_ + static_cast<std::int64_t>(index * rowBytes_);
            std::ranges::copy(windows_[plane].Bytes(stream_, at, target.size(), dataEnd_), target.begin());
        }
    }

private:
    void ReadRowTable(std::uint16_t channels, unsigned planes, std::uint64_t planeBytes) {
        // The table lists every channel; a file naming fewer channels than
        // the colour mode reads must still hold the rows that are read.
        const std::uint64_t tableBytes = std::uint64_t{std::max<unsigned>(channels, planes)} * rows_ * 2;
        RequireRemaining(stream_, tableBytes);
        std::vector<std::uint8_t> table(static_cast<std::size_t>(std::uint64_t{planes} * rows_ * 2));
        stream_.ReadBuffer(table.data(), table.size());
        stream_.Seek(static_cast<std::int64_t>(tableBytes - table.size()), TSeekOrigin::soCurrent);

        TByteCursor counts(table);
        rowStart_.reserve(table.size() / 2 + 1);
        std::uint64_t total = 0;
        for (unsigned plane = 0; plane < planes; ++plane) {
            const std::uint64_t planeStart = total;
            for (std::uint64_t row = 0; row < rows_; ++row) {
                rowStart_.push_back(total);
                total += counts.U16BE();
            }
            if (planeBytes > kPackBitsExpansion * (total - planeStart)) {
                RaiseReadError();
            }
        }
        rowStart_.push_back(total);
        RequireRemaining(stream_, total);
        dataStart_ = stream_.Position();
        dataEnd_ = dataStart_ + static_cast<std::int64_t>(total);
    }

    TStream& stream_;
    std::uint64_t rows_;
    std::uint64_t rowBytes_;
    bool packBits_;
    std::int64_t dataStart_ = 0;
    std::int64_t dataEnd_ = 0;
    std::vector<std::uint64_t> rowStart_;  // one per row of each plane read, and the end
    std::vector<TPlaneWindow> windows_;
};

}  // namespace

bool TPSDGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize) || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    const TPsdHeader header = ParseHeader(bytes);
    return header.SignatureIgnoringCase() && header.Version == kVersion;
}

bool TPSDGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    const TPsdHeader header = ReadHeader(stream);
    // Version 2 (large documents) widens the section and row-count fields.
    if (!header.ExactSignature() || header.Version != kVersion) {
        return false;
    }
    const auto layout = LayoutFor(header.Mode, header.Channels);
    ImageInfo.FormatVersion = header.Version;
    ImageInfo.Flags = {ImageFlag::BigEndian};
    if (header.Mode == kBitmapMode) {
        ImageInfo.Flags.Include(ImageFlag::MinIsWhite);
    }
    ImageInfo.Width = header.Width;
    ImageInfo.Height = header.Height;
    ImageInfo.ColorModel = layout ? layout->Source : ColorModel::Unknown;
    ImageInfo.SampleBits = header.SampleBits();
    ImageInfo.ChannelCount = static_cast<std::uint8_t>(std::min<std::uint16_t>(header.Channels, 255));
    ImageInfo.SampleCount = static_cast<std::uint8_t>(std::min<std::uint16_t>(header.Channels, 4));
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleCount * ImageInfo.SampleBits);
    ImageInfo.AlphaPresent = layout && layout->Source == ColorModel::Rgba;
    for (int section = 0; section < 3; ++section) {
        SkipSection(stream);
    }
    ImageInfo.CompressionKind = ReadU16BE(stream) == kPackBits ? CompressionKind::PackBits : CompressionKind::None;
    return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const TPsdHeader header = ReadHeader(stream);
    TColorManager& converter = PixelConverter();
    converter.SourceFlags = {ConvertOption::ByteSwap};
    // Depths of 0 or above 16 (32-bit float) fail here with the engine's message.
    converter.SetSourceSampleBits(header.SampleBits());
    const auto layout = LayoutFor(header.Mode, header.Channels);
    if (!layout || !DepthFits(header.Depth, *layout)) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }
    const bool wide = header.Depth == 16;
    converter.SetTargetSampleBits(wide ? 8 : header.SampleBits());
    converter.SetSourceSampleCount(layout->Planes);
    converter.SetTargetSampleCount(layout->TargetSamples);
    converter.SetSourceColorModel(layout->Source);
    converter.SetTargetColorModel(layout->Target);
    if (layout->Source == ColorModel::CieLab) {
        converter.SourceFlags.Include(ConvertOption::FullRangeLightness);
        converter.SourceFlags.Include(ConvertOption::BiasedChroma);
    }
    const TPixelFormat format = converter.PixelFormatFor(ConversionSide::TargetSide);
    const std::uint32_t width = header.Width;
    const std::uint32_t height = header.Height;
    // Without pixels a billion empty rows would still be walked.
    if (width == 0 || height == 0) {
        RaiseFormatError(msg::InvalidImage, {kShortName});
    }

    const std::uint32_t paletteLength = ReadCheckedLength32BE(stream);
    const std::int64_t resourcesStart = stream.Position() + paletteLength;
    HPALETTE palette;
    if (layout->Source == ColorModel::Indexed) {
        std::vector<std::uint8_t> planes(std::min(paletteLength, kPaletteBytes));
        stream.ReadBuffer(planes.data(), planes.size());
        const std::size_t entries = planes.size() / 3;
        const std::span<const std::uint8_t> all(planes);
        palette = converter.BuildColorPalette(
            {all.first(entries), all.subspan(entries, entries), all.subspan(2 * entries, entries)},
            PaletteLayout::Planar3x8, static_cast<std::uint32_t>(entries), false);
    } else if (layout->Source == ColorModel::Gray) {
        palette = converter.BuildGrayPalette(ImageInfo.Flags.Has(ImageFlag::MinIsWhite));
    }
    stream.SetPosition(resourcesStart);
    SetColourProfile(ReadProfileResource(stream));
    SkipSection(stream);
    const bool packBits = ReadU16BE(stream) == kPackBits;

    const std::uint64_t rowBytes = PackedRowBytes(width, header.Depth);
    // Checked against the bytes the file holds before the picture is sized.
    TPlaneRows planeRows(stream, header, layout->Planes, rowBytes, packBits);
    SetPixelFormat(format);
    if (palette) {
        SetPalette(std::move(palette));
    }
    // Each row is assembled from every plane before the next one.
    SizeRows(width, height);
    EndProgress();

    StartProgress(msg::Transfering);
    std::vector<std::vector<std::uint8_t>> rows(layout->Planes, std::vector<std::uint8_t>(rowBytes));
    std::vector<std::span<const std::uint8_t>> sources(rows.begin(), rows.end());
    const bool inverted = layout->Source == ColorModel::Cmyk;
    // The CMYK and Lab rows take 16-bit samples in host order only.
    const bool swapHere = wide && (inverted || layout->Source == ColorModel::CieLab);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (unsigned plane = 0; plane < layout->Planes; ++plane) {
            std::vector<std::uint8_t>& row = rows[plane];
            planeRows.Fetch(plane, y, row);
            if (inverted) {
                std::ranges::transform(row, row.begin(), [](std::uint8_t v) { return std::uint8_t(255 - v); });
            }
            if (swapHere) {
                ReverseWordBytes(row, width);
            }
        }
        converter.TranslateRow(sources, RowTarget(y), width);
        RowProgress(y, height);
    }
    EndProgress();
}

}  // namespace velmora
