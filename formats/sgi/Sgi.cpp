// SGI layout: a 512-byte big-endian header (magic 474, storage, bytes per
// channel, dimension, width, height, channel count, ...), then the channels
// one after the other, each as Height rows from the bottom up. Run-length
// files put two tables after the header, the start and the byte length of
// every row of every channel, and the rows anywhere after them.
//
// What a hostile file can do: give a size of 0 or one too large for a whole
// surface (refused before anything is allocated; streamed rows need only a
// band, and a claim of 65535 x 65535 with no rows fails on its first read),
// point rows outside the file or into the tables, or give lengths up to
// 4 GiB (the tables are checked whole before any row is read), end inside a
// verbatim row (the exact read raises), or hold runs longer than the row
// (the decoder cuts them).

#include "formats/sgi/Sgi.h"

#include <array>
#include <vector>

#include "codecs/SgiRle.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TSGIGraphic, SgiClass)

namespace {

constexpr const char* kShortName = "sgi, bw or rgb(a)";
constexpr std::size_t kHeaderSize = 512;
constexpr std::uint16_t kMagic = 474;
constexpr std::uint8_t kStorageRle = 1;
constexpr std::size_t kMaxChannels = 4;

struct TSgiHeader {
    std::uint16_t Magic = 0;
    std::uint8_t Storage = 0;
    std::uint8_t BytesPerChannel = 0;
    std::uint16_t Dimension = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint16_t Channels = 0;

    bool IsRle() const { return Storage == kStorageRle; }
};

TSgiHeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    TSgiHeader h;
    h.Magic = cursor.U16BE();
    h.Storage = cursor.U8();
    h.BytesPerChannel = cursor.U8();
    h.Dimension = cursor.U16BE();
    h.Width = cursor.U16BE();
    h.Height = cursor.U16BE();
    h.Channels = cursor.U16BE();
    return h;
}

TSgiHeader ReadHeader(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    return ParseHeader(bytes);
}

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

// Where the rows of one load come from: computed places for verbatim files,
// the checked tables and the decoder for run-length ones.
class TSgiRowSource {
public:
    TSgiRowSource(TStream& stream, std::int64_t origin, const TSgiHeader& h)
        : stream_(stream), origin_(origin), width_(h.Width), height_(h.Height), sampleBytes_(h.BytesPerChannel),
          decoder_(static_cast<std::uint8_t>(8 * h.BytesPerChannel)) {
        if (h.IsRle()) {
            ReadTables(h.Channels);
        }
    }

    // Reads stored row y of every channel that has a target; an empty
    // target skips its channel.
    void ReadChannelRows(std::span<const std::span<std::uint8_t>> targets, std::uint32_t y) {
        for (std::size_t c = 0; c < targets.size(); ++c) {
            if (targets[c].empty()) {
                continue;
            }
            if (starts_.empty()) {
                const std::uint64_t rowBytes = std::uint64_t{sampleBytes_} * width_;
                stream_.SetPosition(origin_ + static_cast<std::int64_t>(kHeaderSize + rowBytes * (y + height_ * c)));
                stream_.ReadBuffer(targets[c].data(), targets[c].size());
            } else {
                const std::size_t entry = c * height_ + y;
                packed_.resize(lengths_[entry]);
                stream_.SetPosition(origin_ + starts_[entry]);
                stream_.ReadBuffer(packed_.data(), packed_.size());
                std::ranges::fill(targets[c], 0);
                decoder_.Decode(packed_, targets[c]);
            }
        }
    }

private:
    // Both tables must be there in full, and every row must lie between
    // their end and the end of the stream.
    void ReadTables(std::uint16_t channels) {
        const std::size_t entries = std::size_t{height_} * channels;
        const std::uint64_t tablesEnd = kHeaderSize + 8 * std::uint64_t{entries};
        const auto available = static_cast<std::uint64_t>(stream_.Size() - origin_);
        if (tablesEnd > available) {
            RaiseInvalid();
        }
        std::vector<std::uint8_t> bytes(8 * entries);
        stream_.SetPosition(origin_ + static_cast<std::int64_t>(kHeaderSize));
        stream_.ReadBuffer(bytes.data(), bytes.size());
        TByteCursor cursor(bytes);
        starts_.resize(entries);
        lengths_.resize(entries);
        for (auto& start : starts_) {
            start = cursor.U32BE();
        }
        for (std::size_t i = 0; i < entries; ++i) {
            lengths_[i] = cursor.U32BE();
            if (starts_[i] < tablesEnd || std::uint64_t{starts_[i]} + lengths_[i] > available) {
                RaiseInvalid();
            }
        }
    }

