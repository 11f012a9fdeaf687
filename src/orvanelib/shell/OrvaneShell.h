#pragma once
// orvane-shell: what the file manager does with context-menu handlers, as a command-line
// program. It reads the handler keys of the selection's kind from the registry, loads each
// handler's library (InprocServer32), creates the class through DllGetClassObject, hands it the
// selection, prints the menu built and invokes an entry. It also registers and unregisters a
// library through its exports, as the system's registration tool does.
#include <QStringList>

// arguments: without the program name. Returns the exit status; output goes to stdout and
// errors to stderr.
int RunOrvaneShell(const QStringList &arguments);
