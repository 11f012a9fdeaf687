#pragma once
// Code run in a forked child: what the child wrote for the parent and how it ended. The test
// process keeps its own limits, user and state whatever the child does.
#include <QByteArray>
#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    bool exited = false;    // ended by _exit, not by a signal or the time limit
    bool timedOut = false;  // killed by its time limit
    int code = -1;          // its exit code
    QByteArray report;      // what the child wrote for the parent
};

// How long a child may run unless its caller says otherwise.
inline constexpr unsigned kChildSeconds = 30;

// `body` in a child; its return value is the child's exit code. A child still running after
// `seconds` is killed: a hang ends as a failure of the test that waited.
inline ChildOutcome RunInChild(const std::function<int(QByteArray &report)> &body, unsigned seconds = kChildSeconds)
{
    int pipeFds[2];
    // Close-on-exec: a program the child starts must not hold the parent reading after the child ends.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(seconds);  // also ends a child stuck on a lock another thread held at fork time
        QByteArray report;
        const int code = body(report);
        for (qsizetype done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeFds[1], report.constData() + done, size_t(report.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        outcome.report.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
    }
    outcome.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return outcome;
}

// In a child: runs `body` and writes its gtest failures into `report`, for ReportChildFailures.
inline void CaptureFailures(const std::function<void()> &body, QByteArray &report)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        try {
            body();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception in the child: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception in the child";
        }
    }
    QDataStream out(&report, QIODevice::WriteOnly);
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (r.failed())
            out << QByteArray(r.file_name() ? r.file_name() : "") << qint32(r.line_number()) << QByteArray(r.message());
    }
}

// In the parent: the failures CaptureFailures wrote, each at its own file and line.
inline void ReportChildFailures(const QByteArray &report, const std::string &prefix)
{
    QDataStream in(report);
    while (!in.atEnd()) {
        QByteArray file, message;
        qint32 line = 0;
        in >> file >> line >> message;
        ADD_FAILURE_AT(file.constData(), line) << prefix << message.constData();
    }
}

// `body`, with gtest assertions, in a forked child given `seconds` to end: code that may block (a
// FIFO, a wait on another process) fails the test that runs it instead of holding the whole run.
inline void RunWithDeadline(unsigned seconds, const std::function<void()> &body)
{
    const ChildOutcome child = RunInChild(
        [&](QByteArray &report) {
            CaptureFailures(body, report);
            return 0;
        },
        seconds);
    ASSERT_FALSE(child.timedOut) << "still running after " << seconds << " s: something blocked";
    ASSERT_TRUE(child.exited) << "the child died";
    ReportChildFailures(child.report, {});
}

// The unprivileged user that tests of ownership and permissions run as.
inline constexpr uid_t kNobody = 65534;

// Debian's group for local administrators: no one's primary group, yet anyone may be added to
// it, so a file it may write is open to others. (gid_t)-1 when the machine has none.
inline gid_t StaffGroup()
{
    const struct group *staff = ::getgrnam("staff");
    return staff ? staff->gr_gid : gid_t(-1);
}

// In a forked child only: no way back.
inline bool DropToUnprivileged()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0
           && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// Only root can drop to another user: tests that need another user skip as anyone else.
inline bool CanDropPrivileges()
{
    return ::geteuid() == 0;
}

// `body` in a child that has dropped to uid and gid 65534 (exit code 101 when it could not).
inline ChildOutcome RunUnprivileged(const std::function<int(QByteArray &report)> &body)
{
    return RunInChild([&](QByteArray &report) { return DropToUnprivileged() ? body(report) : 101; });
}

// Gives a folder and everything in it (links themselves, not what they name) to a user.
inline bool ChownTree(const QString &folder, uid_t uid, gid_t gid)
{
    bool ok = ::lchown(QFile::encodeName(folder).constData(), uid, gid) == 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0 && ok;
    return ok;
}

// Runs `body` in a forked child that, when the tests run as root, drops to uid and gid 65534 with
// no other groups, so that permission checks bite as they do for any user; `folders` (whole
// trees) belong to that user while the child runs, and to this process's user again afterwards.
// The gtest failures of the body are reported here at their own file and line.
inline void RunAsUnprivileged(const QStringList &folders, const std::function<void()> &body)
{
    const bool root = ::geteuid() == 0;
    enum { Ran = 0, NotDropped = 2 };
    const ChildOutcome child = RunInChild([&](QByteArray &report) {
        if (root) {
            for (const QString &folder : folders) {
                if (!ChownTree(folder, kNobody, kNobody))
                    return int(NotDropped);
            }
            if (!DropToUnprivileged())
                return int(NotDropped);
        }
        CaptureFailures(body, report);
        return int(Ran);
    });
    if (root) {
        for (const QString &folder : folders)
            EXPECT_TRUE(ChownTree(folder, ::geteuid(), ::getegid())) << folder.toStdString();
    }
    ASSERT_FALSE(child.timedOut) << "still running after " << kChildSeconds << " s: something blocked";
    ASSERT_TRUE(child.exited) << "the child died";
    ASSERT_NE(child.code, int(NotDropped)) << "the child could not become uid " << kNobody;
    ASSERT_EQ(child.code, int(Ran));
    ReportChildFailures(child.report, "as uid " + std::to_string(kNobody) + ": ");
}
