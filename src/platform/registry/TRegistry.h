#pragma once
// The class library's registry class: a root key, one current key opened relative to it (or
// to the current key), values read and written by name. Failures to open return false; failures
// to read or write a value raise ERegistryException with the class library's texts.
#include "platform/base/qvException.h"
#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qv::reg {

using qv::Exception;
QV_DECLARE_EXCEPTION(ERegistryException, Exception)

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0;
};

class TRegistry {
public:
    // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS, as the class library sets them.
    TRegistry();
    explicit TRegistry(REGSAM access);
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    HKEY RootKey() const { return m_rootKey; }
    void SetRootKey(HKEY root); // closes the current key
    HKEY CurrentKey() const { return m_currentKey; }
    QString CurrentPath() const { return m_currentPath; }
    REGSAM Access() const { return m_access; }
    void SetAccess(REGSAM access) { m_access = access; }

    // Key: relative to the current key, or to the root when it starts with "\".
    bool OpenKey(const QString &key, bool canCreate);
    // Tries KEY_READ, then narrower read rights; on success Access holds the rights that worked.
    bool OpenKeyReadOnly(const QString &key);
    void CloseKey();
    // Opened with read rights only, whatever Access holds.
    bool KeyExists(const QString &key);
    // Raises "Failed to create key %s" when the key cannot be created.
    void CreateKey(const QString &key);
    // Deletes the key with everything below it.
    bool DeleteKey(const QString &key);
    bool HasSubKeys();
    QStringList GetKeyNames();
    QStringList GetValueNames();

    bool ValueExists(const QString &name);
    bool GetDataInfo(const QString &name, TRegDataInfo *info);
    TRegDataType GetDataType(const QString &name);
    // -1 when the value cannot be read.
    int GetDataSize(const QString &name);
    bool DeleteValue(const QString &name);

    // An absent value reads as ""; a value of another type raises "Invalid data type for '%s'".
    QString ReadString(const QString &name);
    int ReadInteger(const QString &name);
    QByteArray ReadBinaryData(const QString &name);
    void WriteString(const QString &name, const QString &value);
    void WriteExpandString(const QString &name, const QString &value);
    void WriteInteger(const QString &name, int value);
    void WriteBinaryData(const QString &name, const QByteArray &value);

private:
    HKEY baseKey(const QString &key, QString *rest) const;
    void changeKey(HKEY key, const QString &path);
    QByteArray readValue(const QString &name, DWORD *type);
    void writeValue(const QString &name, DWORD type, const QByteArray &data);

    HKEY m_rootKey;
    HKEY m_currentKey = nullptr;
    QString m_currentPath;
    REGSAM m_access;
};

} // namespace qv::reg
