#pragma once
// Conversion of whole bitmaps between pixel formats.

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

}  // namespace velmora
