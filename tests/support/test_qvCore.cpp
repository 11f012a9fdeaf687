/*
 * Tests for the core manager: the per-user and program folders it derives from XDG_CONFIG_HOME and
 * the program file's location, and how qvCoreInit and qvCoreDone manage the global CoreManager
 * pointer. Each test points XDG_CONFIG_HOME at a fresh temporary folder. On tear-down it clears
 * any test program name and ends the core and common modules, so no manager or path setting
 * carries over into the next test.
 */
#include "support/qvCore.h"

#include "platform/shell/qvProgramFolder.h"
#include "support/qvCommon.h"

#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CoreManager : public ::testing::Test {
protected:
    // config must be declared before env, because env's initialiser reads config.path() and
    // members are built in declaration order.
    QTemporaryDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", QFile::encodeName(config.path())};

    void TearDown() override
    {
        qv::shell::SetProgramFileNameForTests(QString());
        qv::qvCoreDone();
        qv::qvCommonDone();
    }
};

// Traced from the expectations: the ini folder is created by the constructor, while the Log folder
// below it is only named and not made.
TEST_F(CoreManager, NamesAndPerUserFolders)
{
    qv::TqvCoreManager m;
    // Without a caption in the version table there is none (not the name).
    EXPECT_EQ(m.AppCaption(), "");
    EXPECT_EQ(m.IniPath(), config.path() + "/Orvane/1.0/");
    EXPECT_TRUE(QFileInfo(m.IniPath()).isDir());
    EXPECT_EQ(m.IniFileName(), m.IniPath() + "Orvane.ini");
    EXPECT_EQ(m.LogPath(), m.IniPath() + "Log/");
    EXPECT_FALSE(QFileInfo::exists(m.LogPath()));
    EXPECT_EQ(m.HelpFileName(), m.AppPath() + "Help/Orvane.chm");
    EXPECT_EQ(m.TempPath(), QDir::tempPath() + "/");
    EXPECT_EQ(m.BinPath(), qv::shell::ProgramFolder());
}

struct PathCase {
    const char *exe;
    const char *binPath;
    const char *appPath;
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.exe; }  // the case, not its bytes

class AppPathFromBin : public CoreManager, public ::testing::WithParamInterface<PathCase> {};

// Only a last folder named "bin", in any letter case, is dropped to get AppPath. "bins" stays, a
// "bin" higher up stays, and a program at the root keeps "/" for both paths.
TEST_P(AppPathFromBin, DropsALastFolderNamedBin)
{
    qv::shell::SetProgramFileNameForTests(GetParam().exe);
    qv::TqvCoreManager m;
    EXPECT_EQ(m.BinPath(), GetParam().binPath);
    EXPECT_EQ(m.AppPath(), GetParam().appPath);
    EXPECT_EQ(m.HelpPath(), QString(GetParam().appPath) + "Help/");
}

INSTANTIATE_TEST_SUITE_P(Cases, AppPathFromBin,
                         ::testing::Values(PathCase{"/opt/Tools/bin/Orvane", "/opt/Tools/bin/", "/opt/Tools/"},
                                           PathCase{"/opt/Tools/BIN/Orvane", "/opt/Tools/BIN/", "/opt/Tools/"},
                                           PathCase{"/opt/Tools/Bin/Orvane", "/opt/Tools/Bin/", "/opt/Tools/"},
                                           PathCase{"/opt/Tools/bins/Orvane", "/opt/Tools/bins/", "/opt/Tools/bins/"},
                                           PathCase{"/opt/Tools/Orvane", "/opt/Tools/", "/opt/Tools/"},
                                           PathCase{"/opt/bin/Tools/Orvane", "/opt/bin/Tools/", "/opt/bin/Tools/"},
                                           PathCase{"/Orvane", "/", "/"}));

// A start-up manager made by qvCoreInit must survive while a replacement owned by a window takes
// the global. Destroying the window both frees the replacement and sets the global back to null.
// qvCoreDone then frees the start-up manager separately.
TEST_F(CoreManager, GlobalIsReplacedAndNeverDangles)
{
    qv::qvCoreInit();
    qv::TqvCoreManager *startup = qv::CoreManager;
    ASSERT_NE(startup, nullptr);
    bool startupFreed = false;
    QObject::connect(startup, &QObject::destroyed, [&] { startupFreed = true; });
    {
        QObject window;
        qv::CoreManager = new qv::TqvCoreManager(&window);  // the main window's own
        EXPECT_FALSE(startupFreed) << "the start-up manager lives until the modules end";
    }
    EXPECT_EQ(qv::CoreManager, nullptr) << "freed with its owner";
    qv::qvCoreDone();
    EXPECT_TRUE(startupFreed) << "the start-up manager is freed when the modules end";
}

// A manager with no parent that is placed in the global is deleted by qvCoreDone, and the pointer
// is reset to null.
TEST_F(CoreManager, DoneFreesAGlobalThatNobodyOwns)
{
    qv::qvCoreInit();
    qv::CoreManager = new qv::TqvCoreManager();
    bool freed = false;
    QObject::connect(qv::CoreManager, &QObject::destroyed, [&] { freed = true; });
    qv::qvCoreDone();
    EXPECT_TRUE(freed);
    EXPECT_EQ(qv::CoreManager, nullptr);
}

} // namespace
