#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Resampler.h"

namespace velmora {
namespace {

// The resampler does the same integer work whatever the pixels hold, so a
// cheap gradient with a little noise stands in for a photograph.
void FillPattern(TBitmap& bitmap, int width, int height) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        const auto row = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const auto n = static_cast<int>(noise & 31u);
            row[3 * x] = static_cast<std::uint8_t>((x * 255 / width + n) & 255);
            row[3 * x + 1] = static_cast<std::uint8_t>((y * 255 / height + n) & 255);
            row[3 * x + 2] = static_cast<std::uint8_t>(((x + y) * 127 / (width + height) + 2 * n) & 255);
        }
    }
}

// What the pipeline does with a camera picture at the default size 450.
void BM_ScaleBitmapLanczos3(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TBitmap source;
    FillPattern(source, width, height);
    const int newHeight = height * 450 / width;
    TBitmap bitmap;
    for (auto _ : state) {
        state.PauseTiming();
        bitmap.Assign(source);
        state.ResumeTiming();
        ScaleBitmap(450, newHeight, ResampleFilter::Lanczos3, 0.0f, bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " -> 450x" + std::to_string(newHeight));
}
BENCHMARK(BM_ScaleBitmapLanczos3)->Args({4000, 3000})->Args({1000, 750})->Unit(benchmark::kMillisecond);

// Planning one axis: the only place the kernel is evaluated.
void BM_BuildContributors4000To450(benchmark::State& state) {
    const auto scale = static_cast<float>(449.0 / 3999.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildContributors(450, scale, 4000, ResampleFilter::Lanczos3, 3.0f));
    }
}
BENCHMARK(BM_BuildContributors4000To450)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
