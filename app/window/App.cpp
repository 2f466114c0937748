/*
 * Lays out a form of fixed proportions and turns what the user does with it into batches for
 * runner_. Drops and the file dialog meet in DropFiles, while files from the command line wait for
 * the first expose and then go to the runner directly. Changes to the controls send it a full
 * settings snapshot. Progress comes back as signals that update title, bar, cursor and launcher
 * until BatchesDone resets them. A close request during a batch sets closeWhenDone_, which turns
 * new files away and leads to a second close() once the runner is idle.
 */
#include "app/window/App.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QSysInfo>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>


namespace velmora {
namespace {

// These are 96 dpi design units. The status bar fills the strip from 254 down to the client's
// bottom at 273, so it is 19 units high.
constexpr QSize kClientSize{442, 273};
constexpr int kStatusBarTop = 254;
constexpr int kProgressWidth = 120;

// Each number is rounded on its own. At scale 1.25 the size box {160, 36, 81, 21} becomes {200,
// 45, 101, 26}.
QRect Scaled(QRect design, double scale) {
    return {static_cast<int>(std::lround(design.x() * scale)), static_cast<int>(std::lround(design.y() * scale)),
            static_cast<int>(std::lround(design.width() * scale)),
            static_cast<int>(std::lround(design.height() * scale))};
}

}  // namespace

// Order matters in this body: Place fills placements_, which FitScale and ApplyScale walk, so a
// control placed after them would get no geometry.
TApp::TApp(const TFileFormatList* registry, std::optional<double> formScale)
    : saveAsGroup_(this),
      registry_(registry),
      reportError_([this](const QString& text) { QMessageBox::critical(this, QStringLiteral("Velmora"), text); }),
      notifyAccessible_([](QAccessibleEvent& event) { QAccessible::updateAccessibility(&event); }),
      runner_(registry) {
    setObjectName(QStringLiteral("App"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    setWindowTitle(QStringLiteral("Velmora"));
    // Minimise but no maximise button: the form has one size, and only a
    // double click on its background maximises it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    form_.setObjectName(QStringLiteral("Form"));
    setCentralWidget(&form_);

    // A copy of the window's font with only the weight changed, so headings keep the desktop's
    // face and size. FitScale measures them in bold, which is wider.
    QFont bold = font();
    bold.setBold(true);
    const auto label = [&](QLabel& control, const char* name, QRect design, const char* text, bool isBold = false) {
        Place(control, name, design);
        control.setText(QString::fromUtf8(text));
        if (isBold) {
            control.setFont(bold);
        }
    };
    // Creation order is the order of the form's children.
    label(label2_, "Label2", {32, 40, 73, 13}, "Scale image to:");
    label(label1_, "Label1", {32, 72, 69, 13}, "Image quality:");
    // Stands where the form kept its picture holder; the working picture
    // itself belongs to the pipeline.
    Place(image1_, "Image1", {360, 80, 49, 41});
    // Being hidden also keeps it out of FitScale's measurements.
    image1_.hide();
    label(label3_, "Label3", {248, 40, 27, 13}, "pixels");
    label(label4_, "Label4", {8, 16, 10, 13}, "1.", true);
    label(label5_, "Label5", {32, 16, 64, 13}, "Set options", true);
    label(label6_, "Label6", {8, 112, 10, 13}, "2.", true);
    label(label7_, "Label7", {32, 112, 182, 13}, "Drag image files to this program", true);
    label(label8_, "Label8", {32, 136, 300, 13}, "The scaled images wil be saved as JPEG files with a new name.");
    label(label10_, "Label10", {32, 168, 23, 13}, "Tips", true);
    label(label11_, "Label11", {32, 192, 347, 13},
          "- For your reference: this screen is 450 pixels wide and 300 pixel height.");
    label(label12_, "Label12", {32, 208, 251, 13}, "- The better the image quality the larger the filesize.");

    Place(comboBox1_, "ComboBox1", {160, 68, 81, 21});
    comboBox1_.setEditable(true);
    // With NoInsert, Enter does not add typed text as a further entry, so the index given to
    // QualityForIndex stays between -1 and 2.
    comboBox1_.setInsertPolicy(QComboBox::NoInsert);
    comboBox1_.addItems({QStringLiteral("Excellent"), QStringLiteral("Good"), QStringLiteral("Average")});
    // "Good" shows, but no entry is chosen: quality 90 until the user picks one.
    comboBox1_.setCurrentIndex(-1);
    // Must follow setCurrentIndex, which replaces the edit text with that of the current entry,
    // here none.
    comboBox1_.setEditText(QStringLiteral("Good"));

    Place(edit1_, "Edit1", {160, 36, 81, 21});
    edit1_.setText(QStringLiteral("450"));
    Place(radioButton1_, "RadioButton1", {288, 40, 57, 17});
    radioButton1_.setText(QStringLiteral("Wide"));
    // The three buttons exclude one another because they share form_ as parent; no button group is
    // needed.
    radioButton1_.setChecked(true);
    Place(radioButton2_, "RadioButton2", {344, 40, 50, 17});
    radioButton2_.setText(QStringLiteral("Height"));
    // No room is left beside "Height": the third choice stands under "Wide".
    Place(radioButton3_, "RadioButton3", {288, 60, 64, 17});
    radioButton3_.setText(QStringLiteral("Longest"));

    // The combo box joined the form before the edit box, so without this chain Tab would reach the
    // quality before the size.
    setTabOrder(&edit1_, &radioButton1_);
    setTabOrder(&radioButton1_, &radioButton2_);
    setTabOrder(&radioButton2_, &radioButton3_);
    setTabOrder(&radioButton3_, &comboBox1_);
    edit1_.setFocus();

    // A screen reader names each field by its label and says what it is for.
    label2_.setBuddy(&edit1_);
    label1_.setBuddy(&comboBox1_);
    edit1_.setAccessibleName(label2_.text());
    comboBox1_.setAccessibleName(label1_.text());
    for (auto [control, description] : {
             std::pair<QWidget*, const char*>{&edit1_, "The new width or height of the copies, in pixels"},
             {&radioButton1_, "The size is the width of the copies"},
             {&radioButton2_, "The size is the height of the copies"},
             {&comboBox1_, "Excellent, Good or Average: the better the quality, the larger the file"},
             {&statusPanel_, "What Velmora is doing"},
             {&progressBar_, "Files of the batch started so far"},
             {&form_, "Drag image files to this program, or press Ctrl+O"}}) {
        control->setAccessibleDescription(QString::fromUtf8(description));
    }
    form_.setAccessibleName(QStringLiteral("Drop area"));
    progressBar_.setAccessibleName(QStringLiteral("Progress"));

    statusBar1_.setObjectName(QStringLiteral("StatusBar1"));
    statusBar1_.setSizeGripEnabled(false);
    statusPanel_.setObjectName(QStringLiteral("StatusPanel"));
    // A long path must not widen a window of fixed size: the panel clips it.
    statusPanel_.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar1_.addWidget(&statusPanel_, 1);
    progressBar_.setObjectName(QStringLiteral("ProgressBar"));
    progressBar_.setTextVisible(false);
    progressBar_.hide();
    statusBar1_.addPermanentWidget(&progressBar_);
    setStatusBar(&statusBar1_);

    // The flags are passed along because setParent with a parent alone clears the popup flag and
    // would turn the menu into a plain child widget.
    windowMenu_.setParent(this, windowMenu_.windowFlags());
    windowMenu_.setObjectName(QStringLiteral("WindowMenu"));
    openAction_.setText(QStringLiteral("Open images..."));
    openAction_.setShortcut(QKeySequence::Open);
    connect(&openAction_, &QAction::triggered, this, &TApp::OpenImages);
    stopAction_.setText(QStringLiteral("Stop"));
    // The shortcut of an invisible action does not fire, so this one takes Escape only between
    // BatchStarted and BatchesDone.
    stopAction_.setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction_.setVisible(false);  // only while a batch runs
    connect(&stopAction_, &QAction::triggered, this, &TApp::StopBatch);
    commandSeparator_.setSeparator(true);
    minimizeAction_.setText(QStringLiteral("Minimize"));
    connect(&minimizeAction_, &QAction::triggered, this, &QWidget::showMinimized);
    closeAction_.setText(QStringLiteral("Close"));
    connect(&closeAction_, &QAction::triggered, this, &QWidget::close);
    infoSeparator_.setSeparator(true);
    infoSeparator_.setData(CommandInfoSeparator);
    infoAction_.setText(QStringLiteral("Info..."));
    infoAction_.setData(CommandInfo);
    infoAction_.setShortcut(QKeySequence(Qt::Key_F1));
    connect(&infoAction_, &QAction::triggered, this, &TApp::ShowInfoBox);
    optInSeparator_.setSeparator(true);
    for (auto [action, name, text] : {std::tuple{&uprightAction_, "TurnPhotosUpright", "Turn photos upright"},
                                      std::tuple{&flattenAction_, "FlattenTransparency", "Flatten transparency onto white"},
                                      std::tuple{&srgbAction_, "ConvertToSrgb", "Convert colours to sRGB"},
                                      std::tuple{&draftAction_, "DraftQuality", "Draft quality (faster)"}}) {
        action->setParent(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setText(QString::fromLatin1(text));
        action->setCheckable(true);
        // Toggled, unlike triggered, also fires when code changes the check mark, so the runner's
        // settings follow in both cases.
        connect(action, &QAction::toggled, this, &TApp::PushSettings);
    }
    windowMenu_.addActions({&openAction_, &stopAction_, &commandSeparator_, &minimizeAction_, &closeAction_,
                            &optInSeparator_, &uprightAction_, &flattenAction_, &srgbAction_, &draftAction_,
                            &infoSeparator_, &infoAction_});
    menuKeyAction_.setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    connect(&menuKeyAction_, &QAction::triggered, this, &TApp::ShowMenuFromKeyboard);
    saveAsMenu_.setParent(this, saveAsMenu_.windowFlags());
    saveAsMenu_.setTitle(QStringLiteral("Save as"));
    saveAsMenu_.setObjectName(QStringLiteral("SaveAs"));
    for (auto [action, format, text] : {std::tuple{&saveJpeg_, TOutputFormat::Jpeg, "JPEG"},
                                        std::tuple{&saveWebp_, TOutputFormat::Webp, "WebP"},
                                        std::tuple{&saveAvif_, TOutputFormat::Avif, "AVIF"},
                                        std::tuple{&savePng_, TOutputFormat::Png, "PNG"}}) {
        action->setText(QString::fromLatin1(text));
        action->setObjectName(QStringLiteral("SaveAs") + QString::fromLatin1(text));
        // PushSettings casts this number back to TOutputFormat, so the format depends neither on
        // the entry's text nor on its place in the menu.
        action->setData(static_cast<int>(format));
        action->setCheckable(true);
        saveAsGroup_.addAction(action);
        saveAsMenu_.addAction(action);
        connect(action, &QAction::toggled, this, &TApp::PushSettings);
    }
    // The signal is connected already, so this runs PushSettings. That works here because runner_
    // and the controls, being members, were built before this body began.
    saveJpeg_.setChecked(true);
    // Needs infoSeparator_ to be in the menu already: "Save as" goes in just before it, below the
    // draft option.
    windowMenu_.insertMenu(&infoSeparator_, &saveAsMenu_);
    // The shortcuts work without the menu open.
    addActions({&openAction_, &stopAction_, &infoAction_, &menuKeyAction_});

    // The runner posts its worker's reports to its own thread before emitting, so these slots run
    // on the window's thread and may touch widgets.
    connect(&runner_, &TBatchRunner::BatchStarted, this, &TApp::BatchStarted);
    connect(&runner_, &TBatchRunner::FileStarted, this, &TApp::FileStarted);
    connect(&runner_, &TBatchRunner::StatusChanged, this, &TApp::ShowStatus);
    connect(&runner_, &TBatchRunner::RepaintRequested, &statusBar1_, qOverload<>(&QWidget::repaint));
    connect(&runner_, &TBatchRunner::WarningRaised, this,
            [this](const QString& text) { QMessageBox::warning(this, QStringLiteral("Warning"), text); });
    connect(&runner_, &TBatchRunner::BatchEnded, this, &TApp::BatchEnded);
    connect(&runner_, &TBatchRunner::Idle, this, &TApp::BatchesDone);
    connect(&edit1_, &QLineEdit::textChanged, this, &TApp::PushSettings);
    // radioButton2_ needs no connection of its own: picking it unchecks one of the two connected
    // buttons, whose toggled signal pushes the settings.
    connect(&radioButton1_, &QRadioButton::toggled, this, &TApp::PushSettings);
    connect(&radioButton3_, &QRadioButton::toggled, this, &TApp::PushSettings);
    connect(&comboBox1_, &QComboBox::currentIndexChanged, this, &TApp::PushSettings);
    PushSettings();

    ApplyScale(formScale.value_or(FitScale()));
    // Comes after ApplyScale, which sets the normalSize_ centred here in the part of the screen
    // that panels leave free.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, normalSize_, screen()->availableGeometry()));
}

TApp::~TApp() = default;

// Only records the unscaled rectangle; the control gets its geometry in ApplyScale. The stored
// pointer stays good because the placed controls are members of the window.
void TApp::Place(QWidget& control, const char* name, QRect design) {
    control.setParent(&form_);
    control.setObjectName(QString::fromLatin1(name));
    placements_.push_back({&control, design});
}

// Finds the smallest factor, never below 1, at which the measured controls fit, and uses it for
// both directions so the form keeps its proportions. If "Scale image to:", 73 units wide, wants 92
// pixels, the scale becomes at least 92 / 73, about 1.26.
double TApp::FitScale() const {
    double scale = 1.0;
    const auto need = [&scale](int wanted, int design) {
        scale = std::max(scale, static_cast<double>(wanted) / design);
    };
    for (const TPlacement& p : placements_) {
        // isHidden rather than !isVisible: the constructor measures before the window is shown,
        // when isVisible is still false for all the controls.
        if (p.Control->isHidden()) {
            continue;
        }
        const QSize hint = p.Control->sizeHint();
        need(hint.height(), p.Design.height());
        // Edit boxes only need their height; a combo needs room for its
        // longest entry as well.
        if (qobject_cast<QLineEdit*>(p.Control) == nullptr) {
            need(p.Control == &comboBox1_ ? p.Control->minimumSizeHint().width() : hint.width(), p.Design.width());
        }
    }
    // The status bar is not in placements_ and is measured here. It has 273 - 254 = 19 units, so a
    // bar that wants 24 pixels asks for 24 / 19, about 1.26.
    need(statusBar1_.sizeHint().height(), kClientSize.height() - kStatusBarTop);
    return scale;
}

void TApp::ApplyScale(double scale) {
    scale_ = scale;
    for (const TPlacement& p : placements_) {
        p.Control->setGeometry(Scaled(p.Design, scale));
    }
    normalSize_ = Scaled(QRect(QPoint(), kClientSize), scale).size();
    progressBar_.setFixedWidth(static_cast<int>(std::lround(kProgressWidth * scale)));
    // The bar gets what is left below its scaled top, so that form and bar add up to the window
    // exactly. At 1.25 that is 341 - 318 = 23 pixels, where rounding 19 * 1.25 would give 24, one
    // too many.
    statusBar1_.setFixedHeight(normalSize_.height() - static_cast<int>(std::lround(kStatusBarTop * scale)));
    setMinimumSize(normalSize_);
    // Goes before resize, which Qt clamps to the minimum and maximum in force at that moment.
    ApplySizeConstraint();
    resize(normalSize_);
}

// One size while normal; the limit lifts only for the maximised state.
void TApp::ApplySizeConstraint() {
    // A default QSize is -1 by -1, hence invalid until ApplyScale has stored a size. Without this
    // test an earlier state change would set that as the limit.
    if (!normalSize_.isValid()) {
        return;  // not laid out yet
    }
    if (windowState() & Qt::WindowMaximized) {
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setMaximumSize(normalSize_);
    }
}

void TApp::ToggleMaximised() {
    if (windowState() & Qt::WindowMaximized) {
        showNormal();
    } else {
        // The limit has to go first: a window still capped at normalSize_ could not grow to fill
        // the screen. changeEvent lifts it too, but only after the state has changed. On the way
        // back changeEvent restores the cap.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        showMaximized();
    }
}

// Catches state changes made by the window manager as well as those from ToggleMaximised, so the
// size limit fits the state either way.
void TApp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        ApplySizeConstraint();
    }
}

// Call before the first show: showEvent looks at the list only that once.
void TApp::SetCommandLineFiles(std::vector<std::string> paths) { commandLineFiles_ = std::move(paths); }

// The reporter must hold a function, since BatchEnded calls it without a test.
void TApp::SetErrorReporter(TErrorReporter reporter) { reportError_ = std::move(reporter); }

void TApp::SetAccessibleNotifier(TAccessibleNotifier notifier) { notifyAccessible_ = std::move(notifier); }

void TApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again whenever the window is hidden and shown; the set-up below must run
    // once.
    if (shown_) {
        return;
    }
    shown_ = true;
    setAcceptDrops(true);
    // Expose events go to the QWindow behind this widget, so they are caught with a filter on
    // windowHandle() and not with an override.
    if (!commandLineFiles_.empty() && windowHandle() != nullptr) {
        // Wait for the first expose, so the busy status is seen.
        windowHandle()->installEventFilter(this);
    }
}

// Takes itself off at the first event that finds the window really exposed, so the files are
// queued once. The event is passed on in the usual way, which lets the window paint.
bool TApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // Queued: the expose paints the window first.
        QMetaObject::invokeMethod(this, &TApp::ProcessCommandLineFiles, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

// The exchange leaves the member empty. With false, BatchEnded does not bring the window to the
// front when the batch completes.
void TApp::ProcessCommandLineFiles() { runner_.Enqueue(std::exchange(commandLineFiles_, {}), false); }

void TApp::DropFiles(const std::vector<std::string>& paths) {
    // Once the window is closing nothing new starts: its errors could not be shown.
    if (closeWhenDone_) {
        return;
    }
    // With true, BatchEnded raises the window on completion, as the user may be in another one by
    // then. While a batch runs, the runner keeps this one waiting; an empty list is ignored.
    runner_.Enqueue(paths, true);
}

void TApp::OpenImages() {
    if (closeWhenDone_) {
        return;
    }
    QFileDialog dialog(this, QStringLiteral("Open images"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({ImageFileFilter(registry_), QStringLiteral("All files (*)")});
    // exec runs its own event loop, so closeWhenDone_ can change while the dialog is open.
    // DropFiles therefore tests it again.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    std::vector<std::string> files;
    for (const QString& file : dialog.selectedFiles()) {
        // Paths travel as bytes in the file system's encoding; the runner turns its texts back
        // with decodeName.
        files.push_back(QFile::encodeName(file).toStdString());
    }
    DropFiles(files);
}

// Batches still waiting are dropped too, not just the rest of the running one.
void TApp::StopBatch() { runner_.Stop(); }

// Builds the whole record afresh and hands it over by value, so the worker thread never reads a
// widget. The worker fetches a copy before each file: a change made while file 3 runs applies from
// file 4 on.
void TApp::PushSettings() {
    TPrepareOptions prepare;
    prepare.AutoOrient = uprightAction_.isChecked();
    if (flattenAction_.isChecked()) {
        prepare.Flatten = TRgbColour{255, 255, 255};
    }
    prepare.ConvertToSrgb = srgbAction_.isChecked();
    TFormSettings settings;
    // The text goes over as typed, even when empty or not a number; nothing is parsed here.
    settings.SizeText = edit1_.text().toStdString();
    // Two flags stand for three buttons: "Height" is the case where both are false.
    settings.WidthMode = radioButton1_.isChecked();
    settings.Longest = radioButton3_.isChecked();
    settings.Quality = QualityForIndex(comboBox1_.currentIndex());
    settings.Prepare = prepare;
    settings.Draft = draftAction_.isChecked();
    // Without a checked action, Format keeps the default of TFormSettings.
    if (const QAction* chosen = saveAsGroup_.checkedAction()) {
        settings.Format = static_cast<TOutputFormat>(chosen->data().toInt());
    }
    runner_.SetSettings(std::move(settings));
}

// Screen readers hear of the new text at once, as from a status line.
void TApp::ShowStatus(const QString& text) {
    statusPanel_.setText(text);
    // Sent after setText, so a reader that asks for the name on this event gets the new text.
    QAccessibleEvent changed(&statusPanel_, QAccessible::NameChanged);
    notifyAccessible_(changed);
}

// Runs once when the runner turns from idle to busy, not for batches that follow from its queue;
// BatchesDone is its counterpart.
void TApp::BatchStarted() {
    setCursor(Qt::WaitCursor);
    stopAction_.setVisible(true);
}

// The file in hand counts as started, so the bar is full while the last runs.
void TApp::FileStarted(int started, int count) {
    // The range goes first because QProgressBar ignores values outside it, such as 5 when the
    // previous batch had 3 files.
    progressBar_.setRange(0, count);
    progressBar_.setValue(started);
    progressBar_.show();
    setWindowTitle(BusyTitle(started, count));
    // count is at least 1, since the runner ignores empty lists. File 2 of 5 gives 0.4.
    launcher_.Show(static_cast<double>(started) / count);
}

// The runner emits this directly from its own thread, before it starts a waiting batch, so the
// default error box holds up the queue until it is dismissed. A stopped batch brings neither a box
// nor a raise.
void TApp::BatchEnded(TBatchEnd end, const QString& errorText, bool raiseWhenDone) {
    if (closeWhenDone_) {
        return;  // the user is leaving: no box, no raising
    }
    if (end == TBatchEnd::Failed) {
        reportError_(errorText);
    } else if (end == TBatchEnd::Completed && raiseWhenDone) {
        raise();
        activateWindow();
    }
}

void TApp::BatchesDone() {
    unsetCursor();
    stopAction_.setVisible(false);
    progressBar_.hide();
    setWindowTitle(QStringLiteral("Velmora"));
    launcher_.Hide();
    // The runner clears its busy flag before it emits Idle, so this close() passes the test in
    // closeEvent and goes through.
    if (closeWhenDone_) {
        close();
    }
}

// Esc from any control reaches the window even when the shortcut does not
// fire (the window not yet active again after a popup).
void TApp::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && runner_.Busy()) {
        StopBatch();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TApp::closeEvent(QCloseEvent* event) {
    // The current file finishes first; its copy is then whole.
    if (runner_.Busy()) {
        // The flag is never reset: from here on new files are refused and errors go unreported.
        // Stop also empties the queue, so Idle follows the current file and BatchesDone closes the
        // window.
        closeWhenDone_ = true;
        runner_.Stop();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TApp::dragEnterEvent(QDragEnterEvent* event) {
    // Uses the same test as dropEvent, so a drag without local files is refused on entry.
    if (!closeWhenDone_ && !LocalFilesOf(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void TApp::dropEvent(QDropEvent* event) {
    // Copied out now because the mime data is only good during the drop; the queued call then owns
    // its list.
    std::vector<std::string> files = LocalFilesOf(*event->mimeData());
    if (files.empty()) {
        return;
    }
    event->acceptProposedAction();
    // The batch runs after the drop has returned, so the file manager the
    // files came from is not held until the last one is done.
    QMetaObject::invokeMethod(this, [this, files = std::move(files)] { DropFiles(files); }, Qt::QueuedConnection);
}

void TApp::contextMenuEvent(QContextMenuEvent* event) { windowMenu_.exec(event->globalPos()); }

// Opens below the control in hand, where the user's eyes are.
void TApp::ShowMenuFromKeyboard() {
    // The menu opens at the lower left corner of the focused control, or of the form when nothing
    // has focus.
    const QWidget* anchor = focusWidget() != nullptr ? focusWidget() : &form_;
    windowMenu_.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Labels pass mouse events on to their parents, so double clicks on them arrive here too. childAt
// returns the innermost widget under the pointer and tells them from the bare form.
void TApp::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the form's own background: not a label, not the status bar.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == &form_) {
        ToggleMaximised();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void TApp::ShowInfoBox() {
    // InfoBoxText ends its lines with CR, while the message box breaks them at a newline, hence
    // the replacement.
    QString text = InfoBoxText(QCoreApplication::applicationFilePath(), QLocale());
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text.replace(QChar(13), QChar('\n')),
                    QMessageBox::Ok, this);
    box.exec();
}

void UseFractionalScaling() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

// Adds whatever the resource folder holds, so a further size needs no change here. An empty folder
// gives a null icon.
QIcon BundledIcon() {
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& name : icons.entryList(QDir::Files)) {
        icon.addFile(icons.filePath(name));
    }
    return icon;
}

// Rounds to whole percent: 1 of 3 shows 33%, 2 of 3 shows 67%. A count of 0 is treated as 1 to
// keep the division defined.
QString BusyTitle(int started, int count) {
    const long percent = std::lround(100.0 * started / std::max(count, 1));
    return QStringLiteral("Velmora \u2013 %1%").arg(percent);
}

QString InfoBoxText(const QString& executablePath, const QLocale& locale) {
    const QChar cr(13);
    const QFileInfo executable(executablePath);
    // The build time shown is the executable's modification time, so it moves with whatever
    // rewrites the file.
    const QDateTime built = executable.lastModified();
    return QStringLiteral("Velmora " VELMORA_VERSION) + cr + cr +
           QStringLiteral("Written by the Velmora developers") + cr +
           QStringLiteral("https://velmora.example/") + cr + cr +
           QStringLiteral("Every image format is read by Velmora's own code.") + cr + cr +
           QStringLiteral("Build: ") + locale.toString(built.date(), QLocale::ShortFormat) + ' ' +
           locale.toString(built.time(), QLocale::ShortFormat) + cr + QStringLiteral("Path: ") +
           executable.absolutePath() + '/';
}

// Extensions come without their dot: jpg and png give "Images (*.jpg *.png)", the form in which Qt
// expects a name filter.
QString ImageFileFilter(const TFileFormatList* registry) {
    QStringList patterns;
    for (const std::string& extension : ReadableExtensions(registry)) {
        patterns.push_back(QStringLiteral("*.") + QString::fromStdString(extension));
    }
    return QStringLiteral("Images (") + patterns.join(QChar(' ')) + QChar(')');
}

std::vector<std::string> LocalFilesOf(const QMimeData& data) {
    std::vector<std::string> files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        // A file URL may name this machine; any other host is not a local file.
        const QString host = url.host();
        // An empty host, localhost or this machine's own name passes, in upper or lower case.
        // Without the test, the path of a file on another machine would be looked up on this one.
        if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0 &&
            host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
            continue;
        }
        // path() and not toLocalFile(), which would put an accepted host name in front of the
        // path. FullyDecoded turns %20 back into a space.
        files.push_back(QFile::encodeName(url.path(QUrl::FullyDecoded)).toStdString());
    }
    return files;
}

}  // namespace velmora
