#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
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
#include "platform/JpegCodec.h"
#include "support/TestSupport.h"

// Readable QString values in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace velmora {
namespace {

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
int FirstQuantValue(const std::string& jpegFile) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(jpegFile);
    for (std::size_t i = 0; i + 5 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB) {
            return bytes[i + 5];
        }
    }
    return -1;
}

QString Q(const std::string& localText) { return QFile::decodeName(QByteArray::fromStdString(localText)); }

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

// ---- the form ----

struct TControlRow {
    const char* Name;
    const char* Class;
    QRect Geometry;
    const char* Text;
    bool Bold;
};

const TControlRow kControls[] = {
    {"Label2", "QLabel", {32, 40, 73, 13}, "Scale image to:", false},
    {"Label1", "QLabel", {32, 72, 69, 13}, "Image quality:", false},
    {"Image1", "QLabel", {360, 80, 49, 41}, "", false},
    {"Label3", "QLabel", {248, 40, 27, 13}, "pixels", false},
    {"Label4", "QLabel", {8, 16, 10, 13}, "1.", true},
    {"Label5", "QLabel", {32, 16, 64, 13}, "Set options", true},
    {"Label6", "QLabel", {8, 112, 10, 13}, "2.", true},
    {"Label7", "QLabel", {32, 112, 182, 13}, "Drag image files to this program", true},
    {"Label8", "QLabel", {32, 136, 300, 13}, "The scaled images wil be saved as JPEG files with a new name.", false},
    {"Label10", "QLabel", {32, 168, 23, 13}, "Tips", true},
    {"Label11", "QLabel", {32, 192, 347, 13},
     "- For your reference: this screen is 450 pixels wide and 300 pixel height.", false},
    {"Label12", "QLabel", {32, 208, 251, 13}, "- The better the image quality the larger the filesize.", false},
    {"ComboBox1", "QComboBox", {160, 68, 81, 21}, "Good", false},
    {"Edit1", "QLineEdit", {160, 36, 81, 21}, "450", false},
    {"RadioButton1", "QRadioButton", {288, 40, 57, 17}, "Wide", false},
    {"RadioButton2", "QRadioButton", {344, 40, 50, 17}, "Height", false},
    {"RadioButton3", "QRadioButton", {288, 60, 64, 17}, "Longest", false},
};

QString TextOf(QWidget& w) {
    if (auto* label = qobject_cast<QLabel*>(&w)) return label->text();
    if (auto* combo = qobject_cast<QComboBox*>(&w)) return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(&w)) return edit->text();
    if (auto* radio = qobject_cast<QRadioButton*>(&w)) return radio->text();
    return {};
}

