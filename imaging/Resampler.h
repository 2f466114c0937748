#pragma once
// Separable resampling of 24-bit bitmaps with a choice of kernels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// Scales a picture that arrives in bands of rows, in any order, so that it
// never has to exist as a whole: the same passes and results as
// ScaleBitmap. Every side must be at least 2 pixels (the callers take
// ScaleBitmap, with its failures, otherwise); smaller ones raise
// EInvalidGraphic. What it allocates (the target-wide intermediate of every
// source row, and the target) is held to the surface limits.
class TRowScaler {
public:
    TRowScaler(int sourceWidth, int sourceHeight, int newWidth, int newHeight, ResampleFilter filter, float radius);
    ~TRowScaler();
    TRowScaler(const TRowScaler&) = delete;
    TRowScaler& operator=(const TRowScaler&) = delete;

    // Rows bandRow .. bandRow + count - 1 of band (any pixel format, the
    // source's width) are source rows firstRow onwards, each given once.
    void AddRows(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count);
    // From now on AddRows is called from two threads at once, each with rows
    // of its own: each caller then runs the pass of its rows itself, and the
    // helper thread goes (both cores are the callers' already).
    void FeedFromTwoThreads();
    // Every source row not added yet is row 0 of blank: its horizontal pass
    // is made once and copied, so a picture that is mostly blank costs
    // little more than its written rows.
    void FillMissingRows(const TDib& blank);
    // The scaled picture (pf24bit), once every source row is there.
    TDib Finish();

private:
    struct TState;
    static void StopHelper(TState& s);
    static void MarkAdded(TState& s, std::uint32_t firstRow, std::uint32_t count);
    std::unique_ptr<TState> state_;
};

// One source pixel's share in a target pixel; a weight of 256 stands for 1.
struct TContributor {
    std::int32_t Weight = 0;
    std::int32_t Pixel = 0;
    friend bool operator==(const TContributor&, const TContributor&) = default;
};

// The contributors of one target pixel, in the order the kernel was walked.
using TContributorEntry = std::span<const TContributor>;

// The contributors of every target pixel along one axis, stored back to back.
class TContributorList {
public:
    std::size_t Count() const { return starts_.size() - 1; }
    TContributorEntry operator[](std::size_t target) const {
        return TContributorEntry(contributors_).subspan(starts_[target], starts_[target + 1] - starts_[target]);
    }

    void Append(TContributor contributor) { contributors_.push_back(contributor); }
    // Closes the entry of the current target pixel.
    void EndEntry() { starts_.push_back(contributors_.size()); }

private:
    std::vector<TContributor> contributors_;
    std::vector<std::size_t> starts_{0};
};

// Plans one axis: the weighted source pixels of each of targetCount target
// pixels for a line of lineLength source pixels, where scale is target over
// source extent. Zero weights are left out; source indices outside the line
// are mirrored at its ends (again, as often as the kernel's reach needs).
// A reducing scale of 0 raises EZeroDivide.
TContributorList BuildContributors(int targetCount, float scale, int lineLength, ResampleFilter filter,
                                   float radius);

}  // namespace velmora
