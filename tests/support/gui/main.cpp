// Window tests need a QApplication; dialogs are answered through the dialog host.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "qvTestEnv.h"

int main(int argc, char **argv)
{
    UseTestTimeZone();
    // Test discovery runs the program outside CTest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Qt's file dialog keeps its history in the user's settings: keep test runs out of them.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationDisplayName(QStringLiteral("OrvaneTest"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
