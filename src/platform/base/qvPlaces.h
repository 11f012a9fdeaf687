#pragma once
// The two places where the machine's and the current user's system data live (certificate stores,
// registry hives), and creating the folders below them.
#include <QString>

namespace qv {

// ORVANE_MACHINE_DIR or /var/lib/orvane/. Always ends with "/".
QString MachinePlaceDir();
// ORVANE_USER_DIR or ${XDG_DATA_HOME:-~/.local/share}/orvane/. Always ends with "/".
QString UserPlaceDir();

// Machine-wide data (registry hives, certificate stores) is for every user to read and for no
// one but its owner to write, whatever the umask of whoever made it.
constexpr int kMachineFolderMode = 0755;
constexpr int kMachineFileMode = 0644;

// mkdir -p (mode 0755 less umask, or exactly `mode` when given: machine-wide data is 0755
// whatever the umask); on failure errno holds the failing step's error.
bool MakeDirs(const QString &path, int mode = -1);

} // namespace qv
