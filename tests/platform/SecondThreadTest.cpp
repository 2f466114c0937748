/*
 * Checks that TSecondThread runs posted jobs in order on a thread of its own, or on the caller
 * when no thread can be started, and that a job's exception waits for Wait. Tickets returned by
 * Post let WaitFor stop at a given job. Promises and atomic flags hold jobs at known points, so
 * the outcomes do not hang on timing alone. The last tests cover RunSplit, which shares rows
 * between caller and thread, and UsableCores, which limits planned work.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/SecondThread.h"

namespace velmora {
namespace {

// Throws the error std::thread raises when the system has no thread to give, so a TSecondThread
// built with it must do without one.
std::thread NoThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(SecondThread, RunsJobsInOrderOffTheCallerAndRethrowsTheFirstFailure) {
    TSecondThread second;
    ASSERT_TRUE(second.Available());
    std::vector<int> order;
    std::atomic<bool> offCaller{true};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i) {
        second.Post([&, i] {
            offCaller = offCaller && std::this_thread::get_id() != caller;
            order.push_back(i);
            // Two jobs fail, so the check for "job 2" tells the first failure from the last.
            if (i == 2 || i == 3) {
                throw std::runtime_error("job " + std::to_string(i));
            }
        });
    }
    try {
        second.Wait();
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 2");
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));  // a failure does not drop the jobs behind it
    EXPECT_TRUE(offCaller);
    EXPECT_TRUE(second.Idle());
    EXPECT_NO_THROW(second.Wait());  // rethrown once
}

TEST(SecondThread, WithoutAThreadJobsRunOnTheCaller) {
    TSecondThread second(NoThread);
    EXPECT_FALSE(second.Available());
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    // The job has run by the time Post returns, so ranOn can be read without waiting; WaitFor on
    // its ticket must then return rather than hang.
    const std::uint64_t ticket = second.Post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
    second.WaitFor(ticket);
    EXPECT_TRUE(second.Idle());
    // Even when run inline, the failure must not leave Post; it is kept for Wait.
    second.Post([] { throw std::runtime_error("inline"); });
    EXPECT_THROW(second.Wait(), std::runtime_error);
}

TEST(SecondThread, IsBusyWhileAJobRunsAndWaitsForTickets) {
    TSecondThread second;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared future is captured by copy, so the job holds its own handle. Until release is set
    // the thread stays blocked, which makes the Idle check below certain.
    const std::uint64_t first = second.Post([released] { released.wait(); });
    std::atomic<bool> ran{false};
    const std::uint64_t next = second.Post([&] { ran = true; });
    EXPECT_GT(next, first);
    EXPECT_FALSE(second.Idle());
    release.set_value();
    second.WaitFor(next);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(second.Idle());
}

TEST(SecondThread, DestructionDropsQueuedJobsAndFinishesTheRunningOne) {
    std::atomic<bool> finished{false};
    std::atomic<bool> dropped{true};
    std::atomic<bool> leaving{false};
    std::promise<void> started;
    {
        TSecondThread second;
        // Destroyed just before the thread: the running job lingers from
        // then on, so the destructor meets the second job still queued,
        // however late a busy machine wakes this thread.
        struct TLeaving {
            std::atomic<bool>& Flag;
            ~TLeaving() { Flag = true; }
        } marker{leaving};
        second.Post([&] {
            started.set_value();
            while (!leaving) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Gives the destructor time to begin shutting down before this job ends; otherwise the
            // thread could pick up the second job first.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        });
        second.Post([&] { dropped = false; });
        // Without this wait the block could end before the first job starts, and that job might be
        // dropped too.
        started.get_future().wait();
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(dropped);
}

TEST(SecondThread, RunSplitCoversEveryRowOnceWhateverTheThread) {
    // Declared before the promise so that it is destroyed after it: if an assertion returns early,
    // the dying promise ends the blocked job's wait and this destructor can finish.
    TSecondThread busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    busy.Post([released] { released.wait(); });
    TSecondThread free;
    TSecondThread none(NoThread);
    for (TSecondThread* thread : {static_cast<TSecondThread*>(nullptr), &free, &busy, &none}) {
        // Atomic, because two threads may count at once. A row missed shows as 0, a row given to
        // both as 2.
        std::vector<std::atomic<int>> seen(1000);
        RunSplit(thread, 1000, second_thread::kSplitPassFromWork, [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t i = first; i < last; ++i) {
                ++seen[i];
            }
        });
        for (const auto& count : seen) {
            ASSERT_EQ(count.load(), 1);
        }
    }
    release.set_value();
}

// A task confined to fewer processors than the machine has (a cluster's
// binding or allotment, taskset) must not plan work for the others.
TEST(SecondThread, UsableCoresFollowTheAffinityAndTheSlurmAllotment) {
    const char* inherited = std::getenv("SLURM_CPUS_PER_TASK");
    // Copied, because the pointer from getenv may not survive the setenv and unsetenv calls below.
    const std::optional<std::string> saved = inherited ? std::optional<std::string>(inherited) : std::nullopt;
    unsetenv("SLURM_CPUS_PER_TASK");
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const unsigned available = static_cast<unsigned>(CPU_COUNT(&allowed));
    EXPECT_EQ(UsableCores(), available);
    if (available > 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor already allowed, since processor 0 may lie outside this task's
        // set.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(UsableCores(), 1u);
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    }
    const struct {
        const char* Value;
        unsigned Cores;
    } allotments[] = {{"1", 1}, {"100000", available}, {"0", available}, {"2x", available}, {"", available}};
    for (const auto& a : allotments) {
        SCOPED_TRACE(a.Value);
        setenv("SLURM_CPUS_PER_TASK", a.Value, 1);
        EXPECT_EQ(UsableCores(), a.Cores);
    }
    if (saved) {
        setenv("SLURM_CPUS_PER_TASK", saved->c_str(), 1);
    } else {
        unsetenv("SLURM_CPUS_PER_TASK");
    }
}

}  // namespace
}  // namespace velmora
