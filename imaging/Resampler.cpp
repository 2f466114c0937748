#include "imaging/Resampler.h"

#include "platform/Exceptions.h"

namespace velmora {

float DefaultRadius(ResampleFilter) { return 3.0f; }
float EvaluateKernel(ResampleFilter, float) { return 0.0f; }
void ScaleBitmap(int, int, ResampleFilter, float, TBitmap&) { throw EInvalidGraphic("Resampler is not built yet"); }

}  // namespace velmora