TEST_F(WindowTest, FormHasTheControlsOfTheTableAt96Dpi) {
    TApp& app = Open(1.0);
    EXPECT_EQ(app.windowTitle(), "Velmora");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Velmora");
    EXPECT_EQ(app.size(), QSize(442, 273));
    EXPECT_EQ(app.minimumSize(), app.maximumSize());
    EXPECT_TRUE(app.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(app.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect screen = app.screen()->availableGeometry();
    EXPECT_LE((app.geometry().center() - screen.center()).manhattanLength(), 2);

    QWidget* form = app.centralWidget();
    std::vector<std::string> order;
    for (QObject* child : form->children()) {
        order.push_back(child->objectName().toStdString());
    }
    std::vector<std::string> expectedOrder;
    for (const TControlRow& row : kControls) {
        expectedOrder.push_back(row.Name);
        QWidget& control = Control<QWidget>(row.Name);
        SCOPED_TRACE(row.Name);
        EXPECT_STREQ(control.metaObject()->className(), row.Class);
        EXPECT_EQ(control.geometry(), row.Geometry);
        EXPECT_EQ(TextOf(control), QString::fromUtf8(row.Text));
        EXPECT_EQ(control.font().bold(), row.Bold);
        EXPECT_EQ(control.isVisible(), std::string(row.Name) != "Image1");
    }
    EXPECT_EQ(order, expectedOrder);

    auto& combo = Control<QComboBox>("ComboBox1");
    EXPECT_TRUE(combo.isEditable());
    EXPECT_EQ(combo.currentIndex(), -1);
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "Excellent");
    EXPECT_EQ(combo.itemText(1), "Good");
    EXPECT_EQ(combo.itemText(2), "Average");
    EXPECT_TRUE(Control<QRadioButton>("RadioButton1").isChecked());
    EXPECT_FALSE(Control<QRadioButton>("RadioButton2").isChecked());
    EXPECT_FALSE(Control<QRadioButton>("RadioButton3").isChecked());

    auto& statusBar = Control<QStatusBar>("StatusBar1");
    EXPECT_EQ(statusBar.geometry(), QRect(0, 254, 442, 19));
    EXPECT_EQ(statusBar.findChildren<QLabel*>().size(), 1);
    EXPECT_TRUE(statusBar.currentMessage().isEmpty());

    // Tab order: Edit1, RadioButton1, RadioButton2, RadioButton3, ComboBox1.
    const std::vector<std::string> tabbed = {"Edit1", "RadioButton1", "RadioButton2", "RadioButton3", "ComboBox1"};
    std::vector<std::string> chain;
    QWidget* w = &Control<QWidget>("Edit1");
    do {
        const std::string name = w->objectName().toStdString();
        if (std::find(tabbed.begin(), tabbed.end(), name) != tabbed.end()) {
            chain.push_back(name);
        }
        w = w->nextInFocusChain();
    } while (w != &Control<QWidget>("Edit1"));
    EXPECT_EQ(chain, tabbed);
    EXPECT_TRUE(Control<QLineEdit>("Edit1").hasFocus());
}

TEST_F(WindowTest, FormGrowsUntilEveryTextFitsTheDesktopFont) {
    TApp& app = Open();
    EXPECT_GE(app.FormScale(), 1.0);
    EXPECT_EQ(app.minimumSize(), app.maximumSize());
    for (const TControlRow& row : kControls) {
        QWidget& control = Control<QWidget>(row.Name);
        SCOPED_TRACE(row.Name);
        if (!control.isVisible()) {
            continue;
        }
        EXPECT_LE(control.sizeHint().height(), control.height());
        if (qobject_cast<QLabel*>(&control) != nullptr || qobject_cast<QRadioButton*>(&control) != nullptr) {
            EXPECT_LE(control.sizeHint().width(), control.width());
        }
        EXPECT_LE(control.geometry().right(), app.width());
    }
    EXPECT_LE(Control<QComboBox>("ComboBox1").minimumSizeHint().width(), Control<QComboBox>("ComboBox1").width());
    EXPECT_EQ(Control<QStatusBar>("StatusBar1").geometry().bottom(), app.height() - 1);
}

TEST_F(WindowTest, DoubleClickOnTheBackgroundTogglesMaximised) {
    TApp& app = Open(1.0);
    QWidget* form = app.centralWidget();
    const QRect label7 = Control<QLabel>("Label7").geometry();

    QTest::mouseDClick(&Control<QLabel>("Label7"), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.isMaximized()) << "a double click on a label is not one on the background";

    QTest::mouseDClick(form, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.isMaximized() && app.width() > 442; }, 2000));
    EXPECT_EQ(Control<QLabel>("Label7").geometry(), label7);

    QTest::mouseDClick(form, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.isMaximized() && app.size() == QSize(442, 273); }, 2000));
    EXPECT_EQ(app.maximumSize(), QSize(442, 273));
}

// ---- window commands ----

TEST_F(WindowTest, ContextMenuHoldsTheInfoCommandAfterASeparator) {
    TApp& app = Open(1.0);
    TModalAnswerer answer;
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 230), app.mapToGlobal(QPoint(300, 230)));
    QCoreApplication::sendEvent(app.centralWidget(), &rightClick);

    ASSERT_GE(answer.MenuItems.size(), 2u);
    const auto& separator = answer.MenuItems[answer.MenuItems.size() - 2];
    const auto& info = answer.MenuItems.back();
    EXPECT_EQ(separator.first, "-");
    EXPECT_EQ(separator.second.toInt(), CommandInfoSeparator);
    EXPECT_EQ(info.first, "Info...");
    EXPECT_EQ(info.second.toInt(), CommandInfo);
}

