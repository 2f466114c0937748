#pragma once
// What the readers built on format libraries (HEIF, WebP, JPEG XL) share:
// the file handed over whole, the picture's size checked before the library
// decodes, and its RGB(A) samples turned into the surface's BGR(A).

#include <cstddef>
#include <cstdint>

#include "formats/Messages.h"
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

}  // namespace velmora
