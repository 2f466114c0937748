#pragma once
// Separable resampling of 24-bit bitmaps with a choice of kernels.

#include "imaging/Bitmap.h"
#include "imaging/ResampleKernels.h"

namespace velmora {

// Replaces the image of bitmap by its resampled copy of newWidth x newHeight
// pixels in pf24bit. A radius of exactly 0 selects the filter's default.
// A one-pixel-wide target from a wider source raises "Floating point
// division by zero"; a one-pixel-high source or target raises "Scan line
// index out of range". On failure bitmap keeps its image (in pf24bit).
void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap);

}  // namespace velmora