// The two opt-ins sit before the Info command, unchecked at start; a checked
// "Turn photos upright" reaches the pipeline.
TEST_F(WindowTest, ContextMenuOffersTheOptInsUnchecked) {
    TApp& app = Open(1.0);
    TModalAnswerer answer;
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 230), app.mapToGlobal(QPoint(300, 230)));
    QCoreApplication::sendEvent(app.centralWidget(), &rightClick);
    std::vector<QString> texts;
    for (const auto& item : answer.MenuItems) {
        texts.push_back(item.first);
    }
    EXPECT_EQ(texts, (std::vector<QString>{"Open images...", "-", "Minimize", "Close", "-", "Turn photos upright",
                                           "Flatten transparency onto white", "Save as", "-", "Info..."}));
    auto* upright = app.findChild<QAction*>(QStringLiteral("TurnPhotosUpright"));
    auto* flatten = app.findChild<QAction*>(QStringLiteral("FlattenTransparency"));
    ASSERT_NE(upright, nullptr);
    ASSERT_NE(flatten, nullptr);
    EXPECT_TRUE(upright->isCheckable() && flatten->isCheckable());
    EXPECT_FALSE(upright->isChecked() || flatten->isChecked());

    // Stored 40 x 30, orientation 6: upright 30 x 40, so width 450 gives 600.
    std::vector<std::uint8_t> jpeg;
    {
        const std::string plain = dir_.File("plain.jpg");
        test::WriteTestJpeg(plain, 40, 30);
        jpeg = test::ReadBytes(plain);
    }
    test::InsertExifOrientation(jpeg, 6);
    const std::string photo = dir_.File("photo.jpg");
    test::WriteBytes(photo, jpeg);
    DropAndWait({photo});
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "photo 450x337.jpg"));
    upright->trigger();
    DropAndWait({photo});
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "photo 450x600.jpg"));
}

// "Save as" holds the four formats, one checked at a time, JPEG at start.
TEST_F(WindowTest, SaveAsChoosesTheCopiesFormat) {
    TApp& app = Open(1.0);
    auto* menu = app.findChild<QMenu*>(QStringLiteral("SaveAs"));
    ASSERT_NE(menu, nullptr);
    std::vector<QString> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->text());
        EXPECT_EQ(action->isChecked(), action->text() == "JPEG");
    }
    EXPECT_EQ(texts, (std::vector<QString>{"JPEG", "WebP", "AVIF", "PNG"}));

    const std::string source = dir_.File("pic.jpg");
    test::WriteTestJpeg(source, 120, 90);
    menu->actions()[1]->trigger();
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    DropAndWait({source});
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pic 450x337.webp"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "pic 450x337.jpg"));
}

TEST_F(WindowTest, F1ShowsTheInformationBox) {
    TApp& app = Open(1.0);
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    TModalAnswerer answer;
    QTest::keyClick(&app, Qt::Key_F1);

    EXPECT_EQ(answer.Title, "Information");
    EXPECT_EQ(answer.Icon, QMessageBox::Information);
    EXPECT_EQ(answer.Buttons, QMessageBox::Ok);
    QString expected = InfoBoxText(QCoreApplication::applicationFilePath(), QLocale());
    EXPECT_EQ(answer.Text, expected.replace(QChar(13), QChar('\n')));
}

TEST_F(WindowTest, InfoBoxTextNamesVersionBuildTimeAndFolder) {
    const std::string exe = dir_.File("velmora");
    TextFile("velmora");
    QFile file(Q(exe));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7)), QFileDevice::FileModificationTime));
    file.close();

    const struct {
        QLocale Locale;
        const char* Build;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Build: 3/5/24 2:07 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "Build: 05.03.24 14:07"},
    };
    for (const auto& c : cases) {
        const QStringList lines = InfoBoxText(Q(exe), c.Locale).split(QChar(13));
        ASSERT_EQ(lines.size(), 9) << InfoBoxText(Q(exe), c.Locale).toStdString();
        EXPECT_EQ(lines[0], "Velmora 1.1");
        EXPECT_EQ(lines[1], "");
        EXPECT_FALSE(lines[2].isEmpty());  // author
        EXPECT_FALSE(lines[3].isEmpty());  // web site
        EXPECT_EQ(lines[4], "");
        EXPECT_FALSE(lines[5].isEmpty());  // credit
        EXPECT_EQ(lines[6], "");
        // Newer locale data puts a narrow no-break space before "PM".
        EXPECT_EQ(QString(lines[7]).replace(QChar(0x202F), QChar(' ')), QString::fromUtf8(c.Build));
        EXPECT_EQ(lines[8], "Path: " + Q(dir_.Path().string()) + "/");
    }
}

// ---- dropped files ----

