#pragma once
// Compositing a picture that carries transparency onto a plain colour.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"

namespace velmora {

struct TRgbColour {
    std::uint8_t Red = 255;
    std::uint8_t Green = 255;
    std::uint8_t Blue = 255;
    friend bool operator==(const TRgbColour&, const TRgbColour&) = default;
};

// Where a loaded surface keeps its transparency; alpha is straight (not
// premultiplied), 0 transparent to 255 opaque.
struct TAlphaSource {
    // pf32bit: the fourth byte of each pixel.
    bool FourthByte = false;
    // Indexed surfaces: the alpha of each surface index; indexes beyond it
    // are opaque.
    std::vector<std::uint8_t> IndexAlpha;
    // The one colour that stands for "transparent" (PNG's tRNS for grey and
    // RGB pictures), compared after widening to 24 bits.
    std::optional<TRgbColour> TransparentColour;
    // One alpha per pixel, rows top-down, for surfaces that cannot hold it
    // (grey+alpha as grey levels); ignored unless it covers every pixel.
    std::vector<std::uint8_t> Plane;

    bool Any() const { return FourthByte || !IndexAlpha.empty() || TransparentColour.has_value() || !Plane.empty(); }
};

// Composites the bitmap onto background; it becomes pf24bit. Without any
// alpha the bitmap is untouched. A fourth byte that is 0 everywhere is taken
// as unused (32-bit files that carry no alpha), not as a clear picture.
void FlattenOnto(TBitmap& bitmap, const TAlphaSource& alpha, TRgbColour background);

}  // namespace velmora
