// Writes the window as it first appears to the PNG file named on the command
// line; run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "app/window/App.h"
#include "formats/Registry.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_window_screenshot OUTPUT.png\n");
        return 1;
    }
    velmora::TFormatRegistryScope formats;
    velmora::TApp window(&formats.Registry());
    window.show();
    QApplication::processEvents();
    std::printf("form scale %.3f, window %dx%d\n", window.FormScale(), window.width(), window.height());
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
