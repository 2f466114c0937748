#include "imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/PixelConversion.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

// Weights are fixed point with 8 fraction bits and pixel sums are 32-bit
// integers, so the results are exact and repeatable. Kernels are only
// evaluated while an axis is planned; the passes are integer multiply-adds.

// The passes are compiled again for newer x86 processors and the fitting
// copy is picked at load time: byte shuffles and wider multiply-adds make the
// line loading and the dot products several times faster. Integer results
// are the same on every copy. ThreadSanitizer cannot run the pickers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define VELMORA_VECTOR_CLONES [[gnu::target_clones("avx2", "sse4.1", "default")]]
#else
#define VELMORA_VECTOR_CLONES
#endif
// Helpers of the passes must be inlined to be compiled for each copy.
#if defined(__GNUC__)
#define VELMORA_INLINE [[gnu::always_inline]] inline
#else
#define VELMORA_INLINE inline
#endif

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

// Sum over total, truncating; a total of 0 shifts the sum right by 8 as an
// unsigned value (so a negative sum ends as 255). Clamped to a byte.
VELMORA_INLINE std::uint8_t FinishChannel(std::int32_t sum, std::int32_t total) {
    const std::int32_t value =
        total != 0 ? sum / total : static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) >> 8);
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// FinishChannel for a run of sums with non-zero totals, in a form that
// vectorises. The quotient of two 32-bit integers never lies close enough
// to an integer for the rounded double quotient to cross it, so truncating
// it gives exactly the integer division.
VELMORA_INLINE void DivideAndClamp(std::span<const std::int32_t> sums, std::span<const double> totals, std::span<std::uint8_t> out) {
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double value = static_cast<double>(sums[k]) / totals[k];
        out[k] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
}

// One source line, channels apart, followed by zeros for windows that reach
// past its end. Pixel values fit 16 bits, which lets the dot products use
// the processor's 16-bit multiply-add.
struct TLineBuffers {
    std::size_t Pixels;
    std::vector<std::int16_t> Red;
    std::vector<std::int16_t> Green;
    std::vector<std::int16_t> Blue;

    TLineBuffers(std::size_t pixels, std::size_t padding)
        : Pixels(pixels), Red(pixels + padding), Green(pixels + padding), Blue(pixels + padding) {}
};

VELMORA_INLINE void LoadLine(std::span<const std::uint8_t> row, TLineBuffers& line) {
    const std::size_t pixels = line.Pixels;
    for (std::size_t p = 0; p < pixels; ++p) {
        line.Blue[p] = row[3 * p];
        line.Green[p] = row[3 * p + 1];
        line.Red[p] = row[3 * p + 2];
    }
}

// The horizontal pass's result: per source row the blue values of all
// target columns, then the green ones, then the red ones. Kept apart like
// this, finishing and the vertical pass run over plain arrays.
class TPlanarRows {
public:
    // Held to the same limits as a bitmap of that size.
    // The horizontal pass writes every byte, so nothing is cleared first.
    TPlanarRows(std::size_t width, std::size_t height)
        : lineBytes_(3 * width), bytes_(Checked(width, height) * 3, TFill::Undefined) {}
    std::span<std::uint8_t> Row(std::size_t y) { return {bytes_.data() + y * lineBytes_, lineBytes_}; }
    std::span<const std::uint8_t> Row(std::size_t y) const { return {bytes_.data() + y * lineBytes_, lineBytes_}; }

private:
    static std::size_t Checked(std::size_t width, std::size_t height) {
        CheckSurfaceSize(width, height, 24);
        return width * height;
    }

    std::size_t lineBytes_;
    TPixelStore bytes_;
};

// The horizontal plan in dense form: every target pixel reads the same
// number of consecutive source pixels from its own start, with the weights
// of a pixel that the mirror lists twice added up and the gaps filled with
// 0. Neither changes a sum, and the fixed-length inner loop vectorises.
class TWeightWindows {
public:
    // Windows are whole blocks of this many taps, so the vectorised dot
    // products need no remainder; a window may reach Taps() - 1 pixels past
    // the line's end, where the line buffers hold zeros.
    static constexpr std::size_t kTapBlock = 16;

