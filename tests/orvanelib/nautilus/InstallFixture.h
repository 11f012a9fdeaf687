#pragma once
// The install's tests share this: a stage and a machine registry of their own per test, and what
// runs the install, the uninstall and the worker.
#include "platform/registry/TRegistry.h"
#include "platform/registry/TempHives.h"
#include "qvForkedChild.h"
#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QCryptographicHash>

#include <algorithm>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <grp.h>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Texts in failure messages.
inline std::ostream &operator<<(std::ostream &os, const QString &s)
{
    return os << s.toStdString();
}

namespace reg = qv::reg;

namespace installtest {

inline const QString kClass = QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
inline const QString kServerKey = QStringLiteral("CLSID\\") + kClass + QStringLiteral("\\InprocServer32");
inline const QString kTolvex = QStringLiteral("SOFTWARE\\Tolvex");
inline const QStringList kHandlerKinds = {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")};

inline QString HandlerKey(const QString &kind)
{
    return kind + QStringLiteral("\\ShellEx\\ContextMenuHandlers\\Orvane");
}

struct Ran {
    int code = -1;
    QString output;
};

inline Ran RunProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Ran ran;
    if (!p.waitForFinished(120000))
        return ran;
    ran.output = QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit)
        ran.code = p.exitCode();
    return ran;
}

inline std::ostream &operator<<(std::ostream &os, const Ran &ran)
{
    return os << "exit " << ran.code << ":\n" << ran.output;
}

// Arguments of /bin/sh that run `program` with `args` under `umask`.
inline QStringList UnderUmask(const QString &umask, const QString &program, const QStringList &args)
{
    return QStringList{QStringLiteral("-c"), QStringLiteral("umask \"$1\" && shift && exec \"$@\""), QStringLiteral("sh"), umask, program}
           + args;
}

// Every file below `dir` (links not followed), as paths relative to it.
inline QStringList FilesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(dir).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Every file below `dir` with its content.
inline QMap<QString, QByteArray> Contents(const QString &dir)
{
    QMap<QString, QByteArray> contents;
    for (const QString &f : FilesBelow(dir)) {
        QFile file(dir + QLatin1Char('/') + f);
        contents.insert(f, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return contents;
}

// Every entry below `dir` (links not followed) with its kind, mode and content: what a refused
// install must leave as it was.
inline QMap<QString, QString> Tree(const QString &dir)
{
    QMap<QString, QString> tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString entry = QString::number(st.st_mode, 8);
        QFile f(path);
        if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
            entry += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
        tree.insert(QDir(dir).relativeFilePath(path), entry);
    }
    return tree;
}

inline bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Another user at work while the test goes on: `body` runs in a forked child as uid 65534 until
// the object goes (or for a minute at most).
class Saboteur {
public:
    explicit Saboteur(const std::function<void()> &body)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::alarm(60);
            if (!DropToUnprivileged())
                ::_exit(101);
            body();
            ::_exit(0);
        }
    }
    ~Saboteur()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A folder's access list that lets user `uid` write: what setfacl -m u:UID:rwx gives a 0755 folder.
