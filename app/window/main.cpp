// velmora: the window.

#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/window/App.h"
#include "formats/Registry.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmora"), QIcon(QStringLiteral(":/velmora.png"))));

    // The readers are registered before the window exists.
    velmora::TFormatRegistryScope formats;
    velmora::TApp window(&formats.Registry());
    // Only the first file named counts: the window takes a batch of one.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        window.SetCommandLineFile(QFile::encodeName(arguments.at(1)).toStdString());
    }
    window.show();
    return QApplication::exec();
}
