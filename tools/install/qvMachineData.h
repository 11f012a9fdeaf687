#pragma once
// The machine data the install and the uninstall share with the program: the registry, the
// machine certificate stores and the notes of the installs, below the machine folder. Both hold
// its lock for their whole run; the install brings what it knows by name to the modes a new
// install gives it.
#include "qvInstallWork.h"

namespace qv::install {

// Takes the exclusive lock of the machine data: the file "install.lock" of `registry` (a folder
// owned by root or the user), made 0200 when missing, opened for writing without following a
// link, a regular file of the user's own. Waits at most ten minutes, saying so once. The lock
// lasts as long as the returned descriptor is open.
int LockMachine(const Folder &registry);

// Refuses a machine folder that other users share: a sticky one (as /tmp), where anyone may make
// the registry's folder first. The folder keeps its mode whatever it is; when users other than
// its owner could not reach the registry in it, says so in one line.
void CheckMachineFolder(const Folder &machine);

// Mends the modes of the machine data below `machine` by taking bits away only, from what it
// knows by where it is and its exact name: the folders registry/, certstore/, each store and
// installs/, the hives, the lock files, the certificates and private keys of a store and the notes
// of installs/ lose group and other write, a lock file every bit but its owner's write. A name
// never earns a bit (anyone who may write into a folder may give a file any name there), so
// nothing gains one, nothing is removed, and what it does not know is left exactly as it is. Each
// change is said in one line; a known folder that was open to other users' writes is named with a
// warning, as what it holds may have been changed; a file with more than one link is named and left
// alone; what keeps other users from the registry or the Root store gets a note with the chmod
// that would open it. Refuses, changing nothing, when a known entry is a link, neither a regular
// file nor a folder, or another user's; then changes each entry only when it is the very one it
// checked, and afterwards holds each to the ownership rule. It holds the folders on the way and one
// entry open at a time, whatever the number of entries.
void MendModes(const Folder &machine);

} // namespace qv::install
