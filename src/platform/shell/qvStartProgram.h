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

// The file StartTrustedProgram would start for `program`: a path as it is, a bare name as found in
// PATH (FindProgramInPath), so that the file checked is the file started. Empty, with the reason in
// *why, when a bare name is not in PATH or the file fails IsTrustedFile (qvTrustedFile.h).
QString TrustedProgramFile(const QString &program, QString *why);

// StartProgram for the file TrustedProgramFile passes. A refusal starts nothing and fails with
// EACCES and the reason in the last-error slot.
bool StartTrustedProgram(const QString &program, const QStringList &arguments);

} // namespace qv::shell
