// RLA layout: a 740-byte big-endian header (windows as signed 16-bit
// left, right, bottom, top; channel counts; gamma and channel kind as text;
// bit depths), then one 32-bit file offset per row. At each offset, every
// channel of the row (colour, then matte, then auxiliary) is a 16-bit byte
// count and that many bytes of run-length data. Channels deeper than 8 bits
// decode to ceil(bits / 8) byte planes, most significant first.
//
// What a hostile file can do: give an empty or inverted window or one too
// large for a whole surface (streamed rows need only a band, and every row
// needs its offset in the file), a channel layout the surface cannot take, offsets
// outside the file (all refused before any row is read), end inside a row
// (the exact reads raise) or hold runs longer than the row (the decoder
// cuts them).

#include "formats/rla/Rla.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "codecs/RlaRle.h"
#include "color/ColorManager.h"
#include "formats/Messages.h"
#include "platform/ByteCursor.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace velmora {

VELMORA_READER_CLASS(TRLAGraphic, RlaClass)

namespace {

constexpr const char* kShortName = "RLA";
constexpr std::size_t kHeaderSize = 740;
constexpr std::uint16_t kRevision = 0xFFFE;
constexpr std::size_t kColorChannels = 3;
constexpr unsigned kMaxChannelBits = 16;

struct TRlaHeader {
    std::int16_t ActiveLeft = 0, ActiveRight = 0, ActiveBottom = 0, ActiveTop = 0;
    std::uint16_t ColorChannels = 0;
    std::int16_t MatteChannels = 0;
    std::uint16_t Revision = 0;
    std::string_view Gamma;
    std::string_view ChannelKind;
    std::uint16_t ColorBits = 0;
    std::uint16_t MatteBits = 0;
};

// A text field up to its first zero byte.
std::string_view TextField(std::span<const std::uint8_t> field) {
    const auto end = std::ranges::find(field, 0);
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

// The text fields point into bytes, which must outlive the header.
TRlaHeader ParseHeader(std::span<const std::uint8_t> bytes) {
    TByteCursor cursor(bytes);
    TRlaHeader h;
    cursor.Skip(8);  // the full window
    h.ActiveLeft = static_cast<std::int16_t>(cursor.U16BE());
    h.ActiveRight = static_cast<std::int16_t>(cursor.U16BE());
    h.ActiveBottom = static_cast<std::int16_t>(cursor.U16BE());
    h.ActiveTop = static_cast<std::int16_t>(cursor.U16BE());
    cursor.Skip(4);  // frame, storage type
    h.ColorChannels = cursor.U16BE();
    h.MatteChannels = static_cast<std::int16_t>(cursor.U16BE());
    cursor.Skip(2);  // auxiliary channels
    h.Revision = cursor.U16BE();
    h.Gamma = TextField(cursor.Take(16));
    cursor.Seek(580);
    h.ChannelKind = TextField(cursor.Take(32));
    cursor.Seek(658);
    h.ColorBits = cursor.U16BE();
    cursor.Skip(2);  // matte type
    h.MatteBits = cursor.U16BE();
    return h;
}

bool IsRgbKind(std::string_view kind) { return AsciiLower(kind) == "rgb"; }
bool IsXyzKind(std::string_view kind) { return AsciiLower(kind) == "xyz"; }

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

// The 8-bit samples of one channel of one row, from its run-length data.
// Deeper samples are byte planes, most significant first, reduced as
// v * 255 / (2^bits - 1); values above the depth saturate.
class TRlaChannel {
public:
    explicit TRlaChannel(std::uint32_t width, unsigned bits)
        : width_(width), bits_(bits), planes_((bits + 7) / 8), unpacked_(planes_ * std::size_t{width}), samples_(width) {}

    std::span<const std::uint8_t> Samples() const { return samples_; }

    void Read(TStream& stream, std::vector<std::uint8_t>& packed) {
        packed.resize(ReadU16BE(stream));
        stream.ReadBuffer(packed.data(), packed.size());
        std::ranges::fill(unpacked_, 0);
        TRLADecoder::Decode(packed, unpacked_);
        if (bits_ == 8) {
            std::ranges::copy(unpacked_, samples_.begin());
            return;
        }
        const std::uint32_t maximum = (1u << bits_) - 1;
        for (std::size_t x = 0; x < width_; ++x) {
            std::uint32_t value = 0;
            for (std::size_t p = 0; p < planes_; ++p) {
                value = (value << 8) | unpacked_[p * width_ + x];
            }
            samples_[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value * 255 / maximum, 255));
        }
    }

private:
    std::size_t width_;
    unsigned bits_;
    std::size_t planes_;
    std::vector<std::uint8_t> unpacked_;
    std::vector<std::uint8_t> samples_;
};

}  // namespace

float ParseRlaGamma(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    if (first == std::string_view::npos) {
        return 1.0f;
    }
    text = text.substr(first, last - first + 1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0.0f) {
        return 1.0f;
    }
    return value;
}

bool TRLAGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderSize) || !stream.Peek(bytes.data(), bytes.size())) {
        return false;
    }
    const TRlaHeader h = ParseHeader(bytes);
    return h.Revision == kRevision && (IsRgbKind(h.ChannelKind) || IsXyzKind(h.ChannelKind));
}

