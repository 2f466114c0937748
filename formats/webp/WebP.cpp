// WebP layout: a RIFF container ("RIFF", size, "WEBP") holding one VP8
// (lossy) or VP8L (lossless) bitstream, or a VP8X header followed by ICCP,
// ANIM/ANMF frames, ALPH, EXIF and XMP chunks. libwebp parses all of it; this
// reader only hands it the bytes and takes the rows.
//
// What a hostile file can do: claim a canvas of up to 16384 x 16384 (checked
// against the surface limit; a still picture decodes into a mapping whose
// memory is only that of the rows in flight, so a claim over a few bytes
// costs none, though an animation's canvas is the library's own), lie
// about chunk sizes or end early (the library reports it and the load is
// refused with its reason), or carry a profile or EXIF chunk that is garbage
// (the orientation reader ignores it; the profile is judged when written).

#include "formats/webp/WebP.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "formats/LibraryInput.h"
#include "formats/Messages.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Exif.h"
#include "platform/RowMapping.h"
#include "platform/RowSink.h"
#include "platform/Stream.h"

namespace velmora {

VELMORA_READER_CLASS(TWebPGraphic, WebPClass)

namespace {

constexpr const char* kShortName = "webp";
constexpr const char* kLibraryName = "WebP";
// The compressed data goes to the incremental decoder in pieces of this
// size, so rows reach the sink while the rest is still being decoded.
constexpr std::size_t kFeedBytes = std::size_t{64} << 10;

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(msg::InvalidImage, {kShortName});
}

[[noreturn]] void RaiseRefused(VP8StatusCode status) {
    const char* reason = "unknown error";
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: reason = "out of memory"; break;
        case VP8_STATUS_INVALID_PARAM: reason = "invalid parameter"; break;
        case VP8_STATUS_BITSTREAM_ERROR: reason = "bitstream error"; break;
        case VP8_STATUS_UNSUPPORTED_FEATURE: reason = "unsupported feature"; break;
        case VP8_STATUS_SUSPENDED:
        case VP8_STATUS_NOT_ENOUGH_DATA: reason = "not enough data"; break;
        default: break;
    }
    throw EInvalidGraphic(msg::LibraryRefused, {kLibraryName, reason});
}

struct TDemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct TIdecDeleter {
    void operator()(WebPIDecoder* idec) const { WebPIDelete(idec); }
};
struct TAnimDeleter {
    void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

// The container's facts: canvas, flags and the metadata chunks.
struct TWebPContainer {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool Animated = false;
    std::uint32_t Frames = 1;
    bool Alpha = false;
    std::vector<std::uint8_t> Profile;
    int Orientation = kOrientationUnknown;
};

std::vector<std::uint8_t> ChunkBytes(const WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator chunk{};
    std::vector<std::uint8_t> bytes;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    }
    WebPDemuxReleaseChunkIterator(&chunk);
    return bytes;
}

// EXIF chunks hold the TIFF structure, though some writers put JPEG's
// "Exif\0\0" in front of it.
int OrientationOfExif(std::span<const std::uint8_t> exif) {
    constexpr std::string_view kJpegPrefix{"Exif\0\0", 6};
    if (exif.size() >= kJpegPrefix.size() && std::memcmp(exif.data(), kJpegPrefix.data(), kJpegPrefix.size()) == 0) {
        exif = exif.subspan(kJpegPrefix.size());
    }
    return ExifOrientation(exif);
}

TWebPContainer ReadContainer(std::span<const std::uint8_t> data) {
    const WebPData webpData{data.data(), data.size()};
    const std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux(WebPDemux(&webpData));
    if (!demux) {
        RaiseInvalid();
    }
    TWebPContainer c;
    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    c.Width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    c.Height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    c.Animated = (flags & ANIMATION_FLAG) != 0;
    c.Frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    if (flags & ICCP_FLAG) {
        c.Profile = ChunkBytes(demux.get(), "ICCP");
    }
    if (flags & EXIF_FLAG) {
        c.Orientation = OrientationOfExif(ChunkBytes(demux.get(), "EXIF"));
    }
    WebPBitstreamFeatures features{};
    if (!c.Animated) {
        const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
        if (status != VP8_STATUS_OK) {
            RaiseRefused(status);
        }
        c.Alpha = features.has_alpha != 0;
    } else {
        c.Alpha = (flags & ALPHA_FLAG) != 0;
    }
    return c;
}

}  // namespace

bool TWebPGraphic::AcceptsStream(TStream& stream) {
    std::array<std::uint8_t, 12> head{};
    if (!stream.Peek(head.data(), head.size())) {
        return false;
    }
    return std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

bool TWebPGraphic::ProbeProperties(TStream& stream, std::uint32_t imageIndex) {
    const std::optional<TPixelStore> data = ProbeInput(stream, imageIndex);
    if (!data) {
        return false;
    }
    const TWebPContainer c = ReadContainer({data->data(), data->size()});
    ImageInfo.Width = c.Width;
    ImageInfo.Height = c.Height;
    DescribeSamples(false, c.Alpha, 8);
    ImageInfo.FrameCount = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(c.Frames, 1, 65535));
    animated_ = c.Animated;
    ImageInfo.CameraOrientation = static_cast<std::uint8_t>(c.Orientation);
    SetColourProfile(c.Profile);
    return true;
}

