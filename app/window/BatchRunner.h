#pragma once
// Runs the window's batches on a worker thread, one file after another,
// while the window's own thread keeps painting and taking input. A batch
// that arrives while another runs waits behind it. Everything the pipeline
// shows comes back to the window's thread through queued calls, in order.

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Pipeline.h"
#include "platform/SecondThread.h"

namespace velmora {

// The form's settings as a file reads them when it starts.
struct TFormSettings {
    std::string SizeText;
    bool WidthMode = true;
    int Quality = 90;
    TPrepareOptions Prepare;
    bool Longest = false;  // the size goes to each picture's longer side
    TOutputFormat Format = TOutputFormat::Jpeg;
    bool Draft = false;  // JPEGs decoded reduced where that leaves twice the copy
};

enum class TBatchEnd { Completed, Stopped, Failed };

class TBatchRunner final : public QObject {
    Q_OBJECT

public:
    explicit TBatchRunner(const TFileFormatList* registry, TThreadStarter startThread = StartThread,
                          QObject* parent = nullptr);
    // Stops after the current file and waits for it: its copy is written
    // whole or not at all.
    ~TBatchRunner() override;

    // Call from the window's thread whenever a control changes.
    void SetSettings(TFormSettings settings);
    // Runs paths as one batch once those before it are done.
    void Enqueue(std::vector<std::string> paths, bool raiseWhenDone);
    // Ends the running batch after its current file and drops the waiting ones.
    void Stop();
    // A batch runs, or is being ended.
    bool Busy() const { return busy_; }

signals:
    void BatchStarted();
    // File number started (from 1) of count in the running batch.
    void FileStarted(int started, int count);
    void StatusChanged(const QString& text);
    void RepaintRequested();
    // A file loaded, but damaged: what its reader found wrong.
    void WarningRaised(const QString& text);
    // The batch ended (errorText holds the error box text when it failed).
    // The next batch starts only once the receivers return.
    void BatchEnded(velmora::TBatchEnd end, const QString& errorText, bool raiseWhenDone);
    void Idle();

private:
    class THost;
    struct TBatch {
        std::vector<std::string> Paths;
        bool RaiseWhenDone = false;
    };

    void StartNext();
    // paced: on a thread of its own, the batch keeps within kFilesAhead
    // files of what the window has shown.
    void Work(const TBatch& batch, bool paced);
    void WaitForWindow();
    void FileShown();
    void RequestStop();
    void WorkerDone(TBatchEnd end, const QString& errorText, int done, int count, bool raiseWhenDone);
    TFormSettings Settings() const;

    mutable std::mutex settingsMutex_;
    TFormSettings settings_;
    TThreadStarter startThread_;
    std::unique_ptr<THost> host_;
    TPipeline pipeline_;  // used by the worker only, one batch at a time
    std::deque<TBatch> waiting_;
    std::atomic<bool> stop_{false};
    // Tiny files go faster than the window paints their texts; without a
    // limit its queue grows, and its progress (and what Esc stops) falls
    // hundreds of files behind the worker.
    static constexpr int kFilesAhead = 2;
    std::mutex paceMutex_;
    std::condition_variable paceChanged_;
    int filesUnshown_ = 0;  // started on the worker, not yet shown; under paceMutex_
    bool busy_ = false;
    std::thread worker_;
};

}  // namespace velmora
