/*
 * Looks up a version string built into the program by its exact key in a small static table, and
 * returns it decoded from UTF-8.
 */
#include "platform/shell/qvVersionInfo.h"

#include "orvane_version.h"

namespace qv::shell {

std::optional<QString> VersionValue(const QString &key)
{
    static const struct {
        const char *key;
        const char *value;
    } table[] = {
        {"QV_APPNAME", ORVANE_QV_APPNAME},
        {"QV_APPVERSION", ORVANE_QV_APPVERSION},
#ifdef ORVANE_QV_APPCAPTION
        {"QV_APPCAPTION", ORVANE_QV_APPCAPTION},
#endif
    };
    // Without ORVANE_QV_APPCAPTION the caption row is left out, so that key falls through to
    // nullopt.
    for (const auto &entry : table)
        if (key == QLatin1String(entry.key))
            return QString::fromUtf8(entry.value);
    return std::nullopt;
}

} // namespace qv::shell
