#include "app/OrderedBatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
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

// A file finished before its turn: its status lines, its report and the
// copy it has to write wait here while its worker goes on with another file.
struct TParkedFile {
    struct TWrite {
        std::string Source;
        std::string Target;
        std::vector<std::uint8_t> Bytes;
        std::size_t LinesBefore = 0;  // the held lines shown before the write
    };
    std::string Path;
    std::optional<TFileOutcome> Outcome;  // none: nothing to report
    std::vector<std::string> Held;
    std::optional<TWrite> Write;  // the copy, when its write was held back
    bool Wrote = false;           // written in its turn already
    bool Ahead = false;           // counted among the files ahead of the turn
};

// The turn passes from file to file in order; a file's reports and its
// write wait for its turn, its work does not. A worker whose file is done
// before its turn leaves it here and goes on, so a core is never idle
// because the file before took longer (a slower core, a larger file); a
// few files at most, so the copies held in memory stay few.
class TTurns {
public:
    static constexpr std::size_t kFilesAhead = 4;

    TTurns(TBatchSink& sink, bool keepGoing, const TBatchStop* stop, bool preserveDate)
        : sink_(sink), keepGoing_(keepGoing), stop_(stop), preserveDate_(preserveDate) {}

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    // The calls below are made holding the lock.
    bool IsTurnOf(std::size_t index) const { return next_ == index; }
    void WaitFor(std::unique_lock<std::mutex>& lock, std::size_t index) {
        turnChanged_.wait(lock, [&] { return next_ == index; });
    }
    bool TakeRoomAhead() {
        if (ahead_ >= kFilesAhead) {
            return false;
        }
        ++ahead_;
        return true;
    }
    void Park(std::size_t index, TParkedFile file) { parked_.emplace(index, std::move(file)); }
    TBatchSink& Sink() { return sink_; }
    bool Ended() const { return ended_.load() || (stop_ != nullptr && stop_->Requested()); }

    // Called in the turn of index: completes its file, hands the turn on and
    // completes each parked file whose turn that brings.
    void CompleteInTurn(std::unique_lock<std::mutex>& lock, std::size_t index, TParkedFile file) {
        for (;;) {
            Complete(lock, index, file);
            ++next_;
            turnChanged_.notify_all();
            const auto parked = parked_.find(next_);
            if (parked == parked_.end()) {
                return;
            }
            index = next_;
            file = std::move(parked->second);
            parked_.erase(parked);
        }
    }

private:
    void Complete(std::unique_lock<std::mutex>& lock, std::size_t index, TParkedFile& file) {
        if (file.Ahead) {
            --ahead_;
        }
        // Only a stop can end the batch after a file wrote: it still counts.
        if (!file.Outcome || (Ended() && !file.Wrote)) {
            return;
        }
        TFileOutcome& outcome = *file.Outcome;
        std::size_t shown = 0;
        std::size_t lines = file.Held.size();
        if (file.Write) {
            for (; shown < file.Write->LinesBefore; ++shown) {
                sink_.Status(file.Held[shown]);
            }
            std::string warning;
            std::string error;
            // Holding the turn, not the lock: the others go on meanwhile.
            lock.unlock();
            try {
                warning = WriteCopyFile(file.Write->Source, file.Write->Target, file.Write->Bytes, preserveDate_);
            } catch (const std::exception& e) {
                error = ErrorBoxText(e.what());
            }
            lock.lock();
            if (!error.empty()) {
                // As a write failing in its turn: what the file said after it is not shown.
                outcome.Result = TFileResult::Failed;
                outcome.Error = error;
                outcome.Output.clear();
                outcome.Facts.CopyBytes = 0;
                lines = shown;
            } else if (!warning.empty()) {
                outcome.Warnings.push_back(warning);
            }
        }
        for (; shown < lines; ++shown) {
            sink_.Status(file.Held[shown]);
        }
        sink_.Finished(index, file.Path, outcome);
        if (outcome.Result == TFileResult::Failed && !keepGoing_) {
            ended_ = true;
        }
    }

    TBatchSink& sink_;
    const bool keepGoing_;
    const TBatchStop* stop_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::size_t next_ = 0;
    std::size_t ahead_ = 0;
    std::map<std::size_t, TParkedFile> parked_;
    std::atomic<bool> ended_{false};
    const bool preserveDate_;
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
        write_.reset();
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
        // Lines after a held-back write wait for it: it may still fail.
        if (!write_ && turns_.IsTurnOf(index_) && !turns_.Ended()) {
            ReleaseHeld();
        }
    }

    void WriteOutput(const std::string& source, const std::string& target,
                     std::span<const std::uint8_t> jpeg) override {
        {
            const TClock::time_point start = TClock::now();
            auto lock = turns_.Lock();
            if (!turns_.IsTurnOf(index_) && turns_.TakeRoomAhead()) {
                write_ = TParkedFile::TWrite{source, target, {jpeg.begin(), jpeg.end()}, held_.size()};
                return;
            }
            turns_.WaitFor(lock, index_);
            waitedMs_ = MillisecondsSince(start);
            if (turns_.Ended()) {
                throw TBatchEnded{};
            }
            ReleaseHeld();
        }
        // Holding the turn: no other file writes or reports until it passes.
        TPipelineHost::WriteOutput(source, target, jpeg);
        wrote_ = true;
    }

    // Reports the file's end in its turn and hands the turn on; a file
    // done before its turn is left to the worker whose file comes before.
    void Finish(const std::string& path, const TFileOutcome* outcome) {
        TParkedFile file;
        file.Path = path;
        if (outcome != nullptr) {
            file.Outcome = *outcome;
        }
        file.Held = std::move(held_);
        file.Write = std::move(write_);
        file.Wrote = wrote_;
        file.Ahead = file.Write.has_value();
        held_.clear();
        write_.reset();
        auto lock = turns_.Lock();
        if (!turns_.IsTurnOf(index_) && (file.Ahead || turns_.TakeRoomAhead())) {
            file.Ahead = true;
            turns_.Park(index_, std::move(file));
            return;
        }
        turns_.WaitFor(lock, index_);
        turns_.CompleteInTurn(lock, index_, std::move(file));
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
    std::optional<TParkedFile::TWrite> write_;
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
    TTurns turns(sink, keepGoing, stop, settings.Output.PreserveDate);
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
