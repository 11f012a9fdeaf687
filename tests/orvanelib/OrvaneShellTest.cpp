// orvane-shell end to end: registration through the library's exports, the menu for files,
// folders and folder backgrounds, the entry invoked, and the desktop program started.
#include "OrvaneLibTestSupport.h"

#include "qvForkedChild.h"
#include "qvGtestPrint.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The absolute form of the traced library's path, because the shell prints the library it
// registered and the handler it found with their absolute paths, and the expected output strings
// below are built from it.
const QString kTraced = QFileInfo(QStringLiteral(QV_ORVANELIB_TRACED)).absoluteFilePath();

// Members are constructed in the order declared and destroyed in reverse. `program` sets up the
// installation folder with the recorder linked in as "Orvane" and points ORVANE_RECORD_DIR at its
// runs folder.
class OrvaneShellTest : public ::testing::Test {
protected:
    // Every run of the shell gets this test's own temporary folder as TMPDIR, through RunShell.
    ShellRun shell(const QStringList &arguments) const { return RunShell(arguments, m_temp.path()); }
    // Opening for writing creates the file empty, and the QFile closes it when it goes out of
    // scope. The returned path therefore names an existing empty file in the temporary folder.
    QString file(const QString &name)
    {
        const QString path = m_temp.path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

    QTemporaryDir m_temp;
    TempHives hives;
    RecordingProgram program;
};

// The menu the library is expected to add: a separator at index 0 with id 1, then its single entry
// at index 1 with id 2, marked as default. It is appended to the handler listing when whole
// outputs are compared.
const QString kMenu = QStringLiteral("Menu:\n"
                                     "  [0] id 1 separator (Orvane)\n"
                                     "  [1] id 2 \"&Проверка подписей\" default (Orvane)\n");

// One pass through the whole cycle: no handler, registration, menu, invocation for files, a folder
// and a folder background, a failing start, then unregistration.
TEST_F(OrvaneShellTest, RegistersShowsTheMenuAndStartsTheProgramOnTheSelection)
{
    SetInstallPath(program.installDir());
    const QString picked = file(QStringLiteral("отчёт \"итог\".pdf"));
    const QString other = file(QStringLiteral("other.txt"));

    // Nothing registered yet: no handler.
    ShellRun r = shell({QStringLiteral("menu"), picked});
    // The convention the tests rely on: exit 1 for wrong use, exit 2 when an operation fails or no
    // handler is found.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("  none"))) << r.out.toStdString();

    // regsvr loads the library and calls its DllRegisterServer; the report names the library by
    // its absolute path.
    r = shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_TRACED)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("DllRegisterServer in %1: S_OK (0x00000000)\n").arg(kTraced));

    // With two files selected, the handlers registered for "*" are listed before the menu.
    r = shell({QStringLiteral("menu"), picked, other});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Handlers of \"*\":\n  Orvane {677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3} %1\n").arg(kTraced) + kMenu);
    // runs(0) returns on its first pass, because zero runs already meet the count. It checks the
    // folder at once, without waiting.
    EXPECT_EQ(program.runs(0).size(), 0u); // showing the menu starts nothing

    // With no --item given, the default entry at index 1 of kMenu is invoked.
    r = shell({QStringLiteral("invoke"), picked, other});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("InvokeCommand (item 1, offset 1): S_OK (0x00000000)\n"))) << r.out.toStdString();
    auto runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    // mid(1) drops argv[0]. Only the first of the two selected files reaches the program.
    EXPECT_EQ(runs[0].mid(1), QStringList{picked});
    // Nothing of the shell's reaches the program, its output pipe included.
    EXPECT_EQ(program.descriptors(), QStringList{QStringLiteral("0 /dev/null\n1 /dev/null\n2 /dev/null\n")});

    // The separator and a verb text are refused.
    r = shell({QStringLiteral("invoke"), QStringLiteral("--item"), QStringLiteral("0"), picked});
    // Index 0 is the separator, so invoking it fails with E_FAIL.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("E_FAIL (0x80004005)"))) << r.out.toStdString();
    // A verb string instead of an item index is refused as well, with the same exit code.
    r = shell({QStringLiteral("invoke"), QStringLiteral("--verb"), QStringLiteral("open"), picked});
    EXPECT_EQ(r.exitCode, 2);

    // A folder, and the background of a folder.
    const QString folder = m_temp.path() + QStringLiteral("/Папка с пробелом");
    // A folder name with spaces and non-ASCII letters, so that it must reach the program as a
    // single argument.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Removes the records of earlier runs, so that runs(1) sees only the run of this invocation.
    program.clear();
    r = shell({QStringLiteral("invoke"), folder});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Handlers of \"Directory\":"))) << r.out.toStdString();
    runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mid(1), QStringList{folder});

    program.clear();
    // The background of a folder is looked up under its own class, but the program still receives
    // the folder's path.
    r = shell({QStringLiteral("invoke"), QStringLiteral("--background"), folder});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Handlers of \"Directory\\Background\":"))) << r.out.toStdString();
    runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mid(1), QStringList{folder});

    // A program that cannot be started is reported.
    SetInstallPath(m_temp.path() + QStringLiteral("/nowhere"));
    // The installation folder now names nothing, so the entry is invoked but the start fails and
    // E_FAIL is reported.
    r = shell({QStringLiteral("invoke"), picked});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("InvokeCommand (item 1, offset 1): E_FAIL (0x80004005)\n"))) << r.out.toStdString();

    // After unregistration, the menu again finds no handler and exits with 2.
    r = shell({QStringLiteral("unregsvr"), QStringLiteral(QV_ORVANELIB_TRACED)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = shell({QStringLiteral("menu"), picked});
    EXPECT_EQ(r.exitCode, 2);
}

// A registration written under the current user's classes is found by the same lookup as the
// machine-wide one.
TEST_F(OrvaneShellTest, PerUserInstallIsFoundThroughTheUsersClasses)
{
    SetInstallPath(program.installDir());
    const QString picked = file(QStringLiteral("a.txt"));
    ShellRun r = shell({QStringLiteral("install"), QStringLiteral(QV_ORVANELIB_PLAIN), QStringLiteral("user")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // RegText yields an optional value; this checks that the per-user InprocServer32 key holds a
    // value at all.
    EXPECT_TRUE(RegText(qv::reg::HKEY_CURRENT_USER,
                        QStringLiteral("Software\\Classes\\CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\\InprocServer32")));
    r = shell({QStringLiteral("invoke"), picked});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const auto runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mid(1), QStringList{picked});
    r = shell({QStringLiteral("uninstall"), QStringLiteral(QV_ORVANELIB_PLAIN), QStringLiteral("user")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // After uninstalling for the user, no handler is left for the file.
    EXPECT_EQ(shell({QStringLiteral("menu"), picked}).exitCode, 2);
}

TEST_F(OrvaneShellTest, HelpAndWrongUse)
{
    ShellRun r = shell({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    // The help text must name each command and option, including the install form with its
    // optional "user" argument.
    for (const char *word : {"menu", "invoke", "--background", "--item", "regsvr", "unregsvr", "install LIBRARY [user]"})
        EXPECT_TRUE(r.out.contains(QLatin1String(word))) << word;
    // No arguments, an unknown command, and menu without any file are all wrong use, so each exits
    // with 1.
    EXPECT_EQ(shell({}).exitCode, 1);
    EXPECT_EQ(shell({QStringLiteral("frobnicate")}).exitCode, 1);
    EXPECT_EQ(shell({QStringLiteral("menu")}).exitCode, 1);
    // A library that cannot be loaded is an operation failure, so it exits with 2 and explains
    // itself on stderr.
    r = shell({QStringLiteral("regsvr"), m_temp.path() + QStringLiteral("/no-such.so")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot load"))) << r.err.toStdString();
}

// What the registry names is loaded or started only when no other user could have written it,
// and regsvr and install register no library the entry would refuse; the refusal names the file
// and the reason.
TEST_F(OrvaneShellTest, RefusesLibrariesAndProgramsOthersCouldHaveWritten)
{
    const QString picked = file(QStringLiteral("a.txt"));
    // The library registered first, which later cases compare the registry against after a refused
    // registration.
    const QString registered = QFileInfo(QStringLiteral(QV_ORVANELIB_PLAIN)).absoluteFilePath();
    ASSERT_EQ(shell({QStringLiteral("regsvr"), registered}).exitCode, 0);
    // Folders staff may write: only root can give a folder to a group it is not in.
    const bool root = CanDropPrivileges();
    // The file is copied before the folder's mode is set, so the copy never depends on the new
    // mode. Only a group-writable folder is handed to owner 0 and the staff group, and only when
    // that is possible.
    auto plant = [&](const QString &folderName, QFile::Permissions mode, const QString &source, const QString &name) {
        const QString folder = m_temp.path() + QLatin1Char('/') + folderName;
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QFile::copy(source, folder + QLatin1Char('/') + name));
        EXPECT_TRUE(QFile::setPermissions(folder, mode));
        if (root && (mode & QFile::WriteGroup)) {
            EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 0, StaffGroup()), 0);
        }
        return folder;
    };
    // Read and execute for all, write for the owner only (0755). Each planted folder adds exactly
    // one of group write or other write.
    const QFile::Permissions rwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QString groupLib = plant(QStringLiteral("group-lib"), rwx | QFile::WriteGroup, QStringLiteral(QV_ORVANELIB_PLAIN),
                                   QStringLiteral("lib.so"));
    const QString openLib = plant(QStringLiteral("open-lib"), rwx | QFile::WriteOther, QStringLiteral(QV_ORVANELIB_PLAIN),
                                  QStringLiteral("lib.so"));
    const QString groupProgram = plant(QStringLiteral("group-program"), rwx | QFile::WriteGroup,
                                       QStringLiteral(QV_ORVANE_RECORDER), QStringLiteral("Orvane"));
    const QString openPath = plant(QStringLiteral("open-path"), rwx | QFile::WriteOther, QStringLiteral(QV_ORVANE_RECORDER),
                                   QStringLiteral("Orvane"));
    // The registry key whose default value names the library to load. It is relative to
    // HKEY_CLASSES_ROOT when read, and to Software\Classes under the current user.
    const QString server = QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\\InprocServer32");
    // Puts the others-writable folder first on PATH. The case with an empty installation folder
    // then finds the recorder there.
    ScopedEnv path("PATH", QFile::encodeName(openPath) + ":/usr/bin:/bin");

    // Registering: refused before the library is loaded, the registration left as it was.
    const struct {
        const char *what;
        QStringList arguments;
        QString message; // on stderr
        bool needsRoot;
    } registrations[] = {
        {"regsvr, in a folder others may write", {QStringLiteral("regsvr"), openLib + QStringLiteral("/lib.so")},
         QStringLiteral("refusing to register %1/lib.so: %1: writable by others").arg(openLib), false},
        {"install for the user, in a folder others may write",
         {QStringLiteral("install"), openLib + QStringLiteral("/lib.so"), QStringLiteral("user")},
         QStringLiteral("refusing to register %1/lib.so: %1: writable by others").arg(openLib), false},
        {"install, in a folder staff may write", {QStringLiteral("install"), groupLib + QStringLiteral("/lib.so")},
         QStringLiteral("refusing to register %1/lib.so: %1: writable by its group").arg(groupLib), true},
    };
    // Each refusal must leave no output from an entry point, and must leave the machine-wide
    // registration unchanged with no per-user key added. The "chmod go-w" hint must appear with
    // the reason.
    for (const auto &c : registrations) {
        SCOPED_TRACE(c.what);
        // Skipped cases are reported together by the GTEST_SKIP at the end.
        if (c.needsRoot && !root)
            continue; // told below
        const ShellRun run = shell(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.message) && run.err.contains(QStringLiteral("chmod go-w"))) << run.err.toStdString();
        EXPECT_EQ(run.out, QString()); // no entry point was called
        EXPECT_EQ(RegText(qv::reg::HKEY_CLASSES_ROOT, server), registered);
        EXPECT_EQ(RegText(qv::reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\") + server), std::nullopt);
    }

    // Loading and starting what the registry names.
    const struct {
        const char *what;
        QString library;
        QString installPath;
        QString message; // on stderr
        bool needsRoot;
    } cases[] = {
        {"library in a folder staff may write", groupLib + QStringLiteral("/lib.so"), program.installDir(),
         QStringLiteral("refusing to load %1/lib.so: %1: writable by its group").arg(groupLib), true},
        {"library in a folder others may write", openLib + QStringLiteral("/lib.so"), program.installDir(),
         QStringLiteral("refusing to load %1/lib.so: %1: writable by others").arg(openLib), false},
        {"relative library name", QStringLiteral("libOrvaneLib64.so"), program.installDir(),
         QStringLiteral("refusing to load libOrvaneLib64.so: a relative library name"), false},
        {"program in a folder staff may write", registered, groupProgram,
         QStringLiteral("the program is not started: %1: writable by its group").arg(groupProgram), true},
        {"relative installation folder", registered, QStringLiteral("Программа"),
         QStringLiteral("the program is not started: Программа/Orvane: not an absolute path"), false},
        {"program found in a PATH folder others may write", registered, QString(),
         QStringLiteral("the program is not started: %1: writable by others").arg(openPath), false},
    };
    // Each case overwrites the library the registry names and the installation folder, then
    // invokes. Since `cases` is fixed, later cases never depend on earlier ones leaving these
    // values.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        program.clear();
        qv::reg::TRegistry r;
        r.SetRootKey(qv::reg::HKEY_CLASSES_ROOT);
        // Opened without creating it: the key must already exist from the registration at the top.
        ASSERT_TRUE(r.OpenKey(server, false));
        r.WriteString(QString(), c.library);
        SetInstallPath(c.installPath);
        const ShellRun run = shell({QStringLiteral("invoke"), picked});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // Waits up to half a second for a run that must not appear.
        EXPECT_EQ(program.runs(1, 500).size(), 0u);
    }
    // Reached only after every runnable case has been checked, so those results still count, while
    // the report says why the others did not run.
    if (!root)
        GTEST_SKIP() << "the cases of folders that staff may write need root to give a folder to that group";
}

// A name that is not valid UTF-8 would reach the program changed: it is refused.
TEST_F(OrvaneShellTest, RefusesASelectedNameThatIsNotUtf8)
{
    SetInstallPath(program.installDir());
    ASSERT_EQ(shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_PLAIN)}).exitCode, 0);
    // The single byte \xe9 is not valid UTF-8 on its own; the octal 351 in the printf below is the
    // same byte.
    const QByteArray name = QFile::encodeName(m_temp.path()) + "/caf\xe9.txt";
    // O_EXCL creates the file here, so the test fails if a file of that name was already present.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The name goes through the shell's printf: QProcess passes only text.
    QProcess p;
    // $0 is the shell program and $1 the temporary folder. The raw byte is produced by printf, so
    // it never passes through a QString, and exec leaves the exit code to the shell program.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" invoke \"$1/$(printf 'caf\\351.txt')\""),
                                        QStringLiteral(QV_ORVANE_SHELL), m_temp.path()});
    ASSERT_TRUE(p.waitForFinished(60000));
    // An argument that is not valid UTF-8 counts as wrong use, so nothing is loaded or started.
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("not valid UTF-8"));
    EXPECT_EQ(program.runs(1, 500).size(), 0u);
    ::unlink(name.constData()); // a name the temporary folder's own clean-up cannot spell
}

