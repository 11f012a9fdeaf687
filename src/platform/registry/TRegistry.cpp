/*
 * Wraps the registry calls in one object that holds a root key, an optionally open current key
 * with its path, and the access rights used to open keys. A name starting with "\" is taken from
 * the root; any other name is taken from the current key, or from the root when none is open. The
 * object owns the current key's handle: opening another key, changing the root, CloseKey and the
 * destructor each close it. Value reads and writes go to the current key, or to the root when none
 * is open. Reads of the wrong type and failed writes throw ERegistryException.
 */
#include "platform/registry/TRegistry.h"

#include <QtEndian>

namespace qv::reg {

namespace {

// Types with no case here, such as REG_MULTI_SZ and REG_NONE, come out as rdUnknown.
TRegDataType dataType(DWORD type)
{
    switch (type) {
    case REG_SZ: return TRegDataType::rdString;
    case REG_EXPAND_SZ: return TRegDataType::rdExpandString;
    case REG_DWORD: return TRegDataType::rdInteger;
    case REG_BINARY: return TRegDataType::rdBinary;
    default: return TRegDataType::rdUnknown;
    }
}

[[noreturn]] void raiseType(const QString &name)
{
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
}

} // namespace

TRegistry::TRegistry() : TRegistry(KEY_ALL_ACCESS) {}

TRegistry::TRegistry(REGSAM access) : m_rootKey(HKEY_CURRENT_USER), m_access(access) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(HKEY root)
{
    if (root != m_rootKey) {
        CloseKey();
        m_rootKey = root;
    }
}

// For example, "\Software\A" gives the root and "Software\A", while "B" gives the current key and
// "B".
HKEY TRegistry::baseKey(const QString &key, QString *rest) const
{
    const bool absolute = key.startsWith(QLatin1Char('\\'));
    *rest = absolute ? key.mid(1) : key;
    return absolute || !m_currentKey ? m_rootKey : m_currentKey;
}

void TRegistry::changeKey(HKEY key, const QString &path)
{
    CloseKey();
    m_currentKey = key;
    m_currentPath = path;
}

// The new handle replaces the current key only on success, so a failed open leaves the old key
// open.
bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    QString rest;
    const HKEY base = baseKey(key, &rest);
    const bool relative = base == m_currentKey && m_currentKey;
    HKEY opened = nullptr;
    // With an empty rest the key is only reopened, so "" with canCreate creates nothing.
    const LONG r = canCreate && !rest.isEmpty() ? RegCreateKeyEx(base, rest, m_access, &opened)
                                                : RegOpenKeyEx(base, rest, 0, m_access, &opened);
    if (r != ERROR_SUCCESS)
        return false;
    QString path = rest;
    // The path grows only when opening below the current key, e.g. current "A" and key "B" give
    // "A\B"; an absolute key keeps just its own rest.
    if (relative && !m_currentPath.isEmpty())
        path = m_currentPath + (rest.isEmpty() ? QString() : QStringLiteral("\\") + rest);
    changeKey(opened, path);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    const REGSAM saved = m_access;
    // The rights are tried from widest to narrowest; on success m_access keeps the ones that
    // worked, so later opens use them too.
    for (REGSAM access : {KEY_READ, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, KEY_QUERY_VALUE}) {
        m_access = access;
        if (OpenKey(key, false))
            return true;
    }
    m_access = saved;
    return false;
}

void TRegistry::CloseKey()
{
    if (m_currentKey) {
        RegCloseKey(m_currentKey);
        m_currentKey = nullptr;
        m_currentPath.clear();
    }
}

