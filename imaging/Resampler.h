#pragma once
// Separable resampling of 24-bit bitmaps with a choice of kernels.

#include <cstdint>

#include "imaging/Bitmap.h"

namespace velmora {

enum class ResampleFilter : std::uint8_t { Box, Triangle, Hermite, Bell, BSpline, Lanczos3, Mitchell };

// The kernel's reach in source pixels when the caller passes radius 0.
float DefaultRadius(ResampleFilter filter);
// The kernel value at x, evaluated in single precision.
float EvaluateKernel(ResampleFilter filter, float x);

// Replaces the image of bitmap by its resampled copy of newWidth x newHeight
// pixels in pf24bit. A radius of exactly 0 selects the filter's default.
// A one-pixel-wide target from a wider source raises "Floating point
// division by zero"; a one-pixel-high source or target raises "Scan line
// index out of range". On failure bitmap keeps its image (in pf24bit).
void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap);

}  // namespace velmora
