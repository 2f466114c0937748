/*
 * Passes rows between two threads through a ring of slots: Work fills them in row order on the
 * worker, and Next hands them to the caller in the same order. One mutex guards the progress
 * counters, while row bytes are touched outside it, because a slot is refilled only after
 * released_ has moved past its old row. Each side records the count it waits for, so the other
 * notifies it only once that count is reached.
 */
#include "formats/png/PngInflateThread.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmora::png {

// A 524288-byte ring with 4001-byte rows gets 131 slots, cut to rows for a shorter picture but
// never below MinRingRows.
TInflateThread::TInflateThread(TSecondThread& thread, TInflateRow inflateRow, std::size_t rowSize, std::uint32_t rows,
                               std::size_t ringBytes)
    : inflateRow_(std::move(inflateRow)),
      rowSize_(rowSize),
      rows_(rows),
      ringRows_(static_cast<std::uint32_t>(
          std::max<std::size_t>(MinRingRows, std::min<std::size_t>(ringBytes / std::max<std::size_t>(rowSize, 1), rows)))),
      ring_(std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{ringRows_} * rowSize)),
      zeroRow_(std::make_unique<std::uint8_t[]>(rowSize)),
      filled_(std::make_unique<std::size_t[]>(ringRows_)),
      thread_(thread),
      ticket_(thread.Post([this] { Work(); })) {}

TInflateThread::~TInflateThread() {
    {
        // Set under the mutex so that a worker about to wait cannot miss it; WaitFor then keeps
        // the members alive until Work has returned.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    slotsFree_.notify_one();
    thread_.WaitFor(ticket_);
}

std::span<std::uint8_t> TInflateThread::Slot(std::uint32_t row) {
    return {ring_.get() + std::size_t{row % ringRows_} * rowSize_, rowSize_};
}

// Each side waits for a batch (half the ring) rather than a single row, so
// the threads wake each other a few times per ring, not once per row.
void TInflateThread::Work() {
    try {
        for (std::uint32_t row = 0; row < rows_; ++row) {
            {
                std::unique_lock lock(mutex_);
                // With 8 slots and nothing released, row 8 would overwrite row 0, so the worker
                // waits for min(5, 7) = 5 released rows.
                if (row >= released_ + ringRows_) {
                    // The caller can release at most up to the row before the
                    // last one inflated.
                    workerWaitsFor_ = std::min(row + 1 - ringRows_ + ringRows_ / 2, row - 1);
                    slotsFree_.wait(lock, [this] { return stop_ || released_ >= workerWaitsFor_; });
                    workerWaitsFor_ = 0;
                }
                if (stop_) {
                    break;
                }
            }
            const std::size_t filled = inflateRow_(Slot(row));
            {
                const std::lock_guard lock(mutex_);
                filled_[row % ringRows_] = filled;
                produced_ = row + 1;
                if (callerWaitsFor_ != 0 && produced_ >= callerWaitsFor_) {
                    rowsReady_.notify_one();
                }
            }
            if (filled < rowSize_) {
                break;  // the data has ended: the caller stops at this row too
            }
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    workerDone_ = true;
    rowsReady_.notify_one();
}

TInflateThread::TRow TInflateThread::Next() {
    const std::uint32_t row = next_;
    std::size_t filled = 0;
    {
        std::unique_lock lock(mutex_);
        // Every row before the previous one is done with.
        released_ = std::max(row, 1u) - 1;
        if (workerWaitsFor_ != 0 && released_ >= workerWaitsFor_) {
            slotsFree_.notify_one();
        }
        if (produced_ <= row && !workerDone_) {
            // With 8 slots at row 8, released_ is 7 and the target is min(13, rows_, 15); it must
            // not exceed what the worker can fill.
            callerWaitsFor_ = std::min({row + 1 + ringRows_ / 2, rows_, released_ + ringRows_});
            rowsReady_.wait(lock, [this] { return workerDone_ || produced_ >= callerWaitsFor_; });
            callerWaitsFor_ = 0;
        }
        // Rows inflated before a failure are still handed out; only the first missing one raises,
        // and next_ then stays where it is.
        if (produced_ <= row) {
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            throw std::logic_error("row pipeline asked past its rows");
        }
        filled = filled_[row % ringRows_];
    }
    ++next_;
    const std::span<const std::uint8_t> prior =
        row == 0 ? std::span<const std::uint8_t>(zeroRow_.get(), rowSize_) : Slot(row - 1);
    return {Slot(row), prior, filled};
}

}  // namespace velmora::png
