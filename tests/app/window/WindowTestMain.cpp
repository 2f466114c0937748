// The window tests need a QApplication for the whole run.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/window/App.h"

int main(int argc, char** argv) {
    // Listing the tests happens without the test's environment, and maybe
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    velmora::UseFractionalScaling();
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
