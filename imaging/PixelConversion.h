#pragma once
// Conversion of whole bitmaps between pixel formats.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Dib.h"

namespace velmora {

// Converts pixels to another format. Widening expands palette entries;
// 5- and 6-bit fields are scaled to the full 0..255 range. Narrowing to an
// indexed format keeps the palette when it fits and maps every colour to the
// nearest entry of the resulting palette. An indexed source without a
// palette is read with DefaultPalette (platform/Dib.h).
TDib ConvertDib(const TDib& source, TPixelFormat target);

// One pixel as blue, green, red and a spare byte, so it is stored in one go.
using TBgr0 = std::array<std::uint8_t, 4>;

// Widens rows of any pixel format to pf24bit, one row at a time: what
// ConvertDib does for a whole bitmap, for callers that need a row at a time
// (the resampler reads palette and grey pictures without widening them
// first). Each source format has its own row loop without any per-pixel
// decision. The source must outlive the widener.
class TRowWidener {
public:
    explicit TRowWidener(const TDib& source);
    // Writes the width * 3 pixel bytes of row y to out.
    void Widen(std::uint32_t y, std::uint8_t* out) const;

private:
    const TDib& source_;
    std::array<TBgr0, 256> colours_{};
    std::vector<TBgr0> words_;
};

}  // namespace velmora