    TStream& stream_;
    std::int64_t origin_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t sampleBytes_;
    TSGIRLEDecoder decoder_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint8_t> packed_;
};

}  // namespace

bool TSGIGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize) || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    const TSgiHeader h = ParseHeader(bytes);
    return h.Magic == kMagic && (h.BytesPerChannel == 1 || h.BytesPerChannel == 2) && h.Dimension >= 1 &&
           h.Dimension <= 3;
}

bool TSGIGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    const TSgiHeader h = ReadHeader(stream);
    if (h.Magic != kMagic) {
        return false;
    }
    ImageInfo.Flags = {ImageFlag::BigEndian};
    ImageInfo.SampleBits = static_cast<std::uint8_t>(8 * h.BytesPerChannel);
    ImageInfo.Width = h.Width;
    ImageInfo.Height = h.Height;
    ImageInfo.SampleCount = static_cast<std::uint8_t>(h.Channels);
    ImageInfo.ColorModel = h.Channels == 3 ? ColorModel::Rgb : h.Channels == 4 ? ColorModel::Rgba : ColorModel::Indexed;
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleBits * ImageInfo.SampleCount);
    ImageInfo.CompressionKind = h.IsRle() ? CompressionKind::Rle : CompressionKind::None;
    return true;
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
    if (!BeginLoad(stream, msg::Preparing)) {
        RaiseInvalid();
    }
    const TSgiHeader h = ReadHeader(stream);
    if (h.Width == 0 || h.Height == 0 || (h.BytesPerChannel != 1 && h.BytesPerChannel != 2)) {
        RaiseInvalid();
    }
    if (h.Channels == 0 || h.Channels > kMaxChannels) {
        throw EColorConversionError(colormsg::InvalidSampleCount);
    }
    const std::uint32_t width = h.Width;
    const std::uint32_t height = h.Height;
    const ColorModel model = ImageInfo.ColorModel;
    // One or two channels: the first is grey, a second (alpha) is not read.
    const std::size_t planeCount = model == ColorModel::Indexed ? 1 : h.Channels;

    TColorManager& converter = PixelConverter();
    converter.SourceFlags = {ConvertOption::ByteSwap};
    converter.TargetFlags = {};
    converter.SetSourceSampleBits(ImageInfo.SampleBits);
    converter.SetTargetSampleBits(8);
    converter.SetSourceSampleCount(static_cast<std::uint8_t>(planeCount));
    converter.SetTargetSampleCount(static_cast<std::uint8_t>(planeCount));
    converter.SetSourceColorModel(model);
    converter.SetTargetColorModel(model == ColorModel::Rgb    ? ColorModel::Bgr
                                  : model == ColorModel::Rgba ? ColorModel::Bgra
                                                              : ColorModel::Indexed);
    const TPixelFormat format = converter.PixelFormatFor(ConversionSide::TargetSide);
    SetPixelFormat(format);
    if (model == ColorModel::Indexed) {
        SetPalette(converter.BuildGrayPalette(false));
    }
    // Every row is assembled from all channels before the next one.
    SizeRows(width, height);
    TSgiRowSource rows(stream, LoadOrigin, h);
    EndProgress();
    StartProgress(msg::Transfering);

    std::array<std::vector<std::uint8_t>, kMaxChannels> planes;
    std::array<std::span<std::uint8_t>, kMaxChannels> targets;
    std::array<std::span<const std::uint8_t>, kMaxChannels> sources;
    for (std::size_t c = 0; c < planeCount; ++c) {
        planes[c].resize(std::size_t{h.BytesPerChannel} * width);
        targets[c] = planes[c];
        sources[c] = planes[c];
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.ReadChannelRows(std::span(targets).first(planeCount), y);
        converter.TranslateRow(std::span(sources).first(planeCount), RowTarget(height - 1 - y), width);
        RowProgress(y, height);
    }
    EndProgress();
}

}  // namespace velmora
