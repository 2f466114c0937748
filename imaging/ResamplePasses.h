#pragma once
// The two passes of the separable resampler, shared by ScaleBitmap and
// TRowScaler: source rows through the horizontal pass into planar
// intermediate rows, then target rows accumulated from those.
//
// Weights are fixed point with 8 fraction bits and pixel sums are 32-bit
// integers, so the results are exact and repeatable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/ResampleKernels.h"
#include "platform/Checked.h"
#include "platform/Dib.h"
#include "platform/PixelStore.h"

namespace velmora {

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

// Source rows first..last-1 into the intermediate, from row targetFirst on. Rows of any pixel format
// are widened to 24 bits one at a time, so a palette or grey picture is
// never widened as a whole.
void ResampleRows(const TDib& source, TPlanarRows& target, std::size_t width, const TWeightWindows& windows,
                  std::uint32_t first, std::uint32_t last, std::uint32_t targetFirst);

// Target rows first..last-1. Each target row accumulates whole source rows:
// the same sums a column at a time would give, but read in memory order.
void ResampleColumns(const TPlanarRows& source, TDib& target, std::size_t width, const TContributorList& list,
                     std::uint32_t first, std::uint32_t last);

}  // namespace velmora
