/*
 * Resizes a bitmap in two one-dimensional passes: source rows are first scaled to the target width
 * in a planar intermediate, then target rows are summed from whole intermediate rows. ScaleBitmap
 * builds the result in a separate bitmap and assigns it only after both passes succeed.
 */
#include "imaging/Resampler.h"

#include "imaging/ResamplePasses.h"
#include "platform/Exceptions.h"
#include "platform/SecondThread.h"

namespace velmora {
namespace {

void ResampleCore(ResampleFilter filter, const TBitmap& source, TBitmap& target, float radius,
                  TSecondThread* thread) {
    const int w = source.Width();
    const int h = source.Height();
    const int newWidth = target.Width();
    const int newHeight = target.Height();
    // The target stays as SetSize left it, and ScaleBitmap still assigns it to the caller's
    // bitmap.
    if (w == 0 || h == 0 || newWidth == 0 || newHeight == 0) {
        return;
    }
    TSecondThreadRef second(thread);
    const auto width = static_cast<std::size_t>(newWidth);
    const auto sourceRows = static_cast<std::uint32_t>(h);
    TPlanarRows intermediate(width, sourceRows);

    const float xScale = AxisScale(newWidth, w);
    const float yScale = AxisScale(newHeight, h);

    {
        const TContributorList columns = BuildContributors(newWidth, xScale, w, filter, radius);
        const TWeightWindows windows(columns);
        // The cost per row is the pixels loaded plus the taps multiplied: 1000 source pixels and
        // 100 targets of 32 taps give 4200.
        RunSplit(&*second, sourceRows, static_cast<std::size_t>(w) + width * windows.Taps(),
                 [&](std::uint32_t first, std::uint32_t last) {
                     // Intermediate row y holds source row y, so separate row ranges never write
                     // the same bytes.
                     ResampleRows(source.Dib(), intermediate, width, windows, first, last, first);
                 });
    }
    const TContributorList rows = BuildContributors(newHeight, yScale, h, filter, radius);
    TDib result = target.Dib();
    const auto targetRows = static_cast<std::uint32_t>(newHeight);
    // The first target row's contributor count stands in for every row's, plus one for finishing.
    RunSplit(&*second, targetRows, width * 3 * (rows.Count() > 0 ? rows[0].size() + 1 : 1),
             [&](std::uint32_t first, std::uint32_t last) {
                 ResampleColumns(intermediate, result, width, rows, first, last);
             });
    target.AdoptDib(std::move(result));
}

}  // namespace

void ScaleBitmap(int newWidth, int newHeight, ResampleFilter filter, float radius, TBitmap& bitmap,
                 TSecondThread* thread) {
    if (radius == 0.0f) {
        radius = DefaultRadius(filter);
    }
    TBitmap target;
    // ResampleColumns writes three bytes per pixel, so the format must be set before it runs.
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(newWidth, newHeight);
    // Rows are widened as the horizontal pass reads them; a bitmap the call
    // fails on is left widened as a whole, as if that had come first.
    try {
        ResampleCore(filter, bitmap, target, radius, thread);
    } catch (...) {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        throw;
    }
    bitmap.Assign(target);
}

}  // namespace velmora