    explicit TWeightWindows(const TContributorList& list) {
        const std::size_t targets = list.Count();
        for (std::size_t i = 0; i < targets; ++i) {
            const auto [lo, hi] = IndexRange(list[i]);
            taps_ = std::max(taps_, static_cast<std::size_t>(hi - lo + 1));
        }
        taps_ = (taps_ + kTapBlock - 1) / kTapBlock * kTapBlock;
        starts_.resize(targets);
        std::vector<std::int32_t> weights(targets * Taps(), 0);
        for (std::size_t i = 0; i < targets; ++i) {
            const TContributorEntry entry = list[i];
            const std::int32_t start = IndexRange(entry).first;
            starts_[i] = start;
            const auto window = std::span(weights).subspan(i * Taps(), Taps());
            std::int32_t total = 0;
            for (const TContributor& c : entry) {
                window[static_cast<std::size_t>(c.Pixel - start)] += c.Weight;
                total += c.Weight;
            }
            // Zero totals take FinishChannel's other branch afterwards; a
            // divisor of 1 keeps the vectorised division harmless for them.
            divisors_.push_back(total != 0 ? static_cast<double>(total) : 1.0);
            if (total == 0) {
                zeroTotals_.push_back(i);
            }
        }
        // Every kernel stays within -1..1, so one weight is at most 256 in
        // size. Enlarging, at most 7 weights are non-zero; reducing, a
        // non-zero weight is at most twice k*s*256 and the kernel reaches
        // (r+1)/s pixels, so even all weights on one pixel stay below
        // 512*(2*4+1) = 4608: the 16-bit form is exact.
        weights_.resize(weights.size());
        std::ranges::transform(weights, weights_.begin(), [](std::int32_t w) { return static_cast<std::int16_t>(w); });
    }

    std::size_t Taps() const { return taps_; }
    std::size_t Start(std::size_t target) const { return static_cast<std::size_t>(starts_[target]); }
    std::span<const std::int16_t> Weights(std::size_t target) const {
        return std::span(weights_).subspan(target * Taps(), Taps());
    }
    std::span<const double> Divisors() const { return divisors_; }
    std::span<const std::size_t> ZeroTotals() const { return zeroTotals_; }

private:
    static std::pair<std::int32_t, std::int32_t> IndexRange(TContributorEntry entry) {
        if (entry.empty()) {
            return {0, 0};
        }
        const auto [lo, hi] = std::ranges::minmax(entry, {}, &TContributor::Pixel);
        return {lo.Pixel, hi.Pixel};
    }

    std::size_t taps_ = 1;
    std::vector<std::int32_t> starts_;
    std::vector<std::int16_t> weights_;
    std::vector<double> divisors_;
    std::vector<std::size_t> zeroTotals_;
};

VELMORA_INLINE std::int32_t DotProduct(std::span<const std::int16_t> weights, std::span<const std::int16_t> line) {
    std::int32_t sum = 0;
    for (std::size_t t = 0; t < weights.size(); ++t) {
        sum += weights[t] * line[t];
    }
    return sum;
}

// The sums of one target pixel, stored at column i of the three planes.
VELMORA_INLINE void ApplyContributors(const TWeightWindows& windows, std::size_t i, const TLineBuffers& line,
                       std::span<std::int32_t> sums) {
    const std::span<const std::int16_t> weights = windows.Weights(i);
    const std::size_t start = windows.Start(i);
    const std::size_t width = sums.size() / 3;
    sums[i] = DotProduct(weights, std::span(line.Blue).subspan(start, weights.size()));
    sums[width + i] = DotProduct(weights, std::span(line.Green).subspan(start, weights.size()));
    sums[2 * width + i] = DotProduct(weights, std::span(line.Red).subspan(start, weights.size()));
}

