#pragma once
// Starting another program: fork and exec with an argument list, never through a shell,
// so every argument reaches the program whole, whatever characters it holds.
#include <QString>
#include <QStringList>

namespace qv::shell {

// Starts `program` (a path; without "/" it is searched in PATH) detached from this process.
// True once the program has been executed; false when it could not be, with the reason in
// the thread's last-error slot (qvLastError.h).
bool StartProgram(const QString &program, const QStringList &arguments,
                  const QString &workingFolder = QString());

} // namespace qv::shell
