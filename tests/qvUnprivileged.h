#pragma once
// Runs a piece of code in a forked child that has dropped to the unprivileged uid and gid 65534,
// so that ownership and permission rules bite when the suite runs as root. Only root can drop:
// callers skip when the suite runs as anyone else.
#include "qvForkedChild.h"

inline bool CanDropPrivileges()
{
    return ::geteuid() == 0;
}

inline ChildOutcome RunUnprivileged(const std::function<int(QByteArray &report)> &body)
{
    return RunInChild([&](QByteArray &report) { return DropToUnprivileged() ? body(report) : 101; });
}