// Source rows first..last-1 into the intermediate, from row targetFirst on. Rows of any pixel format
// are widened to 24 bits one at a time, so a palette or grey picture is
// never widened as a whole.
VELMORA_VECTOR_CLONES
void ResampleRows(const TDib& source, TPlanarRows& target, std::size_t width, const TWeightWindows& windows,
                  std::uint32_t first, std::uint32_t last, std::uint32_t targetFirst) {
    TLineBuffers line(source.Width, windows.Taps());
    std::vector<std::int32_t> sums(3 * width);
    const bool wide = source.Format == TPixelFormat::pf24bit;
    const TRowWidener widener(source);
    std::vector<std::uint8_t> widened(wide ? 0 : 3 * std::size_t{source.Width});
    const std::size_t lineBytes = source.LineBytes();
    for (std::uint32_t y = first; y < last; ++y) {
        // A row like the one before it scales like it: flat areas and the
        // blank rows of a file that claims much and holds little cost a copy.
        if (y > first && std::memcmp(source.Row(y), source.Row(y - 1), lineBytes) == 0) {
            const std::uint32_t at = targetFirst + (y - first);
            std::ranges::copy(target.Row(at - 1), target.Row(at).begin());
            continue;
        }
        if (wide) {
            LoadLine({source.Row(y), 3 * std::size_t{source.Width}}, line);
        } else {
            widener.Widen(y, widened.data());
            LoadLine(widened, line);
        }
        for (std::size_t i = 0; i < width; ++i) {
            ApplyContributors(windows, i, line, sums);
        }
        const std::span<std::uint8_t> out = target.Row(targetFirst + (y - first));
        for (std::size_t plane = 0; plane < 3; ++plane) {
            DivideAndClamp(std::span(sums).subspan(plane * width, width), windows.Divisors(),
                           out.subspan(plane * width, width));
        }
        for (const std::size_t i : windows.ZeroTotals()) {
            for (std::size_t plane = 0; plane < 3; ++plane) {
                out[plane * width + i] = FinishChannel(sums[plane * width + i], 0);
            }
        }
    }
}

// Target rows first..last-1. Each target row accumulates whole source rows:
// the same sums a column at a time would give, but read in memory order.
VELMORA_VECTOR_CLONES
void ResampleColumns(const TPlanarRows& source, TDib& target, std::size_t width, const TContributorList& list,
                     std::uint32_t first, std::uint32_t last) {
    std::vector<std::int32_t> sums(3 * width);
    std::vector<std::uint8_t> finished(3 * width);
    std::vector<double> divisors(3 * width);
    for (std::uint32_t y = first; y < last; ++y) {
        std::ranges::fill(sums, 0);
        std::int32_t total = 0;
        for (const TContributor& c : list[y]) {
            const std::span<const std::uint8_t> row = source.Row(static_cast<std::size_t>(c.Pixel));
            const std::int32_t weight = c.Weight;
            for (std::size_t k = 0; k < sums.size(); ++k) {
                sums[k] += weight * row[k];
            }
            total += weight;
        }
        if (total != 0) {
            std::ranges::fill(divisors, static_cast<double>(total));
            DivideAndClamp(sums, divisors, finished);
        } else {
            std::ranges::transform(sums, finished.begin(), [](std::int32_t sum) { return FinishChannel(sum, 0); });
        }
        std::uint8_t* out = target.Row(y);
        for (std::size_t i = 0; i < width; ++i) {
            out[3 * i] = finished[i];
            out[3 * i + 1] = finished[width + i];
            out[3 * i + 2] = finished[2 * width + i];
        }
    }
}