bool TRegistry::KeyExists(const QString &key)
{
    QString rest;
    const HKEY base = baseKey(key, &rest);
    HKEY opened = nullptr;
    // Opens with read rights only and closes at once, leaving the current key as it was.
    if (RegOpenKeyEx(base, rest, 0, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &opened)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

void TRegistry::CreateKey(const QString &key)
{
    QString rest;
    const HKEY base = baseKey(key, &rest);
    HKEY created = nullptr;
    if (RegCreateKeyEx(base, rest, m_access, &created) != ERROR_SUCCESS)
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(key));
    RegCloseKey(created);
}

bool TRegistry::DeleteKey(const QString &key)
{
    QString rest;
    const HKEY base = baseKey(key, &rest);
    // An empty rest ("" or "\") returns false; passing it to RegDeleteTree would empty the base
    // key.
    if (rest.isEmpty())
        return false;
    return RegDeleteTree(base, rest) == ERROR_SUCCESS;
}

bool TRegistry::HasSubKeys()
{
    // A failed enumeration yields an empty list, so it reads as no subkeys.
    return !GetKeyNames().isEmpty();
}

QStringList TRegistry::GetKeyNames()
{
    QStringList names;
    RegEnumKeys(m_currentKey ? m_currentKey : m_rootKey, &names);
    return names;
}

QStringList TRegistry::GetValueNames()
{
    QStringList names;
    RegEnumValueNames(m_currentKey ? m_currentKey : m_rootKey, &names);
    return names;
}

bool TRegistry::GetDataInfo(const QString &name, TRegDataInfo *info)
{
    DWORD type = REG_NONE;
    QByteArray data;
    *info = TRegDataInfo();
    if (RegQueryValue(m_currentKey ? m_currentKey : m_rootKey, name, &type, &data) != ERROR_SUCCESS)
        return false;
    info->RegData = dataType(type);
    info->DataSize = int(data.size());
    return true;
}

bool TRegistry::ValueExists(const QString &name)
{
    TRegDataInfo info;
    return GetDataInfo(name, &info);
}

TRegDataType TRegistry::GetDataType(const QString &name)
{
    TRegDataInfo info;
    GetDataInfo(name, &info);
    return info.RegData;
}

int TRegistry::GetDataSize(const QString &name)
{
    TRegDataInfo info;
    // A value that cannot be read gives -1; an empty one gives 0.
    return GetDataInfo(name, &info) ? info.DataSize : -1;
}

bool TRegistry::DeleteValue(const QString &name)
{
    return RegDeleteValue(m_currentKey ? m_currentKey : m_rootKey, name) == ERROR_SUCCESS;
}

QByteArray TRegistry::readValue(const QString &name, DWORD *type)
{
    QByteArray data;
    *type = REG_NONE;
    if (RegQueryValue(m_currentKey ? m_currentKey : m_rootKey, name, type, &data) != ERROR_SUCCESS)
        return QByteArray();
    return data;
}

void TRegistry::writeValue(const QString &name, DWORD type, const QByteArray &data)
{
    if (RegSetValueEx(m_currentKey ? m_currentKey : m_rootKey, name, type, data.constData(), DWORD(data.size()))
        != ERROR_SUCCESS)
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

QString TRegistry::ReadString(const QString &name)
{
    DWORD type = REG_NONE;
    const QByteArray data = readValue(name, &type);
    // An empty or missing value returns "" before the type check, so it never throws.
    if (data.isEmpty())
        return QString();
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        raiseType(name);
    return RegDataToString(data);
}

int TRegistry::ReadInteger(const QString &name)
{
    DWORD type = REG_NONE;
    const QByteArray data = readValue(name, &type);
    // A missing value has type REG_NONE and so throws, as does a REG_DWORD that is not exactly 4
    // bytes.
    if (type != REG_DWORD || data.size() != 4)
        raiseType(name);
    return int(qFromLittleEndian<quint32>(data.constData()));
}

QByteArray TRegistry::ReadBinaryData(const QString &name)
{
    DWORD type = REG_NONE;
    const QByteArray data = readValue(name, &type);
    // Empty or missing data returns empty with no type check.
    if (!data.isEmpty() && type != REG_BINARY)
        raiseType(name);
    return data;
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    writeValue(name, REG_SZ, StringToRegData(value));
}

void TRegistry::WriteExpandString(const QString &name, const QString &value)
{
    writeValue(name, REG_EXPAND_SZ, StringToRegData(value));
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    QByteArray data(4, '\0');
    // Stored as 4 little-endian bytes; for example, -1 becomes ff ff ff ff.
    qToLittleEndian<quint32>(quint32(value), data.data());
    writeValue(name, REG_DWORD, data);
}

void TRegistry::WriteBinaryData(const QString &name, const QByteArray &value)
{
    writeValue(name, REG_BINARY, value);
}

} // namespace qv::reg
