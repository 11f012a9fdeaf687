#include "platform/base/qvLastError.h"
#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvSpecialFolders.h"
#include "platform/shell/qvStartProgram.h"
#include "platform/shell/qvVersionInfo.h"

#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace shell = qv::shell;

namespace {

TEST(VersionInfo, KeysAreLookedUpByTheirExactName)
{
    EXPECT_TRUE(shell::VersionValue("QV_APPNAME").has_value());
    EXPECT_TRUE(shell::VersionValue("QV_APPVERSION").has_value());
    EXPECT_FALSE(shell::VersionValue("QV_APPCAPTION").has_value());
    EXPECT_FALSE(shell::VersionValue("qv_appname").has_value());
}

TEST(ProgramFolder, FolderOfTheRunningExecutable)
{
    const QString folder = shell::ProgramFolder();
    ASSERT_TRUE(folder.endsWith('/'));
    EXPECT_FALSE(folder.endsWith("//"));
    EXPECT_TRUE(QFileInfo(shell::ProgramFileName()).isExecutable());
    EXPECT_EQ(QFileInfo(shell::ProgramFileName()).absolutePath() + "/", folder);
}

TEST(ProgramFolder, TestSeamOverridesAndRestores)
{
    const QString real = shell::ProgramFolder();
    shell::SetProgramFileNameForTests("/opt/Tools/bin/Orvane");
    EXPECT_EQ(shell::ProgramFolder(), "/opt/Tools/bin/");
    EXPECT_EQ(shell::ProgramFileName(), "/opt/Tools/bin/Orvane");
    shell::SetProgramFileNameForTests("/Orvane");
    EXPECT_EQ(shell::ProgramFolder(), "/");
    shell::SetProgramFileNameForTests(QString());
    EXPECT_EQ(shell::ProgramFolder(), real);
}

TEST(SpecialFolders, AppDataFollowsXdgConfigHome)
{
    QTemporaryDir tmp;
    ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    EXPECT_EQ(shell::SpecialFolderPath(shell::CSIDL_APPDATA), tmp.path());
    EXPECT_TRUE(shell::SpecialFolderPath(12345).isEmpty());
}

bool waitForFile(const QString &path)
{
    for (int i = 0; i < 200; ++i) {
        if (QFileInfo::exists(path))
            return true;
        QThread::msleep(10);
    }
    return false;
}

TEST(StartProgram, ArgumentsReachTheProgramWhole)
{
    QTemporaryDir tmp;
    // Blanks, quotes and shell syntax must arrive as one literal argument.
    const QString name = tmp.path() + "/a b \"c\" $(echo x) ;'d'";
    ASSERT_TRUE(shell::StartProgram("touch", {name}));
    EXPECT_TRUE(waitForFile(name));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
}

TEST(StartProgram, WorkingFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(shell::StartProgram("/usr/bin/touch", {"made-here"}, tmp.path()));
    EXPECT_TRUE(waitForFile(tmp.path() + "/made-here"));
}

TEST(StartProgram, MissingProgramFailsWithReason)
{
    EXPECT_FALSE(shell::StartProgram("/nonexistent/program", {}));
    EXPECT_EQ(qv::GetLastErrorSlot().code, ENOENT);
    EXPECT_FALSE(qv::GetLastErrorSlot().text.isEmpty());
    EXPECT_FALSE(shell::StartProgram("", {}));
}

} // namespace