// Runs pass(first, last) over 0..count-1, split in two halves on two
// threads when there is enough work to pay for the second one. Every row is
// computed the same way whichever thread does it, so the result does not
// depend on the split.
template <typename Pass>
void RunSplit(std::uint32_t count, std::size_t workPerRow, Pass pass) {
    constexpr std::size_t kWorthASecondThread = std::size_t{1} << 20;
    if (count < 2 || std::size_t{count} * workPerRow < kWorthASecondThread) {
        pass(0u, count);
        return;
    }
    const std::uint32_t half = count / 2;
    std::exception_ptr failure;
    std::thread second([&] {
        try {
            pass(half, count);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        pass(0u, half);
    } catch (...) {
        second.join();
        throw;
    }
    second.join();
    if (failure) {
        std::rethrow_exception(failure);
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
    const auto width = static_cast<std::size_t>(newWidth);
    const auto sourceRows = static_cast<std::uint32_t>(h);
    TPlanarRows intermediate(width, sourceRows);

    const float xScale = AxisScale(newWidth, w, w == 1);
    const float yScale = AxisScale(newHeight, h, h == 1 || newHeight == 1);

    {
        const TContributorList columns = BuildContributors(newWidth, xScale, w, filter, radius);
        const TWeightWindows windows(columns);
        RunSplit(sourceRows, static_cast<std::size_t>(w) + width * windows.Taps(),
                 [&](std::uint32_t first, std::uint32_t last) {
                     ResampleRows(source.Dib(), intermediate, width, windows, first, last, first);
                 });
    }
    const TContributorList rows = BuildContributors(newHeight, yScale, h, filter, radius);
    // The vertical pass has always measured the row distance from row 1, so
    // a single row on either side fails here, after the horizontal pass.
    if (h < 2 || newHeight < 2) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    TDib result = target.Dib();
    const auto targetRows = static_cast<std::uint32_t>(newHeight);
    RunSplit(targetRows, width * 3 * (rows.Count() > 0 ? rows[0].size() + 1 : 1),
             [&](std::uint32_t first, std::uint32_t last) {
                 ResampleColumns(intermediate, result, width, rows, first, last);
             });
    target.AdoptDib(std::move(result));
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
    // Rows are widened as the horizontal pass reads them; a bitmap the call
    // fails on is left widened as a whole, as if that had come first.
    try {
        ResampleCore(filter, bitmap, target, radius);
    } catch (...) {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        throw;
    }
    bitmap.Assign(target);
}

// Rows copied for the helper thread: a band of them and where they go.
struct TRowJob {
    TDib Band;
    std::uint32_t FirstRow = 0;
    std::uint32_t Count = 0;
};

struct TRowScaler::TState {
    TState(std::size_t width, std::uint32_t height, TPlanarRows intermediate, TWeightWindows windows,
           TContributorList rows, std::size_t workPerRow, std::uint32_t sourceRows)
        : Width(width),
          Height(height),
          Intermediate(std::move(intermediate)),
          Windows(std::move(windows)),
          Rows(std::move(rows)),
          WorkPerRow(workPerRow),
          Added(sourceRows, false),
          Missing(sourceRows) {}

    std::size_t Width;
    std::uint32_t Height;
    TPlanarRows Intermediate;
    TWeightWindows Windows;
    TContributorList Rows;
    std::size_t WorkPerRow;
    std::vector<bool> Added;
    std::uint32_t Missing;
    bool TwoFeeders = false;

    // A helper thread runs the horizontal pass of one band while the caller
    // decodes the next; a band that comes while the helper still has one
    // waiting is done by the caller itself, so both cores stay busy whichever
    // side is slower. Rows never overlap, so the split changes no result.
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::optional<TRowJob> Pending;
    bool Busy = false;
    bool Stop = false;
    std::exception_ptr Failure;
    std::vector<TDib> Spares;
    std::thread Helper;

    void RunHelper() {
        std::unique_lock lock(Lock);
        for (;;) {
            Wake.wait(lock, [&] { return Pending.has_value() || Stop; });
            if (!Pending) {
                return;
            }
            TRowJob job = std::move(*Pending);
            Pending.reset();
            Busy = true;
            lock.unlock();
            try {
                ResampleRows(job.Band, Intermediate, Width, Windows, 0, job.Count, job.FirstRow);
            } catch (...) {
                lock.lock();
                Failure = std::current_exception();
                lock.unlock();
            }
            lock.lock();
            Busy = false;
            Spares.push_back(std::move(job.Band));
            Idle.notify_all();
        }
    }

    // Waits until the helper has done every band handed to it.
    void Drain() {
        std::unique_lock lock(Lock);
        Idle.wait(lock, [&] { return !Pending && !Busy; });
        if (Failure) {
            std::rethrow_exception(std::exchange(Failure, nullptr));
        }
    }

    // Copies rows for the helper when it has room for them; false when the
    // caller should do them itself.
    bool HandOver(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) {
        std::unique_lock lock(Lock);
        if (!Helper.joinable() || Pending) {
            return false;
        }
        TDib copy;
        if (!Spares.empty() && Spares.back().Height >= count && Spares.back().Format == band.Format &&
            Spares.back().Width == band.Width) {
            copy = std::move(Spares.back());
            Spares.pop_back();
        } else {
            lock.unlock();
            copy = TDib::Create(band.Width, count, band.Format, TFill::Undefined);
            lock.lock();
        }
        copy.Palette = band.Palette;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::copy_n(band.Row(bandRow + i), band.LineBytes(), copy.Row(i));
        }
        Pending = TRowJob{std::move(copy), firstRow, count};
        Wake.notify_one();
        return true;
    }
};

TRowScaler::TRowScaler(int sourceWidth, int sourceHeight, int newWidth, int newHeight, ResampleFilter filter,
                       float radius) {
    if (sourceWidth < 2 || sourceHeight < 2 || newWidth < 2 || newHeight < 2) {
        throw EInvalidGraphic(msg::InvalidImageSize, {newWidth, newHeight});
    }
    if (radius == 0.0f) {
        radius = DefaultRadius(filter);
    }
    const auto width = static_cast<std::size_t>(newWidth);
    const auto sourceRows = static_cast<std::uint32_t>(sourceHeight);
    // The target is allocated at the end; it must fit as well.
    CheckSurfaceSize(width, static_cast<std::uint64_t>(newHeight), 24);
    TPlanarRows intermediate(width, sourceRows);
    const TContributorList columns =
        BuildContributors(newWidth, AxisScale(newWidth, sourceWidth, false), sourceWidth, filter, radius);
    TWeightWindows windows(columns);
    const std::size_t work = static_cast<std::size_t>(sourceWidth) + width * windows.Taps();
    state_ = std::make_unique<TState>(width, static_cast<std::uint32_t>(newHeight), std::move(intermediate),
                                      std::move(windows),
                                      BuildContributors(newHeight, AxisScale(newHeight, sourceHeight, false),
                                                        sourceHeight, filter, radius),
                                      work, sourceRows);
    // A second thread pays only for pictures with real work in them.
    constexpr std::size_t kWorthAHelper = std::size_t{8} << 20;
    if (std::size_t{sourceRows} * work >= kWorthAHelper) {
        TState& s = *state_;
        s.Helper = std::thread([&s] { s.RunHelper(); });
    }
}

TRowScaler::~TRowScaler() {
    StopHelper(*state_);
}

void TRowScaler::StopHelper(TState& s) {
    if (s.Helper.joinable()) {
        {
            const std::lock_guard lock(s.Lock);
            s.Stop = true;
        }
        s.Wake.notify_one();
        s.Helper.join();
    }
}

void TRowScaler::FeedFromTwoThreads() {
    TState& s = *state_;
    s.Drain();
    StopHelper(s);
    s.TwoFeeders = true;
}

void TRowScaler::AddRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) {
    TState& s = *state_;
    if (bandRow > band.Height || count > band.Height - bandRow || firstRow > s.Added.size() ||
        count > s.Added.size() - firstRow) {
        throw EInvalidGraphic(msg::ScanLineOutOfRange);
    }
    if (s.TwoFeeders) {
        ResampleRows(band, s.Intermediate, s.Width, s.Windows, bandRow, bandRow + count, firstRow);
        const std::lock_guard lock(s.Lock);
        MarkAdded(s, firstRow, count);
        return;
    }
    if (!s.Helper.joinable()) {
        RunSplit(count, s.WorkPerRow, [&](std::uint32_t first, std::uint32_t last) {
            ResampleRows(band, s.Intermediate, s.Width, s.Windows, bandRow + first, bandRow + last, firstRow + first);
        });
    } else if (count > 0 && !s.HandOver(band, bandRow, firstRow, count)) {
        ResampleRows(band, s.Intermediate, s.Width, s.Windows, bandRow, bandRow + count, firstRow);
    }
    MarkAdded(s, firstRow, count);
}

void TRowScaler::MarkAdded(TState& s, std::uint32_t firstRow, std::uint32_t count) {
    for (std::uint32_t y = firstRow; y < firstRow + count; ++y) {
        if (!s.Added[y]) {
            s.Added[y] = true;
            --s.Missing;
        }
    }
}

void TRowScaler::FillMissingRows(const TDib& blank) {
    TState& s = *state_;
    if (s.Missing == 0) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(std::ranges::find(s.Added, false) - s.Added.begin());
    AddRows(blank, 0, first, 1);
    s.Drain();
    const std::span<const std::uint8_t> made = s.Intermediate.Row(first);
    for (std::uint32_t y = first + 1; y < s.Added.size(); ++y) {
        if (!s.Added[y]) {
            std::ranges::copy(made, s.Intermediate.Row(y).begin());
            s.Added[y] = true;
        }
    }
    s.Missing = 0;
}

TDib TRowScaler::Finish() {
    TState& s = *state_;
    s.Drain();
    if (s.Missing != 0) {
        throw std::logic_error("the scaler was not given every source row");
    }
    TDib result = TDib::Create(static_cast<std::uint32_t>(s.Width), s.Height, TPixelFormat::pf24bit, TFill::Undefined);
    RunSplit(s.Height, s.Width * 3 * (s.Rows.Count() > 0 ? s.Rows[0].size() + 1 : 1),
             [&](std::uint32_t first, std::uint32_t last) {
                 ResampleColumns(s.Intermediate, result, s.Width, s.Rows, first, last);
             });
    return result;
}

}  // namespace velmora
