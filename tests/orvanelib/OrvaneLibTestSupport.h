#pragma once
// What the context-menu tests share: the built libraries and programs, a place where the
// recording stand-in of the desktop program runs, and the registry values the library reads.
#include "platform/registry/TempHives.h"
#include "qvTestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// The installation folder's value, written as the installer does (HKEY_LOCAL_MACHINE).
inline void SetInstallPath(const QString &value)
{
    qv::reg::TRegistry r;
    r.SetRootKey(qv::reg::HKEY_LOCAL_MACHINE);
    r.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), true);
    r.WriteString(QStringLiteral("InstallPath"), value);
}

// A folder holding the recording stand-in as "Orvane", and the folder where its runs land.
class RecordingProgram {
public:
    RecordingProgram()
    {
        QDir().mkpath(installDir());
        QDir().mkpath(recordDir());
        QFile::link(QStringLiteral(QV_ORVANE_RECORDER), installDir() + QStringLiteral("/Orvane"));
    }
    QString installDir() const { return m_tmp.path() + QStringLiteral("/Программа с пробелом"); }
    QString recordDir() const { return m_tmp.path() + QStringLiteral("/runs"); }

    // The argument lists (argv[0] first) of the runs so far, waiting up to `timeoutMs` for
    // `expected` of them.
    std::vector<QStringList> runs(std::size_t expected = 1, int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        std::vector<QStringList> result;
        for (;;) {
            result.clear();
            const QStringList files = QDir(recordDir()).entryList({QStringLiteral("run.*")}, QDir::Files, QDir::Name);
            for (const QString &name : files) {
                QFile f(recordDir() + QLatin1Char('/') + name);
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                QStringList args;
                QByteArray data = f.readAll();
                for (const QByteArray &a : data.split('\0'))
                    args.append(QFile::decodeName(a));
                args.removeLast(); // after the last NUL
                result.push_back(args);
            }
            if (result.size() >= expected || timer.elapsed() > timeoutMs)
                return result;
            QThread::msleep(20);
        }
    }
    // The descriptor lists of the runs so far (see the recorder), one per run.
    QStringList descriptors() const
    {
        QStringList result;
        for (const QString &name : QDir(recordDir()).entryList({QStringLiteral("fds.*")}, QDir::Files, QDir::Name)) {
            QFile f(recordDir() + QLatin1Char('/') + name);
            result.append(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<unreadable>"));
        }
        return result;
    }
    void clear() const
    {
        QDir dir(recordDir());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
    }

private:
    QTemporaryDir m_tmp;
    ScopedEnv m_record{"ORVANE_RECORD_DIR", QFile::encodeName(m_tmp.path() + QStringLiteral("/runs"))};
};

// A program that the launch started is not this process's child. It writes its process id
// into `pidFile` (made whole by a rename), and is waited for by it before the folders it works
// in are removed: left running there, it could not write its settings at exit and would wait
// for ever behind its error box.
class StartedProgram {
public:
    explicit StartedProgram(QString pidFile) : m_pidFile(std::move(pidFile)) {}
    ~StartedProgram() { end(60000); }
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    // True when the program has ended by itself within `timeoutMs` (or never started); one
    // still running then is killed.
    bool end(int timeoutMs)
    {
        QFile f(m_pidFile);
        if (!f.open(QIODevice::ReadOnly))
            return true;
        const pid_t pid = f.readAll().trimmed().toInt();
        f.close();
        f.remove();
        if (pid <= 0)
            return true;
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            return errno == ESRCH;
        pollfd p{fd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (n == 0) {
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            p.revents = 0;
            ::poll(&p, 1, 10000);
        }
        ::close(fd);
        return n > 0;
    }

private:
    QString m_pidFile;
};

struct ShellRun {
    int exitCode = -1; // -1: it did not end normally
    QString out;
    QString err;
};

// Runs orvane-shell with this process's environment and TMPDIR set to `tempFolder`.
inline ShellRun RunShell(const QStringList &arguments, const QString &tempFolder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempFolder);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_ORVANE_SHELL), arguments);
    ShellRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
