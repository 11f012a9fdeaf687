#include "platform/base/qvLastError.h"
#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvSpecialFolders.h"
#include "platform/shell/qvStartProgram.h"
#include "platform/shell/qvVersionInfo.h"

#include "qvFileSizeLimit.h"
#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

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

// What the recording program wrote into its list `kind` ("fds", "signals") of its one run (""
// when it did not run).
QString recordedList(const QString &recordDir, const QString &kind)
{
    for (int i = 0; i < 500; ++i) {
        const QStringList runs = QDir(recordDir).entryList({"run.*"}, QDir::Files);
        if (!runs.isEmpty()) {
            QFile f(recordDir + '/' + kind + '.' + runs.first().mid(4));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : "<no list " + kind + ">";
        }
        QThread::msleep(10);
    }
    return QString();
}

// Starts the recording program with a file, a pipe and a high-numbered descriptor open without
// close-on-exec, then a program that cannot be executed. With `closeStandard` the starter has
// no standard input, output or error (a daemon's lot), so its own descriptors take 0 to 2.
// Returns what the program saw, and the errno of the failed start after a "|".
QString startWithDescriptorsOpen(const QString &dir, bool closeStandard)
{
    const int file = ::open(QFile::encodeName(dir + "/held").constData(), O_RDWR | O_CREAT, 0600);
    int pipeFds[2] = {-1, -1};
    if (file < 0 || ::pipe(pipeFds) != 0 || ::dup2(file, 200) != 200)
        return QStringLiteral("<setup failed>");
    if (closeStandard) {
        ::close(0);
        ::close(1);
        ::close(2);
    }
    ScopedEnv record("ORVANE_RECORD_DIR", QFile::encodeName(dir));
    if (!shell::StartProgram(QV_TEST_RECORDER, {}))
        return QStringLiteral("<not started>");
    QString seen = recordedList(dir, "fds");
    const bool failed = !shell::StartProgram("/nonexistent/program", {}, dir);
    seen += '|' + QString::number(failed ? qv::GetLastErrorSlot().code : 0);
    for (int fd : {file, pipeFds[0], pipeFds[1], 200})
        ::close(fd);
    return seen;
}

TEST(StartProgram, ProgramInheritsNoDescriptorAndHasNullForTheStandardThree)
{
    const QString expected = "0 /dev/null\n1 /dev/null\n2 /dev/null\n|" + QString::number(ENOENT);
    {
        SCOPED_TRACE("the starter's standard three open");
        QTemporaryDir tmp;
        EXPECT_EQ(startWithDescriptorsOpen(tmp.path(), false), expected);
    }
    {
        SCOPED_TRACE("the starter's standard three closed");
        QTemporaryDir tmp;
        // In a child, since the test process keeps its own standard three.
        const ChildOutcome child = RunWithFileSizeLimit(RLIM_INFINITY, [&](QByteArray &report) {
            report = startWithDescriptorsOpen(tmp.path(), true).toUtf8();
            return 0;
        });
        EXPECT_TRUE(child.exited && child.code == 0);
        EXPECT_EQ(QString::fromUtf8(child.report), expected);
    }
}

// A program started by a caller that blocked and ignored signals (as a file manager or a service
// may) still ends on SIGTERM: it gets no blocked signal and no ignored one.
TEST(StartProgram, ProgramStartsWithNoSignalBlockedOrIgnored)
{
    QTemporaryDir tmp;
    // In a child, since the test process keeps its own mask and actions.
    const ChildOutcome child = RunInChild([&](QByteArray &report) {
        sigset_t blocked;
        sigemptyset(&blocked);
        // Real-time signals too, up to the last of them.
        for (int sig : {SIGTERM, SIGUSR1, SIGCHLD, SIGRTMIN, SIGRTMAX})
            sigaddset(&blocked, sig);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGUSR2, SIGTERM, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX})
            ::signal(sig, SIG_IGN);
        ScopedEnv record("ORVANE_RECORD_DIR", QFile::encodeName(tmp.path()));
        report = shell::StartProgram(QV_TEST_RECORDER, {}) ? recordedList(tmp.path(), "signals").toUtf8()
                                                           : QByteArray("<not started>");
        return 0;
    });
    EXPECT_TRUE(child.exited && child.code == 0);
    EXPECT_EQ(QString::fromUtf8(child.report), "blocked:\nignored:\n");
}

TEST(StartProgram, FailedStartsReportTheirReason)
{
    QTemporaryDir tmp;
    const QString plain = tmp.path() + "/not-executable";
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    const struct {
        const char *what;
        QString program;
        QString folder;
        int error;
    } cases[] = {
        {"no such program", "/nonexistent/program", QString(), ENOENT},
        {"a file without execute permission", plain, QString(), EACCES},
        {"no such working folder", "/usr/bin/true", tmp.path() + "/nowhere", ENOENT},
        {"a folder as the program", tmp.path(), QString(), EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qv::ClearLastError();
        EXPECT_FALSE(shell::StartProgram(c.program, {}, c.folder));
        EXPECT_EQ(qv::GetLastErrorSlot().code, c.error);
    }
}

} // namespace
