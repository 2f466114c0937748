#pragma once
// Separable resampling of 24-bit bitmaps with a choice of kernels.

#include "imaging/Bitmap.h"
#include "imaging/ResampleKernels.h"

namespace velmora {

class TSecondThread;

// Replaces the image of bitmap by its resampled copy of newWidth x newHeight
// pixels in pf24bit. A radius of exactly 0 selects the filter's default.
// A side of 0 leaves the target empty. On failure bitmap keeps its image
// (in pf24bit). The passes use thread, or a thread of their own when none
// is given, where the work pays for it.
void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap,
                 TSecondThread* thread = nullptr);

}  // namespace velmora
