#pragma once
// What the window's tests share: a window opened on the offscreen platform,
// recorders of what it painted and showed, and a reader that holds each load
// at a gate so a test can act while a file is in hand.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/window/App.h"
#include "formats/ReaderBase.h"
#include "formats/Registry.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace velmora {

// Records the status panel's text and the cursor each time the panel is
// painted: what the user really saw while a file was processed.
class TStatusRecorder final : public QObject {
public:
    struct TPaint {
        QString Text;
        bool Busy;  // the hourglass was up
    };
    explicit TStatusRecorder(QLabel& panel) : panel_(panel) { panel.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            paints_.push_back({panel_.text(), panel_.window()->cursor().shape() == Qt::WaitCursor});
        }
        return false;
    }
    // The busy texts in the order they were painted (a repeat of the same
    // text by a later event-loop paint counts once).
    std::vector<QString> BusyTexts() const {
        std::vector<QString> texts;
        for (const TPaint& p : paints_) {
            if (p.Text.startsWith(QStringLiteral("Busy")) && (texts.empty() || texts.back() != p.Text)) {
                EXPECT_TRUE(p.Busy) << "painted without the hourglass: " << p.Text.toStdString();
                texts.push_back(p.Text);
            }
        }
        return texts;
    }
    bool Painted(const QString& text) const {
        return std::any_of(paints_.begin(), paints_.end(), [&](const TPaint& p) { return p.Text == text; });
    }
    bool PaintedAnythingWith(const QString& part) const {
        return std::any_of(paints_.begin(), paints_.end(), [&](const TPaint& p) { return p.Text.contains(part); });
    }

private:
    QLabel& panel_;
    std::vector<TPaint> paints_;
};

// Answers the next modal box or popup menu and keeps what it showed.
class TModalAnswerer final {
public:
    TModalAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Title = box->windowTitle();
                Text = box->text();
                Icon = box->icon();
                Buttons = box->standardButtons();
                timer_.stop();
                box->accept();
            } else if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                QAction* chosen = nullptr;
                for (QAction* action : menu->actions()) {
                    if (!action->isVisible()) {
                        continue;
                    }
                    MenuItems.push_back({action->isSeparator() ? QStringLiteral("-") : action->text(), action->data()});
                    if (!Choose.isEmpty() && action->text() == Choose) {
                        chosen = action;
                    }
                }
                timer_.stop();
                menu->close();
                if (chosen != nullptr) {
                    chosen->trigger();
                }
            }
        });
        timer_.start();
    }
    QString Choose;  // the menu item to trigger, if any
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    std::vector<std::pair<QString, QVariant>> MenuItems;

private:
    QTimer timer_;
};

// The first value of the first quantisation table: 3 at quality 90, 1 at 100.
inline int FirstQuantValue(const std::string& jpegFile) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(jpegFile);
    for (std::size_t i = 0; i + 5 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB) {
            return bytes[i + 5];
        }
    }
    return -1;
}

inline QString Q(const std::string& localText) { return QFile::decodeName(QByteArray::fromStdString(localText)); }

class WindowTest : public ::testing::Test {
protected:
    TApp& Open(std::optional<double> scale = std::nullopt, std::vector<std::string> commandLineFiles = {}) {
        app_ = std::make_unique<TApp>(registry_ != nullptr ? registry_ : &formats_.Registry(), scale);
        app_->SetErrorReporter([this](const QString& text) { errors_.push_back(text); });
        status_ = std::make_unique<TStatusRecorder>(*app_->findChild<QLabel*>(QStringLiteral("StatusPanel")));
        if (!commandLineFiles.empty()) {
            app_->SetCommandLineFiles(std::move(commandLineFiles));
        }
        app_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
        QCoreApplication::processEvents();
        return *app_;
    }

    template <typename T>
    T& Control(const char* name) {
        T* control = app_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return *control;
    }

    QString StatusText() { return Control<QLabel>("StatusPanel").text(); }

