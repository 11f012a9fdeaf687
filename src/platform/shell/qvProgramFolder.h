#pragma once
// Where the running program lives.
#include <QString>

namespace qv::shell {

// Full path of the running executable (/proc/self/exe, links resolved).
QString ProgramFileName();
// Its folder with exactly one trailing "/".
QString ProgramFolder();

// Test seam, the only one: makes ProgramFileName() report `path` (and ProgramFolder() its
// folder) until called again; an empty path returns to the real executable.
void SetProgramFileNameForTests(const QString &path);

} // namespace qv::shell
