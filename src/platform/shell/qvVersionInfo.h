#pragma once
// The program's version block: string values by key, compiled in from the CMake-generated
// orvane_version.h ("QV_APPNAME", "QV_APPVERSION"; "QV_APPCAPTION" only when the build defines it).
#include <QString>
#include <optional>

namespace qv::shell {

// The value of a key, or nothing when the block has no such key. Keys compare exactly.
std::optional<QString> VersionValue(const QString &key);

} // namespace qv::shell
