#include "imaging/ResamplePasses.h"

#include <algorithm>
#include <cstring>

#include "imaging/PixelConversion.h"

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

// The sums of one target pixel, stored at column i of the three planes.
// The three channels share one loop, so each weight is loaded once and the
// loop runs once per window.
VELMORA_INLINE void ApplyContributors(const TWeightWindows& windows, std::size_t i, const TLineBuffers& line,
                                      std::span<std::int32_t> sums) {
    const std::span<const std::int16_t> weights = windows.Weights(i);
    const std::size_t start = windows.Start(i);
    const std::span<const std::int16_t> blue = std::span(line.Blue).subspan(start, weights.size());
    const std::span<const std::int16_t> green = std::span(line.Green).subspan(start, weights.size());
    const std::span<const std::int16_t> red = std::span(line.Red).subspan(start, weights.size());
    std::int32_t sumBlue = 0;
    std::int32_t sumGreen = 0;
    std::int32_t sumRed = 0;
    for (std::size_t t = 0; t < weights.size(); ++t) {
        sumBlue += weights[t] * blue[t];
        sumGreen += weights[t] * green[t];
        sumRed += weights[t] * red[t];
    }
    const std::size_t width = sums.size() / 3;
    sums[i] = sumBlue;
    sums[width + i] = sumGreen;
    sums[2 * width + i] = sumRed;
}

}  // namespace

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

}  // namespace velmora
