#pragma once
// The two places where the machine's and the current user's system data live (certificate stores,
// registry hives), and creating the folders below them.
#include <QString>

namespace qv {

// ORVANE_MACHINE_DIR or /var/lib/orvane/. Always ends with "/".
QString MachinePlaceDir();
// ORVANE_USER_DIR or ${XDG_DATA_HOME:-~/.local/share}/orvane/. Always ends with "/".
QString UserPlaceDir();

// mkdir -p (mode 0755 less umask); on failure errno holds the failing step's error.
bool MakeDirs(const QString &path);

} // namespace qv
