/*
 * Drives the window with Qt events and checks its widgets, the status texts it painted, the errors
 * it raised and the copies it wrote. A typical test opens the window through the fixture, hands it
 * files by drop, command line or dialog, waits until it is idle and then compares. Text files
 * serve where only order and messages count, small JPEG files where the copy counts, and gate
 * files where the test has to act while a load is held. The recorded errors last through a whole
 * test, so a test with several runs either clears them or expects the total.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <map>

#include "WindowFixture.h"
#include "app/CliRun.h"
#include "platform/JpegCodec.h"

namespace velmora {
namespace {

// ---- the form ----

struct TControlRow {
    // The object name by which the test finds the control.
    const char* Name;
    const char* Class;
    // Left, top, width and height in pixels at form scale 1.0, relative to the central widget.
    QRect Geometry;
    const char* Text;
    bool Bold;
};

// The order of the rows is itself checked against the order of the form's children, so a new
// control needs its row at the matching place.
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

// Tries the widget classes in the table one after another. Any other class gives a null string,
// which compares equal to an empty text. For the editable combo box this is the text in its edit
// field, which need not belong to a chosen entry.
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
    // Equal limits keep the user from resizing the window.
    EXPECT_EQ(app.minimumSize(), app.maximumSize());
    EXPECT_TRUE(app.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(app.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect screen = app.screen()->availableGeometry();
    // Horizontal and vertical distance together may be 2 pixels, which leaves room for rounding
    // when the window is centred.
    EXPECT_LE((app.geometry().center() - screen.center()).manhattanLength(), 2);

    QWidget* form = app.centralWidget();
    std::vector<std::string> order;
    // Takes in every direct child object, not only widgets, so an extra layout or helper under the
    // form would show up as an unexpected name.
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
        // Image1 is the one control in the table that starts hidden.
        EXPECT_EQ(control.isVisible(), std::string(row.Name) != "Image1");
    }
    EXPECT_EQ(order, expectedOrder);

    auto& combo = Control<QComboBox>("ComboBox1");
    EXPECT_TRUE(combo.isEditable());
    // The box shows "Good" although no entry is chosen. The difference matters: the scaling tests
    // below expect quality 90 as long as the index is -1.
    EXPECT_EQ(combo.currentIndex(), -1);
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "Excellent");
    EXPECT_EQ(combo.itemText(1), "Good");
    EXPECT_EQ(combo.itemText(2), "Average");
    EXPECT_TRUE(Control<QRadioButton>("RadioButton1").isChecked());
    EXPECT_FALSE(Control<QRadioButton>("RadioButton2").isChecked());
    EXPECT_FALSE(Control<QRadioButton>("RadioButton3").isChecked());

    auto& statusBar = Control<QStatusBar>("StatusBar1");
    // 254 + 19 = 273, so the bar ends exactly at the bottom of the 442 x 273 window.
    EXPECT_EQ(statusBar.geometry(), QRect(0, 254, 442, 19));
    EXPECT_EQ(statusBar.findChildren<QLabel*>().size(), 1);
    // The bar's own message stays empty; the status text is kept in its single label.
    EXPECT_TRUE(statusBar.currentMessage().isEmpty());

    // Tab order: Edit1, RadioButton1, RadioButton2, RadioButton3, ComboBox1.
    const std::vector<std::string> tabbed = {"Edit1", "RadioButton1", "RadioButton2", "RadioButton3", "ComboBox1"};
    std::vector<std::string> chain;
    // The focus chain is a ring through the widgets of the window. The walk goes round once from
    // Edit1 and keeps only the five names of interest, so other widgets in between do no harm but
    // a changed order does.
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

// Opens without a given scale, so the window picks one itself, and checks that the result cuts off
// no text in the controls of the table.
TEST_F(WindowTest, FormGrowsUntilEveryTextFitsTheDesktopFont) {
    TApp& app = Open();
    EXPECT_GE(app.FormScale(), 1.0);
    EXPECT_EQ(app.minimumSize(), app.maximumSize());
    for (const TControlRow& row : kControls) {
        QWidget& control = Control<QWidget>(row.Name);
        SCOPED_TRACE(row.Name);
        // A hidden control shows no text that could be cut off.
        if (!control.isVisible()) {
            continue;
        }
        EXPECT_LE(control.sizeHint().height(), control.height());
        // Labels and radio buttons must show their whole text, so their width is checked too. The
        // edit field can scroll, and the combo box is measured by its minimum hint after the loop.
        if (qobject_cast<QLabel*>(&control) != nullptr || qobject_cast<QRadioButton*>(&control) != nullptr) {
            EXPECT_LE(control.sizeHint().width(), control.width());
        }
        EXPECT_LE(control.geometry().right(), app.width());
    }
    EXPECT_LE(Control<QComboBox>("ComboBox1").minimumSizeHint().width(), Control<QComboBox>("ComboBox1").width());
    // QRect::bottom() is top + height - 1, hence the - 1 on the other side.
    EXPECT_EQ(Control<QStatusBar>("StatusBar1").geometry().bottom(), app.height() - 1);
}

TEST_F(WindowTest, DoubleClickOnTheBackgroundTogglesMaximised) {
    TApp& app = Open(1.0);
    QWidget* form = app.centralWidget();
    // Kept to show that maximising leaves the controls where they are instead of stretching the
    // form.
    const QRect label7 = Control<QLabel>("Label7").geometry();

    // Qt passes a mouse event that a child ignores on to its parent, so the form can come to see
    // this click as well and must not take it for its own.
    QTest::mouseDClick(&Control<QLabel>("Label7"), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.isMaximized()) << "a double click on a label is not one on the background";

    // (2, 2) lies clear of the controls: the nearest label starts at (8, 16).
    QTest::mouseDClick(form, Qt::LeftButton, {}, QPoint(2, 2));
    // Waits for the state and the size together, since the maximised flag can change before the
    // new size arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.isMaximized() && app.width() > 442; }, 2000));
    EXPECT_EQ(Control<QLabel>("Label7").geometry(), label7);

    QTest::mouseDClick(form, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.isMaximized() && app.size() == QSize(442, 273); }, 2000));
    // The fixed size has to be back after restoring, or the window could be resized from then on.
    EXPECT_EQ(app.maximumSize(), QSize(442, 273));
}

// ---- window commands ----

TEST_F(WindowTest, ContextMenuHoldsTheInfoCommandAfterASeparator) {
    TApp& app = Open(1.0);
    // Set up before the event is sent, because the menu items are read as soon as sendEvent
    // returns, with no wait in between.
    TModalAnswerer answer;
    // A bare spot of the form: below Label12, which ends at y 221, and above the status bar at y
    // 254.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 230), app.mapToGlobal(QPoint(300, 230)));
    QCoreApplication::sendEvent(app.centralWidget(), &rightClick);

    // The index size() - 2 is unsigned and would wrap round with fewer than two items, so the test
    // ends here in that case.
    ASSERT_GE(answer.MenuItems.size(), 2u);
    // An item is a pair of its text, "-" for a separator, and the command number it carries.
    const auto& separator = answer.MenuItems[answer.MenuItems.size() - 2];
    const auto& info = answer.MenuItems.back();
    EXPECT_EQ(separator.first, "-");
    EXPECT_EQ(separator.second.toInt(), CommandInfoSeparator);
    EXPECT_EQ(info.first, "Info...");
    EXPECT_EQ(info.second.toInt(), CommandInfo);
}

// The four opt-ins sit before the Info command, unchecked at start; a checked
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
    // Compares the whole menu of an idle window, so an added or moved entry fails here. "Stop" is
    // absent because no batch runs.
    EXPECT_EQ(texts, (std::vector<QString>{"Open images...", "-", "Minimize", "Close", "-", "Turn photos upright",
                                           "Flatten transparency onto white", "Convert colours to sRGB",
                                           "Draft quality (faster)", "Save as", "-", "Info..."}));
    // The actions are looked up by object name, which stays the same when a menu text is reworded.
    for (const char* name : {"TurnPhotosUpright", "FlattenTransparency", "ConvertToSrgb", "DraftQuality"}) {
        const auto* action = app.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(action->isCheckable()) << name;
        EXPECT_FALSE(action->isChecked()) << name;
    }
    auto* upright = app.findChild<QAction*>(QStringLiteral("TurnPhotosUpright"));

    // Stored 40 x 30, orientation 6: upright 30 x 40, so width 450 gives 600.
    std::vector<std::uint8_t> jpeg;
    {
        const std::string plain = dir_.File("plain.jpg");
        test::WriteTestJpeg(plain, 40, 30);
        jpeg = test::ReadBytes(plain);
    }
    // Only the orientation tag is added; the stored pixels stay 40 x 30.
    test::InsertExifOrientation(jpeg, 6);
    const std::string photo = dir_.File("photo.jpg");
    test::WriteBytes(photo, jpeg);
    DropAndWait({photo});
    // With the option off the tag is ignored: 450 * 30 / 40 = 337.5, cut to 337.
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "photo 450x337.jpg"));
    // Triggering a checkable action toggles it, so the option is on for the second drop of the
    // same file.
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
        // Holds for JPEG and must fail for the other three, so this one line checks both sides.
        EXPECT_EQ(action->isChecked(), action->text() == "JPEG");
    }
    EXPECT_EQ(texts, (std::vector<QString>{"JPEG", "WebP", "AVIF", "PNG"}));

    const std::string source = dir_.File("pic.jpg");
    test::WriteTestJpeg(source, 120, 90);
    // Index 1 is WebP, as the list above has just confirmed.
    menu->actions()[1]->trigger();
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    DropAndWait({source});
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pic 450x337.webp"));
    // The chosen format replaces JPEG; it does not add a second copy.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "pic 450x337.jpg"));
}

TEST_F(WindowTest, F1ShowsTheInformationBox) {
    TApp& app = Open(1.0);
    app.activateWindow();
    // A shortcut reaches only the active window, so the key must wait for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    // Has to exist before the key press, as the box is answered by the time keyClick returns.
    TModalAnswerer answer;
    QTest::keyClick(&app, Qt::Key_F1);

    EXPECT_EQ(answer.Title, "Information");
    EXPECT_EQ(answer.Icon, QMessageBox::Information);
    EXPECT_EQ(answer.Buttons, QMessageBox::Ok);
    // Built from the same path and locale as the box is expected to use, so the build time agrees
    // on whatever machine the test runs.
    QString expected = InfoBoxText(QCoreApplication::applicationFilePath(), QLocale());
    // The text separates its lines with carriage returns (13), while the box shows them as line
    // feeds.
    EXPECT_EQ(answer.Text, expected.replace(QChar(13), QChar('\n')));
}

TEST_F(WindowTest, InfoBoxTextNamesVersionBuildTimeAndFolder) {
    const std::string exe = dir_.File("velmora");
    // Creates the file whose modification time stands in for the build time.
    TextFile("velmora");
    QFile file(Q(exe));
    // QFile can set a file time only while the file is open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The fifth of March tells day-month order from month-day order, and 14:07 tells a 24-hour
    // clock from a 12-hour one.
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
        // Ends the test unless there are nine lines, so that the indexes up to 8 below are valid.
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
    // Raw text/uri-list data as another program would send it, one URL a line. The host
    // "localhost" counts as this machine; another host or another scheme is left out. Percent
    // codes are decoded to UTF-8 bytes, so %C3%A9 becomes the two bytes C3 A9.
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
    // A drag with no local file at all is refused, while one local file among others is enough for
    // it to be accepted.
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
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the drop.
    std::ofstream(files[2]) << "This is not a picture either.\n";
    ASSERT_GT(files[2].size(), 300u);

    DropAndWait(files);

    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    for (const std::string& file : files) {
        // Each message is soon replaced by the next busy text, so the recorded painting is
        // searched rather than the current status.
        EXPECT_TRUE(status_->Painted(Q(file) + " is not an image file")) << file;
    }
    EXPECT_EQ(StatusText(), Q(files[2]) + " is not an image file");
    // A file that is not an image counts as a result for the status bar, not as an error, and the
    // batch goes on.
    EXPECT_TRUE(errors_.empty());
    EXPECT_FALSE(WaitCursorShown());
}

TEST_F(WindowTest, AnErrorEndsTheDropOnceAndTheNextDropRuns) {
    Open();
    const std::string folder = Folder("holiday");
    const std::string last = TextFile("c.txt");
    // The folder in the middle raises a real error, unlike the text file before it. The batch ends
    // there and c.txt is never started.
    DropAndWait({TextFile("a.txt"), folder, last});

    EXPECT_EQ(errors_, std::vector<QString>{"Cannot open file " + Q(folder) + "."});
    EXPECT_EQ(status_->BusyTexts(), (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)"}));
    // Nothing overwrites the busy text of the file that failed, so it remains after the batch.
    EXPECT_EQ(StatusText(), "Busy... (2 van 3)");
    EXPECT_FALSE(status_->PaintedAnythingWith(QStringLiteral("c.txt")));
    EXPECT_FALSE(WaitCursorShown());

    DropAndWait({last});
    EXPECT_EQ(StatusText(), Q(last) + " is not an image file");
    // Still the one error of the first drop: the second drop added none and was not held back by
    // it.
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
        // The error list belongs to the test and outlives the window of the previous case.
        errors_.clear();
        TApp& app = Open(1.0, {c.File});
        // For the folder the expected text is the busy text itself, which also shows while the
        // file runs; only the Busy() check tells that the batch has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == c.Status && !app.Busy(); }, 2000));
        EXPECT_EQ(status_->BusyTexts(), std::vector<QString>{"Busy... (1 van 1)"});
        EXPECT_EQ(errors_, c.Errors);

        // A second showing must not run the file again.
        app.hide();
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        // Leaves time for a wrongly repeated run to start, which the counts below would then
        // reveal.
        QTest::qWait(50);
        EXPECT_EQ(status_->BusyTexts().size(), 1u) << "the file runs at the first showing only";
        EXPECT_EQ(errors_.size(), c.Errors.size());
    }
}

// ---- whole files scaled (need the resampler) ----

TEST_F(WindowTest, DropWritesAScaledCopyOfEachFile) {
    Open();
    std::vector<std::string> files;
    // The names cover a blank and an upper-case extension; the copy of c.JPG ends in lower-case
    // .jpg.
    for (const char* name : {"a.jpg", "b b.jpg", "c.JPG"}) {
        files.push_back(dir_.File(name));
        test::WriteTestJpeg(files.back(), 120, 90);
    }
    DropAndWait(files);

    EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_.front().toStdString());
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    EXPECT_EQ(StatusText(), Q(files[2]) + " scaled");
    // 450 * 90 / 120 = 337.5, cut to 337. The small sources are enlarged to the width asked for.
    for (const char* output : {"a 450x337.jpg", "b b 450x337.jpg", "c 450x337.jpg"}) {
        ASSERT_TRUE(std::filesystem::exists(dir_.Path() / output)) << output;
        // The first quantisation value reveals the quality. With the usual libjpeg scaling quality
        // 90 gives (16 * 20 + 50) / 100 = 3 in whole numbers.
        EXPECT_EQ(FirstQuantValue(dir_.File(output)), 3) << "no quality entry chosen: quality 90";
    }
}

TEST_F(WindowTest, SettingsOfTheFormReachThePipeline) {
    Open();
    const std::string source = dir_.File("pic.jpg");
    test::WriteTestJpeg(source, 120, 90);
    Control<QLineEdit>("Edit1").setText(QStringLiteral("200"));
    // Height: the 200 now sets the vertical side, and the width follows as 200 * 120 / 90 =
    // 266.67, cut to 266.
    Control<QRadioButton>("RadioButton2").click();
    Control<QComboBox>("ComboBox1").setCurrentIndex(0);
    DropAndWait({source});

    EXPECT_TRUE(errors_.empty());
    ASSERT_TRUE(std::filesystem::exists(dir_.Path() / "pic 266x200.jpg"));
    // At quality 100 the scaled value would be 0 and is raised to 1, the smallest a table may
    // hold.
    EXPECT_EQ(FirstQuantValue(dir_.File("pic 266x200.jpg")), 1) << "Excellent: quality 100";

    // "Longest" gives the size to each picture's longer side, in the same group.
    const std::string portrait = dir_.File("portrait.jpg");
    test::WriteTestJpeg(portrait, 90, 120);
    Control<QRadioButton>("RadioButton3").click();
    EXPECT_FALSE(Control<QRadioButton>("RadioButton2").isChecked());
    // The same 200 applies to the width of the 120 x 90 picture and to the height of the 90 x 120
    // one, giving 200 x 150 and 150 x 200.
    DropAndWait({source, portrait});
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pic 200x150.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "portrait 150x200.jpg"));
}

// "Draft quality (faster)" gives the window's copy the bytes of the command
// line's --draft copy; unchecked, the exact ones again.
TEST_F(WindowTest, DraftQualityGivesTheCommandLinesDraftCopy) {
    TApp& app = Open(1.0);
    const std::string photo = dir_.File("photo.jpg");
    test::WriteTestJpeg(photo, 1600, 1200);  // read at 1/4 for a copy 200 wide
    // The reference copies, keyed by whether draft was on.
    std::map<bool, std::vector<std::uint8_t>> cliCopy;
    for (const bool draft : {false, true}) {
        // Both command-line copies get the same file name, so each run needs a folder of its own.
        const std::string folder = Folder(draft ? "draft" : "exact");
        std::vector<std::string> args = {"--width", "200", "--output-dir", folder, photo};
        if (draft) {
            args.insert(args.begin(), "--draft");
        }
        ASSERT_EQ(test::Scale(args).Status, 0);
        cliCopy[draft] = test::ReadBytes(folder + "/photo 200x150.jpg");
        ASSERT_FALSE(cliCopy[draft].empty());
    }
    // Were the two alike, the comparisons below would pass whatever the menu item did.
    ASSERT_NE(cliCopy[false], cliCopy[true]) << "the fixture must tell draft from exact";

    auto* draftItem = app.findChild<QAction*>(QStringLiteral("DraftQuality"));
    ASSERT_NE(draftItem, nullptr);
    Control<QLineEdit>("Edit1").setText(QStringLiteral("200"));
    // The third round shows that unchecking brings the exact copy back. Each round writes the same
    // file name, so it must also replace the copy of the round before.
    for (const bool draft : {false, true, false}) {
        SCOPED_TRACE(draft ? "checked" : "unchecked");
        // trigger() toggles, so it is called only when the state has to change.
        if (draftItem->isChecked() != draft) {
            draftItem->trigger();
        }
        DropAndWait({photo});
        EXPECT_TRUE(errors_.empty());
        // Compared inside EXPECT_TRUE, so a failure does not print two whole files byte by byte.
        EXPECT_TRUE(test::ReadBytes(dir_.File("photo 200x150.jpg")) == cliCopy[draft]);
    }
}

TEST_F(WindowTest, SecondFileFailsAfterTheFirstWasWritten) {
    Open();
    const std::string first = dir_.File("a.jpg");
    const std::string third = dir_.File("c.jpg");
    test::WriteTestJpeg(first, 120, 90);
    test::WriteTestJpeg(third, 120, 90);
    const std::string folder = Folder("b");
    // The copy made before the error stays on disk, and the file after it is not touched.
    DropAndWait({first, folder, third});

    EXPECT_EQ(errors_, std::vector<QString>{"Cannot open file " + Q(folder) + "."});
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "a 450x337.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "c 450x337.jpg"));
}

TEST_F(WindowTest, CommandLineFileIsScaled) {
    const std::string source = dir_.File("start.jpg");
    test::WriteTestJpeg(source, 120, 90);
    // No scale is forced here, so the file runs in a window that chooses its own.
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
        // Large pictures keep the batch busy long enough for a 1 ms timer to fire while it runs.
        test::WriteTestJpeg(files.back(), 3000, 2000);
    }
    // What a timer saw of the batch while it ran.
    std::vector<QString> seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Notes a status text only when it differs from the last one noted, and only during the
        // batch.
        if (app_->Busy() && (seen.empty() || seen.back() != StatusText())) {
            seen.push_back(StatusText());
        }
    });
    timer.start(1);
    DropAndWait(files);
    timer.stop();

    // The timer fires in the window's event loop. If the files were scaled on that thread, it
    // could not have seen a busy text.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& t) { return t.startsWith("Busy... ("); }))
        << "no timer fired while the files ran";
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
    EXPECT_EQ(StatusText(), Q(files[2]) + " scaled");
    // 450 * 2000 / 3000 is exactly 300, so no rounding is involved.
    for (const char* output : {"a 450x300.jpg", "b 450x300.jpg", "c 450x300.jpg"}) {
        EXPECT_TRUE(std::filesystem::exists(dir_.Path() / output)) << output;
    }
    EXPECT_FALSE(WaitCursorShown());
}

TEST_F(WindowTest, SeveralCommandLineFilesRunAsOneBatch) {
    const std::vector<std::string> files = {TextFile("a.txt"), TextFile("b.txt"), TextFile("c.txt")};
    Open(1.0, files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == Q(files[2]) + " is not an image file"; }, 5000));
    // Counting up to 3 shows one batch; three separate ones would each read "1 van 1".
    EXPECT_EQ(status_->BusyTexts(),
              (std::vector<QString>{"Busy... (1 van 3)", "Busy... (2 van 3)", "Busy... (3 van 3)"}));
}

TEST_F(WindowTest, OpenImagesRunsTheChosenFilesAsOneDrop) {
    TApp& app = Open(1.0);
    const std::vector<std::string> files = {TextFile("a.txt"), TextFile("b.txt")};
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // An open modal dialog holds up the code that opened it, so a timer looks for the dialog and
    // answers it from inside its own event loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped at the first dialog found, so it is answered once.
            answer.stop();
            filters = dialog->nameFilters();
            mode = dialog->fileMode();
            // The names typed below are bare, so the dialog must stand in the folder that holds
            // them.
            dialog->setDirectory(Q(dir_.Path().string()));
            auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (names == nullptr) {
                dialog->reject();  // not Qt's own dialog: nothing to type into
                return;
            }
            // Qt's dialog takes several names when each is in quotes.
            names->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
            // accept() is protected in QFileDialog but public in QDialog, hence the cast.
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
    // "Images (" is 8 characters long; those and the closing bracket are cut off, which leaves the
    // patterns separated by blanks.
    const QStringList patterns = filters[0].mid(8).chopped(1).split(' ');
    for (const char* readable : {"*.png", "*.gif", "*.tga", "*.pcx", "*.ppm", "*.cel", "*.jpg", "*.jpeg", "*.bmp"}) {
        EXPECT_TRUE(patterns.contains(readable)) << readable;
    }
    // These extensions must not be offered in the filter.
    for (const char* other : {"*.ico", "*.wmf", "*.emf", "*.jfif", "*.jpe", "*.dib"}) {
        EXPECT_FALSE(patterns.contains(other)) << other;
    }
    EXPECT_EQ(status_->BusyTexts(), (std::vector<QString>{"Busy... (1 van 2)", "Busy... (2 van 2)"}));
    EXPECT_EQ(StatusText(), Q(files[1]) + " is not an image file");
}


TEST_F(WindowBatchTest, EscOrStopEndTheBatchAfterTheCurrentFile) {
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "Stop" : "Esc");
        // Clears what the first round let through and counted, so that Entered() starts again at
        // 0.
        Gate().Reset();
        TApp& app = Open(1.0);
        // Both rounds share one folder. Different names keep the copy of the first round from
        // being taken for that of the second.
        const std::string tag = byMenu ? "m" : "k";
        const std::vector<std::string> files = {GateFile(tag + "1"), GateFile(tag + "2"), GateFile(tag + "3")};
        EXPECT_FALSE(MenuOffersStop());

        Drop(files);
        // The first file is now held in its load, so the stop surely arrives in the middle of it.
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
        // Far more than the batch needs: the gate holds nothing back any more, and only the stop
        // can keep the second file from loading.
        Gate().Let(1000);
        WaitUntilIdle();

        // The file in progress is finished and counts, which gives 1 of 3.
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
    // Waits behind the held batch, and the next drop waits behind this one.
    Drop({text});
    Drop({GateFile("g3"), GateFile("g4")});
    EXPECT_EQ(Gate().Entered(), 1) << "a queued drop must not start beside the running one";
    Gate().Let(1000);
    WaitUntilIdle();

    // A waiting drop stays a batch of its own, so the count restarts with each of the three.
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
    // The close is refused for now but remembered: the window hides by itself once the held file
    // is done.
    EXPECT_FALSE(app.close()) << "the window waits for the current file";
    EXPECT_TRUE(app.isVisible());
    Gate().Let(1000);
    // Nothing calls close() a second time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.isVisible(); }, 10000));

    EXPECT_FALSE(app.Busy());
    EXPECT_EQ(Gate().Entered(), 1);
    const std::vector<std::uint8_t> copy = test::ReadBytes(CopyOf("g1"));
    // Guards the indexing from the end below and rules out an empty copy.
    ASSERT_GE(copy.size(), 4u);
    EXPECT_EQ(ReadJpegHeader(copy).Width, 450u);
    // FF D9 closes a JPEG stream, so a copy cut short by the closing would fail here.
    EXPECT_EQ(copy[copy.size() - 2], 0xFF);
    EXPECT_EQ(copy.back(), 0xD9) << "the copy ends with its end-of-image marker";
    EXPECT_FALSE(std::filesystem::exists(CopyOf("g2")));
    // Two sources, one copy, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 3);
    EXPECT_TRUE(errors_.empty());
}

// Files offered while the window waits to close would run unseen, their
// errors never shown: a closing window takes none.
TEST_F(WindowBatchTest, ClosingWindowTakesNoNewFiles) {
    TApp& app = Open(1.0);
    Drop({GateFile("g1"), GateFile("g2")});
    WaitForLoads(1);
    EXPECT_FALSE(app.close());

    const std::string late = GateFile("g3");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(late))});
    EXPECT_FALSE(DragEnter(data));
    // Neither the picture nor the folder may be taken on; the folder would otherwise raise an
    // error.
    app.DropFiles({late, Folder("scans")});
    // Should a dialog open after all, the timer notes and rejects it, so the test fails instead of
    // hanging.
    bool dialogShown = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            dialog->reject();
        }
    });
    answer.start(10);
    app.OpenImages();
    // Opened only after all three ways of offering files were tried, so the window was still
    // waiting to close during each of them.
    Gate().Let(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.isVisible(); }, 10000));

    EXPECT_FALSE(dialogShown);
    // Only g1 was loaded: the close dropped g2 from the running batch, and g3 was never accepted.
    EXPECT_EQ(Gate().Entered(), 1);
    EXPECT_FALSE(std::filesystem::exists(CopyOf("g3")));
}

}  // namespace
}  // namespace velmora
