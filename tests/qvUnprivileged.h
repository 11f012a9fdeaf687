#pragma once
// Runs a piece of code in a forked child that has dropped to the unprivileged uid and gid 65534,
// so that ownership and permission rules bite when the suite runs as root. Only root can drop:
// callers skip when the suite runs as anyone else.
#include "qvFileSizeLimit.h"

#include <grp.h>

constexpr uid_t kUnprivilegedUid = 65534;

inline bool CanDropPrivileges()
{
    return ::geteuid() == 0;
}

// In a forked child only: no way back.
inline bool DropToUnprivileged()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) == 0
           && ::setresuid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) == 0;
}

inline ChildOutcome RunUnprivileged(const std::function<int(QByteArray &report)> &body)
{
    return RunWithFileSizeLimit(RLIM_INFINITY, [&](QByteArray &report) { return DropToUnprivileged() ? body(report) : 101; });
}
