#pragma once
// The registry: keys and values kept in hive files of the registry-file text format
// ("Windows Registry Editor Version 5.00", UTF-8). HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT live
// under <machine>/registry/, HKEY_CURRENT_USER under <user>/registry/ (qvPlaces.h).
//
// Key and value names compare without regard to letter case and keep the case they were created
// with. Reading needs only read access to the hive file. Every change takes the hive's lock file,
// re-reads the hive, applies the change and replaces the file atomically, so writers in several
// processes lose nothing. A hive that cannot be parsed is an error (ERROR_BADDB) and is never
// replaced. Calls return system error codes and leave the detail in the last-error slot.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace qv::reg {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using REGSAM = DWORD;

struct HKEY__;
using HKEY = HKEY__ *;

// The predefined keys.
extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

// Error codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr REGSAM KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
// Rights that need write permission on the hive.
inline constexpr REGSAM KEY_WRITE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The hive file of a predefined key; empty for any other handle.
QString HiveFilePath(HKEY root);
// The predefined key's name ("HKEY_LOCAL_MACHINE"); empty for any other handle.
QString RootKeyName(HKEY root);

// Opens an existing key below hKey ("" opens hKey itself again). samDesired with write rights
// needs write permission on the hive's folder (ERROR_ACCESS_DENIED otherwise).
LONG RegOpenKeyEx(HKEY hKey, const QString &subKey, DWORD options, REGSAM samDesired, HKEY *result);
// Opens a key, creating it and its missing parents.
LONG RegCreateKeyEx(HKEY hKey, const QString &subKey, REGSAM samDesired, HKEY *result,
                    DWORD *disposition = nullptr);
LONG RegCloseKey(HKEY hKey);

// Buffer form: data may be null to ask for the size; a buffer smaller than the value gives
// ERROR_MORE_DATA with *cbData set to the size needed. Strings are UTF-16 with their terminator.
LONG RegQueryValueEx(HKEY hKey, const QString &valueName, DWORD *type, void *data, DWORD *cbData);
// Whole-value form.
LONG RegQueryValue(HKEY hKey, const QString &valueName, DWORD *type, QByteArray *data);
LONG RegSetValueEx(HKEY hKey, const QString &valueName, DWORD type, const void *data, DWORD cbData);
LONG RegDeleteValue(HKEY hKey, const QString &valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has).
LONG RegDeleteKey(HKEY hKey, const QString &subKey);
// Deletes a key with everything below it ("" empties hKey itself, keeping it).
LONG RegDeleteTree(HKEY hKey, const QString &subKey);
// Names of the subkeys and of the values (the default value as ""), in stored order.
LONG RegEnumKeys(HKEY hKey, QStringList *names);
LONG RegEnumValueNames(HKEY hKey, QStringList *names);

// Gives every string of the key and of all keys below it to `edit` - the text of a REG_SZ or
// REG_EXPAND_SZ up to its first NUL, each string of a REG_MULTI_SZ up to the list's end - and puts
// each new text it returns in place of the old, every other byte of the value kept as it was; all
// in one write of the hive: every change is written or none. *rewritten counts the values that
// changed.
LONG RegRewriteStrings(HKEY hKey, const QString &subKey,
                       const std::function<std::optional<QString>(const QString &text)> &edit,
                       DWORD *rewritten = nullptr);

// Data of the string kinds: UTF-16 little-endian with the terminator, and back (up to the first
// terminator).
QByteArray StringToRegData(const QString &text);
QString RegDataToString(const QByteArray &data);
// The system's text of an error code.
QString RegErrorText(LONG code);

} // namespace qv::reg
