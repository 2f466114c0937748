// JPEG XL layout: a bare codestream (FF 0A) or an ISO box container
// ("JXL " signature box, "ftyp", "jxlc" or "jxlp" codestream parts, "Exif",
// ...). libjxl parses and decodes all of it; it hands over the pixels of a
// frame piece by piece, group after group, through a callback that may run
// on its worker threads. It does so as they are made only for float
// samples: asked for 8-bit ones, libjxl 0.7 first builds the whole frame in
// floats (12 bytes a pixel), so the reader takes floats and rounds them to
// 8 bits as the library would.
//
// What a hostile file can do: claim a size up to 2^30 on each side (the
// surface limit is checked on the basic info, before any pixel is decoded),
// end early or hold broken groups (the library reports an error, or asks
// for more input, which is never coming: both refuse the file), or leave
// rows unfinished (they are then the blank).

#include "formats/jxl/Jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <vector>

#include "color/IccProfile.h"
#include "formats/LibraryInput.h"
#include "formats/Messages.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Exif.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TJXLGraphic, JxlClass)

namespace {

constexpr const char* kShortName = "jxl";
constexpr const char* kLibraryName = "JPEG XL";
constexpr std::size_t kDecodingThreads = 2;

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

[[noreturn]] void RaiseRefused(const char* reason) {
    throw EInvalidGraphic(msg::LibraryRefused, {kLibraryName, reason});
}

struct TDecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct TRunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// The decoder's named colour encoding of target, if it has one.
std::optional<JxlColorEncoding> NamedEncoding(const JxlDecoder* decoder, JxlColorProfileTarget target) {
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, target, &encoding) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    return encoding;
}

bool IsSrgbSpace(const JxlColorEncoding& encoding, JxlTransferFunction transfer) {
    return (encoding.color_space == JXL_COLOR_SPACE_RGB || encoding.color_space == JXL_COLOR_SPACE_GRAY) &&
           encoding.white_point == JXL_WHITE_POINT_D65 &&
           (encoding.color_space == JXL_COLOR_SPACE_GRAY || encoding.primaries == JXL_PRIMARIES_SRGB) &&
           encoding.transfer_function == transfer;
}

std::vector<std::uint8_t> IccProfileOf(const JxlDecoder* decoder, JxlColorProfileTarget target) {
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, target, &size) != JXL_DEC_SUCCESS || size == 0) {
        return {};
    }
    std::vector<std::uint8_t> profile(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, target, profile.data(), size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// The profile of the pixels the decoder gives; none for sRGB.
std::vector<std::uint8_t> DataProfile(const JxlDecoder* decoder) {
    const std::optional<JxlColorEncoding> data = NamedEncoding(decoder, JXL_COLOR_PROFILE_TARGET_DATA);
    if (data && IsSrgbSpace(*data, JXL_TRANSFER_FUNCTION_SRGB)) {
        return {};
    }
    return IccProfileOf(decoder, JXL_COLOR_PROFILE_TARGET_DATA);
}

// The library's own rounding of a float sample to 8 bits, to the nearest
// and ties to even; anything not above 0 (NaN too) is 0.
std::uint8_t SampleByte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 1.0f ? 255 : static_cast<std::uint8_t>(std::lrintf(value * 255.0f));
}

// count pixels of channels (3 or 4) float samples each, red first, to
// blue-first bytes.
void CopyFloatRgbAsBgr(const float* from, std::uint8_t* to, std::size_t count, std::size_t channels) {
    for (std::size_t i = 0; i < count; ++i, from += channels, to += channels) {
        to[0] = SampleByte(from[2]);
        to[1] = SampleByte(from[1]);
        to[2] = SampleByte(from[0]);
        if (channels == 4) {
            to[3] = SampleByte(from[3]);
        }
    }
}

