// The whole program as main() runs it: modules, both windows and the message loop.
#include "orvane/OrvaneProgram.h"

#include "orvane/Orvane_FRM.h"
#include "rootca/SertWork_FRM.h"
#include "support/gui/qvDialogHost.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(OrvaneProgram, ClosingTheMainWindowEndsTheRunWhileTheRootWindowIsOpen)
{
    qv::ScriptedDialogHost host;
    bool rootShown = false;
    bool endedByTimeout = false;
    QTimer closeMain;
    closeMain.setSingleShot(true);
    QObject::connect(&closeMain, &QTimer::timeout, [&] {
        ASSERT_NE(frmOrvaneFiles, nullptr);
        frmOrvaneFiles->btRootCATools->trigger();
        rootShown = SertWorkFrm && SertWorkFrm->isVisible();
        frmOrvaneFiles->close();
    });
    // A run that the closed main window did not end is ended here.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        endedByTimeout = true;
        QApplication::quit();
    });
    closeMain.start(0);
    timeout.start(3000);

    StopModules(); // the run starts and stops them itself
    RunOrvane(*qApp);
    StartModules();

    EXPECT_TRUE(rootShown);
    EXPECT_FALSE(endedByTimeout);
    EXPECT_EQ(frmOrvaneFiles, nullptr);
    EXPECT_EQ(SertWorkFrm, nullptr);
    EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
}

} // namespace
