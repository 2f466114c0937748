#pragma once
// Ctrl+C and SIGTERM for a command-line batch: the first one asks the batch
// to stop (it ends after the files under way, leaving no temporary file
// behind), a second one ends the process at once.

#include <signal.h>

#include <functional>
#include <thread>

namespace velmora {

class TStopSignals {
public:
    // Takes SIGINT (unless the shell ignores it for a background job) and
    // SIGTERM away from the calling thread and the threads it starts for
    // the object's lifetime; onFirst gets the first one's number on a
    // thread of its own.
    explicit TStopSignals(std::function<void(int)> onFirst);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    // A descriptor closed with its owner.
    struct TFd {
        int Value = -1;
        TFd() = default;
        TFd(const TFd&) = delete;
        TFd& operator=(const TFd&) = delete;
        ~TFd();
    };

    sigset_t previous_{};
    TFd signalFd_;
    TFd wakeFd_;  // written once, when the batch is over
    std::thread waiter_;
};

}  // namespace velmora
