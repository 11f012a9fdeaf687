#include "platform/shell/qvStartProgram.h"

#include "platform/base/qvLastError.h"
#include "platform/shell/qvTrustedFile.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::shell {

namespace {

bool writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Closes [first, last]; the loop stands in where the kernel lacks close_range.
void closeRange(int first, int last, long openMax)
{
    if (first > last)
        return;
    if (::close_range(unsigned(first), unsigned(last), 0) == 0 || errno != ENOSYS)
        return;
    for (long fd = first; fd <= last && fd < openMax; ++fd)
        ::close(int(fd));
}

// Moves `fd` above the standard three (it may be one of them when the caller had them closed).
int aboveStandard(int fd)
{
    return fd > 2 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

} // namespace

bool StartProgram(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    if (program.isEmpty()) {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        storage.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingFolder);

    // A signal the caller blocked or ignored would stay so in the program (kill could not end it):
    // it starts with none blocked and every action the default one.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);

    const long limit = ::sysconf(_SC_OPEN_MAX);
    const long openMax = limit > 0 ? limit : 65536;

    // The pipe reports the errno of a failed exec; a successful exec closes it (O_CLOEXEC).
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // The program inherits nothing of ours: its standard input, output and error are /dev/null.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        SetLastErrorFromErrno(err);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(devNull);
        SetLastErrorFromErrno(err);
        return false;
    }
    if (child == 0) {
        // First child: start the grandchild and leave, so the program is not our child.
        ::close(fds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int err = errno;
            writeAll(fds[1], &err, sizeof err);
            ::_exit(1);
        }
        if (grandchild > 0)
            ::_exit(0);
        // Ignored actions and the blocked mask survive exec; SIGKILL, SIGSTOP and the C library's
        // own signals refuse the change, harmlessly.
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &defaultAction, nullptr);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        const int report = aboveStandard(fds[1]);
        const int null = aboveStandard(devNull);
        int err = 0;
        if (report < 0 || null < 0)
            err = errno;
        for (int fd = 0; fd <= 2 && err == 0; ++fd) {
            if (::dup2(null, fd) < 0)
                err = errno;
        }
        if (err == 0 && !dir.isEmpty() && ::chdir(dir.constData()) != 0)
            err = errno;
        if (err == 0) {
            // Every other descriptor goes, a file manager's included; the report pipe closes at exec.
            closeRange(3, report - 1, openMax);
            closeRange(report + 1, INT_MAX, openMax);
            ::execvp(argv[0], argv.data());
            err = errno;
        }
        writeAll(report < 0 ? fds[1] : report, &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(devNull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n == ssize_t(sizeof err)) {
        SetLastErrorFromErrno(err);
        return false;
    }
    ClearLastError();
    return true;
}

QString TrustedProgramFile(const QString &program, QString *why)
{
    const QString file = program.contains(QLatin1Char('/')) ? program : FindProgramInPath(program);
    if (file.isEmpty()) {
        *why = program + QStringLiteral(": not found in PATH");
        return QString();
    }
    return IsTrustedFile(file, why) ? file : QString();
}

bool StartTrustedProgram(const QString &program, const QStringList &arguments)
{
    QString why;
    const QString file = TrustedProgramFile(program, &why);
    if (file.isEmpty()) {
        SetLastErrorText(EACCES, why);
        return false;
    }
    return StartProgram(file, arguments);
}

} // namespace qv::shell
