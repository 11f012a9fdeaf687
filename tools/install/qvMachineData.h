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

// Brings the machine data below `machine` to the modes a new install gives it, each change said
// in one line, and only what it knows by name: the folders registry/, certstore/, each store and
// installs/ to 0755; the hives, certificates and notes to 0644; lock files to 0200. A private
// key, and anything else it does not know, loses group and other write at most; the scratch
// files of an interrupted write are removed; a file with more than one link is named and left
// alone. Refuses, changing nothing, when any entry there is a link, neither a regular file nor a
// folder, or another user's; afterwards holds every entry, and the machine folder, to the
// ownership rule.
void MendModes(const Folder &machine);

} // namespace qv::install
