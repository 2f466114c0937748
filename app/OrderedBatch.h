#pragma once
// Scales the files of one batch with several pipelines side by side while
// everything the user sees and every file written happens in file order, as
// if the files had run one after another: same lines, same bytes on disk.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "platform/SecondThread.h"

namespace velmora {

// The settings a pipeline reads, fixed for the whole batch.
struct TScaleSettings {
    std::string SizeText = "450";
    bool WidthMode = true;
    TSizeMode SizeMode = TSizeMode::Width;
    std::string BoxHeightText;  // TSizeMode::Fit
    int Quality = 90;
    bool NoEnlarge = false;
    std::string OutputFolder;  // empty: beside each source
    TPrepareOptions Prepare;   // camera orientation, flattening
    bool SkipExisting = false;  // leave sources whose copy is current
    bool Draft = false;         // JPEG rows made reduced where that stays twice the copy's size
    TOutputOptions Output;      // format, name and encoding opt-ins
};

enum class TFileResult { Scaled, NotAnImage, Failed, Skipped };

struct TFileOutcome {
    TFileResult Result = TFileResult::Failed;
    std::string Output;  // the copy written, when scaled (kept, when skipped)
    std::string Error;   // the error box text, when failed
    std::vector<std::string> Warnings;  // what a load that went through found wrong
    TFileFacts Facts;
    double Milliseconds = 0;  // the file's own work, not its wait for its turn
};

// Receives a batch's reports, always in file order and one call at a time.
class TBatchSink {
public:
    virtual ~TBatchSink() = default;
    virtual void Status(const std::string& text) = 0;
    virtual void Finished(std::size_t index, const std::string& path, const TFileOutcome& outcome) = 0;
};

// A stop asked for from another thread (a signal's number, say) while a
// batch runs: as the window's Stop, files not yet written write nothing and
// report nothing; a file whose copy is written is still reported.
class TBatchStop {
public:
    void Request(int reason) { reason_.store(reason); }
    bool Requested() const { return reason_.load() != 0; }
    int Reason() const { return reason_.load(); }

private:
    std::atomic<int> reason_{0};
};

// Runs files through up to jobs pipelines at once (at least one). A failure
// ends the batch after that file unless keepGoing: files behind it write
// nothing and report nothing, whether or not they had already started. So
// does a stop, when one is given. The calling thread is one of the workers;
// the others are started through start, and a batch that gets fewer threads
// than it asked for simply runs with fewer.
void RunOrderedBatch(const std::vector<std::string>& files, const TFileFormatList* registry,
                     const TScaleSettings& settings, int jobs, bool keepGoing, TBatchSink& sink,
                     const TBatchStop* stop = nullptr, const TThreadStarter& start = StartThread);

}  // namespace velmora
