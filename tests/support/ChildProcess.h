#pragma once
// Work run in a forked child: under a CPU-time limit with the memory it
// added measured (limits the system checks, rather than wall-clock
// assertions that flake on a busy machine), or without root's right to
// ignore file permissions.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace velmora::test {

struct TChildResult {
    int WaitStatus = -1;
    std::string Text;  // what the child's work returned
};

// Forks; the child runs work, hands its text back and ends.
inline TChildResult RunInChild(const std::function<std::string()>& work) {
    TChildResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string text = work();
        const ssize_t ignored = ::write(pipeFds[1], text.data(), text.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.Text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, &result.WaitStatus, 0);
    return result;
}

// A line "Name: N kB" of /proc/self/status, in bytes.
inline std::uint64_t ProcStatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) {
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return 0;
}

struct TLimitedRun {
    bool Finished = false;  // ended by itself, within the CPU time
    int Signal = 0;         // what ended it otherwise (SIGXCPU: out of time)
    std::uint64_t AddedBytes = 0;  // peak resident memory above the start
    std::string Text;
};

// ThreadSanitizer multiplies the time and memory a run takes: limits
// measured under it are the sanitizer's, not the code's.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kLimitsMeasurable = false;
#else
inline constexpr bool kLimitsMeasurable = true;
#endif

inline TLimitedRun RunLimited(int cpuSeconds, const std::function<std::string()>& work) {
    const TChildResult child = RunInChild([&] {
        const rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds) + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::alarm(static_cast<unsigned>(cpuSeconds) * 10 + 10);  // a hang that uses no CPU
        const std::uint64_t start = ProcStatusBytes("VmRSS");
        const std::string text = work();
        const std::uint64_t peak = ProcStatusBytes("VmHWM");
        return std::to_string(peak > start ? peak - start : 0) + "\n" + text;
    });
    TLimitedRun run;
    run.Finished = WIFEXITED(child.WaitStatus) && WEXITSTATUS(child.WaitStatus) == 0 && !child.Text.empty();
    run.Signal = WIFSIGNALED(child.WaitStatus) ? WTERMSIG(child.WaitStatus) : 0;
    if (run.Finished) {
        const std::size_t newline = child.Text.find('\n');
        run.AddedBytes = std::stoull(child.Text.substr(0, newline));
        run.Text = child.Text.substr(newline + 1);
    }
    return run;
}

// Runs work as the user "nobody" when root (as is otherwise) and returns
// its text; "" when the child could not drop root.
inline std::string RunUnprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0) {
        return work();
    }
    return RunInChild([&] { return ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : std::string(); }).Text;
}

}  // namespace velmora::test