TEST_F(WindowTest, LocalFilesOfADropAreDecodedAndOthersLeftOut) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"),
                 "file:///tmp/a%20b.png\r\n"
                 "http://example.org/c.png\r\n"
                 "file://localhost/tmp/%C3%A9t%C3%A9.jpg\r\n"
                 "file://elsewhere.example/share/d.png\r\n"
                 "file:///tmp/e.bmp\r\n");
    EXPECT_EQ(LocalFilesOf(data), (std::vector<std::string>{"/tmp/a b.png", "/tmp/\xC3\xA9t\xC3\xA9.jpg", "/tmp/e.bmp"}));

    Open(1.0);
    QMimeData remoteOnly;
    remoteOnly.setUrls({QUrl(QStringLiteral("https://example.org/photo.png"))});
    EXPECT_FALSE(DragEnter(remoteOnly));
    EXPECT_TRUE(DragEnter(data));
}

TEST_F(WindowTest, DroppedFilesRunInOrderWithTheBusyStatusShown) {
    Open();
    // A blank, a non-ASCII name, and a path far beyond 254 characters: each
    // must reach the pipeline whole.
    const std::string longFolder = Folder(std::string(200, 'd'));
    const std::vector<std::string> files = {TextFile("a b.txt"), TextFile("\xC3\xA9t\xC3\xA9.txt"),
                                            longFolder + "/" + std::string(100, 'f') + ".txt"};
    std::ofstream(files[2]) << "This is not a picture either.\n";
    ASSERT_GT(files[2].size(), 300u);

    DropAndWait(files);

    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    for (const std::string& file : files) {
        EXPECT_TRUE(status_->Painted(Q(file) + " is not an image file")) << file;
    }
    EXPECT_EQ(StatusText(), Q(files[2]) + " is not an image file");
    EXPECT_TRUE(errors_.empty());
    EXPECT_FALSE(WaitCursorShown());
}

TEST_F(WindowTest, AnErrorEndsTheDropOnceAndTheNextDropRuns) {
    Open();
    const std::string folder = Folder("holiday");
    const std::string last = TextFile("c.txt");
    DropAndWait({TextFile("a.txt"), folder, last});

    EXPECT_EQ(errors_, std::vector<QString>{"Cannot open file " + Q(folder) + "."});
    EXPECT_EQ(status_->BusyTexts(), (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)"}));
    EXPECT_EQ(StatusText(), "Busy... (2 van 3)");
    EXPECT_FALSE(status_->PaintedAnythingWith(QStringLiteral("c.txt")));
    EXPECT_FALSE(WaitCursorShown());

    DropAndWait({last});
    EXPECT_EQ(StatusText(), Q(last) + " is not an image file");
    EXPECT_EQ(errors_.size(), 1u);
}

// ---- the command-line file ----

TEST_F(WindowTest, CommandLineFileRunsOnceAsABatchOfOne) {
    const std::string notes = TextFile("notes.txt");
    const std::string folder = Folder("scans");
    const struct {
        std::string File;
        QString Status;
        std::vector<QString> Errors;
    } cases[] = {
        {notes, Q(notes) + " is not an image file", {}},
        {folder, "Busy... (1 van 1)", {"Cannot open file " + Q(folder) + "."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        errors_.clear();
        TApp& app = Open(1.0, {c.File});
        ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == c.Status && !app.Busy(); }, 2000));
        EXPECT_EQ(status_->BusyTexts(), std::vector<QString>{"Busy... (1 van 1)"});
        EXPECT_EQ(errors_, c.Errors);

        app.hide();
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        QTest::qWait(50);
        EXPECT_EQ(status_->BusyTexts().size(), 1u) << "the file runs at the first showing only";
        EXPECT_EQ(errors_.size(), c.Errors.size());
    }
}

// ---- whole files scaled (need the resampler) ----

TEST_F(WindowTest, DropWritesAScaledCopyOfEachFile) {
    Open();
    std::vector<std::string> files;
    for (const char* name : {"a.jpg", "b b.jpg", "c.JPG"}) {
        files.push_back(dir_.File(name));
        test::WriteTestJpeg(files.back(), 120, 90);
    }
    DropAndWait(files);

    EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_.front().toStdString());
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    EXPECT_EQ(StatusText(), Q(files[2]) + " scaled");
    for (const char* output : {"a 450x337.jpg", "b b 450x337.jpg", "c 450x337.jpg"}) {
        ASSERT_TRUE(std::filesystem::exists(dir_.Path() / output)) << output;
        EXPECT_EQ(FirstQuantValue(dir_.File(output)), 3) << "no quality entry chosen: quality 90";
    }
}