void TWebPGraphic::LoadFromStream(TStream& stream) {
    const TPixelStore data = LoadInput(stream, kShortName);
    std::uint32_t width = ImageInfo.Width;
    std::uint32_t height = ImageInfo.Height;
    const bool alpha = ImageInfo.AlphaPresent;
    SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    const std::size_t pixelBytes = alpha ? 4 : 3;
    EndProgress();
    StartProgress(msg::Transfering);

    if (animated_) {
        // An animation's first frame is composed onto its canvas by the
        // library, which needs the whole canvas for that anyway.
        WebPAnimDecoderOptions options{};
        if (!WebPAnimDecoderOptionsInit(&options)) {
            RaiseInvalid();
        }
        options.color_mode = MODE_BGRA;
        options.use_threads = 1;
        const WebPData webpData{data.data(), data.size()};
        const std::unique_ptr<WebPAnimDecoder, TAnimDeleter> decoder(WebPAnimDecoderNew(&webpData, &options));
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
            RaiseRefused(VP8_STATUS_BITSTREAM_ERROR);
        }
        SizeRows(width, height);
        const std::size_t rowBytes = pixelBytes * width;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::span<std::uint8_t> target = RowTarget(y);
            std::copy_n(canvas + std::size_t{y} * width * 4, rowBytes, target.begin());
            RowProgress(y, height);
        }
        EndProgress();
        return;
    }

    WebPDecoderConfig config{};
    if (!WebPInitDecoderConfig(&config)) {
        RaiseInvalid();
    }
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // Lossy pictures are filtered on a second thread.
    config.options.use_threads = 1;
    // A draft has the library's scaler make the rows smaller as they are
    // decoded. It averages blocks only where the reduction divides the
    // picture; elsewhere its pixels fall between blocks, and the rows come
    // at full size.
    std::uint32_t reduction = 1;
    if (RowSink() != nullptr) {
        reduction = RowSink()->RowReduction(width, height);
    }
    if (reduction > 1 && (width % reduction != 0 || height % reduction != 0)) {
        reduction = 1;
    }
    if (reduction > 1) {
        width /= reduction;  // it divides both sides, see above
        height /= reduction;
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(width);
        config.options.scaled_height = static_cast<int>(height);
    }
    const std::size_t rowBytes = pixelBytes * width;
    // The library wants memory for the whole picture as soon as the frame
    // header is read, before it knows the data is there; given a mapping,
    // a claim costs no memory and a real picture only the rows in flight.
    TRowMapping output(rowBytes * height);
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = output.Data();
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = output.Size();
    const std::unique_ptr<WebPDecBuffer, decltype(&WebPFreeDecBuffer)> outputOwner(&config.output,
                                                                                   &WebPFreeDecBuffer);
    const std::unique_ptr<WebPIDecoder, TIdecDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) {
        RaiseRefused(VP8_STATUS_OUT_OF_MEMORY);
    }
    SizeRows(width, height);
    if (reduction > 1 && !RowsStreamed()) {
        throw std::logic_error("a sink that asked for reduced rows declined them");
    }
    std::uint32_t rowsDone = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t fed = 0; fed < data.size() && status == VP8_STATUS_SUSPENDED;) {
        const std::size_t piece = std::min(kFeedBytes, data.size() - fed);
        status = WebPIAppend(decoder.get(), data.data() + fed, piece);
        fed += piece;
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
            RaiseRefused(status);
        }
        int lastRow = 0;
        int decodedWidth = 0;
        int decodedHeight = 0;
        int stride = 0;
        const std::uint8_t* rows = WebPIDecGetRGB(decoder.get(), &lastRow, &decodedWidth, &decodedHeight, &stride);
        if (rows == nullptr || lastRow <= 0) {
            continue;  // still in the headers, or no row finished
        }
        if (static_cast<std::uint32_t>(decodedWidth) != width || static_cast<std::uint32_t>(decodedHeight) != height ||
            static_cast<std::uint32_t>(lastRow) > height || stride < 0 ||
            static_cast<std::size_t>(stride) < rowBytes) {
            RaiseInvalid();
        }
        for (; rowsDone < static_cast<std::uint32_t>(lastRow); ++rowsDone) {
            const std::span<std::uint8_t> target = RowTarget(rowsDone);
            std::copy_n(rows + std::size_t{rowsDone} * static_cast<std::size_t>(stride), rowBytes, target.begin());
            RowProgress(rowsDone, height);
        }
        output.Release(std::size_t{rowsDone} * static_cast<std::size_t>(stride));
    }
    if (status != VP8_STATUS_OK || rowsDone != height) {
        RaiseRefused(status == VP8_STATUS_OK ? VP8_STATUS_NOT_ENOUGH_DATA : status);
    }
    EndProgress();
}

}  // namespace velmora
