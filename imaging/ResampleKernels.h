#pragma once
// The resampling kernels and the per-axis plan built from them: which
// source pixels each target pixel reads, with what fixed-point weight.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

enum class ResampleFilter : std::uint8_t { Box, Triangle, Hermite, Bell, BSpline, Lanczos3, Mitchell };

// The kernel's reach in source pixels when the caller passes radius 0.
float DefaultRadius(ResampleFilter filter);
// The kernel value at x, evaluated in single precision.
float EvaluateKernel(ResampleFilter filter, float x);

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
    std::size_t ContributorCount() const { return contributors_.size(); }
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
// source extent. A single target pixel is centred on the line. Zero weights
// are left out; source indices outside the line are mirrored at its ends
// (again, as often as the kernel's reach needs). A reducing scale of 0
// raises EZeroDivide. origin is where target pixel 0 sits on the line
// (source pixels at 0, 1, ...): 0 but for a line that comes reduced.
TContributorList BuildContributors(int targetCount, float scale, int lineLength, ResampleFilter filter,
                                   float radius, float origin = 0.0f);

// The scale of one axis: the first and last target pixels sit on the first
// and last source pixels unless one side is a single pixel, where it is
// target over source.
float AxisScale(int target, int source);

}  // namespace velmora
