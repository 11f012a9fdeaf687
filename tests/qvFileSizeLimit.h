#pragma once
// Runs a piece of code in a forked child whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so a write past it fails with EFBIG, as on a full disk), and hands back what the child
// reported. The test process itself keeps its limits.
#include "qvForkedChild.h"

#include <csignal>
#include <sys/resource.h>

inline ChildOutcome RunWithFileSizeLimit(rlim_t limit, const std::function<int(QByteArray &report)> &body)
{
    return RunInChild([&](QByteArray &report) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small{limit, limit};
        return ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? body(report) : 100;
    });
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
