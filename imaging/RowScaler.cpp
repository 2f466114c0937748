#include "imaging/RowScaler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/ResamplePasses.h"
#include "platform/Exceptions.h"
#include "platform/SecondThread.h"

namespace velmora {

struct TRowScaler::TState {
    TState(std::size_t width, std::uint32_t height, TPlanarRows intermediate, TWeightWindows windows,
           TContributorList rows, std::size_t workPerRow, std::uint32_t sourceRows, TSecondThread* second)
        : Width(width),
          Height(height),
          Intermediate(std::move(intermediate)),
          Windows(std::move(windows)),
          Rows(std::move(rows)),
          WorkPerRow(workPerRow),
          Added(sourceRows, false),
          Missing(sourceRows),
          Second(second) {}

    std::size_t Width;
    std::uint32_t Height;
    TPlanarRows Intermediate;
    TWeightWindows Windows;
    TContributorList Rows;
    std::size_t WorkPerRow;
    std::vector<bool> Added;
    std::uint32_t Missing;
    bool TwoFeeders = false;

    // The second thread runs the horizontal pass of one band while the
    // caller decodes the next; a band that comes while the thread is busy
    // (with a band, or with the reader's own work) is done by the caller
    // itself, so both cores stay busy whichever side is slower. Rows never
    // overlap, so the split changes no result.
    TSecondThreadRef Second;
    bool HandsOver = false;
    std::mutex Lock;  // guards Spares, and Added while two threads feed rows
    std::vector<TDib> Spares;

    // Waits until the second thread has done every band handed to it.
    void Drain() {
        if (HandsOver) {
            Second->Wait();
        }
    }

    // Copies rows for the second thread when it is free; false when the
    // caller should do them itself.
    bool HandOver(const TDib& band, std::uint32_t bandRow, std::uint32_t firstRow, std::uint32_t count) {
        if (!HandsOver || !Second->Idle()) {
            return false;
        }
        TDib copy;
        {
            const std::lock_guard lock(Lock);
            if (!Spares.empty() && Spares.back().Height >= count && Spares.back().Format == band.Format &&
                Spares.back().Width == band.Width) {
                copy = std::move(Spares.back());
                Spares.pop_back();
            }
        }
        if (copy.Empty()) {
            copy = TDib::Create(band.Width, count, band.Format, TFill::Undefined);
        }
        copy.Palette = band.Palette;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::copy_n(band.Row(bandRow + i), band.LineBytes(), copy.Row(i));
        }
        Second->Post([this, job = std::make_shared<TDib>(std::move(copy)), firstRow, count] {
            ResampleRows(*job, Intermediate, Width, Windows, 0, count, firstRow);
            const std::lock_guard lock(Lock);
            Spares.push_back(std::move(*job));
        });
        return true;
    }
};

namespace {

// One axis's plan: target pixel i sits where the full line's plan puts it,
// i / scale, and reduced pixel k is centred on full pixel k r + (r - 1) / 2.
TContributorList PlanSourceAxis(int target, int source, int full, int reduction, ResampleFilter filter,
                                float radius) {
    if (reduction <= 1) {
        return BuildContributors(target, AxisScale(target, source), source, filter, radius);
    }
    const auto r = static_cast<float>(reduction);
    return BuildContributors(target, AxisScale(target, full) * r, source, filter, radius, -(r - 1.0f) / (2.0f * r));
}

}  // namespace

TRowScaler::TRowScaler(int sourceWidth, int sourceHeight, int newWidth, int newHeight, ResampleFilter filter,
                       float radius, TSecondThread* second, const TReducedSource& reduced) {
    if (sourceWidth < 1 || sourceHeight < 1 || newWidth < 1 || newHeight < 1) {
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
        PlanSourceAxis(newWidth, sourceWidth, reduced.FullWidth, reduced.Reduction, filter, radius);
    TWeightWindows windows(columns);
    const std::size_t work = static_cast<std::size_t>(sourceWidth) + width * windows.Taps();
    state_ = std::make_unique<TState>(width, static_cast<std::uint32_t>(newHeight), std::move(intermediate),
                                      std::move(windows),
                                      PlanSourceAxis(newHeight, sourceHeight, reduced.FullHeight,
                                                     reduced.Reduction, filter, radius),
                                      work, sourceRows, second);
    // Handing bands over pays only for pictures with real work in them.
    state_->HandsOver = std::size_t{sourceRows} * work >= second_thread::kBandPassesFromWork;
}

TRowScaler::~TRowScaler() {
    TState& s = *state_;
    if (s.HandsOver) {
        try {
            s.Second->Wait();  // its jobs write into this state
        } catch (...) {
        }
    }
}

void TRowScaler::FeedFromTwoThreads() {
    TState& s = *state_;
    s.Drain();
    s.HandsOver = false;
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
    if (!s.HandsOver) {
        RunSplit(&*s.Second, count, s.WorkPerRow, [&](std::uint32_t first, std::uint32_t last) {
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
    RunSplit(&*s.Second, s.Height, s.Width * 3 * (s.Rows.Count() > 0 ? s.Rows[0].size() + 1 : 1),
             [&](std::uint32_t first, std::uint32_t last) {
                 ResampleColumns(s.Intermediate, result, s.Width, s.Rows, first, last);
             });
    return result;
}

}  // namespace velmora