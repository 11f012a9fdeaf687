#pragma once
// The registry work of the install and the uninstall, done in process on the hives of
// $ORVANE_MACHINE_DIR: no program of the destination is run for it.
#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::install {

// One value as stored: its root ("HKCR", "HKLM"), key, name, type and bytes.
struct RegValue {
    QString root;
    QString key;
    QString name;
    quint32 type = 0;
    QByteArray data;
};

inline bool operator==(const RegValue &a, const RegValue &b)
{
    return a.root == b.root && a.key == b.key && a.name == b.name && a.type == b.type && a.data == b.data;
}

// Where a value lives, as the registry compares names (without regard to case).
QString PlaceOf(const RegValue &v);
// "InstallPath" naming the program folder: the value the context-menu entry reads.
RegValue InstallPathValue(const QString &programDir);

// In the uninstall's record.
QDataStream &operator<<(QDataStream &out, const RegValue &v);
QDataStream &operator>>(QDataStream &in, RegValue &v);

// Every key and value of HKCR and HKLM; a key without values shows as one entry with an empty
// name and type 0 (REG_NONE), so that it is made again too.
QList<RegValue> RegistrySnapshot();
// Writes every value of `values` (making their keys). Throws a Failure on the first that fails.
void WriteValues(const QList<RegValue> &values);

// The text of a value; nothing when it is missing or not text. Throws when the registry cannot
// be read.
std::optional<QString> QueryText(const QString &root, const QString &key, const QString &name);
// Deletes a value and then its key when nothing is left in it; a missing one is no failure.
void DeleteValue(const QString &root, const QString &key, const QString &name);
// The value as stored (its type and bytes); nothing when it or its key is missing. Throws when
// the registry cannot be read.
std::optional<RegValue> QueryValue(const QString &root, const QString &key, const QString &name);
// Deletes the key when it holds no value and no key; a missing one is no failure.
void DeleteKeyIfEmpty(const QString &root, const QString &key);
// In `root` and below, every string value that is the path `from` or lies inside it is moved
// under `to`, in one write of the hive. Returns how many moved.
int Relocate(const QString &root, const QString &from, const QString &to);

} // namespace qv::install
