#pragma once
// Separable resampling of 24-bit bitmaps with a choice of kernels.

#include "imaging/Bitmap.h"
#include "imaging/ResampleKernels.h"

namespace velmora {

// Replaces the image of bitmap by its resampled copy of newWidth x newHeight
// pixels in pf24bit. A radius of exactly 0 selects the filter's default.
// A side of 0 leaves the target empty. On failure bitmap keeps its image
// (in pf24bit).
void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap);

}  // namespace velmora
