#include "imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/Exceptions.h"

// Weights are fixed point with 8 fraction bits and pixel sums are 32-bit
// integers, so the results are exact and repeatable. Kernels are only
// evaluated while an axis is planned; the passes are integer multiply-adds.

namespace velmora {
namespace {

using TKernel = float (*)(float);

float BoxKernel(float x) {
    // Half-open, so a pixel centre exactly between two source pixels takes
    // the left one only.
    return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleKernel(float x) {
    const float t = std::fabs(x);
    return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteKernel(float x) {
    const float t = std::fabs(x);
    return t < 1.0f ? (2.0f * t - 3.0f) * (x * x) + 1.0f : 0.0f;
}

float BellKernel(float x) {
    const float t = std::fabs(x);
    if (t < 0.5f) {
        return 0.75f - x * x;
    }
    if (t < 1.5f) {
        const float d = t - 1.5f;
        return 0.5f * (d * d);
    }
    return 0.0f;
}

float BSplineKernel(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) {
        return 0.5f * (t * t * t) - x * x + 2.0f / 3.0f;
    }
    if (t < 2.0f) {
        const float d = 2.0f - t;
        return d * d * d / 6.0f;
    }
    return 0.0f;
}

// The sine is taken in double and the quotient rounded once to single, so
// the value does not depend on the C library's single-precision sine.
float Sinc(float x) {
    if (x == 0.0f) {
        return 1.0f;
    }
    const float px = static_cast<float>(std::numbers::pi * x);
    return static_cast<float>(std::sin(double{px}) / double{px});
}

float Lanczos3Kernel(float x) {
    return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f;
}

// Mitchell-Netravali with B = C = 1/3.
float MitchellKernel(float x) {
    const float t = std::fabs(x);
    const float t2 = x * x;
    const float t3 = t * t * t;
    if (t < 1.0f) {
        return (7.0f * t3 - 12.0f * t2 + 16.0f / 3.0f) / 6.0f;
    }
    if (t < 2.0f) {
        return (-(7.0f / 3.0f) * t3 + 12.0f * t2 - 20.0f * t + 32.0f / 3.0f) / 6.0f;
    }
    return 0.0f;
}

float NoKernel(float) {
    return 0.0f;
}

TKernel KernelOf(ResampleFilter filter) {
    switch (filter) {
        case ResampleFilter::Box: return &BoxKernel;
        case ResampleFilter::Triangle: return &TriangleKernel;
        case ResampleFilter::Hermite: return &HermiteKernel;
        case ResampleFilter::Bell: return &BellKernel;
        case ResampleFilter::BSpline: return &BSplineKernel;
        case ResampleFilter::Lanczos3: return &Lanczos3Kernel;
        case ResampleFilter::Mitchell: return &MitchellKernel;
    }
    return &NoKernel;
}

// Folds any index into 0..n-1 by mirroring at both ends as often as needed:
// j < 0 gives -j and j >= n gives 2n-1-j. The two mirrors together repeat
// with period 2n-1, so one remainder settles it.
std::int32_t MirrorIndex(std::int64_t j, std::int32_t n) {
    const std::int64_t period = 2 * std::int64_t{n} - 1;
    std::int64_t r = j % period;
    if (r < 0) {
        r += period;
    }
    return static_cast<std::int32_t>(r < n ? r : period - r);
}

// The scale of one axis: the first and last target pixels sit on the first
// and last source pixels unless one side is a single pixel.
float AxisScale(int target, int source, bool singleAxis) {
    if (singleAxis) {
        return static_cast<float>(static_cast<double>(target) / source);
    }
    return static_cast<float>(static_cast<double>(target - 1) / (source - 1));
}

struct TPixelSums {
    std::int32_t Red = 0;
    std::int32_t Green = 0;
    std::int32_t Blue = 0;
};

// Sum over total, truncating; a total of 0 shifts the sum right by 8 as an
// unsigned value (so a negative sum ends as 255). Clamped to a byte.
std::uint8_t FinishChannel(std::int32_t sum, std::int32_t total) {
    const std::int32_t value =
        total != 0 ? sum / total : static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) >> 8);
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// One source line, channels apart. Pixel values fit 16 bits, which lets the
// dot products below use the processor's 16-bit multiply-add.
struct TLineBuffers {
    std::vector<std::int16_t> Red;
    std::vector<std::int16_t> Green;
    std::vector<std::int16_t> Blue;

