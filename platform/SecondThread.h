#pragma once
// The one extra thread a file may use. The reader and the scaler of a file
// share it: jobs run one at a time, in the order they were posted. The
// thread starts on first use; where none can be started, Available() says
// so and each caller does its work on its own thread instead.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

// When a second thread pays: the amount of work below which starting or
// waking it costs more than it saves. Tests lower these to force two threads.
namespace second_thread {
// A resampling pass split in halves: rows × (reads + weighted sums per row).
inline constexpr std::size_t kSplitPassFromWork = std::size_t{1} << 20;
// Horizontal passes of streamed bands handed over while the next band is read.
inline constexpr std::size_t kBandPassesFromWork = std::size_t{8} << 20;
// A one-scan JPEG decoded by two decompressors, in pixels.
inline constexpr std::uint64_t kJpegSplitFromPixels = std::uint64_t{1} << 20;
// TIFF bands decoded ahead, in decoded bytes.
inline constexpr std::uint64_t kTiffBandsFromBytes = std::uint64_t{2} << 20;
// PNG rows inflated ahead, in inflated bytes.
inline constexpr std::uint64_t kPngInflateFromBytes = std::uint64_t{4} << 20;
}  // namespace second_thread

// The processors this process may keep busy: those its CPU affinity allows
// (a cluster task, a container or taskset may get fewer than the machine
// has), and no more than a Slurm job step's SLURM_CPUS_PER_TASK, which the
// scheduler allots whether or not it binds the task. At least 1.
unsigned UsableCores();

// Starts a thread running its argument; throws std::system_error when it
// cannot. A seam for tests, which simulate a machine out of threads.
using TThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread StartThread(std::function<void()> body);

class TSecondThread {
public:
    using TJob = std::function<void()>;
    using TStarter = TThreadStarter;

    TSecondThread();
    // An empty starter makes a second thread that is never there: the
    // callers work alone.
    explicit TSecondThread(TStarter starter);
    // Drops the jobs not yet started, lets the running one finish, joins.
    ~TSecondThread();
    TSecondThread(const TSecondThread&) = delete;
    TSecondThread& operator=(const TSecondThread&) = delete;

    // Starts the thread if it has not been tried yet; false when no thread
    // could be had (then Post runs jobs on the caller).
    bool Available();
    // No job waiting or running.
    bool Idle() const;
    // Queues job and answers its ticket; without a thread, runs it now.
    std::uint64_t Post(TJob job);
    // Waits until the job with this ticket has run.
    void WaitFor(std::uint64_t ticket);
    // Waits until every posted job has run, then rethrows the first failure
    // of a job since the last Wait.
    void Wait();

private:
    void Serve();
    void Finished(std::exception_ptr failure);

    TStarter starter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<TJob> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0;
    std::exception_ptr failure_;
    bool stop_ = false;
    bool tried_ = false;
    std::thread thread_;
};

// A thread for whoever was not handed one: the callers' code stays the same
// either way.
class TSecondThreadRef {
public:
    explicit TSecondThreadRef(TSecondThread* shared) : shared_(shared) {}
    TSecondThread& operator*() {
        if (shared_ == nullptr) {
            own_.emplace();
            shared_ = &*own_;
        }
        return *shared_;
    }
    TSecondThread* operator->() { return &**this; }

private:
    TSecondThread* shared_;
    std::optional<TSecondThread> own_;
};

// Runs pass(first, last) over 0..count-1, in two halves on the caller and
// the second thread when the work pays for it and the thread is free; alone
// otherwise. Every row is computed the same way whichever thread does it.
template <typename Pass>
void RunSplit(TSecondThread* thread, std::uint32_t count, std::size_t workPerRow, Pass pass) {
    if (count < 2 || std::size_t{count} * workPerRow < second_thread::kSplitPassFromWork) {
        pass(0u, count);
        return;
    }
    TSecondThreadRef second(thread);
    if (!second->Available() || !second->Idle()) {
        pass(0u, count);
        return;
    }
    const std::uint32_t half = count / 2;
    second->Post([&] { pass(half, count); });
    try {
        pass(0u, half);
    } catch (...) {
        try {
            second->Wait();
        } catch (...) {
        }
        throw;
    }
    second->Wait();
}

}  // namespace velmora
