// Window tests need a QApplication; the program's modules run as in main(), and every folder the
// program writes to lies under a temporary folder of this run.
#include "orvane/OrvaneProgram.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qvTestEnv.h"

int main(int argc, char **argv)
{
    UseTestTimeZone();
    // Test discovery runs the program outside CTest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("ORVANE_MACHINE_DIR", (home.path() + "/machine").toUtf8());
    qputenv("ORVANE_USER_DIR", (home.path() + "/user").toUtf8());
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("OrvaneTest"));
    ::testing::InitGoogleTest(&argc, argv);
    StartModules();
    const int rc = RUN_ALL_TESTS();
    StopModules();
    return rc;
}
