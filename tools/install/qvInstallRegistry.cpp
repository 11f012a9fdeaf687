/*
 * Wraps the qv::reg calls into whole-value registry operations for the install tools: a snapshot
 * of every value under HKCR and HKLM, writing a list of values back, querying and deleting single
 * values, pruning emptied keys, and rewriting stored paths. Values travel as RegValue records
 * holding a root name, key path, value name, type and raw data. Root names are strings that rootOf
 * maps to handles. Each handle is closed before a failure is thrown, and every failure carries the
 * registry's last error text.
 */
#include "qvInstallRegistry.h"

#include "qvInstallWork.h"

#include "platform/base/qvLastError.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cerrno>

namespace reg = qv::reg;

namespace qv::install {

namespace {

// Only "HKCR" and "HKLM" are known; any other name throws, so every public call taking a root name
// fails the same way on a bad one.
reg::HKEY rootOf(const QString &name)
{
    if (name == QLatin1String("HKCR"))
        return reg::HKEY_CLASSES_ROOT;
    if (name == QLatin1String("HKLM"))
        return reg::HKEY_LOCAL_MACHINE;
    throw Failure(QStringLiteral("no registry root %1").arg(name));
}

QString where(const QString &root, const QString &key)
{
    return key.isEmpty() ? root : root + QLatin1Char('\\') + key;
}

// Access denial becomes EACCES in the Failure; every other registry code becomes 0.
[[noreturn]] void failCall(const QString &what)
{
    const qv::LastError e = qv::GetLastErrorSlot();
    throw Failure(what + QStringLiteral(": ") + e.text, e.code == reg::ERROR_ACCESS_DENIED ? EACCES : 0);
}

// Walks depth-first, appending values in enumeration order. Subkeys are reopened from the parent
// by their full path after this key's handle is closed, so at most one handle is open at a time.
void listKey(const QString &root, reg::HKEY parent, const QString &key, QList<RegValue> &out)
{
    reg::HKEY handle = nullptr;
    if (reg::RegOpenKeyEx(parent, key, 0, reg::KEY_READ, &handle) != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot read %1").arg(where(root, key)));
    QStringList values, keys;
    if (reg::RegEnumValueNames(handle, &values) != reg::ERROR_SUCCESS || reg::RegEnumKeys(handle, &keys) != reg::ERROR_SUCCESS) {
        reg::RegCloseKey(handle);
        failCall(QStringLiteral("cannot read %1").arg(where(root, key)));
    }
    // A non-root key with no values still gets an entry with empty name, REG_NONE and empty data,
    // so an empty key survives a snapshot. For example, HKCR\Foo holding only the subkey Bar
    // yields a marker for Foo, then whatever Bar holds.
    if (!key.isEmpty() && values.isEmpty())
        out.append({root, key, QString(), reg::REG_NONE, QByteArray()});
    for (const QString &name : values) {
        RegValue v{root, key, name, 0, {}};
        reg::DWORD type = 0;
        if (reg::RegQueryValue(handle, name, &type, &v.data) != reg::ERROR_SUCCESS) {
            reg::RegCloseKey(handle);
            failCall(QStringLiteral("cannot read '%1' of %2").arg(name, where(root, key)));
        }
        v.type = type;
        out.append(v);
    }
    reg::RegCloseKey(handle);
    for (const QString &sub : keys)
        listKey(root, parent, key.isEmpty() ? sub : key + QLatin1Char('\\') + sub, out);
}

} // namespace

// HKCR is listed fully before HKLM.
QList<RegValue> RegistrySnapshot()
{
    QList<RegValue> out;
    for (const char *root : {"HKCR", "HKLM"})
        listKey(QLatin1String(root), rootOf(QLatin1String(root)), QString(), out);
    return out;
}

void WriteValues(const QList<RegValue> &values)
{
    for (const RegValue &v : values) {
        reg::HKEY handle = nullptr;
        if (reg::RegCreateKeyEx(rootOf(v.root), v.key, reg::KEY_ALL_ACCESS, &handle) != reg::ERROR_SUCCESS)
            failCall(QStringLiteral("cannot create %1").arg(where(v.root, v.key)));
        // This matches the marker that listKey makes: creating the key is enough. A real unnamed
        // REG_NONE value with no data is also treated as key-only and is not written.
        const bool keyOnly = v.name.isEmpty() && v.type == reg::REG_NONE && v.data.isEmpty();
        const reg::LONG r = keyOnly ? reg::ERROR_SUCCESS
                                    : reg::RegSetValueEx(handle, v.name, v.type, v.data.constData(), reg::DWORD(v.data.size()));
        reg::RegCloseKey(handle);
        if (r != reg::ERROR_SUCCESS)
            failCall(QStringLiteral("cannot write '%1' of %2").arg(v.name, where(v.root, v.key)));
    }
}

std::optional<QString> QueryText(const QString &root, const QString &key, const QString &name)
{
    const std::optional<RegValue> v = QueryValue(root, key, name);
    // Absent values and types other than REG_SZ or REG_EXPAND_SZ both give nullopt.
    if (!v || (v->type != reg::REG_SZ && v->type != reg::REG_EXPAND_SZ))
        return std::nullopt;
    return reg::RegDataToString(v->data);
}

void DeleteValue(const QString &root, const QString &key, const QString &name)
{
    reg::HKEY handle = nullptr;
    reg::LONG r = reg::RegOpenKeyEx(rootOf(root), key, 0, reg::KEY_READ | reg::KEY_SET_VALUE, &handle);
    // A missing key or a missing value is not an error.
    if (r == reg::ERROR_FILE_NOT_FOUND)
        return;
    if (r != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot open %1").arg(where(root, key)));
    r = reg::RegDeleteValue(handle, name);
    reg::RegCloseKey(handle);
    if (r != reg::ERROR_SUCCESS && r != reg::ERROR_FILE_NOT_FOUND)
        failCall(QStringLiteral("cannot delete '%1' from %2").arg(name, where(root, key)));
    // Only this key is pruned when it is left empty; its parents are not.
    DeleteKeyIfEmpty(root, key);
}

QString PlaceOf(const RegValue &v)
{
    // Case-folded, so places differing only in case compare equal. For example,
    // HKLM\Software\Tolvex\InstallPath and hklm\SOFTWARE\tolvex\installpath give the same string.
    return (v.root + QLatin1Char('\\') + v.key + QLatin1Char('\\') + v.name).toCaseFolded();
}

RegValue InstallPathValue(const QString &programDir)
{
    // Builds the value only; nothing is written here.
    return {QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath"), reg::REG_SZ,
            reg::StringToRegData(programDir)};
}

std::optional<RegValue> QueryValue(const QString &root, const QString &key, const QString &name)
{
    reg::HKEY handle = nullptr;
    reg::LONG r = reg::RegOpenKeyEx(rootOf(root), key, 0, reg::KEY_QUERY_VALUE, &handle);
    if (r == reg::ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (r != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot read %1").arg(where(root, key)));
    RegValue v{root, key, name, 0, {}};
    reg::DWORD type = 0;
    r = reg::RegQueryValue(handle, name, &type, &v.data);
    reg::RegCloseKey(handle);
    if (r == reg::ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (r != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot read '%1' of %2").arg(name, where(root, key)));
    v.type = type;
    return v;
}

void DeleteKeyIfEmpty(const QString &root, const QString &key)
{
    reg::HKEY handle = nullptr;
    reg::LONG r = reg::RegOpenKeyEx(rootOf(root), key, 0, reg::KEY_READ, &handle);
    if (r == reg::ERROR_FILE_NOT_FOUND)
        return;
    if (r != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot open %1").arg(where(root, key)));
    QStringList values, keys;
    r = reg::RegEnumValueNames(handle, &values);
    if (r == reg::ERROR_SUCCESS)
        r = reg::RegEnumKeys(handle, &keys);
    reg::RegCloseKey(handle);
    if (r != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot read %1").arg(where(root, key)));
    // The root itself (empty key) is never deleted, nor is any key still holding values or
    // subkeys.
    if (!values.isEmpty() || !keys.isEmpty() || key.isEmpty())
        return;
    r = reg::RegDeleteKey(rootOf(root), key);
    if (r != reg::ERROR_SUCCESS && r != reg::ERROR_FILE_NOT_FOUND)
        failCall(QStringLiteral("cannot delete %1").arg(where(root, key)));
}

int Relocate(const QString &root, const QString &from, const QString &to)
{
    const auto edit = [&](const QString &text) -> std::optional<QString> {
        // Matches whole path segments only. With from "/opt/a" and to "/stage/opt/a", the text
        // "/opt/a/bin" becomes "/stage/opt/a/bin", while "/opt/ab" is left as it is.
        if (text != from && !text.startsWith(from + QLatin1Char('/')))
            return std::nullopt;
        return to + text.mid(from.size());
    };
    reg::DWORD moved = 0;
    if (reg::RegRewriteStrings(rootOf(root), QString(), edit, &moved) != reg::ERROR_SUCCESS)
        failCall(QStringLiteral("cannot move the paths of %1 from %2 to %3").arg(root, from, to));
    // Returns how many strings the rewrite changed, as counted by RegRewriteStrings.
    return int(moved);
}

} // namespace qv::install