    // Whether the window takes a drag carrying data.
    bool DragEnter(QMimeData& data) {
        QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app_.get(), &enter);
        return enter.isAccepted();
    }

    // Drops the files the way a file manager does: file URLs in text/uri-list.
    void Drop(const std::vector<std::string>& paths) {
        QList<QUrl> urls;
        for (const std::string& path : paths) {
            urls.push_back(QUrl::fromLocalFile(Q(path)));
        }
        QMimeData data;
        data.setUrls(urls);
        EXPECT_TRUE(DragEnter(data));
        QDropEvent drop(QPointF(200, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app_.get(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        QCoreApplication::processEvents();
    }

    void DropAndWait(const std::vector<std::string>& paths) {
        Drop(paths);
        WaitUntilIdle();
    }

    // Lets the batches run to their end.
    void WaitUntilIdle() { EXPECT_TRUE(QTest::qWaitFor([&] { return !app_->Busy(); }, 60000)); }

    bool WaitCursorShown() { return app_->cursor().shape() == Qt::WaitCursor; }

    std::string TextFile(const std::string& name) {
        const std::string path = dir_.File(name);
        std::ofstream(path) << "This is not a picture.\n";
        return path;
    }

    std::string Folder(const std::string& name) {
        std::filesystem::create_directory(dir_.Path() / name);
        return dir_.File(name);
    }

    TFormatRegistryScope formats_;
    const TFileFormatList* registry_ = nullptr;  // instead of formats_ when set
    test::TTempDir dir_;
    std::unique_ptr<TApp> app_;
    std::unique_ptr<TStatusRecorder> status_;
    std::vector<QString> errors_;
};

// Holds every load until the test lets it through, so a test can act while
// the worker is inside a file.
class TGate {
public:
    void Reset() {
        std::lock_guard lock(mutex_);
        permits_ = 0;
        entered_ = 0;
    }
    void Let(int count) {
        {
            std::lock_guard lock(mutex_);
            permits_ += count;
        }
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.wait(lock, [&] { return permits_ > 0; });
        --permits_;
    }
    int Entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int entered_ = 0;
};

inline TGate& Gate() {
    static TGate gate;
    return gate;
}

// Takes files that start with "GATE" and waits at the gate before it
// produces a small picture.
class TGateReader final : public TVuvaradEzGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    static bool Accepts(TStream& stream) {
        const std::int64_t start = stream.Position();
        char magic[4] = {};
        const bool yes = stream.Read(magic, 4) == 4 && std::memcmp(magic, "GATE", 4) == 0;
        stream.Seek(start, TSeekOrigin::soBeginning);
        return yes;
    }
    void LoadFromStream(TStream&) override {
        Gate().Pass();
        SetPixelFormat(TPixelFormat::pf24bit);
        SetSize(8, 6);
    }
};
inline const TGraphicClass TGateReader::Class{"TGateReader", &TVuvaradEzGraphic::Class,
                                       [] { return std::unique_ptr<TGraphic>(new TGateReader); },
                                       &TGateReader::Accepts};

class WindowBatchTest : public WindowTest {
protected:
    void SetUp() override {
        Gate().Reset();
        gates_.AddFormat("gate", "Gate test images", "", {}, false, TGateReader::Class);
        registry_ = &gates_;
    }
    void TearDown() override {
        Gate().Let(1000);  // a failed test must not leave the worker waiting
        app_.reset();
    }

    std::string GateFile(const std::string& name) {
        const std::string path = dir_.File(name + ".gate");
        test::WriteBytes(path, {'G', 'A', 'T', 'E'});
        return path;
    }
    std::string CopyOf(const std::string& name) { return dir_.File(name + " 450x337.jpg"); }
    void WaitForLoads(int count) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Gate().Entered() >= count; }, 10000));
    }
    bool MenuOffersStop() {
        TModalAnswerer answer;
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 230), app_->mapToGlobal(QPoint(300, 230)));
        QCoreApplication::sendEvent(app_->centralWidget(), &rightClick);
        return std::any_of(answer.MenuItems.begin(), answer.MenuItems.end(),
                           [](const auto& item) { return item.first == "Stop"; });
    }

    TFileFormatList gates_;
};

}  // namespace velmora