    explicit TLineBuffers(std::size_t pixels) : Red(pixels), Green(pixels), Blue(pixels) {}
};

void LoadLine(std::span<const std::uint8_t> row, TLineBuffers& line) {
    const std::size_t pixels = line.Red.size();
    for (std::size_t p = 0; p < pixels; ++p) {
        line.Blue[p] = row[3 * p];
        line.Green[p] = row[3 * p + 1];
        line.Red[p] = row[3 * p + 2];
    }
}

// The horizontal plan in dense form: every target pixel reads the same
// number of consecutive source pixels from its own start, with the weights
// of a pixel that the mirror lists twice added up and the gaps filled with
// 0. Neither changes a sum, and the fixed-length inner loop vectorises.
class TWeightWindows {
public:
    TWeightWindows(const TContributorList& list, int lineLength) {
        const std::size_t targets = list.Count();
        for (std::size_t i = 0; i < targets; ++i) {
            const auto [lo, hi] = IndexRange(list[i]);
            taps_ = std::max(taps_, hi - lo + 1);
        }
        starts_.resize(targets);
        totals_.resize(targets);
        weights_.assign(targets * static_cast<std::size_t>(taps_), 0);
        for (std::size_t i = 0; i < targets; ++i) {
            const TContributorEntry entry = list[i];
            // Indices lie in the line, so taps_ <= lineLength and the start
            // can always be moved left far enough for the window to fit.
            const std::int32_t start = std::min(IndexRange(entry).first, lineLength - taps_);
            starts_[i] = start;
            std::span<std::int32_t> window = WindowOf(i);
            std::int32_t total = 0;
            for (const TContributor& c : entry) {
                window[static_cast<std::size_t>(c.Pixel - start)] += c.Weight;
                total += c.Weight;
            }
            totals_[i] = total;
        }
        // Every kernel stays within -1..1, so one weight is at most 256 in
        // size. Enlarging, at most 7 weights are non-zero; reducing, a
        // non-zero weight is at most twice k*s*256 and the kernel reaches
        // (r+1)/s pixels, so even all weights on one pixel stay below
        // 512*(2*4+1) = 4608: the 16-bit form is exact.
        packed_.resize(weights_.size());
        std::ranges::transform(weights_, packed_.begin(),
                               [](std::int32_t w) { return static_cast<std::int16_t>(w); });
    }

    std::size_t Taps() const { return static_cast<std::size_t>(taps_); }
    std::size_t Start(std::size_t target) const { return static_cast<std::size_t>(starts_[target]); }
    std::int32_t Total(std::size_t target) const { return totals_[target]; }
    std::span<const std::int16_t> Weights(std::size_t target) const {
        return std::span<const std::int16_t>(packed_).subspan(target * Taps(), Taps());
    }

private:
    static std::pair<std::int32_t, std::int32_t> IndexRange(TContributorEntry entry) {
        if (entry.empty()) {
            return {0, 0};
        }
        const auto [lo, hi] = std::ranges::minmax(entry, {}, &TContributor::Pixel);
        return {lo.Pixel, hi.Pixel};
    }
    std::span<std::int32_t> WindowOf(std::size_t target) {
        return std::span<std::int32_t>(weights_).subspan(target * Taps(), Taps());
    }

