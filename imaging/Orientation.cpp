/*
 * Builds a new pixel block by walking the upright picture row by row and fetching, for each pixel,
 * the stored one it comes from. The orientation code is first reduced to six coefficients, so one
 * loop serves every turn and mirror. The bitmap keeps its old pixels until the finished block is
 * handed over.
 */
#include "imaging/Orientation.h"

#include <cstring>

namespace velmora {
namespace {

// Stored position of upright pixel (x, y): sx = x0 + dxx * x + dxy * y,
// sy = y0 + dyx * x + dyy * y, for a stored picture of w x h.
struct TMapping {
    long long x0, dxx, dxy, y0, dyx, dyy;
};

// Takes the stored size, not the upright one. Code 6 with w = 4 and h = 3 gives sx = y and sy = 2
// - x: upright (0, 0) reads stored (0, 2), and upright (2, 3) reads stored (3, 0).
TMapping MappingFor(int orientation, long long w, long long h) {
    switch (orientation) {
        case 2: return {w - 1, -1, 0, 0, 0, 1};
        case 3: return {w - 1, -1, 0, h - 1, 0, -1};
        case 4: return {0, 1, 0, h - 1, 0, -1};
        case 5: return {0, 0, 1, 0, 1, 0};
        case 6: return {0, 0, 1, h - 1, -1, 0};
        case 7: return {w - 1, 0, -1, h - 1, -1, 0};
        case 8: return {w - 1, 0, -1, 0, 1, 0};
        default: return {0, 1, 0, 0, 0, 1};
    }
}

}  // namespace

void OrientUpright(TBitmap& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) {
        return;
    }
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const TDib& source = bitmap.Dib();
    const bool exchange = orientation >= 5;
    const std::uint32_t width = exchange ? source.Height : source.Width;
    const std::uint32_t height = exchange ? source.Width : source.Height;
    TDib upright = TDib::Create(width, height, TPixelFormat::pf24bit);
    const TMapping m = MappingFor(orientation, source.Width, source.Height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = upright.Row(y);
        // Signed, because a mirrored row steps down and ends at -1 after its last pixel.
        long long sx = m.x0 + m.dxy * y;
        long long sy = m.y0 + m.dyy * y;
        for (std::uint32_t x = 0; x < width; ++x, sx += m.dxx, sy += m.dyx) {
            std::memcpy(out + 3 * std::size_t{x},
                        source.Row(static_cast<std::uint32_t>(sy)) + 3 * static_cast<std::size_t>(sx), 3);
        }
    }
    bitmap.AdoptDib(std::move(upright));
}

}  // namespace velmora
