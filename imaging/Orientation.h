#pragma once
// Turning a picture upright by a camera's orientation code.

#include "imaging/Bitmap.h"

namespace velmora {

// Turns the bitmap by an EXIF/TIFF orientation code: 2 mirrored, 3 half
// turn, 4 flipped, 5 transposed, 6 a quarter turn clockwise, 7 transversed,
// 8 a quarter turn counter-clockwise. 5 to 8 exchange width and height. The
// bitmap becomes pf24bit; codes outside 2..8 and empty bitmaps are left alone.
void OrientUpright(TBitmap& bitmap, int orientation);

}  // namespace velmora
