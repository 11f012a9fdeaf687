#pragma once
// One hive in memory and its text form: the registry-file format, one section per key
// ("[HKEY_LOCAL_MACHINE\SOFTWARE\Tolvex]") and one line per value ("InstallPath"="/opt/orvane",
// @="default", "n"=dword:0000000a, "b"=hex:01,02, "e"=hex(2):..., continued lines end in "\").
#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv::reg {

struct RegValue {
    QString name; // "" is the default value
    DWORD type = REG_NONE;
    QByteArray data;
};

struct RegNode {
    QString name;
    std::vector<RegValue> values;               // stored order
    std::vector<std::unique_ptr<RegNode>> keys; // stored order

    RegNode *child(const QString &name) const;
    RegValue *value(const QString &name);
    const RegValue *value(const QString &name) const;
};

class Hive {
public:
    explicit Hive(QString rootName = QString()) : m_rootName(std::move(rootName)) {}

    const QString &rootName() const { return m_rootName; }
    RegNode &root() { return m_root; }

    // Null when a key of the path is missing. Names compare without regard to case.
    RegNode *find(const QStringList &path);
    // Creates what is missing; *created tells whether anything was.
    RegNode *create(const QStringList &path, bool *created);
    // Removes the key at path (not the root) with all below it; false when it was missing.
    bool remove(const QStringList &path);

    // Parses a hive's text. On failure returns false with "line N: reason" in *error.
    bool parse(const QByteArray &text, QString *error);
    QByteArray serialize() const;

private:
    QString m_rootName;
    RegNode m_root;
};

// A name a key may have: not empty, no "\", no control characters, at most 255 characters.
bool IsValidKeyName(const QString &name);
// A name a value may have: no control characters, at most 16383 characters.
bool IsValidValueName(const QString &name);

} // namespace qv::reg
