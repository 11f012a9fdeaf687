/*
 * Converts GUIDs between the struct and their braced text form, with all parsing done by
 * ParseGuid.
 */
#include "platform/com/Guid.h"

namespace qv::com {

QString GuidToString(const GUID &g)
{
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                             g.Data4[7]);
}

std::optional<GUID> GuidFromString(const QString &text)
{
    if (text.size() != 38)
        return std::nullopt;
    // Only ASCII characters pass, so toLatin1 turns each one into the same single byte that
    // ParseGuid then checks.
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    const QByteArray latin = text.toLatin1();
    return ParseGuid(std::string_view(latin.constData(), latin.size()));
}

} // namespace qv::com
