#pragma once
// The main window: the three settings the pipeline reads, the status panel,
// and the ways files reach the pipeline (dropped on the window, chosen with
// "Open images...", or named on the command line). The files themselves run
// on the batch runner's worker thread.

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Pipeline.h"
#include "app/window/BatchRunner.h"
#include "app/window/LauncherProgress.h"

class QAccessibleEvent;
class QIcon;
class QLocale;
class QMimeData;

namespace velmora {

// The window commands keep the ids they have always had.
inline constexpr int CommandInfo = 1025;
inline constexpr int CommandInfoSeparator = 1028;

// Shows an error text, already in its error-box form, to the user.
using TErrorReporter = std::function<void(const QString& text)>;
// Tells assistive technology (a screen reader) of a change.
using TAccessibleNotifier = std::function<void(QAccessibleEvent& event)>;

class TApp final : public QMainWindow {
    Q_OBJECT

public:
    // formScale multiplies the 96 dpi layout; without it the form grows just
    // enough for every text to fit in the desktop's font.
    explicit TApp(const TFileFormatList* registry, std::optional<double> formScale = std::nullopt);
    ~TApp() override;

    // The files processed as one batch once the window first shows.
    void SetCommandLineFiles(std::vector<std::string> paths);
    // Replaces the critical message box, e.g. to capture the texts.
    void SetErrorReporter(TErrorReporter reporter);
    // Replaces QAccessible's own notification, e.g. to capture the events.
    void SetAccessibleNotifier(TAccessibleNotifier notifier);

    // Queues the files as one batch; they run one by one, and an error ends
    // the rest of the batch.
    void DropFiles(const std::vector<std::string>& paths);
    // Lets the user choose images in the file dialog and runs them as a drop.
    void OpenImages();
    // Ends the running batch after its current file.
    void StopBatch();
    bool Busy() const { return runner_.Busy(); }
    void ShowInfoBox();
    void ToggleMaximised();

    double FormScale() const { return scale_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PushSettings();
    void ShowStatus(const QString& text);
    void ShowMenuFromKeyboard();
    void BatchStarted();
    void FileStarted(int started, int count);
    void BatchEnded(TBatchEnd end, const QString& errorText, bool raiseWhenDone);
    void BatchesDone();

    void Place(QWidget& control, const char* name, QRect design);
    double FitScale() const;
    void ApplyScale(double scale);
    void ApplySizeConstraint();
    void ProcessCommandLineFiles();

    struct TPlacement {
        QWidget* Control;
        QRect Design;  // client coordinates at 96 dpi
    };

    // Declared before the controls: members are destroyed in reverse order,
    // so every control leaves the form before the form goes.
    QWidget form_;
    QLabel label2_, label1_, image1_, label3_, label4_, label5_, label6_, label7_, label8_, label10_, label11_,
        label12_;
    QComboBox comboBox1_;
    QLineEdit edit1_;
    QRadioButton radioButton1_, radioButton2_, radioButton3_;
    QStatusBar statusBar1_;
    QLabel statusPanel_;
    QProgressBar progressBar_;  // right of the status text, only while busy
    QMenu windowMenu_;
    QAction openAction_, stopAction_, commandSeparator_, minimizeAction_, closeAction_, infoSeparator_, infoAction_;
    // Opt-ins, unchecked at start and kept only while the window lives.
    QAction optInSeparator_, uprightAction_, flattenAction_, srgbAction_, draftAction_;
    QAction menuKeyAction_;  // Menu key and Shift+F10, not an item of the menu
    // "Save as": the copies' format, one of four, JPEG at start.
    QMenu saveAsMenu_;
    QActionGroup saveAsGroup_;
    QAction saveJpeg_, saveWebp_, saveAvif_, savePng_;

    std::vector<TPlacement> placements_;
    double scale_ = 1.0;
    QSize normalSize_;
    const TFileFormatList* registry_;
    TErrorReporter reportError_;
    TAccessibleNotifier notifyAccessible_;
    std::vector<std::string> commandLineFiles_;
    bool shown_ = false;
    bool closeWhenDone_ = false;
    TLauncherProgress launcher_;
    // Last: it joins its worker first, while the window is still whole.
    TBatchRunner runner_;
};

// The file dialog's filter for the files the pipeline reads.
QString ImageFileFilter(const TFileFormatList* registry);

// Qt's scale factor follows the desktop's exactly (125%, 150%), not rounded
// to a whole number; call before the application object exists.
void UseFractionalScaling();

// The program's icon at every size it ships, 16 to 512 pixels.
QIcon BundledIcon();

// The window title while a batch runs: "Velmora – 40%".
QString BusyTitle(int started, int count);

// The information box text; CR (character 13) ends each line.
QString InfoBoxText(const QString& executablePath, const QLocale& locale);

// The local files named by a drop, in order; other URLs are left out.
std::vector<std::string> LocalFilesOf(const QMimeData& data);

}  // namespace velmora
