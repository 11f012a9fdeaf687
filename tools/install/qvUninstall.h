#pragma once
// The uninstall, one code for the installed orvane-uninstall and for `make uninstall` (which runs
// the build's own worker, never a file of the destination).
#include "qvInstallWork.h"

namespace qv::install {

// Undoes the install whose program folder `program` holds, reached as `root` (the stage, empty
// for none) + record.programDir, from its `record`. The registry first, in the machine folder the
// record names (`machine` for a record that names none): while the context-menu entry names this
// install, the entry is handed to another install that is whole and passes the entry's rule, or
// the registration's values are removed; no value naming the program folder is left. Then the
// files (the shared GNOME Files extension only when no install is registered any more), the
// scratch files of an interrupted run, the record and the uninstall itself, and the folders the
// install made, once empty. Says what it did in one line. Throws a Failure saying what is left
// when it cannot finish; run again, it goes on where it stopped.
void UndoInstall(const Folder &program, const Record &record, const QString &root, const QString &machine);

// Reads the record in `program`; throws a Failure when there is none or it is damaged.
Record ReadRecord(const Folder &program);

// Says `text` after "orvane-uninstall: " on `to`.
void SayUninstall(FILE *to, const QString &text);

} // namespace qv::install
