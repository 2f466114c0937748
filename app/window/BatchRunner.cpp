#include "app/window/BatchRunner.h"

#include <QFile>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/Exceptions.h"

namespace velmora {
namespace {

QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

}  // namespace

// The pipeline's view of the window from the worker thread: the latest
// settings, and status updates posted to the window's thread.
class TBatchRunner::THost final : public TPipelineHost {
public:
    explicit THost(TBatchRunner& runner) : runner_(runner) {}

    // Each file reads the settings as they stand when it starts.
    void TakeSettings(TFormSettings settings) { current_ = std::move(settings); }

    std::string SizeText() const override { return current_.SizeText; }
    bool WidthMode() const override { return current_.WidthMode; }
    TSizeMode SizeMode() const override {
        return current_.Longest ? TSizeMode::Longest : TPipelineHost::SizeMode();
    }
    int JpegQuality() const override { return current_.Quality; }
    bool Draft() const override { return current_.Draft; }
    TPrepareOptions PrepareOptions() const override { return current_.Prepare; }
    TOutputOptions OutputOptions() const override {
        TOutputOptions output;
        output.Format = current_.Format;
        return output;
    }
    void SetStatusText(const std::string& text) override {
        QMetaObject::invokeMethod(
            &runner_, [runner = &runner_, text = FromLocal(text)] { emit runner->StatusChanged(text); },
            Qt::QueuedConnection);
    }
    void RepaintStatus() override {
        QMetaObject::invokeMethod(
            &runner_, [runner = &runner_] { emit runner->RepaintRequested(); }, Qt::QueuedConnection);
    }
    // The window keeps the wait cursor for the whole batch.
    void SetCursor(TCursorKind) override {}
    void ShowWarning(const std::string& text) override {
        QMetaObject::invokeMethod(
            &runner_, [runner = &runner_, text = FromLocal(text)] { emit runner->WarningRaised(text); },
            Qt::QueuedConnection);
    }

private:
    TBatchRunner& runner_;
    TFormSettings current_;
};

TBatchRunner::TBatchRunner(const TFileFormatList* registry, TThreadStarter startThread, QObject* parent)
    : QObject(parent),
      startThread_(std::move(startThread)),
      host_(std::make_unique<THost>(*this)),
      pipeline_(*host_, registry) {}

TBatchRunner::~TBatchRunner() {
    waiting_.clear();
    RequestStop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void TBatchRunner::SetSettings(TFormSettings settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(settings);
}

TFormSettings TBatchRunner::Settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void TBatchRunner::Enqueue(std::vector<std::string> paths, bool raiseWhenDone) {
    if (paths.empty()) {
        return;
    }
    waiting_.push_back({std::move(paths), raiseWhenDone});
    if (!busy_) {
        busy_ = true;
        emit BatchStarted();
        StartNext();
    }
}

void TBatchRunner::Stop() {
    waiting_.clear();
    if (busy_) {
        RequestStop();
    }
}

// Under the lock, so a worker waiting for the window cannot miss it.
void TBatchRunner::RequestStop() {
    {
        std::lock_guard lock(paceMutex_);
        stop_ = true;
    }
    paceChanged_.notify_all();
}

void TBatchRunner::StartNext() {
    {
        std::lock_guard lock(paceMutex_);
        stop_ = false;
        filesUnshown_ = 0;
    }
    auto batch = std::make_shared<const TBatch>(std::move(waiting_.front()));
    waiting_.pop_front();
    try {
        worker_ = startThread_([this, batch] { Work(*batch, true); });
    } catch (const std::system_error&) {
        // No thread to be had: the batch runs here instead. The window is
        // still until it ends, but every file runs and every error shows.
        Work(*batch, false);
    }
}

// On the worker thread: waits while kFilesAhead files it started are not yet
// shown by the window, unless the batch is stopped.
void TBatchRunner::WaitForWindow() {
    std::unique_lock lock(paceMutex_);
    paceChanged_.wait(lock, [this] { return filesUnshown_ < kFilesAhead || stop_; });
    ++filesUnshown_;
}

void TBatchRunner::FileShown() {
    {
        std::lock_guard lock(paceMutex_);
        --filesUnshown_;
    }
    paceChanged_.notify_all();
}

// On the worker thread, unless no thread could be started.
void TBatchRunner::Work(const TBatch& batch, bool paced) {
    const int count = static_cast<int>(batch.Paths.size());
    int done = 0;
    TBatchEnd end = TBatchEnd::Completed;
    QString errorText;
    try {
        for (; done < count; ++done) {
            if (paced) {
                WaitForWindow();
            }
            if (stop_) {
                end = TBatchEnd::Stopped;
                break;
            }
            host_->TakeSettings(Settings());
            QMetaObject::invokeMethod(
                this,
                [this, started = done + 1, count, paced] {
                    emit FileStarted(started, count);
                    if (paced) {
                        FileShown();
                    }
                },
                Qt::QueuedConnection);
            pipeline_.ProcessFile(batch.Paths[static_cast<std::size_t>(done)], done, count);
        }
    } catch (const std::exception& e) {
        end = TBatchEnd::Failed;
        errorText = FromLocal(ErrorBoxText(e.what()));
    }
    QMetaObject::invokeMethod(
        this, [=, this, raise = batch.RaiseWhenDone] { WorkerDone(end, errorText, done, count, raise); },
        Qt::QueuedConnection);
}

void TBatchRunner::WorkerDone(TBatchEnd end, const QString& errorText, int done, int count, bool raiseWhenDone) {
    if (worker_.joinable()) {
        worker_.join();
    }
    if (end == TBatchEnd::Stopped) {
        emit StatusChanged(QStringLiteral("Stopped after %1 of %2").arg(done).arg(count));
        emit RepaintRequested();
    }
    emit BatchEnded(end, errorText, raiseWhenDone);
    if (!waiting_.empty()) {
        StartNext();
        return;
    }
    busy_ = false;
    emit Idle();
}

}  // namespace velmora
