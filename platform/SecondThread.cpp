/*
 * Finds how many cores the process may use and runs posted jobs, in order, on one helper thread
 * that is started at the first need. Post queues a job and returns its ticket, Serve takes jobs
 * off the queue on the helper, and Finished counts them and wakes the waiters. Where no thread can
 * be had, Post runs the job itself before returning, so callers wait the same way in both cases.
 */
#include "platform/SecondThread.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmora {

unsigned UsableCores() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cores = std::max(1, CPU_COUNT(&allowed));
    }
    // The allotment only lowers the count: 8 allowed cores and "4" give 4, while "16" leaves 8.
    // Zero or text with trailing characters is ignored.
    if (const char* allotted = std::getenv("SLURM_CPUS_PER_TASK")) {
        unsigned count = 0;
        const char* end = allotted + std::strlen(allotted);
        if (const auto [at, error] = std::from_chars(allotted, end, count);
            error == std::errc() && at == end && count > 0) {
            cores = std::min(cores, count);
        }
    }
    return cores;
}

std::thread StartThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

TSecondThread::TSecondThread() : TSecondThread(StartThread) {}

TSecondThread::TSecondThread(TStarter starter) : starter_(std::move(starter)) {}

TSecondThread::~TSecondThread() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        // Jobs still queued are dropped unrun but counted as finished; one already running is
        // waited for by the join.
        finished_ += queue_.size();
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Starting is tried once, and a failure is final. tried_ and thread_ are used without the mutex,
// so calls must not overlap.
bool TSecondThread::Available() {
    if (!tried_ && starter_) {
        tried_ = true;
        try {
            thread_ = starter_([this] { Serve(); });
        } catch (const std::system_error&) {
            // A machine out of threads: every caller works alone.
        }
    }
    return thread_.joinable();
}

bool TSecondThread::Idle() const {
    const std::lock_guard lock(mutex_);
    return finished_ == posted_;
}

std::uint64_t TSecondThread::Post(TJob job) {
    if (!Available()) {
        std::uint64_t ticket = 0;
        {
            const std::lock_guard lock(mutex_);
            ticket = posted_++;
        }
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        Finished(failure);
        return ticket;
    }
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ticket = posted_++;
    }
    wake_.notify_one();
    return ticket;
}

// Jobs finish in ticket order, so a count above the ticket means this one is done. A failure is
// not raised here but stays for Wait.
void TSecondThread::WaitFor(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ > ticket; });
}

void TSecondThread::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == posted_; });
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

void TSecondThread::Finished(std::exception_ptr failure) {
    {
        const std::lock_guard lock(mutex_);
        // Only the first failure is kept until Wait raises and clears it.
        if (failure && !failure_) {
            failure_ = std::move(failure);
        }
        ++finished_;
    }
    done_.notify_all();
}

void TSecondThread::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // An empty queue here means stop_ is set.
        if (queue_.empty()) {
            return;
        }
        TJob job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        job = nullptr;  // its captures go before the job counts as done
        Finished(failure);
        lock.lock();
    }
}

}  // namespace velmora
