#pragma once
// The uninstall, one code for the installed orvane-uninstall and for `make uninstall` (which runs
// the build's own worker, never a file of the destination).
#include "qvInstallWork.h"

#include <QHash>

namespace qv::install {

struct Undone {
    bool removedAny = false; // something of the install was found and taken back
    QString registered;      // the library the context-menu entry names afterwards
    bool handed = false;     // the entry went to another install
};

// Undoes the install whose program folder `program` holds (closed when the folder is gone),
// reached as `root` (the stage, empty for none) + record.programDir, from its `record`.
//
// `builtFrom` is empty when the record is whole (written after every file it lists): each file
// it lists is the install's. Otherwise it maps each final path to the build's own file: a file
// goes only when it is that file byte for byte, a link only when it points into the program
// folder, and whatever else is there stays, named in a line; the record an interrupted install
// wrote into the machine data adds the folders it made and the values it wrote.
//
// The registry first, in the machine folder the record names (`machine` for a record that names
// none): only the values the record lists, each only while it holds this install's data. While
// the context-menu entry names this install it is handed to another install that is whole and
// passes the entry's rule, from that install's own record; a registration of this install cut
// part-way over another's gives that one back whole. Then the files (the shared GNOME Files
// extension only when no install is registered any more), the record and the uninstall itself,
// and the folders the record lists, once empty. Says what it removed in one line when it removed
// anything. Throws a Failure saying what is left when it cannot finish; run again, it goes on
// where it stopped.
Undone UndoInstall(const Folder &program, const Record &record, const QString &root, const QString &machine,
                   const QHash<QString, QString> &builtFrom = {});

// The record an install of `programDir` wrote into the machine data's `installs` before it began,
// when that install did not finish; nothing otherwise.
std::optional<Record> PendingRecord(const Folder &installs, const QString &programDir);

// Reads the record in `program`; throws a Failure when there is none or it is damaged.
Record ReadRecord(const Folder &program);

// Says `text` after "orvane-uninstall: " on `to`.
void SayUninstall(FILE *to, const QString &text);

} // namespace qv::install
