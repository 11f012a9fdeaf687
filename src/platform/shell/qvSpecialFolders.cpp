/*
 * Maps the Windows folder numbers to Qt's writable standard locations, gives the fixed /var/lib
 * for machine-wide data, and returns an empty string for any other number.
 */
#include "platform/shell/qvSpecialFolders.h"

#include <QStandardPaths>

namespace qv::shell {

QString SpecialFolderPath(int folder)
{
    switch (folder) {
    case CSIDL_PERSONAL:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_APPDATA:
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    case CSIDL_LOCAL_APPDATA:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case CSIDL_COMMON_APPDATA:
        // A fixed string, not looked up, so it comes back whether or not the folder exists.
        return QStringLiteral("/var/lib");
    case CSIDL_PROFILE:
        return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    default:
        return QString();
    }
}

} // namespace qv::shell
