#include <benchmark/benchmark.h>

#include "imaging/Bitmap.h"

namespace velmora {
namespace {

// Widening a palette picture to 24 bits happens for every GIF, PCX and
// palette PNG before it is scaled.
void BM_ConvertPf8ToPf24(benchmark::State& state) {
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf8bit);
    source.SetSize(4000, 3000);
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.Assign(source);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.SetBytesProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_ConvertPf8ToPf24)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
