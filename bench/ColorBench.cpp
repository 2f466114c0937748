/*
 * Times TColorManager::TranslateRow for pairs of colour models and sample depths. Each benchmark
 * describes its case in a TRowSetup, and RunRow configures one engine from it, then translates the
 * same source row into the same target over and over. Only speed is measured; the converted pixels
 * are not compared with anything.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "color/ColorManager.h"

namespace velmora {
namespace {

// One 4000-pixel row per iteration; bytes per second count the source row.
constexpr std::uint32_t kRowPixels = 4000;

// The benchmarks fill this by position, so the order of the fields matters. The byte counts size
// the buffers and have to agree with model and bits: Rgb at 16 bits takes 3 x 2 = 6.
struct TRowSetup {
    ColorModel Source;
    std::uint8_t SourceBits;
    std::size_t SourceBytesPerPixel;  // 0: packed, see SourceRowBytes
    ColorModel Target;
    std::uint8_t TargetBits;
    std::size_t TargetBytesPerPixel;
    TConvertOptions TargetFlags = {};
    std::uint8_t Mask = 0xFF;
};

void RunRow(benchmark::State& state, const TRowSetup& setup) {
    TColorManager engine;
    engine.SetSourceColorModel(setup.Source);
    engine.SetSourceSampleBits(setup.SourceBits);
    engine.SetTargetColorModel(setup.Target);
    engine.SetTargetSampleBits(setup.TargetBits);
    engine.TargetFlags = setup.TargetFlags;
    std::vector<std::uint8_t> source(kRowPixels * setup.SourceBytesPerPixel);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // Steps of 7 wrap modulo 256 and pass through every byte value: 3, 10, ... 255, then 6.
        source[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    std::vector<std::uint8_t> target(kRowPixels * setup.TargetBytesPerPixel);
    for (auto _ : state) {
        engine.TranslateRow({source}, target, kRowPixels, setup.Mask);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_RgbToBgr8(benchmark::State& state) { RunRow(state, {ColorModel::Rgb, 8, 3, ColorModel::Bgr, 8, 3}); }
BENCHMARK(BM_RgbToBgr8);

void BM_RgbaToBgra8(benchmark::State& state) { RunRow(state, {ColorModel::Rgba, 8, 4, ColorModel::Bgra, 8, 4}); }
BENCHMARK(BM_RgbaToBgra8);

void BM_RgbToBgra8(benchmark::State& state) { RunRow(state, {ColorModel::Rgb, 8, 3, ColorModel::Bgra, 8, 4}); }
BENCHMARK(BM_RgbToBgra8);

void BM_RgbToBgr8Gamma(benchmark::State& state) {
    RunRow(state, {ColorModel::Rgb, 8, 3, ColorModel::Bgr, 8, 3, {ConvertOption::WithGamma}});
}
BENCHMARK(BM_RgbToBgr8Gamma);

void BM_Rgb16ToBgr8(benchmark::State& state) { RunRow(state, {ColorModel::Rgb, 16, 6, ColorModel::Bgr, 8, 3}); }
BENCHMARK(BM_Rgb16ToBgr8);

void BM_PackedCopy8(benchmark::State& state) {
    RunRow(state, {ColorModel::Indexed, 8, 1, ColorModel::Indexed, 8, 1});
}
BENCHMARK(BM_PackedCopy8);

// An interlace pass: every other column from a half-width row.
void BM_RgbToBgr8Masked(benchmark::State& state) {
    // The empty braces leave TargetFlags at its default so that 0xAA lands in Mask; its bits
    // alternate, selecting four of every eight columns.
    RunRow(state, {ColorModel::Rgb, 8, 3, ColorModel::Bgr, 8, 3, {}, 0xAA});
}
BENCHMARK(BM_RgbToBgr8Masked);

void BM_YCbCrToBgr8(benchmark::State& state) { RunRow(state, {ColorModel::YCbCr, 8, 3, ColorModel::Bgr, 8, 3}); }
BENCHMARK(BM_YCbCrToBgr8);

void BM_CmykToBgr8(benchmark::State& state) { RunRow(state, {ColorModel::Cmyk, 8, 4, ColorModel::Bgr, 8, 3}); }
BENCHMARK(BM_CmykToBgr8);

}  // namespace
}  // namespace velmora