// The real desktop program, started by the shell through the library: a wrapper in the
// installation folder records its arguments and runs the program in its place, which checks
// the file, grabs its window and ends, writing its settings on the way out.
TEST_F(OrvaneShellTest, StartsTheRealProgramOnTheFile)
{
    // A folder name with a space, so that the path must reach the wrapper as a single argument.
    const QString installDir = m_temp.path() + QStringLiteral("/Orvane install");
    ASSERT_TRUE(QDir().mkpath(installDir));
    const QString shot = m_temp.path() + QStringLiteral("/window.png");
    {
        // The wrapper first writes its process id and renames it into place, so StartedProgram
        // never reads a partial number. It then records its arguments and finally execs the real
        // program under the same process id.
        QFile wrapper(installDir + QStringLiteral("/Orvane"));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\n"
                      // The program keeps the shell's process id through exec.
                      "echo $$ >\"$ORVANE_PROGRAM_PID.new\" && mv \"$ORVANE_PROGRAM_PID.new\" \"$ORVANE_PROGRAM_PID\"\n"
                      "\"$ORVANE_RECORDER\" \"$@\"\n"
                      // Its messages go to a file, to be read when the test fails.
                      "exec \"$ORVANE_PROGRAM\" \"$@\" >\"$ORVANE_PROGRAM_LOG\" 2>&1\n");
        wrapper.close();
        // Writable by the owner only, as the previous test requires of what is started.
        ASSERT_TRUE(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ScopedEnv recorder("ORVANE_RECORDER", QV_ORVANE_RECORDER);
    ScopedEnv real("ORVANE_PROGRAM", QV_ORVANE_PROGRAM);
    ScopedEnv realLog("ORVANE_PROGRAM_LOG", QFile::encodeName(m_temp.path() + QStringLiteral("/program.log")));
    ScopedEnv screenshot("ORVANE_SCREENSHOT", QFile::encodeName(shot));
    ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(m_temp.path() + QStringLiteral("/config")));
    // Lets the program create and grab its window without a display.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const QString pidFile = m_temp.path() + QStringLiteral("/program.pid");
    ScopedEnv pid("ORVANE_PROGRAM_PID", QFile::encodeName(pidFile));
    // Declared after the environment variables and after the fixture's folders exist. It is
    // destroyed first, so a program still running is ended before the folders it works in are
    // removed.
    StartedProgram started(pidFile);
    SetInstallPath(installDir);

    const QString picked = file(QStringLiteral("Документ с пробелом.txt"));
    ASSERT_EQ(shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_PLAIN)}).exitCode, 0);
    const ShellRun r = shell({QStringLiteral("invoke"), picked});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();

    const auto runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mid(1), QStringList{picked});
    // The program ran its first check and grabbed its window.
    QElapsedTimer timer;
    timer.start();
    // The screenshot appears only once the program has drawn its window, so its size is polled for
    // up to a minute.
    while (!QFileInfo(shot).size() && timer.elapsed() < 60000)
        QThread::msleep(50);
    EXPECT_GT(QFileInfo(shot).size(), 0);
    // end returns true only if the program exited by itself; one still running is killed and the
    // check fails.
    EXPECT_TRUE(started.end(60000)) << "the program did not end";
    // The settings file may be written in any subfolder of XDG_CONFIG_HOME, so the search goes
    // down all of them.
    QDirIterator settings(m_temp.path() + QStringLiteral("/config"), {QStringLiteral("Orvane.ini")}, QDir::Files,
                          QDirIterator::Subdirectories);
    EXPECT_TRUE(settings.hasNext()) << "no settings written";
}

} // namespace
