#include "imaging/ResampleKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "platform/Exceptions.h"

// Kernels are only evaluated while an axis is planned, in single precision
// as the weights have always been made; the passes are integer multiply-adds.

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

}  // namespace

float AxisScale(int target, int source) {
    if (target == 1 || source == 1) {
        return static_cast<float>(static_cast<double>(target) / source);
    }
    return static_cast<float>(static_cast<double>(target - 1) / (source - 1));
}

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

namespace {

TContributorList PlanAxis(int targetCount, float scale, int lineLength, ResampleFilter filter, float radius,
                          float origin) {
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
    // A single target pixel has no corners to align: it sits at the line's
    // centre, so a one-pixel copy shows the middle of the picture, not its edge.
    const float offset = targetCount == 1 ? static_cast<float>(lineLength - 1) / 2.0f : origin;
    for (int i = 0; i < targetCount; ++i) {
        const float center = offset + static_cast<float>(i) / scale;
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

}  // namespace

TContributorList BuildContributors(int targetCount, float scale, int lineLength, ResampleFilter filter,
                                   float radius, float origin) {
    // A batch of photos of one size plans the same two axes for every file,
    // a few thousand kernel evaluations each time: every thread keeps its
    // last few plans, which depend on nothing but these arguments.
    struct TKey {
        int TargetCount;
        std::uint32_t Scale;
        int LineLength;
        ResampleFilter Filter;
        std::uint32_t Radius;
        std::uint32_t Origin;
        bool operator==(const TKey&) const = default;
    };
    struct TPlan {
        TKey Key;
        TContributorList List;
    };
    constexpr std::size_t kLargestKept = std::size_t{1} << 17;  // contributors: 1 MiB
    thread_local std::array<std::optional<TPlan>, 4> plans;
    thread_local std::size_t next = 0;
    const TKey key{targetCount, std::bit_cast<std::uint32_t>(scale), lineLength, filter,
                   std::bit_cast<std::uint32_t>(radius), std::bit_cast<std::uint32_t>(origin)};
    for (const std::optional<TPlan>& plan : plans) {
        if (plan && plan->Key == key) {
            return plan->List;
        }
    }
    TContributorList list = PlanAxis(targetCount, scale, lineLength, filter, radius, origin);
    if (list.ContributorCount() <= kLargestKept) {
        plans[next] = TPlan{key, list};
        next = (next + 1) % plans.size();
    }
    return list;
}

}  // namespace velmora
