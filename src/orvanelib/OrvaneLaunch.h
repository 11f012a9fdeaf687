#pragma once
// Starting the desktop program on a selected path, as the file manager's context-menu entry
// does: the installation folder comes from the registry, the path is the only argument.
#include <QString>

// "InstallPath" under HKEY_LOCAL_MACHINE "SOFTWARE\Tolvex": the installation folder, at most
// 255 characters. Empty when the key or value is absent, not text, longer, or unreadable.
QString ReadInstallPath();

// The program file in the installation folder ("<folder>/Orvane"); the bare name "Orvane",
// looked up in PATH, when the folder is empty.
QString OrvaneProgramFile(const QString &installPath);

// The program file to start: OrvaneProgramFile(ReadInstallPath()), or without an installation
// folder the first "Orvane" in PATH, as an absolute path; empty with the reason in *why when there
// is none or it fails qv::shell::IsTrustedFile (someone other than root or the user could have
// written it or a folder above it).
QString TrustedOrvaneProgram(QString *why);

// Starts the program of TrustedOrvaneProgram() with `path` as its one argument, passed whole. False
// when there is no such program or it could not be executed (the reason in the thread's last-error slot).
bool StartOrvane(const QString &path);
