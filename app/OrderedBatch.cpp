#include "app/OrderedBatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SecondThread.h"

namespace velmora {
namespace {

using TClock = std::chrono::steady_clock;

double MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Raised into a pipeline whose file comes after a failure that ended the
// batch: it must not write.
struct TBatchEnded {};

// The turn passes from file to file in order; a file's reports and its
// write wait for its turn, its work does not.
class TTurns {
public:
    TTurns(TBatchSink& sink, bool keepGoing, const TBatchStop* stop)
        : sink_(sink), keepGoing_(keepGoing), stop_(stop) {}

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    bool IsTurnOf(std::size_t index) const { return next_ == index; }
    void WaitFor(std::unique_lock<std::mutex>& lock, std::size_t index) {
        turnChanged_.wait(lock, [&] { return next_ == index; });
    }
    // Called holding the turn.
    void Pass(std::unique_lock<std::mutex>&) {
        ++next_;
        turnChanged_.notify_all();
    }
    bool Ended() const { return ended_.load() || (stop_ != nullptr && stop_->Requested()); }
    void End() { ended_ = true; }
    bool KeepGoing() const { return keepGoing_; }
    TBatchSink& Sink() { return sink_; }

private:
    TBatchSink& sink_;
    const bool keepGoing_;
    const TBatchStop* stop_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::size_t next_ = 0;
    std::atomic<bool> ended_{false};
};

// One worker's host: the batch's settings, and status lines held back
// until the file's turn comes.
class TTurnHost final : public TPipelineHost {
public:
    TTurnHost(TTurns& turns, const TScaleSettings& settings) : turns_(turns), settings_(settings) {}

    void Begin(std::size_t index) {
        index_ = index;
        wrote_ = false;
        held_.clear();
        warnings_.clear();
        waitedMs_ = 0;
    }

    std::string SizeText() const override { return settings_.SizeText; }
    bool WidthMode() const override { return settings_.WidthMode; }
    TSizeMode SizeMode() const override { return settings_.SizeMode; }
    std::string BoxHeightText() const override { return settings_.BoxHeightText; }
    int JpegQuality() const override { return settings_.Quality; }
    bool NoEnlarge() const override { return settings_.NoEnlarge; }
    bool Draft() const override { return settings_.Draft; }
    std::string OutputFolder() const override { return settings_.OutputFolder; }
    TPrepareOptions PrepareOptions() const override { return settings_.Prepare; }
    TOutputOptions OutputOptions() const override { return settings_.Output; }
    bool KeepExistingCopy(const std::string& source, const std::string& copy) const override {
        return settings_.SkipExisting && CopyIsCurrent(source, copy);
    }
    // How long the current file waited for its turn to write.
    double WaitedMs() const { return waitedMs_; }
    void RepaintStatus() override {}
    void SetCursor(TCursorKind) override {}
    void ShowWarning(const std::string& text) override { warnings_.push_back(text); }
    std::vector<std::string> TakeWarnings() { return std::move(warnings_); }

    void SetStatusText(const std::string& text) override {
        held_.push_back(text);
        auto lock = turns_.Lock();
        if (turns_.IsTurnOf(index_) && !turns_.Ended()) {
            ReleaseHeld();
        }
    }

    void WriteOutput(const std::string& target, std::span<const std::uint8_t> jpeg) override {
        {
            const TClock::time_point start = TClock::now();
            auto lock = turns_.Lock();
            turns_.WaitFor(lock, index_);
            waitedMs_ = MillisecondsSince(start);
            if (turns_.Ended()) {
                throw TBatchEnded{};
            }
            ReleaseHeld();
        }
        // Holding the turn: no other file writes or reports until it passes.
        TPipelineHost::WriteOutput(target, jpeg);
        wrote_ = true;
    }

    // Reports the file's end in its turn and hands the turn on.
    void Finish(const std::string& path, const TFileOutcome* outcome) {
        auto lock = turns_.Lock();
        turns_.WaitFor(lock, index_);
        // Only a stop can end the batch after this file wrote: it still counts.
        if (outcome != nullptr && (!turns_.Ended() || wrote_)) {
            ReleaseHeld();
            turns_.Sink().Finished(index_, path, *outcome);
            if (outcome->Result == TFileResult::Failed && !turns_.KeepGoing()) {
                turns_.End();
            }
        }
        turns_.Pass(lock);
    }

private:
    // Called under the turns' lock, in the file's turn.
    void ReleaseHeld() {
        for (const std::string& line : held_) {
            turns_.Sink().Status(line);
        }
        held_.clear();
    }

    TTurns& turns_;
    const TScaleSettings& settings_;
    std::size_t index_ = 0;
    bool wrote_ = false;
    std::vector<std::string> held_;
    std::vector<std::string> warnings_;
    double waitedMs_ = 0;
};

// Joins every thread however the batch ends.
struct TJoinedThreads {
    std::vector<std::thread> Threads;
    TJoinedThreads() = default;
    TJoinedThreads(const TJoinedThreads&) = delete;
    TJoinedThreads& operator=(const TJoinedThreads&) = delete;
    ~TJoinedThreads() {
        for (std::thread& thread : Threads) {
            thread.join();
        }
    }
};

void RunWorker(const std::vector<std::string>& files, const TFileFormatList* registry,
               const TScaleSettings& settings, TTurns& turns, std::atomic<std::size_t>& claimed, bool secondThread) {
    TTurnHost host(turns, settings);
    TPipeline pipeline(host, registry, secondThread);
    const int count = static_cast<int>(files.size());
    for (std::size_t i = claimed++; i < files.size(); i = claimed++) {
        host.Begin(i);
        if (turns.Ended()) {
            host.Finish(files[i], nullptr);
            continue;
        }
        TFileOutcome outcome;
        bool ended = false;
        const TClock::time_point start = TClock::now();
        try {
            switch (pipeline.ProcessFile(files[i], static_cast<int>(i), count)) {
                case TProcessOutcome::Scaled: outcome.Result = TFileResult::Scaled; break;
                case TProcessOutcome::Skipped: outcome.Result = TFileResult::Skipped; break;
                case TProcessOutcome::NotAnImage: outcome.Result = TFileResult::NotAnImage; break;
            }
            if (outcome.Result != TFileResult::NotAnImage) {
                outcome.Output = pipeline.LastOutputName();
            }
        } catch (const TBatchEnded&) {
            ended = true;
        } catch (const std::exception& e) {
            outcome.Error = ErrorBoxText(e.what());
        }
        outcome.Milliseconds = MillisecondsSince(start) - host.WaitedMs();
        outcome.Facts = pipeline.LastFacts();
        outcome.Warnings = host.TakeWarnings();
        host.Finish(files[i], ended ? nullptr : &outcome);
    }
}

}  // namespace

void RunOrderedBatch(const std::vector<std::string>& files, const TFileFormatList* registry,
                     const TScaleSettings& settings, int jobs, bool keepGoing, TBatchSink& sink,
                     const TBatchStop* stop, const TThreadStarter& start) {
    TTurns turns(sink, keepGoing, stop);
    std::atomic<std::size_t> claimed{0};
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), files.size());
    // One policy for both levels: a file gets a second thread only while
    // the batch leaves a core free for it.
    const std::size_t cores = UsableCores();
    const auto work = [&] { RunWorker(files, registry, settings, turns, claimed, workers < cores); };
    TJoinedThreads others;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            others.Threads.push_back(start(work));
        } catch (const std::system_error&) {
            break;  // the workers there are share the files
        }
    }
    work();
}

}  // namespace velmora
