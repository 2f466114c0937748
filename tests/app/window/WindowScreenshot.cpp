// Writes the window to the PNG file named on the command line: as it first
// appears, or with --mid-batch while a batch of generated pictures runs.
// Run with QT_QPA_PLATFORM=offscreen; QT_SCALE_FACTOR=2 gives the picture a
// 200% desktop sees.

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/window/App.h"
#include "formats/Registry.h"

namespace {

// A large portable pixmap, so each file takes a while.
std::string WritePicture(const QTemporaryDir& folder, int number) {
    // 4000 x 3000 pixels of three bytes make 36,000,000 bytes of pixel data per file.
    const int width = 4000;
    const int height = 3000;
    const std::string path = folder.filePath(QStringLiteral("holiday-%1.ppm").arg(number)).toStdString();
    std::ofstream file(path, std::ios::binary);
    // P6 is the binary pixmap: width, height and the highest sample value as text, then raw red,
    // green and blue bytes.
    file << "P6\n" << width << ' ' << height << "\n255\n";
    std::vector<char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Multiplied before dividing, or the integer quotient would be 0 throughout; the last
            // column gives 3999 * 255 / 4000 = 254.
            row[static_cast<std::size_t>(x) * 3] = static_cast<char>(x * 255 / width);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(y * 255 / height);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(number * 40);
        }
        file.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // Stands before the QApplication because Qt wants its high-DPI scaling policy set before the
    // application object exists.
    velmora::UseFractionalScaling();
    QApplication application(argc, argv);
    const bool midBatch = argc == 3 && std::string(argv[2]) == "--mid-batch";
    if (argc != 2 && !midBatch) {
        std::fprintf(stderr, "usage: velmora_window_screenshot OUTPUT.png [--mid-batch]\n");
        return 1;
    }
    // Declared before the window, which holds a pointer to the registry, and so destroyed after
    // it.
    velmora::TFormatRegistryScope formats;
    velmora::TApp window(&formats.Registry());
    window.show();
    QApplication::processEvents();
    if (midBatch) {
        QTemporaryDir folder;
        std::vector<std::string> files;
        for (int i = 1; i <= 5; ++i) {
            files.push_back(WritePicture(folder, i));
        }
        window.DropFiles(files);
        const QLabel* status = window.findChild<QLabel*>(QStringLiteral("StatusPanel"));
        // "2 van 5" means the first file is done and the second is running.
        if (!QTest::qWaitFor([&] { return status->text() == QStringLiteral("Busy... (2 van 5)"); }, 60000)) {
            std::fprintf(stderr, "the batch did not reach its second file\n");
            return 1;
        }
        // Grabbed before the stop, so the picture shows the batch still at work.
        const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
        window.StopBatch();
        // The source files live in the temporary folder, which goes at the end of this block, so
        // the batch must have ended first.
        const bool stopped = QTest::qWaitFor([&] { return !window.Busy(); }, 60000);
        return saved && stopped ? 0 : 1;
    }
    std::printf("form scale %.3f, window %dx%d\n", window.FormScale(), window.width(), window.height());
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