// Puts the pieces the decoder hands over together into rows and passes each
// finished row on, in order: the decoder finishes a group of rows at a time
// and, with threads, several groups at once.
class TRowAssembly {
public:
    // conversion, when given, turns the decoder's samples into the picture's own.
    TRowAssembly(std::uint32_t width, std::uint32_t height, std::size_t channels,
                 std::function<std::span<std::uint8_t>(std::uint32_t)> target,
                 const TLinearSrgbToProfile* conversion)
        : width_(width), height_(height), channels_(channels), target_(std::move(target)), conversion_(conversion) {}

    static void Take(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
        static_cast<TRowAssembly*>(opaque)->Add(x, y, count, static_cast<const float*>(pixels));
    }

    // A failure inside the callback, kept for the decoding thread: nothing
    // may unwind through the library.
    void RethrowFailure() {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    struct TPending {
        std::vector<std::uint8_t> Pixels;
        std::uint32_t Filled = 0;
    };

    void Add(std::size_t x, std::size_t y, std::size_t count, const float* pixels) {
        // Converted outside the lock: the workers do this part side by side.
        thread_local std::vector<float> converted;
        if (conversion_ != nullptr && count <= width_) {
            try {
                converted.resize(count * channels_);
            } catch (...) {
                const std::lock_guard guard(lock_);
                failure_ = std::current_exception();
                return;
            }
            conversion_->Convert(pixels, converted.data(), count);
            pixels = converted.data();
        }
        const std::lock_guard guard(lock_);
        if (failure_ || y >= height_ || x >= width_ || count > width_ - x || y < next_) {
            return;
        }
        try {
            TPending& row = pending_[static_cast<std::uint32_t>(y)];
            if (row.Pixels.empty()) {
                row.Pixels.assign(channels_ * width_, 0);
            }
            CopyFloatRgbAsBgr(pixels, &row.Pixels[channels_ * x], count, channels_);
            row.Filled += static_cast<std::uint32_t>(count);
            PassOnFinished();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    void PassOnFinished() {
        for (auto first = pending_.begin(); first != pending_.end() && first->first == next_ &&
                                            first->second.Filled >= width_;
             first = pending_.begin()) {
            const std::span<std::uint8_t> target = target_(next_);
            std::copy(first->second.Pixels.begin(), first->second.Pixels.end(), target.begin());
            pending_.erase(first);
            ++next_;
        }
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::size_t channels_;
    const std::function<std::span<std::uint8_t>(std::uint32_t)> target_;
    const TLinearSrgbToProfile* const conversion_;
    std::mutex lock_;
    std::map<std::uint32_t, TPending> pending_;
    std::uint32_t next_ = 0;
    std::exception_ptr failure_;
};

// The basic info of a file, read without decoding any pixels.
JxlBasicInfo ReadBasicInfo(std::span<const std::uint8_t> data) {
    const std::unique_ptr<JxlDecoder, TDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
        RaiseInvalid();
    }
    JxlDecoderCloseInput(decoder.get());
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    JxlBasicInfo info{};
    if (status == JXL_DEC_NEED_MORE_INPUT) {
        RaiseRefused("not enough data");
    }
    if (status != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
        RaiseRefused("invalid basic info");
    }
    return info;
}

// The profile the copy carries, and the conversion the samples need for it.
// A picture coded in XYB whose profile the codestream cannot name comes out
// of the decoder as linear sRGB: in 8 bits that would band in the shadows,
// and it is not the source's profile. Its samples are turned back into that
// profile's own (RGB), or else asked for as sRGB.
struct TColourChoice {
    std::vector<std::uint8_t> Profile;
    std::unique_ptr<TLinearSrgbToProfile> Conversion;
};

TColourChoice ChooseColour(JxlDecoder* decoder, std::size_t channels, bool grey) {
    TColourChoice choice;
    const std::optional<JxlColorEncoding> data = NamedEncoding(decoder, JXL_COLOR_PROFILE_TARGET_DATA);
    const bool unnamedOriginal = !NamedEncoding(decoder, JXL_COLOR_PROFILE_TARGET_ORIGINAL);
    if (!unnamedOriginal || !data || !IsSrgbSpace(*data, JXL_TRANSFER_FUNCTION_LINEAR)) {
        choice.Profile = DataProfile(decoder);
        return choice;
    }
    std::vector<std::uint8_t> original = IccProfileOf(decoder, JXL_COLOR_PROFILE_TARGET_ORIGINAL);
    if (InspectProfile(original).Space == TProfileSpace::Rgb) {
        try {
            choice.Conversion = std::make_unique<TLinearSrgbToProfile>(original, channels);
            choice.Profile = std::move(original);
            return choice;
        } catch (const EColorConversionError&) {
            // sRGB, as below
        }
    }
    JxlColorEncoding srgb{};
    srgb.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    if (JxlDecoderSetPreferredColorProfile(decoder, &srgb) != JXL_DEC_SUCCESS) {
        choice.Profile = DataProfile(decoder);
    }
    return choice;
}

}  // namespace

bool TJXLGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 12> head{};
    const std::int64_t available = std::min<std::int64_t>(stream.Remaining(), head.size());
    if (available < 2 || !stream.Peek(head.data(), static_cast<std::size_t>(available))) {
        return false;
    }
    const JxlSignature signature = JxlSignatureCheck(head.data(), static_cast<std::size_t>(available));
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

bool TJXLGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    const std::optional<TPixelStore> data = ProbeInput(stream, imageIndex);
    if (!data) {
        return false;
    }
    const JxlBasicInfo info = ReadBasicInfo({data->data(), data->size()});
    ImageInfo.Width = info.xsize;
    ImageInfo.Height = info.ysize;
    DescribeSamples(info.num_color_channels == 1, info.alpha_bits > 0, info.bits_per_sample);
    ImageInfo.CameraOrientation = static_cast<std::uint8_t>(info.orientation >= 1 && info.orientation <= 8
                                                                ? info.orientation
                                                                : kOrientationUnknown);
    return true;
}

void TJXLGraphic::LoadFromStream(TStream& stream) {
    const TPixelStore data = LoadInput(stream, kShortName);
    const std::uint32_t width = ImageInfo.Width;
    const std::uint32_t height = ImageInfo.Height;
    const bool alpha = ImageInfo.AlphaPresent;
    const std::size_t channels = alpha ? 4 : 3;

    const std::unique_ptr<JxlDecoder, TDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    const std::unique_ptr<void, TRunnerDeleter> runner(JxlThreadParallelRunnerCreate(nullptr, kDecodingThreads));
    if (!decoder ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        (runner && JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) !=
                       JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
        RaiseInvalid();
    }
    JxlDecoderCloseInput(decoder.get());

    SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    EndProgress();
    StartProgress(msg::Transfering);
    const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    TColourChoice colour;
    std::unique_ptr<TRowAssembly> rows;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (rows) {
            rows->RethrowFailure();
        }
        switch (status) {
            case JXL_DEC_COLOR_ENCODING:
                colour = ChooseColour(decoder.get(), channels,
                                      ImageInfo.ColorModel == ColorModel::Gray ||
                                          ImageInfo.ColorModel == ColorModel::GrayAlpha);
                SetColourProfile(colour.Profile);
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                SizeRows(width, height);
                rows = std::make_unique<TRowAssembly>(
                    width, height, channels, [this](std::uint32_t y) { return RowTarget(y); },
                    colour.Conversion.get());
                if (JxlDecoderSetImageOutCallback(decoder.get(), &format, &TRowAssembly::Take, rows.get()) !=
                    JXL_DEC_SUCCESS) {
                    RaiseRefused("unsupported pixel format");
                }
                break;
            case JXL_DEC_FULL_IMAGE:
                // The first frame is the picture; an animation's others are not read.
                EndProgress();
                return;
            case JXL_DEC_NEED_MORE_INPUT: RaiseRefused("not enough data");
            case JXL_DEC_ERROR: RaiseRefused("invalid or unsupported data");
            case JXL_DEC_SUCCESS: RaiseRefused("no image");
            default: break;
        }
    }
}

}  // namespace velmora
