#pragma once
// Runs a piece of code in a forked child whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so a write past it fails with EFBIG, as on a full disk), and hands back what the child
// reported. The test process itself keeps its limits.
#include <QByteArray>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    bool exited = false;  // ended by _exit, not by a signal or the time limit
    int code = -1;        // its exit code
    QByteArray report;    // what the child wrote for the parent
};

inline ChildOutcome RunWithFileSizeLimit(rlim_t limit, const std::function<int(QByteArray &report)> &body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(30);  // a child stuck on a lock taken by another thread at fork time dies
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small{limit, limit};
        int code = 100;
        QByteArray report;
        if (::setrlimit(RLIMIT_FSIZE, &small) == 0)
            code = body(report);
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
    return outcome;
}

// `body` under the limit in a child: exit code 1 with the message of the E it raised as the
// report, 0 when it raised none.
template <class E, class Body>
ChildOutcome RunWithFileSizeLimitCatching(rlim_t limit, Body body)
{
    return RunWithFileSizeLimit(limit, [&](QByteArray &report) {
        try {
            body();
        } catch (const E &e) {
            report = e.message().toUtf8();
            return 1;
        }
        return 0;
    });
}