TEST_F(WindowTest, SettingsOfTheFormReachThePipeline) {
    Open();
    const std::string source = dir_.File("pic.jpg");
    test::WriteTestJpeg(source, 120, 90);
    Control<QLineEdit>("Edit1").setText(QStringLiteral("200"));
    Control<QRadioButton>("RadioButton2").click();
    Control<QComboBox>("ComboBox1").setCurrentIndex(0);
    DropAndWait({source});

    EXPECT_TRUE(errors_.empty());
    ASSERT_TRUE(std::filesystem::exists(dir_.Path() / "pic 266x200.jpg"));
    EXPECT_EQ(FirstQuantValue(dir_.File("pic 266x200.jpg")), 1) << "Excellent: quality 100";

    // "Longest" gives the size to each picture's longer side, in the same group.
    const std::string portrait = dir_.File("portrait.jpg");
    test::WriteTestJpeg(portrait, 90, 120);
    Control<QRadioButton>("RadioButton3").click();
    EXPECT_FALSE(Control<QRadioButton>("RadioButton2").isChecked());
    DropAndWait({source, portrait});
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pic 200x150.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "portrait 150x200.jpg"));
}

TEST_F(WindowTest, SecondFileFailsAfterTheFirstWasWritten) {
    Open();
    const std::string first = dir_.File("a.jpg");
    const std::string third = dir_.File("c.jpg");
    test::WriteTestJpeg(first, 120, 90);
    test::WriteTestJpeg(third, 120, 90);
    const std::string folder = Folder("b");
    DropAndWait({first, folder, third});

    EXPECT_EQ(errors_, std::vector<QString>{"Cannot open file " + Q(folder) + "."});
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "a 450x337.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "c 450x337.jpg"));
}

TEST_F(WindowTest, CommandLineFileIsScaled) {
    const std::string source = dir_.File("start.jpg");
    test::WriteTestJpeg(source, 120, 90);
    Open(std::nullopt, {source});
    ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == Q(source) + " scaled"; }, 5000));
    EXPECT_EQ(status_->BusyTexts(), std::vector<QString>{"Busy... (1 van 1)"});
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "start 450x337.jpg"));
}


// ---- batches on the worker thread ----

TEST_F(WindowTest, EventLoopTurnsWhileALargeBatchRuns) {
    Open();
    std::vector<std::string> files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        files.push_back(dir_.File(name));
        test::WriteTestJpeg(files.back(), 3000, 2000);
    }
    // What a timer saw of the batch while it ran.
    std::vector<QString> seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (app_->Busy() && (seen.empty() || seen.back() != StatusText())) {
            seen.push_back(StatusText());
        }
    });
    timer.start(1);
    DropAndWait(files);
    timer.stop();

    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& t) { return t.startsWith("Busy... ("); }))
        << "no timer fired while the files ran";
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    EXPECT_EQ(StatusText(), Q(files[2]) + " scaled");
    for (const char* output : {"a 450x300.jpg", "b 450x300.jpg", "c 450x300.jpg"}) {
        EXPECT_TRUE(std::filesystem::exists(dir_.Path() / output)) << output;
    }
    EXPECT_FALSE(WaitCursorShown());
}

TEST_F(WindowTest, SeveralCommandLineFilesRunAsOneBatch) {
    const std::vector<std::string> files = {TextFile("a.txt"), TextFile("b.txt"), TextFile("c.txt")};
    Open(1.0, files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == Q(files[2]) + " is not an image file"; }, 5000));
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
}

TEST_F(WindowTest, OpenImagesRunsTheChosenFilesAsOneDrop) {
    TApp& app = Open(1.0);
    const std::vector<std::string> files = {TextFile("a.txt"), TextFile("b.txt")};
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            answer.stop();
            filters = dialog->nameFilters();
            mode = dialog->fileMode();
            dialog->setDirectory(Q(dir_.Path().string()));
            auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (names == nullptr) {
                dialog->reject();  // not Qt's own dialog: nothing to type into
                return;
            }
            names->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    answer.start(10);
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    QTest::keyClick(&app, Qt::Key_O, Qt::ControlModifier);
    WaitUntilIdle();

    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].startsWith("Images (")) << filters[0].toStdString();
    const QStringList patterns = filters[0].mid(8).chopped(1).split(' ');
    for (const char* readable : {"*.png", "*.gif", "*.tga", "*.pcx", "*.ppm", "*.cel", "*.jpg", "*.jpeg", "*.bmp"}) {
        EXPECT_TRUE(patterns.contains(readable)) << readable;
    }
    for (const char* other : {"*.ico", "*.wmf", "*.emf", "*.jfif", "*.jpe", "*.dib"}) {
        EXPECT_FALSE(patterns.contains(other)) << other;
    }
    EXPECT_EQ(status_->BusyTexts(), (std::vector<QString>{"Busy... (1 van 2)", "Busy... (2 van 2)"}));
    EXPECT_EQ(StatusText(), Q(files[1]) + " is not an image file");
}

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

