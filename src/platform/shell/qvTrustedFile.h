#pragma once
// Whether a library or program named by a path from the registry may be loaded or started: only
// when no one but root and the current user could have written it, the rule sudo and ssh apply
// to their own files.
#include <QString>

#include <sys/stat.h>

namespace qv::shell {

// True when `path` is absolute, names a regular file, and the file and every folder on the way to
// it are owned by root or the effective user and are not writable by others, nor by a group that
// could hold anyone but the entry's owner: a group-writable entry passes only when its group is
// its owner's primary group, no group entry of that number lists another member and it is no other
// user's primary group (user private groups under umask 002; "staff" is refused). Users and groups
// an access list (POSIX ACL) lets write count as others. A folder writable by others passes when it
// has the sticky bit (as /tmp): what is inside it must still be owned by root or the user.
// Symbolic links are followed, and every link and every folder met while following them is held
// to the same rule, so the real file's chain and each link's own folder are checked. False with
// the reason (naming the path that failed) in *why otherwise.
bool IsTrustedFile(const QString &path, QString *why = nullptr);
// The same rule for a folder: it and every folder on the way to it.
bool IsTrustedFolder(const QString &path, QString *why = nullptr);

// The rule for one entry the caller holds open, without the folders above it: `fd` is its
// descriptor (O_PATH is enough; -1 to read its access list by `path`), `st` what fstat gave for
// it, `path` names it in *why. Whoever walks a path through descriptors checks each step with
// this, so that the entry judged is the one used.
bool IsTrustedEntry(int fd, const struct stat &st, const QString &path, QString *why = nullptr);

// The program file that execvp would start for a bare `name`: the first regular, executable
// file <folder>/<name> of PATH (the system's default path when PATH is unset). Empty when none.
QString FindProgramInPath(const QString &name);

} // namespace qv::shell
