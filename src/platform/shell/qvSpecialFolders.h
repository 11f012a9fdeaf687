#pragma once
// The shell's special folders by their Windows numbers, mapped to the XDG locations.
#include <QString>

namespace qv::shell {

enum SpecialFolder : int {
    CSIDL_PERSONAL = 5,          // documents
    CSIDL_APPDATA = 26,          // per-user settings: $XDG_CONFIG_HOME (~/.config)
    CSIDL_LOCAL_APPDATA = 28,    // per-user data: $XDG_DATA_HOME (~/.local/share)
    CSIDL_COMMON_APPDATA = 35,   // machine-wide data: /var/lib
    CSIDL_PROFILE = 40,          // the home folder
};

// The folder's path without a trailing "/"; empty when the number is unknown or the
// location cannot be determined.
QString SpecialFolderPath(int folder);

} // namespace qv::shell