inline bool GrantWriteByAccessList(const QString &path, uid_t uid)
{
    struct Entry {
        quint16 tag, perm;
        quint32 id;
    };
    const quint32 none = 0xffffffffu;
    const Entry entries[] = {{0x01, 7, none}, {0x02, 7, quint32(uid)}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
    QByteArray value("\x02\x00\x00\x00", 4);
    for (const Entry &e : entries)
        value.append(reinterpret_cast<const char *>(&e), sizeof e);
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", value.constData(), size_t(value.size()), 0) == 0;
}

// A stage and a machine registry of its own per test. The install is staged (DESTDIR), so its
// registry entries belong in the staged copy of the machine folder; the machine folder itself and
// the user's folder must stay untouched.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    QProcessEnvironment Env(const QString &destdir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), destdir);
        env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), machine);
        env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
        return env;
    }

    // `cmake --install` of the build under `prefix`, with the umask given.
    Ran Install(const QString &prefix, const QString &umask = QStringLiteral("022"), const QString &destdir = QString(),
                const QString &workDir = QString()) const
    {
        return RunProgram(QStringLiteral("/bin/sh"),
                          UnderUmask(umask, QStringLiteral(QV_TEST_CMAKE),
                                     {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), prefix}),
                          Env(destdir.isEmpty() ? stage : destdir), workDir);
    }

    Ran Uninstall(const QString &prefix, const QString &workDir = QString()) const
    {
        return RunProgram(stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall"), {}, Env(stage), workDir);
    }

    // `make uninstall` of the project, as a person would run it, the build taken as it is.
    Ran MakeUninstall(const QString &prefix, const QString &destdir = QString()) const
    {
        return Make(QStringLiteral("uninstall"), prefix, destdir.isEmpty() ? stage : destdir);
    }

    // `make install` of the project, the build taken as it is.
    Ran MakeInstall(const QString &prefix, const QString &destdir = QString()) const
    {
        return Make(QStringLiteral("install"), prefix, destdir.isEmpty() ? stage : destdir);
    }

    Ran Make(const QString &target, const QString &prefix, const QString &destdir) const
    {
        return RunProgram(QStringLiteral("make"),
                          {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("build"), QStringLiteral("-C"),
                           QStringLiteral(QV_TEST_SOURCE_DIR), target, QStringLiteral("BUILD=" QV_TEST_BUILD_DIR),
                           QStringLiteral("PREFIX=") + prefix, QStringLiteral("DESTDIR=") + destdir},
                          Env(destdir));
    }

    // A value of the staged registry.
    std::optional<QString> Staged(reg::HKEY root, const QString &key, const QString &name = QString()) const
    {
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(stagedMachine()));
        return RegText(root, key, name);
    }

    // Makes `dir` (below base) with every folder up to base 0755, whatever the umask.
    bool MakeFolder(const QString &dir) const
    {
        if (!QDir().mkpath(dir))
            return false;
        for (QString d = dir; d.startsWith(base + QLatin1Char('/')); d = QFileInfo(d).path())
            if (::chmod(QFile::encodeName(d).constData(), 0755) != 0)
                return false;
        return true;
    }

    QString stagedMachine() const { return stage + machine; }
    QString extension() const { return stage + QStringLiteral(QV_TEST_NAUTILUS_EXTENSION_DIR "/liborvane-nautilus.so"); }

    // Only the staged registry is left in the stage.
    void ExpectOnlyTheStagedRegistryLeft() const
    {
        for (const QString &f : FilesBelow(stage))
            EXPECT_TRUE(QString(QLatin1Char('/') + f).startsWith(machine + QStringLiteral("/registry/"))) << f;
    }

    // The worker run directly, with its arguments as they are (CMake hands them over in hex).
    Ran Worker(const QStringList &args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
        return RunProgram(QStringLiteral(QV_TEST_INSTALL_WORKER), args, env);
    }

    // The worker's arguments for `command` ("install" or "uninstall") of a small install under
    // `prefix`: the context-menu library and the uninstall in <prefix>/lib/orvane (or `dir`), its
    // RootCA folder, and a link to the library in <prefix>/bin.
    QStringList WorkerArgs(const QString &command, const QString &prefix, const QString &machineDir, const QString &destdir = {},
                           QString dir = {}) const
    {
        if (dir.isEmpty())
            dir = prefix + QStringLiteral("/lib/orvane");
        const QString tools = QFileInfo(QStringLiteral(QV_TEST_INSTALL_WORKER)).path();
        QStringList args = {command, QStringLiteral("--"), QStringLiteral("prefix"), prefix, QStringLiteral("machine"), machineDir,
                            QStringLiteral("program-dir"), dir, QStringLiteral("library"), QStringLiteral("libOrvaneLib64.so"),
                            QStringLiteral("class"), kClass, QStringLiteral("shell"), QStringLiteral(QV_TEST_ORVANE_SHELL),
                            QStringLiteral("build-library"), QStringLiteral(QV_TEST_ORVANELIB),
                            QStringLiteral("file"), QStringLiteral(QV_TEST_ORVANELIB), dir + QStringLiteral("/libOrvaneLib64.so"), QStringLiteral("755"),
                            QStringLiteral("file"), tools + QStringLiteral("/orvane-uninstall"), dir + QStringLiteral("/orvane-uninstall"), QStringLiteral("755"),
                            QStringLiteral("folder"), dir + QStringLiteral("/RootCA"),
                            QStringLiteral("link"), QStringLiteral("../lib/orvane/libOrvaneLib64.so"), prefix + QStringLiteral("/bin/lib")};
        if (!destdir.isEmpty())
            args << QStringLiteral("destdir") << destdir;
        return args;
    }

    // Sets a text value of the staged registry, or deletes it.
    void SetStaged(reg::HKEY root, const QString &key, const QString &name, const std::optional<QString> &text) const
    {
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(stagedMachine()));
        reg::TRegistry r(reg::KEY_ALL_ACCESS);
        r.SetRootKey(root);
        ASSERT_TRUE(r.OpenKey(key, true)) << key;
        if (text)
            r.WriteString(name, *text);
        else
            r.DeleteValue(name);
    }

    // The entries of the staged machine data's installs/ folder (empty when it is gone).
    QStringList Notes() const
    {
        return QDir(stagedMachine() + QStringLiteral("/installs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QTemporaryDir tmp;
    const QString base = QDir(tmp.path()).canonicalPath();
    const QString stage = base + QStringLiteral("/stage");
    const QString machine = base + QStringLiteral("/machine");
    const QString user = base + QStringLiteral("/user");
};

// `program` run as uid 65534 when the tests run as root, else as the user running them.
inline Ran RunAsOtherUser(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    if (::geteuid() != 0)
        return RunProgram(program, args, env);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([] {
        if (!DropToUnprivileged())
            ::_exit(126);
    });
    p.start(program, args);
    Ran ran;
    if (p.waitForFinished(120000))
        ran = {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
    return ran;
}

// The pid of the build's worker while it runs `command` (its first argument, after "--hex" when
// CMake runs it) with an argument holding `mark` (a test's own folder: tests run side by side);
// 0 when none does.
inline pid_t WorkerPid(const QString &command, const QString &mark)
{
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!pid.front().isDigit() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() < 3 || !args[0].endsWith("orvane-install"))
            continue;
        if (args[1] == "--hex") {
            args.removeAt(1);
            for (qsizetype i = 1; i < args.size(); ++i)
                args[i] = QByteArray::fromHex(args[i]);
        }
        if (args[1] == command.toUtf8()
            && std::any_of(args.cbegin(), args.cend(), [&](const QByteArray &a) { return a.contains(mark.toUtf8()); }))
            return pid.toInt();
    }
    return 0;
}

// Runs `program` until its output holds `marker`, then kills `victim()` with SIGKILL and lets the
// program finish (two minutes at most).
inline Ran KillWhenSaid(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QByteArray &marker,
                        const std::function<pid_t()> &victim)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    QByteArray output;
    for (int i = 0; i < 1200 && !output.contains(marker) && p.state() != QProcess::NotRunning; ++i) {
        p.waitForReadyRead(100);
        output += p.readAll();
    }
    if (output.contains(marker))
        if (const pid_t pid = victim())
            ::kill(pid, SIGKILL);
    Ran ran;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        ran.code = p.exitCode();
    ran.output = QString::fromLocal8Bit(output + p.readAll());
    return ran;
}