bool TRLAGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    const TRlaHeader h = ParseHeader(bytes);
    ImageInfo.Flags = {ImageFlag::BigEndian};
    ImageInfo.SampleCount = static_cast<std::uint8_t>(h.ColorChannels + (h.MatteChannels == 1 ? 1 : 0));
    ImageInfo.SampleBits = static_cast<std::uint8_t>(h.ColorBits);
    ImageInfo.PixelBits = static_cast<std::uint8_t>(ImageInfo.SampleBits * ImageInfo.SampleCount);
    if (IsXyzKind(h.ChannelKind)) {
        return false;
    }
    if (IsRgbKind(h.ChannelKind)) {
        ImageInfo.ColorModel = h.MatteChannels > 0 ? ColorModel::Rgba : ColorModel::Rgb;
    }
    ImageInfo.AlphaPresent = h.MatteChannels > 0;
    ImageInfo.Gamma = ParseRlaGamma(h.Gamma);
    ImageInfo.CompressionKind = CompressionKind::Rle;
    ImageInfo.Width = static_cast<std::uint32_t>(std::max(0, int{h.ActiveRight} - int{h.ActiveLeft} + 1));
    ImageInfo.Height = static_cast<std::uint32_t>(std::abs(int{h.ActiveBottom} - int{h.ActiveTop}) + 1);
    ImageInfo.RowsBottomUp = h.ActiveBottom < h.ActiveTop;
    return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
    // Anything the probe turns down (an "xyz" file) loads nothing and raises nothing.
    if (!BeginLoad(stream, msg::Transfering)) {
        return;
    }
    std::array<std::uint8_t, kHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), bytes.size());
    const TRlaHeader h = ParseHeader(bytes);
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    // Three colour channels, and of the matte channels only the first: the
    // surface has room for no other layout.
    if (width == 0 || h.ColorChannels != kColorChannels) {
        RaiseInvalid();
    }
    const bool withMatte = h.MatteChannels > 0;
    const unsigned colorBits = h.ColorBits;
    const unsigned matteBits = h.MatteBits != 0 ? h.MatteBits : colorBits;
    if (colorBits == 0 || colorBits > kMaxChannelBits || (withMatte && matteBits > kMaxChannelBits)) {
        throw EColorConversionError(colormsg::InvalidBitDepth);
    }
    const auto samples = static_cast<std::uint8_t>(withMatte ? 4 : 3);

    TColorManager& converter = PixelConverter();
    converter.SourceFlags = {};
    converter.TargetFlags = {};
    converter.SetSourceSampleCount(samples);
    converter.SetTargetSampleCount(samples);
    // Samples reach the engine reduced to 8 bits, so the gamma table is built
    // for 8-bit samples whatever the file's depth.
    converter.SetSourceSampleBits(8);
    converter.SetTargetSampleBits(8);
    converter.SetSourceColorModel(ImageInfo.ColorModel);
    converter.SetTargetColorModel(withMatte ? ColorModel::Bgra : ColorModel::Bgr);
    const TPixelFormat format = converter.PixelFormatFor(ConversionSide::TargetSide);
    if (ImageInfo.Gamma != 1.0f) {
        converter.ConfigureGamma(ImageInfo.Gamma, 2.2f);
        converter.TargetFlags.Include(ConvertOption::WithGamma);
        ImageInfo.Flags.Include(ImageFlag::UseGamma);
    }
    SetPixelFormat(format);
    // Rows are read in file order, each from all its channels at once.
    SizeRows(width, height);

    const std::int64_t available = stream.Size() - LoadOrigin;
    if (static_cast<std::uint64_t>(kHeaderSize) + 4 * std::uint64_t{height} > static_cast<std::uint64_t>(available)) {
        RaiseInvalid();
    }
    std::vector<std::uint8_t> table(4 * std::size_t{height});
    stream.ReadBuffer(table.data(), table.size());
    TByteCursor tableCursor(table);
    std::vector<std::uint32_t> offsets(height);
    for (auto& offset : offsets) {
        offset = tableCursor.U32BE();
        if (offset >= static_cast<std::uint64_t>(available)) {
            RaiseInvalid();
        }
    }

    std::vector<TRlaChannel> channels(kColorChannels, TRlaChannel(width, colorBits));
    if (withMatte) {
        channels.emplace_back(width, matteBits);
    }
    std::vector<std::span<const std::uint8_t>> sources;
    for (const TRlaChannel& channel : channels) {
        sources.push_back(channel.Samples());
    }
    std::vector<std::uint8_t> packed;
    for (std::uint32_t i = 0; i < height; ++i) {
        stream.SetPosition(LoadOrigin + offsets[i]);
        for (TRlaChannel& channel : channels) {
            channel.Read(stream, packed);
        }
        const std::uint32_t surfaceRow = ImageInfo.RowsBottomUp ? height - 1 - i : i;
        converter.TranslateRow(sources, RowTarget(surfaceRow), width);
        RowProgress(i, height);
    }
    EndProgress();
}

}  // namespace velmora
