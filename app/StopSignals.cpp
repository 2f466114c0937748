/*
 * Receives SIGINT and SIGTERM as data on a waiter thread instead of in a signal handler. The
 * constructor blocks them, opens a signal and a wake descriptor and starts the waiter; the
 * destructor wakes it, joins it and restores the old mask. Create the object before other threads,
 * since they inherit the mask and an earlier one could still take the signal.
 */
#include "app/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace velmora {
namespace {

// A background job's SIGINT is ignored by the shell's wish; keep it so.
bool Ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

int CheckedFd(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return fd;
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
    // Must precede signalfd and the thread, or a signal arriving in between would act by its old
    // disposition.
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    try {
        signalFd_.Value = CheckedFd(signalfd(-1, &signals, SFD_CLOEXEC), "signalfd");
        wakeFd_.Value = CheckedFd(eventfd(0, EFD_CLOEXEC), "eventfd");
        // The waiter sleeps until a signal or the end of the batch, so the
        // process exits as soon as its work is done.
        waiter_ = std::thread([signalFd = signalFd_.Value, wakeFd = wakeFd_.Value, onFirst = std::move(onFirst)] {
            pollfd watched[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            bool stopping = false;
            for (;;) {
                if (poll(watched, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return;
                }
                // Tested before the signal, so the end of the batch wins when both are ready.
                if (watched[1].revents != 0) {
                    return;
                }
                signalfd_siginfo info{};
                if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
                    continue;
                }
                const int signal = static_cast<int>(info.ssi_signo);
                if (stopping) {
                    // SIGINT after SIGTERM counts as the second too; SIGINT gives status 130. No
                    // destructors run.
                    std::_Exit(128 + signal);
                }
                stopping = true;
                // Runs on the waiter, so a second signal is not read until it returns.
                onFirst(signal);
            }
        });
    } catch (...) {
        // The destructor does not run when the constructor throws.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        throw;
    }
}

TStopSignals::~TStopSignals() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_.Value, &one, sizeof one);
    // The waiter must end before the members close the descriptors it polls.
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

TStopSignals::TFd::~TFd() {
    if (Value >= 0) {
        close(Value);
    }
}

}  // namespace velmora