// Runs `program` (the worker itself: nothing may stand between it and the pipe) with its output
// going into a pipe that has room for `room` bytes only, so that the worker running `command`
// blocks writing a line at a point its output fixes; kills it there with SIGKILL, then lets the
// program finish (two minutes at most). The output is what it wrote, its standard error after its
// standard output.
inline Ran KillWorkerBlockedOnOutput(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                     const QString &command, const QString &mark, int room, const QString &errFile)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::fcntl(out[1], F_SETPIPE_SZ, 4096) != 4096)
        return {};
    const QByteArray fill(4096 - room, '.');
    if (::write(out[1], fill.constData(), size_t(fill.size())) != fill.size())
        return {};
    const int err = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<QByteArray> argv = {QFile::encodeName(program)}, envp;
    for (const QString &a : args)
        argv.push_back(QFile::encodeName(a));
    for (const QString &e : env.toStringList())
        envp.push_back(QFile::encodeName(e));
    std::vector<char *> av, ev;
    for (QByteArray &a : argv)
        av.push_back(a.data());
    for (QByteArray &e : envp)
        ev.push_back(e.data());
    av.push_back(nullptr);
    ev.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvpe(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err);
    // Blocked writing into the full pipe: the kernel names where it waits.
    for (int i = 0; i < 600; ++i) {
        const pid_t worker = WorkerPid(command, mark);
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(worker));
        if (worker > 0 && wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("pipe_write")) {
            ::kill(worker, SIGKILL);
            break;
        }
        ::usleep(100000);
    }
    QByteArray output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QFile errors(errFile);
    errors.open(QIODevice::ReadOnly);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromLocal8Bit(output.mid(fill.size()) + errors.readAll())};
}

} // namespace installtest