    std::int32_t taps_ = 1;
    std::vector<std::int32_t> starts_;
    std::vector<std::int32_t> totals_;
    std::vector<std::int32_t> weights_;
    std::vector<std::int16_t> packed_;
};

TPixelSums ApplyContributors(std::span<const std::int16_t> weights, const TLineBuffers& line, std::size_t start) {
    const std::size_t taps = weights.size();
    const auto red = std::span<const std::int16_t>(line.Red).subspan(start, taps);
    const auto green = std::span<const std::int16_t>(line.Green).subspan(start, taps);
    const auto blue = std::span<const std::int16_t>(line.Blue).subspan(start, taps);
    TPixelSums sums;
    for (std::size_t t = 0; t < taps; ++t) {
        sums.Red += weights[t] * red[t];
        sums.Green += weights[t] * green[t];
        sums.Blue += weights[t] * blue[t];
    }
    return sums;
}

void ResampleRows(const TBitmap& source, TBitmap& target, const TWeightWindows& windows) {
    const int width = target.Width();
    TLineBuffers line(static_cast<std::size_t>(source.Width()));
    for (int y = 0; y < source.Height(); ++y) {
        LoadLine(source.Row(y), line);
        const std::span<std::uint8_t> out = target.Row(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(width); ++i) {
            const TPixelSums sums = ApplyContributors(windows.Weights(i), line, windows.Start(i));
            const std::int32_t total = windows.Total(i);
            out[3 * i] = FinishChannel(sums.Blue, total);
            out[3 * i + 1] = FinishChannel(sums.Green, total);
            out[3 * i + 2] = FinishChannel(sums.Red, total);
        }
    }
}

// Each target row accumulates whole source rows: the same sums a column at
// a time would give, but read in memory order.
void ResampleColumns(const TBitmap& source, TBitmap& target, const TContributorList& list) {
    const std::size_t lineBytes = target.LineBytes();
    std::vector<std::int32_t> sums(lineBytes);
    for (int y = 0; y < target.Height(); ++y) {
        std::ranges::fill(sums, 0);
        std::int32_t total = 0;
        for (const TContributor& c : list[static_cast<std::size_t>(y)]) {
            const std::span<const std::uint8_t> row = source.Row(c.Pixel);
            const std::int32_t weight = c.Weight;
            for (std::size_t k = 0; k < lineBytes; ++k) {
                sums[k] += weight * row[k];
            }
            total += weight;
        }
        const std::span<std::uint8_t> out = target.Row(y);
        for (std::size_t k = 0; k < lineBytes; ++k) {
            out[k] = FinishChannel(sums[k], total);
        }
    }
}

void ResampleCore(ResampleFilter filter, const TBitmap& source, TBitmap& target, float radius) {
    const int w = source.Width();
    const int h = source.Height();
    const int newWidth = target.Width();
    const int newHeight = target.Height();
    if (w == 0 || h == 0 || newWidth == 0 || newHeight == 0) {
        return;
    }
    TBitmap intermediate;
    intermediate.SetPixelFormat(TPixelFormat::pf24bit);
    intermediate.SetSize(newWidth, h);

    const float xScale = AxisScale(newWidth, w, w == 1);
    const float yScale = AxisScale(newHeight, h, h == 1 || newHeight == 1);

    {
        const TContributorList columns = BuildContributors(newWidth, xScale, w, filter, radius);
        ResampleRows(source, intermediate, TWeightWindows(columns, w));
    }
    const TContributorList rows = BuildContributors(newHeight, yScale, h, filter, radius);
    // The vertical pass has always measured the row distance from row 1, so
    // a single row on either side fails here, after the horizontal pass.
    if (h < 2 || newHeight < 2) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    ResampleColumns(intermediate, target, rows);
}

}  // namespace

float DefaultRadius(ResampleFilter filter) {
    switch (filter) {
        case ResampleFilter::Box: return 0.5f;
        case ResampleFilter::Triangle: return 1.0f;
        case ResampleFilter::Hermite: return 1.0f;
        case ResampleFilter::Bell: return 1.5f;
        case ResampleFilter::BSpline: return 2.0f;
        case ResampleFilter::Lanczos3: return 3.0f;
        case ResampleFilter::Mitchell: return 2.0f;
    }
    return 0.0f;
}

float EvaluateKernel(ResampleFilter filter, float x) {
    return KernelOf(filter)(x);
}

TContributorList BuildContributors(int targetCount, float scale, int lineLength, ResampleFilter filter,
                                   float radius) {
    TContributorList list;
    const bool reducing = scale < 1.0f;
    if (reducing && scale == 0.0f) {
        throw EZeroDivide(msg::ZeroDivide);
    }
    const TKernel kernel = KernelOf(filter);
    const float support = reducing ? radius / scale : radius;
    // Past the kernel's own reach every weight is 0; stopping the walk there
    // leaves the lists as they are and bounds the work for any radius.
    const double reach = reducing ? (DefaultRadius(filter) + 1.0) / scale : DefaultRadius(filter) + 1.0;
    const double s = scale;
    for (int i = 0; i < targetCount; ++i) {
        const float center = static_cast<float>(i) / scale;
        const double c = center;
        const double first = std::max(std::floor(c - support), std::floor(c - reach));
        const double last = std::min(std::ceil(c + support), std::ceil(c + reach));
        // A NaN radius gives no contributors at all.
        if (first <= last && lineLength > 0) {
            for (auto j = static_cast<std::int64_t>(first); j <= static_cast<std::int64_t>(last); ++j) {
                const double d = c - static_cast<double>(j);
                // The products are exact in double, so rounding happens only
                // where it is meant to: to single for the kernel argument,
                // then to the nearest integer (ties to even) for the weight.
                const double weight = reducing ? double{kernel(static_cast<float>(d * s))} * s * 256.0
                                               : double{kernel(static_cast<float>(d))} * 256.0;
                const auto rounded = static_cast<std::int32_t>(std::nearbyint(weight));
                if (rounded != 0) {
                    list.Append({rounded, MirrorIndex(j, lineLength)});
                }
            }
        }
        list.EndEntry();
    }
    return list;
}

void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap) {
    if (radius == 0.0f) {
        radius = DefaultRadius(filter);
    }
    TBitmap target;
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(newWidth, newHeight);
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    ResampleCore(filter, bitmap, target, radius);
    bitmap.Assign(target);
}

}  // namespace velmora
