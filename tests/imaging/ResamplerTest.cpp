/*
 * Checks the resampler at four levels: the kernel functions, the contributor lists built from
 * them, whole pictures through ScaleBitmap, and pictures fed in bands through TRowScaler. The main
 * yardstick is the namespace reference, a slow implementation that recomputes its contributors for
 * each pixel and shares EvaluateKernel with the tested code. Its results must match byte for byte,
 * so both sides have to agree on rounding, on mirroring at the edges and on doing the horizontal
 * pass first. TRowScaler is compared with ScaleBitmap, which ties it to the same yardstick.
 * Pictures are random but seeded, and travel as TImage values between the helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <ranges>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Resampler.h"
#include "imaging/RowScaler.h"
#include "platform/Exceptions.h"
#include "platform/SecondThread.h"

namespace velmora {
namespace {

// Loops meant to cover every kernel run over this list, so a new filter has to be added here as
// well as to the tables indexed by its value.
constexpr ResampleFilter kAllFilters[] = {ResampleFilter::Box,      ResampleFilter::Triangle, ResampleFilter::Hermite,
                                          ResampleFilter::Bell,     ResampleFilter::BSpline,  ResampleFilter::Lanczos3,
                                          ResampleFilter::Mitchell};

// The table is indexed by the numeric value of the filter, so its order must follow the
// enumerators.
std::string Name(ResampleFilter filter) {
    static const char* const names[] = {"Box", "Triangle", "Hermite", "Bell", "BSpline", "Lanczos3", "Mitchell"};
    return names[static_cast<int>(filter)];
}

// Pixels as bytes blue, green, red, row after row, without padding.
struct TImage {
    // Bytes must hold exactly Width * Height * 3 values; the helpers compute offsets from that
    // without checking.
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Bytes;
    // Compares the sides too, so a 2 x 3 and a 3 x 2 picture with equal bytes still differ.
    friend bool operator==(const TImage&, const TImage&) = default;
};

// The same seed gives the same picture on every run. The distribution's algorithm is left to the
// standard library, so another library may produce other pixels; no test may therefore rely on
// particular values.
TImage RandomImage(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    TImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (auto& b : image.Bytes) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    return image;
}

// Copies row by row because bitmap rows can carry padding that TImage does not have. The format is
// set before the size so that the rows are laid out for three bytes per pixel.
void Fill(TBitmap& bitmap, const TImage& image) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(image.Width, image.Height);
    const std::size_t lineBytes = static_cast<std::size_t>(image.Width) * 3;
    for (int y = 0; y < image.Height; ++y) {
        std::ranges::copy(std::span(image.Bytes).subspan(y * lineBytes, lineBytes), bitmap.Row(y).begin());
    }
}

TImage FromBitmap(const TBitmap& bitmap) {
    // An ASSERT cannot be used in a function that returns a value, so a wrong format is reported
    // here and the copy goes on.
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    TImage image{bitmap.Width(), bitmap.Height(), {}};
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        image.Bytes.insert(image.Bytes.end(), row.begin(), row.end());
    }
    return image;
}

// Works on a bitmap of its own, since ScaleBitmap replaces the picture it is given. A radius of 0
// selects the default radius of the filter.
TImage Scaled(const TImage& source, int width, int height, ResampleFilter filter, float radius = 0.0f) {
    TBitmap bitmap;
    Fill(bitmap, source);
    ScaleBitmap(width, height, filter, radius, bitmap);
    return FromBitmap(bitmap);
}

// Copies one target's contributors into a vector, which can be compared and printed by the test
// macros.
std::vector<TContributor> Entry(const TContributorList& list, std::size_t target) {
    const TContributorEntry entry = list[target];
    return {entry.begin(), entry.end()};
}

std::vector<std::int32_t> Pixels(TContributorEntry entry) {
    std::vector<std::int32_t> pixels;
    for (const TContributor& c : entry) {
        pixels.push_back(c.Pixel);
    }
    return pixels;
}

// The resampler written the plain way: one list per target pixel, the mirror
// applied until the index lands in the line, and the vertical pass a column
// at a time through line buffers.
namespace reference {

using TList = std::vector<TContributor>;

// The two edges differ. On the left the edge pixel is not repeated: -1 becomes 1. On the right it
// is: n becomes n - 1. A short line needs several turns: with n = 2, index -3 goes to 3 and then
// to 0.
std::int32_t Mirror(std::int64_t j, std::int64_t n) {
    while (j < 0 || j >= n) {
        j = j < 0 ? -j : 2 * n - 1 - j;
    }
    return static_cast<std::int32_t>(j);
}

// Lists the source pixels and weights for target i. For 9 -> 5 with the Triangle, scale is 0.5 and
// target 4 has its centre at 8 and a support of 2, so indexes 6 to 10 are tried. Their weights are
// 0, 64, 128, 64 and 0.
TList Contributors(int i, int targets, float scale, int n, ResampleFilter filter, float radius) {
    TList list;
    const bool reducing = scale < 1.0f;
    // When reducing, the kernel is stretched over 1 / scale source pixels, so that no source pixel
    // between two targets is skipped.
    const float support = reducing ? radius / scale : radius;
    // One target pixel sits at the line's centre.
    const float center = (targets == 1 ? static_cast<float>(n - 1) / 2.0f : 0.0f) + static_cast<float>(i) / scale;
    // The window is rounded outwards. Indexes that fall just beyond the kernel get a weight of 0
    // and drop out below.
    const auto first = static_cast<std::int64_t>(std::floor(double{center} - double{support}));
    const auto last = static_cast<std::int64_t>(std::ceil(double{center} + double{support}));
    for (std::int64_t j = first; j <= last; ++j) {
        double weight = 0;
        if (reducing) {
            const auto x = static_cast<float>((double{center} - static_cast<double>(j)) * double{scale});
            // A stretched kernel covers about 1 / scale times as many pixels. Multiplying by scale
            // keeps the sum of the weights near 256, which stands for 1.
            weight = double{EvaluateKernel(filter, x)} * double{scale} * 256.0;
        } else {
            const auto x = static_cast<float>(double{center} - static_cast<double>(j));
            weight = double{EvaluateKernel(filter, x)} * 256.0;
        }
        // In the default rounding mode nearbyint takes halves to the even neighbour: 0.5 becomes 0
        // and 253.5 becomes 254. Rounding halves away from zero would give other lists.
        const auto rounded = static_cast<std::int32_t>(std::nearbyint(weight));
        if (rounded != 0) {
            // The weight belongs to the position before mirroring. Entries that land on the same
            // pixel are not merged, and the order is that of the walk, because the tests compare
            // lists entry by entry.
            list.push_back({rounded, Mirror(j, n)});
        }
    }
    return list;
}

// Divides by the sum of the weights actually used, not by 256, so rounding the weights does not
// change the brightness. When no weight survives, as for 600 -> 2, where the largest is 256 / 599
// = 0.43, the sums are 0 and the pixel becomes black.
void Apply(const TList& list, const std::vector<std::int32_t> (&line)[3], std::uint8_t* pixel) {
    std::int32_t sums[3] = {0, 0, 0};
    std::int32_t total = 0;
    for (const TContributor& c : list) {
        for (int ch = 0; ch < 3; ++ch) {
            sums[ch] += c.Weight * line[ch][static_cast<std::size_t>(c.Pixel)];
        }
        total += c.Weight;
    }
    for (int ch = 0; ch < 3; ++ch) {
        std::int32_t value = total != 0 ? sums[ch] / total
                                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(sums[ch]) >> 8);
        // Kernels with negative lobes can overshoot the byte range on either side, so the value is
        // limited before it is narrowed.
        pixel[ch] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
}

// One pass over `lines` lines of `length` pixels to `targets` pixels each;
// pixel p of line l is at byte from[fromAt(l, p)], target pixel i at
// to[toAt(l, i)].
template <class FromAt, class ToAt>
void Pass(const std::vector<std::uint8_t>& from, FromAt fromAt, std::vector<std::uint8_t>& to, ToAt toAt, int lines,
          int length, int targets, float scale, ResampleFilter filter, float radius) {
    // One buffer per channel, reused for each line.
    std::vector<std::int32_t> line[3];
    for (auto& channel : line) {
        channel.assign(static_cast<std::size_t>(length), 0);
    }
    for (int l = 0; l < lines; ++l) {
        for (int p = 0; p < length; ++p) {
            for (int ch = 0; ch < 3; ++ch) {
                line[ch][p] = from[fromAt(l, p) + ch];
            }
        }
        for (int i = 0; i < targets; ++i) {
            // The list is rebuilt for each pixel of each line. That is slow, but it keeps no state
            // between calls, so a fault in the kept plans of the tested code cannot show up here
            // as well.
            Apply(Contributors(i, targets, scale, length, filter, radius), line, &to[toAt(l, i)]);
        }
    }
}

TImage Scale(const TImage& source, int width, int height, ResampleFilter filter, float radius) {
    const int w = source.Width;
    const int h = source.Height;
    // End pixels map onto end pixels: 5 -> 9 gives 8 / 4 = 2. With one pixel on either side that
    // formula would divide by zero or give a scale of 0, so the plain ratio is used: 5 -> 1 gives
    // 0.2. The division is done in double and narrowed once at the end.
    const float xs = static_cast<float>(w == 1 || width == 1 ? double(width) / w : double(width - 1) / (w - 1));
    const float ys = static_cast<float>(h == 1 || height == 1 ? double(height) / h : double(height - 1) / (h - 1));
    // The intermediate picture has the new width and the old height. Its pixels are already
    // rounded and limited to bytes, so swapping the two passes would change the result.
    TImage mid{width, h, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * h * 3)};
    TImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // Returns a function from row and column to byte offset for pictures of the given width.
    auto at = [](int lineWidth) {
        return [lineWidth](int row, int column) { return (static_cast<std::size_t>(row) * lineWidth + column) * 3; };
    };
    // Rows of the source into the intermediate, then its columns into the target.
    Pass(source.Bytes, at(w), mid.Bytes, at(width), h, w, width, xs, filter, radius);
    // Treats a column as the line and a row as the pixel within it. One function serves both
    // buffers of the second pass, because the intermediate and the target have the same width.
    auto transposed = [&](int column, int row) { return at(width)(row, column); };
    Pass(mid.Bytes, transposed, out.Bytes, transposed, width, h, height, ys, filter, radius);
    return out;
}

}  // namespace reference

// The Box is half open: 0.5 belongs to it and -0.5 does not, so a point midway between two pixels
// takes one of them, not both. The Hermite value at -0.25 is 2 * 0.015625 - 3 * 0.0625 + 1 =
// 0.84375.
TEST(ResampleKernels, ValuesAtKeyPoints) {
    const struct {
        ResampleFilter Filter;
        float X;
        float Value;
    } cases[] = {
        {ResampleFilter::Box, 0.0f, 1.0f},         {ResampleFilter::Box, 0.5f, 1.0f},
        {ResampleFilter::Box, -0.5f, 0.0f},        {ResampleFilter::Box, -0.4999f, 1.0f},
        {ResampleFilter::Box, 0.5001f, 0.0f},      {ResampleFilter::Triangle, 0.25f, 0.75f},
        {ResampleFilter::Triangle, -0.75f, 0.25f}, {ResampleFilter::Triangle, 1.0f, 0.0f},
        {ResampleFilter::Hermite, 0.0f, 1.0f},     {ResampleFilter::Hermite, 0.5f, 0.5f},
        {ResampleFilter::Hermite, -0.25f, 0.84375f}, {ResampleFilter::Bell, 0.0f, 0.75f},
        {ResampleFilter::Bell, 0.5f, 0.5f},        {ResampleFilter::Bell, -1.0f, 0.125f},
        {ResampleFilter::Bell, 1.5f, 0.0f},        {ResampleFilter::BSpline, 0.0f, 2.0f / 3.0f},
        {ResampleFilter::BSpline, 1.0f, 1.0f / 6.0f}, {ResampleFilter::BSpline, -1.5f, 0.125f / 6.0f},
        {ResampleFilter::Lanczos3, 0.0f, 1.0f},    {ResampleFilter::Mitchell, 0.0f, 8.0f / 9.0f},
        {ResampleFilter::Mitchell, 1.0f, 1.0f / 18.0f}, {ResampleFilter::Mitchell, 2.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(EvaluateKernel(c.Filter, c.X), c.Value, 1e-6) << Name(c.Filter) << " at " << c.X;
    }
}

TEST(ResampleKernels, LanczosAndMitchellFollowTheirTextbookForms) {
    // At 0 the quotient is 0 / 0, so its limit of 1 is returned instead.
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
    // Mitchell-Netravali in its general form, B = C = 1/3.
    auto mitchell = [](double x) {
        // One cubic covers distances below 1 and another those from 1 to 2; taking the absolute
        // value first makes the kernel even.
        const double b = 1.0 / 3.0, c = 1.0 / 3.0, t = std::fabs(x);
        if (t < 1) {
            return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
        }
        if (t < 2) {
            return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6;
        }
        return 0.0;
    };
    // Steps of 0.125 are exact in binary, so the loop really hits 0, the whole numbers and both
    // ends, the points where the formulas switch.
    for (float x = -3.5f; x <= 3.5f; x += 0.125f) {
        const double lanczos = std::fabs(x) < 3 ? sinc(x) * sinc(x / 3.0) : 0.0;
        EXPECT_NEAR(EvaluateKernel(ResampleFilter::Lanczos3, x), lanczos, 1e-6) << x;
        EXPECT_NEAR(EvaluateKernel(ResampleFilter::Mitchell, x), mitchell(x), 1e-6) << x;
    }
}

TEST(ResampleKernels, VanishAtTheirDefaultRadiusAndAreEven) {
    // Indexed by the numeric value of the filter, like the table in Name.
    const float expected[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
    for (const ResampleFilter filter : kAllFilters) {
        const float radius = DefaultRadius(filter);
        EXPECT_EQ(radius, expected[static_cast<int>(filter)]) << Name(filter);
        // The Box is left out because it gives 1 at its radius and 0 at the negative radius, so it
        // neither vanishes there nor is even.
        if (filter != ResampleFilter::Box) {
            // Compared exactly. A sine taken at a multiple of a rounded pi leaves a tiny
            // remainder, so a kernel has to cut off at its radius rather than rely on the formula
            // reaching 0.
            EXPECT_EQ(EvaluateKernel(filter, radius), 0.0f) << Name(filter);
            EXPECT_EQ(EvaluateKernel(filter, -radius), 0.0f) << Name(filter);
            for (float x = 0.0625f; x < radius; x += 0.0625f) {
                EXPECT_EQ(EvaluateKernel(filter, x), EvaluateKernel(filter, -x)) << Name(filter) << " at " << x;
            }
        }
        EXPECT_EQ(EvaluateKernel(filter, radius + 0.25f), 0.0f) << Name(filter);
        EXPECT_EQ(EvaluateKernel(filter, -radius - 0.25f), 0.0f) << Name(filter);
    }
}

TEST(BuildContributors, SmallPlansWorkedByHand) {
    // Enlarging 5 -> 9 (scale 2): target 1 sits halfway between sources 0 and 1.
    const TContributorList enlarge = BuildContributors(9, 2.0f, 5, ResampleFilter::Triangle, 1.0f);
    // Target 1 is centred on 1 / 2 = 0.5. Both neighbours are 0.5 away, where the Triangle gives
    // 0.5, and 0.5 * 256 = 128.
    EXPECT_EQ(Entry(enlarge, 1), (std::vector<TContributor>{{128, 0}, {128, 1}}));
    // Target 8 falls exactly on source 4. Its neighbours are a full pixel away, get a weight of 0
    // and are left out.
    EXPECT_EQ(Entry(enlarge, 8), (std::vector<TContributor>{{256, 4}}));

    // Reducing 9 -> 5 (scale 0.5): the support doubles, weights are scaled by
    // 0.5, and index -1 comes from the mirror as pixel 1.
    const TContributorList reduce = BuildContributors(5, 0.5f, 9, ResampleFilter::Triangle, 1.0f);
    // The neighbours are one source pixel away, which is 0.5 after scaling: 0.5 * 0.5 * 256 = 64.
    // The centre gets 1 * 0.5 * 256 = 128, and the three add up to 256.
    EXPECT_EQ(Entry(reduce, 0), (std::vector<TContributor>{{64, 1}, {128, 0}, {64, 1}}));
    EXPECT_EQ(Entry(reduce, 2), (std::vector<TContributor>{{64, 3}, {128, 4}, {64, 5}}));
    // Index 9 mirrors to 2*9-1-9 = 8.
    EXPECT_EQ(Entry(reduce, 4), (std::vector<TContributor>{{64, 7}, {128, 8}, {64, 8}}));
}

TEST(BuildContributors, RoundsWeightsHalfToEven) {
    // Scale 512 puts target i at i/512 of a source pixel, so the Triangle
    // weights are (512 - i)/2 and i/2: halves for odd i.
    const TContributorList list = BuildContributors(513, 512.0f, 2, ResampleFilter::Triangle, 1.0f);
    // 255.5 goes up to 256 and 0.5 down to 0, which removes the second entry. Because one half
    // goes up and the other down, the weights in these three lists still add up to 256.
    EXPECT_EQ(Entry(list, 1), (std::vector<TContributor>{{256, 0}}));          // 255.5 and 0.5
    EXPECT_EQ(Entry(list, 5), (std::vector<TContributor>{{254, 0}, {2, 1}}));  // 253.5 and 2.5
    EXPECT_EQ(Entry(list, 7), (std::vector<TContributor>{{252, 0}, {4, 1}}));  // 252.5 and 3.5
}

// Plans are kept for the next file of a batch: a plan asked for again is
// the same, and one differing in any argument is its own.
TEST(BuildContributors, KeptPlansAnswerOnlyTheirOwnArguments) {
    struct TArgs {
        int Target;
        float Scale;
        int Line;
        ResampleFilter Filter;
        float Radius;
    };
    // A radius narrower than the kernel's reach cuts taps off.
    const TArgs base{7, 0.5f, 13, ResampleFilter::Lanczos3, 3.0f};
    // Each of these differs from base in exactly one argument, so leaving that argument out of the
    // comparison of kept plans makes one of them return the wrong list.
    const TArgs others[] = {
        {8, 0.5f, 13, ResampleFilter::Lanczos3, 3.0f},       {7, 0.45f, 13, ResampleFilter::Lanczos3, 3.0f},
        {7, 0.5f, 12, ResampleFilter::Lanczos3, 3.0f},       {7, 0.5f, 13, ResampleFilter::Triangle, 3.0f},
        {7, 0.5f, 13, ResampleFilter::Lanczos3, 1.0f},
    };
    // Copies the whole plan into plain vectors, so the results stay comparable after the list
    // itself is gone.
    const auto plan = [](const TArgs& a) {
        const TContributorList list = BuildContributors(a.Target, a.Scale, a.Line, a.Filter, a.Radius);
        std::vector<std::vector<TContributor>> entries;
        for (std::size_t i = 0; i < list.Count(); ++i) {
            entries.push_back(Entry(list, i));
        }
        return entries;
    };
    const auto first = plan(base);
    for (const TArgs& other : others) {
        EXPECT_NE(plan(other), first) << other.Target << " " << other.Scale << " " << other.Line << " "
                                      << Name(other.Filter) << " " << other.Radius;
        // Asked again after each other plan, so a kept plan that was overwritten or mixed up in
        // between is noticed.
        EXPECT_EQ(plan(base), first);
    }
}

TEST(BuildContributors, SameSizeIsIdentityForInterpolatingKernels) {
    for (const ResampleFilter filter : kAllFilters) {
        const TContributorList list = BuildContributors(40, 1.0f, 40, filter, DefaultRadius(filter));
        ASSERT_EQ(list.Count(), 40u);
        // These kernels are 1 at 0 and 0 at the other whole numbers, so at scale 1 a target sees
        // its own pixel alone. The others reach the neighbours: the Bell gives 0.125 at distance
        // 1, a weight of 32, and so blurs even at equal size.
        const bool interpolating = filter == ResampleFilter::Box || filter == ResampleFilter::Triangle ||
                                   filter == ResampleFilter::Hermite || filter == ResampleFilter::Lanczos3;
        for (std::size_t i = 0; i < 40; ++i) {
            const std::vector<TContributor> identity{{256, static_cast<std::int32_t>(i)}};
            if (interpolating) {
                EXPECT_EQ(Entry(list, i), identity) << Name(filter) << " target " << i;
            } else {
                EXPECT_GT(list[i].size(), 1u) << Name(filter) << " target " << i;
            }
        }
    }
}

TEST(BuildContributors, Reducing4000To450SpansAbout54SourcePixels) {
    const auto scale = static_cast<float>(449.0 / 3999.0);
    const TContributorList list = BuildContributors(450, scale, 4000, ResampleFilter::Lanczos3, 3.0f);
    ASSERT_EQ(list.Count(), 450u);
    // Three kernel units are 3 / 0.1123 = 26.7 source pixels, and target 5 sits near source pixel
    // 44.5. Targets 5 to 444 therefore never reach a mirrored index, which would break the
    // increasing order.
    for (std::size_t i = 5; i < 445; ++i) {
        // Away from the edges: increasing source pixels around i / scale.
        // The walk covers 2 * 3 / scale = 53.4 pixels; weights near the
        // kernel's zeros and in its faint outer lobe round to 0 and drop out,
        // but at |x| = 2.5 the kernel still gives a weight of 1.
        const std::vector<std::int32_t> pixels = Pixels(list[i]);
        // Sorting by less_equal rejects equal neighbours as well, so the pixels must strictly
        // increase.
        ASSERT_TRUE(std::ranges::is_sorted(pixels, std::ranges::less_equal{})) << i;
        EXPECT_GE(pixels.back() - pixels.front() + 1, 45) << i;
        EXPECT_LE(pixels.back() - pixels.front() + 1, 55) << i;
        EXPECT_NEAR((pixels.front() + pixels.back()) / 2.0, static_cast<double>(i) / scale, 1.0) << i;
        std::int32_t total = 0;
        for (const TContributor& c : list[i]) {
            total += c.Weight;
        }
        // About fifty weights are rounded one by one, so their sum may drift a little from 256.
        EXPECT_NEAR(total, 256, 8) << i;
    }
}

TEST(BuildContributors, EdgesTakeTheirTailFromTheMirroredLine) {
    const auto scale = static_cast<float>(449.0 / 3999.0);
    const TContributorList list = BuildContributors(450, scale, 4000, ResampleFilter::Lanczos3, 3.0f);

    // Target 0 sits on source 0: index -k comes back as pixel k with the
    // weight the kernel gives +k, so the list reads ... 2, 1, 0, 1, 2 ...
    const std::vector<TContributor> first = Entry(list, 0);
    // Pixel 0 is looked up by its number, which splits the list into the mirrored part on its left
    // and the real pixels on its right.
    const auto zero = std::ranges::find(first, 0, &TContributor::Pixel);
    ASSERT_NE(zero, first.end());
    const std::vector<TContributor> left(first.begin(), zero);
    const std::vector<TContributor> right(zero + 1, first.end());
    EXPECT_GE(right.size(), 20u);
    EXPECT_EQ(right.front().Pixel, 1);
    // Compares weights as well as pixels, so the kernel must give exactly the same value on both
    // sides.
    EXPECT_TRUE(std::ranges::equal(left, std::views::reverse(right)));

    // Target 449 sits on source 3999: index 3999 + k comes back as 4000 - k,
    // so the tail reads 3999, 3998, 3997 ...
    const std::vector<std::int32_t> last = Pixels(list[449]);
    const auto edge = std::ranges::find(last, 3999);
    // Besides requiring a long enough tail, this makes sure that the pixel was found and that
    // reading edge[1] and edge[2] is valid.
    ASSERT_GE(last.end() - edge, 20);
    // Index 4000 mirrors to 2 * 4000 - 1 - 4000 = 3999, so the edge pixel appears twice in a row.
    // Index 4001 then gives 3998.
    EXPECT_EQ(edge[1], 3999);
    EXPECT_EQ(edge[2], 3998);
    EXPECT_TRUE(std::ranges::is_sorted(edge + 1, last.end(), std::ranges::greater{}));
    // The kernel reaches 26.7 source pixels, so the tail cannot come back further than this.
    EXPECT_GT(last.back(), 3999 - 28);
}

// For 7 -> 2 the scale is 1 / 6 and the support is 18 pixels, far more than the line. Index -15
// then needs three turns, to 15, to -2 and to 2, and still carries a weight of 1.
TEST(BuildContributors, KeepsEveryIndexInsideLinesShorterThanTheKernel) {
    const struct {
        int Targets;
        int Line;
    } cases[] = {{9, 2}, {9, 1}, {2, 3}, {3, 3}, {2, 7}, {40, 4}};
    for (const auto& c : cases) {
        // The same rule as in reference::Scale for more than one target: ends map onto ends, and a
        // line of one pixel uses the plain ratio.
        const float scale = static_cast<float>(c.Line == 1 ? double(c.Targets) : double(c.Targets - 1) / (c.Line - 1));
        const TContributorList list = BuildContributors(c.Targets, scale, c.Line, ResampleFilter::Lanczos3, 3.0f);
        for (std::size_t i = 0; i < list.Count(); ++i) {
            for (const TContributor& contributor : list[i]) {
                EXPECT_GE(contributor.Pixel, 0) << c.Line << " -> " << c.Targets;
                EXPECT_LT(contributor.Pixel, c.Line) << c.Line << " -> " << c.Targets;
            }
            // Mirroring again and again: the same as the plain version.
            EXPECT_EQ(Entry(list, i), reference::Contributors(static_cast<int>(i), c.Targets, scale, c.Line,
                                                              ResampleFilter::Lanczos3, 3.0f));
        }
    }
}

// A scale of 0 counts as reducing, where the radius is divided by the scale. The exception is
// caught by hand so that its text can be checked too; another type would fail the test uncaught.
TEST(BuildContributors, ReducingScaleOfZeroIsADivisionByZero) {
    try {
        BuildContributors(1, 0.0f, 10, ResampleFilter::Lanczos3, 3.0f);
        FAIL() << "no exception";
    } catch (const EZeroDivide& e) {
        EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
}

TEST(ScaleBitmap, SameSizeKeepsTheImageOnlyForInterpolatingKernels) {
    const TImage image = RandomImage(23, 17, 1);
    for (const ResampleFilter filter : kAllFilters) {
        const bool interpolating = filter == ResampleFilter::Box || filter == ResampleFilter::Triangle ||
                                   filter == ResampleFilter::Hermite || filter == ResampleFilter::Lanczos3;
        // Checks both directions: the interpolating kernels must return the picture unchanged, and
        // the blurring ones must change it.
        EXPECT_EQ(Scaled(image, 23, 17, filter) == image, interpolating) << Name(filter);
    }
}

TEST(ScaleBitmap, MatchesThePlainColumnWiseResampler) {
    const struct {
        int Width, Height, NewWidth, NewHeight;
        ResampleFilter Filter;
        float Radius;
    } cases[] = {
        {97, 61, 23, 17, ResampleFilter::Lanczos3, 0.0f},  // reduce
        {13, 9, 40, 31, ResampleFilter::Lanczos3, 0.0f},   // enlarge
        {50, 7, 20, 30, ResampleFilter::Lanczos3, 0.0f},   // reduce across, enlarge down
        {64, 48, 31, 64, ResampleFilter::Mitchell, 0.0f},
        {64, 48, 31, 23, ResampleFilter::Box, 0.0f},
        {40, 40, 75, 13, ResampleFilter::Triangle, 0.0f},
        {40, 40, 13, 75, ResampleFilter::Hermite, 0.0f},
        {33, 20, 17, 41, ResampleFilter::Bell, 0.0f},
        {33, 20, 60, 9, ResampleFilter::BSpline, 0.0f},
        {80, 60, 27, 19, ResampleFilter::Lanczos3, 1.5f},  // radius cuts the kernel short
        {80, 60, 27, 19, ResampleFilter::Lanczos3, 8.0f},  // radius beyond the kernel
        {2, 2, 9, 7, ResampleFilter::Lanczos3, 0.0f},      // line shorter than the kernel
        {1, 5, 6, 3, ResampleFilter::Lanczos3, 0.0f},      // single source column
        {7, 3, 2, 2, ResampleFilter::Lanczos3, 0.0f},
        {600, 600, 2, 2, ResampleFilter::Lanczos3, 0.0f},  // every weight rounds to 0
        // One-pixel sides: a single target pixel is centred on its line.
        {5, 4, 1, 3, ResampleFilter::Lanczos3, 0.0f},
        {5, 1, 1, 1, ResampleFilter::Lanczos3, 0.0f},
        {5, 1, 3, 3, ResampleFilter::Lanczos3, 0.0f},
        {5, 4, 3, 1, ResampleFilter::Lanczos3, 0.0f},
        {1, 1, 9, 9, ResampleFilter::Lanczos3, 0.0f},
        {1, 40, 1, 9, ResampleFilter::Lanczos3, 0.0f},
        {300, 200, 1, 1, ResampleFilter::Lanczos3, 0.0f},
    };
    unsigned seed = 10;
    for (const auto& c : cases) {
        // Each case gets a seed of its own, and the same one on every run, so a failing case can
        // be repeated.
        const TImage image = RandomImage(c.Width, c.Height, ++seed);
        // The reference does not know that 0 means the default radius, so the real value is filled
        // in here.
        const TImage expected = reference::Scale(image, c.NewWidth, c.NewHeight, c.Filter,
                                                 c.Radius == 0.0f ? DefaultRadius(c.Filter) : c.Radius);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of bytes; the
        // message names the case instead.
        EXPECT_TRUE(Scaled(image, c.NewWidth, c.NewHeight, c.Filter, c.Radius) == expected)
            << c.Width << "x" << c.Height << " -> " << c.NewWidth << "x" << c.NewHeight << " " << Name(c.Filter)
            << " radius " << c.Radius;
    }
}

TEST(ScaleBitmap, RadiusZeroMeansTheDefaultRadius) {
    const TImage image = RandomImage(50, 40, 3);
    for (const ResampleFilter filter : kAllFilters) {
        EXPECT_TRUE(Scaled(image, 21, 57, filter, 0.0f) == Scaled(image, 21, 57, filter, DefaultRadius(filter)))
            << Name(filter);
    }
}

// A side of 0 is accepted and kept, so the other side must survive as requested instead of both
// becoming 0. TRowScaler refuses such a size with an exception.
TEST(ScaleBitmap, ZeroSideLeavesAnEmptyBitmapOfTheRequestedSize) {
    for (const auto& [width, height] : {std::pair{0, 30}, std::pair{30, 0}, std::pair{0, 0}}) {
        TBitmap bitmap;
        Fill(bitmap, RandomImage(20, 10, 4));
        ScaleBitmap(width, height, ResampleFilter::Lanczos3, 0.0f, bitmap);
        EXPECT_TRUE(bitmap.Empty());
        EXPECT_EQ(bitmap.Width(), width);
        EXPECT_EQ(bitmap.Height(), height);
        EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    }
}

// Other formats are widened a row at a time as the pass reads them, and
// large pictures are split between two threads: neither may change a pixel
// against widening the whole bitmap first.
TEST(ScaleBitmap, ReadsEveryPixelFormatAsItsWidenedCopy) {
    const TPixelFormat formats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                    TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf32bit};
    const struct {
        int Width, Height, NewWidth, NewHeight;
    } sizes[] = {{30, 20, 15, 10}, {1001, 701, 450, 315}};
    for (const auto& size : sizes) {
        TBitmap original;
        Fill(original, RandomImage(size.Width, size.Height, 5));
        for (const TPixelFormat format : formats) {
            TBitmap bitmap;
            bitmap.Assign(original);
            bitmap.SetPixelFormat(format);
            // Taken from the converted bitmap, not from the original: reducing the format loses
            // colours, and the expected picture must contain the same loss. The copy must be made
            // before ScaleBitmap replaces the bitmap.
            TBitmap widened;
            widened.Assign(bitmap);
            widened.SetPixelFormat(TPixelFormat::pf24bit);
            ScaleBitmap(size.NewWidth, size.NewHeight, ResampleFilter::Lanczos3, 0.0f, bitmap);
            EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
            EXPECT_TRUE(FromBitmap(bitmap) == reference::Scale(FromBitmap(widened), size.NewWidth, size.NewHeight,
                                                                ResampleFilter::Lanczos3, 3.0f))
                << size.Width << " wide, format " << static_cast<int>(format);
        }
    }
}

// A picture handed over in bands scales to exactly what ScaleBitmap makes of
// it whole, for palette and 24-bit pictures and bands that do not divide it.
// The bands come bottom-up and sit at the end of their buffer, as a reader
// of bottom-up rows hands them over. The same holds with a thread of the
// scaler's own, a thread shared with the reader, and on a machine where no
// thread can be started.
TEST(RowScaler, BandsScaleLikeTheWholeBitmap) {
    const struct {
        int Width, Height, NewWidth, NewHeight;
        TPixelFormat Format;
        std::uint32_t BandRows;
    } cases[] = {
        {97, 61, 23, 17, TPixelFormat::pf24bit, 8},
        {97, 61, 23, 17, TPixelFormat::pf8bit, 7},
        {13, 9, 40, 31, TPixelFormat::pf24bit, 4},  // enlarge
        {1001, 701, 450, 315, TPixelFormat::pf24bit, 64},  // splits between two threads
        {1001, 701, 450, 315, TPixelFormat::pf4bit, 64},
        {2000, 1500, 450, 337, TPixelFormat::pf24bit, 16},  // bands handed to the second thread
    };
    // One object serves all cases in turn, so the test also shows that a scaler leaves the shared
    // thread usable for the next one.
    TSecondThread shared;
    // Replaces the function that starts the thread with one that throws what std::thread throws
    // when the system has no thread to give. The work must then be done without it.
    TSecondThread none([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    for (const auto& c : cases) {
        // A null pointer makes the scaler use a thread of its own.
        for (TSecondThread* second : {static_cast<TSecondThread*>(nullptr), &shared, &none}) {
            TBitmap source;
            Fill(source, RandomImage(c.Width, c.Height, 7));
            source.SetPixelFormat(c.Format);
            TRowScaler scaler(c.Width, c.Height, c.NewWidth, c.NewHeight, ResampleFilter::Lanczos3, 0.0f, second);
            const std::uint32_t height = source.Dib().Height;
            // Walks from the bottom row upwards. With 61 rows in bands of 8 there are seven full
            // bands, and the last one holds the 5 rows at the top.
            for (std::uint32_t end = height; end > 0;) {
                const std::uint32_t count = std::min(c.BandRows, end);
                const std::uint32_t first = end - count;
                // A short band sits at the end of its buffer: with 5 of 8 rows the offset is 3,
                // and rows 0 to 2 of the buffer must not be read.
                const std::uint32_t offset = c.BandRows - count;
                TDib band = TDib::Create(source.Dib().Width, c.BandRows, c.Format);
                // A band is a picture of its own, so an indexed one needs the palette to be
                // widened correctly.
                band.Palette = source.Dib().Palette;
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::copy_n(source.Dib().Row(first + i), band.LineBytes(), band.Row(offset + i));
                }
                // The offset counts rows within the band, and first is the position of that row in
                // the whole picture.
                scaler.AddRows(band, offset, first, count);
                end = first;
            }
            TBitmap banded;
            banded.AdoptDib(scaler.Finish());
            // Scales the source in place, so it has to come after the last band has been copied
            // out of it.
            ScaleBitmap(c.NewWidth, c.NewHeight, ResampleFilter::Lanczos3, 0.0f, source);
            EXPECT_TRUE(FromBitmap(banded) == FromBitmap(source))
                << c.Width << "x" << c.Height << " in bands of " << c.BandRows
                << (second == nullptr ? " (own thread)" : second == &none ? " (no thread)" : " (shared thread)");
        }
    }
    // By now the starter has failed, and the object must say that it has no thread.
    EXPECT_FALSE(none.Available());
    EXPECT_THROW(TRowScaler(5, 4, 0, 3, ResampleFilter::Lanczos3, 0.0f), EInvalidGraphic);
}

// Runs of equal rows are scaled once and copied: the copies must be what
// scaling each row would give, wherever a run starts or ends.
TEST(ScaleBitmap, RepeatedRowsScaleLikeTheReference) {
    TImage image = RandomImage(120, 90, 21);
    const std::size_t lineBytes = 120 * 3;
    // Half-open ranges of rows. The first run starts at the top edge, the second lies inside, and
    // the third ends with the last row, 89, so runs meet both mirrored edges.
    for (const auto& [from, to] : {std::pair{0, 5}, std::pair{30, 61}, std::pair{88, 90}}) {
        // Overwrites the rest of the run with its first row; the rows around it stay random.
        for (int y = from + 1; y < to; ++y) {
            std::copy_n(image.Bytes.begin() + static_cast<std::ptrdiff_t>(from * lineBytes), lineBytes,
                        image.Bytes.begin() + static_cast<std::ptrdiff_t>(y * lineBytes));
        }
    }
    EXPECT_TRUE(Scaled(image, 37, 28, ResampleFilter::Lanczos3) ==
                reference::Scale(image, 37, 28, ResampleFilter::Lanczos3, 3.0f));
}

// Rows a reader never wrote are its blank row: filled in once, they scale
// like the whole surface that held them.
TEST(RowScaler, MissingRowsTakeTheBlankRow) {
    TBitmap source;
    Fill(source, RandomImage(300, 200, 9));
    source.SetPixelFormat(TPixelFormat::pf8bit);
    const std::uint32_t written = 77;
    for (std::uint32_t y = written; y < 200; ++y) {
        // Gives the source the rows that the scaler will be told to fill in, so the whole bitmap
        // and the streamed one describe the same picture. One byte per pixel makes 300 bytes a
        // row.
        std::fill_n(source.ScanLine(static_cast<int>(y)), 300, std::uint8_t{5});
    }
    TRowScaler scaler(300, 200, 45, 30, ResampleFilter::Lanczos3, 0.0f);
    scaler.AddRows(source.Dib(), 0, 0, written);
    // Finishing early must be refused while rows are missing, and the refusal must leave the
    // scaler usable, since the same object goes on below.
    EXPECT_THROW(scaler.Finish(), std::logic_error);
    // A single row in the format of the picture, with its palette, so that index 5 means the same
    // colour.
    TDib blank = TDib::Create(300, 1, TPixelFormat::pf8bit);
    blank.Palette = source.Dib().Palette;
    std::fill_n(blank.Row(0), 300, std::uint8_t{5});
    scaler.FillMissingRows(blank);
    TBitmap streamed;
    streamed.AdoptDib(scaler.Finish());
    // Comes last because it replaces the source that AddRows and the blank palette were taken
    // from.
    ScaleBitmap(45, 30, ResampleFilter::Lanczos3, 0.0f, source);
    EXPECT_TRUE(FromBitmap(streamed) == FromBitmap(source));
}

// Thin pictures and tiny copies scale on both paths and keep a flat colour
// exactly (a one-pixel copy once failed, or came out empty).
TEST(ScaleBitmap, OnePixelSidesScaleAndKeepAFlatColour) {
    const struct {
        int Width, Height, NewWidth, NewHeight;
    } cases[] = {{5, 4, 1, 3}, {5, 1, 1, 1}, {5, 1, 3, 3}, {5, 4, 3, 1}, {1, 1, 1, 1},
                 {1, 1, 450, 450}, {1000, 1, 450, 1}, {300, 200, 1, 1}, {2, 2, 1, 2}};
    for (const auto& c : cases) {
        // A flat picture must stay flat: in the reference arithmetic each sum is the value times
        // the total weight, and dividing by that total returns the value, provided that not all
        // weights round to 0.
        TImage flat{c.Width, c.Height, {}};
        for (int i = 0; i < c.Width * c.Height; ++i) {
            flat.Bytes.insert(flat.Bytes.end(), {17, 130, 250});
        }
        const TImage scaled = Scaled(flat, c.NewWidth, c.NewHeight, ResampleFilter::Lanczos3);
        ASSERT_EQ(scaled.Width, c.NewWidth);
        ASSERT_EQ(scaled.Height, c.NewHeight);
        for (std::size_t i = 0; i < scaled.Bytes.size(); i += 3) {
            ASSERT_EQ(std::vector<std::uint8_t>(scaled.Bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                                scaled.Bytes.begin() + static_cast<std::ptrdiff_t>(i + 3)),
                      (std::vector<std::uint8_t>{17, 130, 250}))
                << c.Width << "x" << c.Height << " -> " << c.NewWidth << "x" << c.NewHeight;
        }
        // Rows that arrive one at a time give the same picture.
        TBitmap source;
        // Random pixels here, because a flat picture would not show a row that was used in the
        // wrong place.
        Fill(source, RandomImage(c.Width, c.Height, 5));
        TRowScaler scaler(c.Width, c.Height, c.NewWidth, c.NewHeight, ResampleFilter::Lanczos3, 0.0f);
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(c.Height); ++y) {
            // The whole source is passed each time with a single row picked out of it, so the
            // offset in the band and the position in the picture are both y.
            scaler.AddRows(source.Dib(), y, y, 1);
        }
        TBitmap streamed;
        streamed.AdoptDib(scaler.Finish());
        ScaleBitmap(c.NewWidth, c.NewHeight, ResampleFilter::Lanczos3, 0.0f, source);
        EXPECT_TRUE(FromBitmap(streamed) == FromBitmap(source)) << c.Width << "x" << c.Height;
    }
}

TEST(ScaleBitmap, SingleSourceColumnStretchesAcross) {
    // One source column: every target column sees the same pixel.
    TImage column = RandomImage(1, 6, 7);
    // The height stays at 6, where Lanczos3 leaves the rows as they are. Across, each index
    // mirrors to pixel 0, so the weights divide out again and the source bytes come back exactly.
    const TImage wide = Scaled(column, 5, 6, ResampleFilter::Lanczos3);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 5; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(wide.Bytes[(y * 5 + x) * 3 + ch], column.Bytes[y * 3 + ch]) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
