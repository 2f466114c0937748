#pragma once
// Inflating the rows of a picture on a second thread, a few dozen rows ahead
// of the caller, which un-filters and converts them. The worker calls the
// same inflate step, row by row, that the caller would call itself, so the
// zlib stream, the chunk reads and every failure happen at the same rows;
// a failure is handed back to the caller when it reaches the failed row.
//
// The worker is a job on the file's second thread, posted by the constructor
// and stopped and waited for by the destructor on every path. While it
// lives, only the worker touches the image data (and the stream behind it).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/SecondThread.h"

namespace velmora::png {

class TInflateThread {
public:
    // Fills one row and answers how many bytes came from the data; fewer
    // than the row ends the data (the rest of the row already zeroed).
    using TInflateRow = std::function<std::size_t(std::span<std::uint8_t>)>;

    // ringBytes bounds the rows held at once (at least MinRingRows of them).
    // thread must be Available(): the worker waits for the caller, so it
    // cannot run on the caller's thread.
    TInflateThread(TSecondThread& thread, TInflateRow inflateRow, std::size_t rowSize, std::uint32_t rows,
                   std::size_t ringBytes);
    ~TInflateThread();
    TInflateThread(const TInflateThread&) = delete;
    TInflateThread& operator=(const TInflateThread&) = delete;

    static constexpr std::size_t MinRingRows = 4;

    struct TRow {
        std::span<std::uint8_t> Bytes;        // to be un-filtered in place
        std::span<const std::uint8_t> Prior;  // the row before (zeros for the first)
        std::size_t Filled;                   // as the inflate step answered
    };
    // The next row, once inflated; rethrows the worker's failure at the row
    // it failed on. The row before stays valid until the next call.
    TRow Next();

private:
    void Work();
    std::span<std::uint8_t> Slot(std::uint32_t row);

    TInflateRow inflateRow_;
    std::size_t rowSize_;
    std::uint32_t rows_;
    std::uint32_t ringRows_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::unique_ptr<std::uint8_t[]> zeroRow_;
    std::unique_ptr<std::size_t[]> filled_;
    std::uint32_t next_ = 0;  // the caller's next row

    std::mutex mutex_;
    std::condition_variable rowsReady_;
    std::condition_variable slotsFree_;
    // Under the mutex: rows inflated, rows the caller is done with, what
    // each side waits for (0: not waiting), and how the worker ended.
    std::uint32_t produced_ = 0;
    std::uint32_t released_ = 0;
    std::uint32_t callerWaitsFor_ = 0;
    std::uint32_t workerWaitsFor_ = 0;
    bool workerDone_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;

    TSecondThread& thread_;
    std::uint64_t ticket_ = 0;  // set last: posted once everything above exists
};

}  // namespace velmora::png
