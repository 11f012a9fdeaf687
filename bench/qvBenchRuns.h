#pragma once
// The command line of a bench that takes sizes (positive whole numbers) and runs each size in a
// forked process of its own, so that each run's peak memory is its own.
#include "platform/base/qvToolOptions.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

// The sizes to run, or the exit status when the run ends here (help, an unknown option or a size
// that is no positive number). `flags` are the options on their own the bench knows.
inline std::optional<QList<int>> BenchSizes(int argc, char *argv[], const char *usage, const QList<int> &defaults,
                                            int &exitCode, const QStringList &flags = {})
{
    const QStringList args = qv::ToolArguments(argc, argv);
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(args, {usage, {}, flags})) {
        exitCode = *rc;
        return std::nullopt;
    }
    QList<int> sizes;
    for (const QString &arg : args) {
        if (flags.contains(arg))
            continue;
        bool ok = false;
        const int n = arg.toInt(&ok);
        if (!ok || n < 1) {
            std::fputs(usage, stderr);
            exitCode = 2;
            return std::nullopt;
        }
        sizes << n;
    }
    return sizes.isEmpty() ? defaults : sizes;
}

// `run` for each size in a child; false after the first that failed.
inline bool RunEachInChild(const QList<int> &sizes, const std::function<int(int)> &run)
{
    for (const int n : sizes) {
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(run(n));
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the run of %d failed\n", n);
            return false;
        }
    }
    return true;
}

// "read" when `run` returns, else the first line of what it raised.
template <class Run>
QString RunOutcome(Run &&run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).section("\r\n", 0, 0);
    }
    return QStringLiteral("read");
}
