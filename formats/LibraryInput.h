#pragma once
// What the readers built on format libraries (HEIF, WebP, JPEG XL) share:
// the file handed over whole, the picture's size checked before the library
// decodes, the sample layout they describe, and their RGB(A) samples turned
// into the surface's BGR(A).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/Messages.h"
#include "formats/ReaderBase.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/PixelStore.h"
#include "platform/Stream.h"

namespace velmora {

// These libraries parse from memory; a file beyond this is no picture.
inline constexpr std::size_t kMaxLibraryFileBytes = std::size_t{1} << 30;

inline TPixelStore ReadLibraryInput(TStream& stream) {
    return ReadAllBlock(stream, kMaxLibraryFileBytes);
}

// An empty picture is invalid; one beyond the whole-surface limit is refused
// before the library allocates for it.
inline void CheckLibraryPictureSize(std::uint64_t width, std::uint64_t height, const char* shortName) {
    if (width == 0 || height == 0) {
        throw EInvalidGraphic(msg::InvalidImage, {shortName});
    }
    CheckSurfaceSize(width, height, 32);
}

// count pixels of channels (3 or 4) bytes each, red first to blue first.
inline void CopyRgbAsBgr(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t channels) {
    for (std::size_t i = 0; i < count; ++i, from += channels, to += channels) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        if (channels == 4) {
            to[3] = from[3];
        }
    }
}

// The readers' shared opening. Each probe reads the file whole, so a load
// (which probes first) reads it twice: the price of a probe that stands on
// its own.
class TLibraryGraphic : public TVuvaradEzGraphic {
protected:
    // A probe's start: ImageInfo cleared, the reader's content test, and the
    // file whole; nothing when the test refuses the stream.
    std::optional<TPixelStore> ProbeInput(TStream& stream, std::uint32_t imageIndex) {
        TVuvaradEzGraphic::ProbeProperties(stream, imageIndex);
        if (!ClassType().AcceptsStream(stream)) {
            return std::nullopt;
        }
        return ReadLibraryInput(stream);
    }

    // A load's start: the probe, then the file whole, its probed picture
    // within the whole-surface limit.
    TPixelStore LoadInput(TStream& stream, const char* shortName) {
        if (!BeginLoad(stream, msg::Preparing)) {
            throw EInvalidGraphic(msg::InvalidImage, {shortName});
        }
        TPixelStore data = ReadLibraryInput(stream);
        CheckLibraryPictureSize(ImageInfo.Width, ImageInfo.Height, shortName);
        return data;
    }

    void DescribeSamples(bool grey, bool alpha, std::uint32_t sampleBits) {
        ImageInfo.AlphaPresent = alpha;
        ImageInfo.ColorModel = grey ? (alpha ? ColorModel::GrayAlpha : ColorModel::Gray)
                                    : (alpha ? ColorModel::Rgba : ColorModel::Rgb);
        ImageInfo.SampleBits = static_cast<std::uint8_t>(std::min<std::uint32_t>(sampleBits, 255));
        ImageInfo.SampleCount = static_cast<std::uint8_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
        ImageInfo.PixelBits = static_cast<std::uint8_t>(std::min(255, ImageInfo.SampleBits * ImageInfo.SampleCount));
    }
};

}  // namespace velmora
