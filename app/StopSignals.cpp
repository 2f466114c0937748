#include "app/StopSignals.h"

#include <pthread.h>

#include <cstdlib>
#include <ctime>

namespace velmora {
namespace {

// A background job's SIGINT is ignored by the shell's wish; keep it so.
bool Ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

TStopSignals::TStopSignals(std::function<void(int)> onFirst) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM}) {
        if (!Ignored(signal)) {
            sigaddset(&signals, signal);
        }
    }
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    waiter_ = std::jthread([signals, onFirst = std::move(onFirst)](std::stop_token stop) {
        // Woken now and then to see whether the batch is over.
        const timespec tick{0, 100'000'000};
        bool stopping = false;
        while (!stop.stop_requested()) {
            const int signal = sigtimedwait(&signals, nullptr, &tick);
            if (signal <= 0) {
                continue;
            }
            if (stopping) {
                std::_Exit(128 + signal);
            }
            stopping = true;
            onFirst(signal);
        }
    });
}

TStopSignals::~TStopSignals() {
    waiter_.request_stop();
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace velmora
