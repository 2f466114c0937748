// velmora: the window.

#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/window/App.h"
#include "formats/Registry.h"

int main(int argc, char** argv) {
    velmora::UseFractionalScaling();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmora"), velmora::BundledIcon()));

    // The readers are registered before the window exists.
    velmora::TFormatRegistryScope formats;
    velmora::TApp window(&formats.Registry());
    // Every file named is one batch, as a file manager's "Open With" on a
    // selection means it.
    std::vector<std::string> files;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        files.push_back(QFile::encodeName(argument).toStdString());
    }
    window.SetCommandLineFiles(std::move(files));
    window.show();
    return QApplication::exec();
}
