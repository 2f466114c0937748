/*
 * Blends a bitmap with a plain background in proportion to each pixel's alpha. FlattenOnto settles
 * once which alpha source applies, makes a 24-bit copy for the colours, and reads alpha from the
 * untouched original while it writes the copy. The result replaces the bitmap's surface only at
 * the end, because source refers to that surface throughout the loop.
 */
#include "imaging/Flatten.h"

#include <algorithm>

namespace velmora {
namespace {

// Adding 127 rounds to the nearest value: 200 over 100 at alpha 128 is (25600 + 12700 + 127) / 255
// = 150. Alpha 0 gives exactly the background, 255 exactly the colour.
std::uint8_t Blend(std::uint8_t colour, std::uint8_t background, unsigned alpha) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255u - alpha) + 127u) / 255u);
}

unsigned IndexAt(const TDib& dib, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* row = dib.Row(y);
    switch (dib.Format) {
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
        case TPixelFormat::pf1bit: return (row[x / 8] >> (7 - x % 8)) & 1u;
        case TPixelFormat::pf4bit: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
        default: return row[x];
    }
}

// Steps four bytes per pixel, so the caller must test for pf32bit first.
bool AllFourthBytesZero(const TDib& dib) {
    for (std::uint32_t y = 0; y < dib.Height; ++y) {
        const std::uint8_t* row = dib.Row(y);
        for (std::uint32_t x = 0; x < dib.Width; ++x) {
            if (row[4 * std::size_t{x} + 3] != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void FlattenOnto(TBitmap& bitmap, const TAlphaSource& alpha, TRgbColour background) {
    const TDib& source = bitmap.Dib();
    const bool fourthByte = alpha.FourthByte && source.Format == TPixelFormat::pf32bit && !AllFourthBytesZero(source);
    const bool indexed = !alpha.IndexAlpha.empty() && IsIndexedFormat(source.Format);
    // An empty bitmap with an empty plane also passes, as 0 equals 0; the Empty test below catches
    // it.
    const bool plane = alpha.Plane.size() == std::size_t{source.Width} * source.Height;
    if (bitmap.Empty() || (!fourthByte && !indexed && !plane && !alpha.TransparentColour)) {
        return;
    }
    TBitmap colours;
    colours.Assign(bitmap);
    colours.SetPixelFormat(TPixelFormat::pf24bit);
    TDib flat = colours.Dib();
    for (std::uint32_t y = 0; y < flat.Height; ++y) {
        std::uint8_t* out = flat.Row(y);
        for (std::uint32_t x = 0; x < flat.Width; ++x) {
            std::uint8_t* p = out + 3 * std::size_t{x};  // blue, green, red
            unsigned a = 255;
            if (fourthByte) {
                a = source.Row(y)[4 * std::size_t{x} + 3];
            } else if (indexed) {
                const unsigned index = IndexAt(source, x, y);
                a = index < alpha.IndexAlpha.size() ? alpha.IndexAlpha[index] : 255u;
            } else if (plane) {
                a = alpha.Plane[std::size_t{y} * flat.Width + x];
            }
            if (alpha.TransparentColour && p[2] == alpha.TransparentColour->Red &&
                p[1] == alpha.TransparentColour->Green && p[0] == alpha.TransparentColour->Blue) {
                // Overrides the alpha found above, so a matching pixel becomes pure background.
                a = 0;
            }
            p[0] = Blend(p[0], background.Blue, a);
            p[1] = Blend(p[1], background.Green, a);
            p[2] = Blend(p[2], background.Red, a);
        }
    }
    bitmap.AdoptDib(std::move(flat));
}

}  // namespace velmora