TGate& Gate() {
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
const TGraphicClass TGateReader::Class{"TGateReader", &TVuvaradEzGraphic::Class,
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

TEST_F(WindowBatchTest, EscOrStopEndTheBatchAfterTheCurrentFile) {
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "Stop" : "Esc");
        Gate().Reset();
        TApp& app = Open(1.0);
        const std::string tag = byMenu ? "m" : "k";
        const std::vector<std::string> files = {GateFile(tag + "1"), GateFile(tag + "2"), GateFile(tag + "3")};
        EXPECT_FALSE(MenuOffersStop());

        Drop(files);
        WaitForLoads(1);
        EXPECT_TRUE(WaitCursorShown());
        if (byMenu) {
            TModalAnswerer answer;
            answer.Choose = QStringLiteral("Stop");
            QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 230), app.mapToGlobal(QPoint(300, 230)));
            QCoreApplication::sendEvent(app.centralWidget(), &rightClick);
            EXPECT_EQ(answer.MenuItems.front().first, "Open images...");
        } else {
            app.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
            QTest::keyClick(&app, Qt::Key_Escape);
        }
        Gate().Let(1000);
        WaitUntilIdle();

        EXPECT_EQ(StatusText(), "Stopped after 1 of 3");
        EXPECT_EQ(status_->BusyTexts(), std::vector<QString>{"Busy... (1 van 3)"});
        EXPECT_EQ(Gate().Entered(), 1);
        EXPECT_TRUE(std::filesystem::exists(CopyOf(tag + "1")));
        EXPECT_FALSE(std::filesystem::exists(CopyOf(tag + "2")));
        EXPECT_TRUE(errors_.empty());
        EXPECT_FALSE(WaitCursorShown());
        EXPECT_FALSE(MenuOffersStop()) << "Stop is offered while a batch runs only";
    }
}

TEST_F(WindowBatchTest, DropsDuringABatchWaitTheirTurnInOrder) {
    Open(1.0);
    const std::string text = TextFile("t.txt");
    Drop({GateFile("g1"), GateFile("g2")});
    WaitForLoads(1);
    Drop({text});
    Drop({GateFile("g3"), GateFile("g4")});
    EXPECT_EQ(Gate().Entered(), 1) << "a queued drop must not start beside the running one";
    Gate().Let(1000);
    WaitUntilIdle();

    EXPECT_EQ(status_->BusyTexts(), (std::vector<QString>{"Busy... (1 van 2)", "Busy... (2 van 2)", "Busy... (1 van 1)",
                                                          "Busy... (1 van 2)", "Busy... (2 van 2)"}));
    EXPECT_TRUE(status_->Painted(Q(text) + " is not an image file"));
    EXPECT_EQ(StatusText(), Q(dir_.File("g4.gate")) + " scaled");
    for (const char* name : {"g1", "g2", "g3", "g4"}) {
        EXPECT_TRUE(std::filesystem::exists(CopyOf(name))) << name;
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowBatchTest, ClosingMidBatchFinishesTheCurrentFileThenCloses) {
    TApp& app = Open(1.0);
    Drop({GateFile("g1"), GateFile("g2")});
    WaitForLoads(1);
    EXPECT_FALSE(app.close()) << "the window waits for the current file";
    EXPECT_TRUE(app.isVisible());
    Gate().Let(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.isVisible(); }, 10000));

    EXPECT_FALSE(app.Busy());
    EXPECT_EQ(Gate().Entered(), 1);
    const std::vector<std::uint8_t> copy = test::ReadBytes(CopyOf("g1"));
    ASSERT_GE(copy.size(), 4u);
    EXPECT_EQ(ReadJpegHeader(copy).Width, 450u);
    EXPECT_EQ(copy[copy.size() - 2], 0xFF);
    EXPECT_EQ(copy.back(), 0xD9) << "the copy ends with its end-of-image marker";
    EXPECT_FALSE(std::filesystem::exists(CopyOf("g2")));
    // Two sources, one copy, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 3);
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace velmora
