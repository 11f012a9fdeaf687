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

// A key: its values and subkeys in stored order, each also found by its case-folded name, so that
// reading a hive costs time in proportion to its size.
class RegNode {
public:
    explicit RegNode(QString name = QString()) : m_name(std::move(name)) {}
    ~RegNode(); // without recursion: a deep key cannot exhaust the stack
    RegNode(RegNode &&) noexcept = default;
    RegNode &operator=(RegNode &&) noexcept = default;

    const QString &name() const { return m_name; }
    const std::vector<RegValue> &values() const { return m_values; }
    const std::vector<std::unique_ptr<RegNode>> &keys() const { return m_keys; }

    RegNode *child(const QString &name) const;
    // Appends a subkey; the caller has made sure there is none of that name.
    RegNode *addChild(const QString &name);
    bool removeChild(const QString &name);

    RegValue *value(const QString &name);
    const RegValue *value(const QString &name) const;
    // Gives the value of that name the new type and data (its first spelling stays), or appends it.
    void setValue(RegValue value);
    bool removeValue(const QString &name);
    // Removes every value and subkey.
    void clear();

private:
    QString m_name;
    std::vector<RegValue> m_values;
    std::vector<std::unique_ptr<RegNode>> m_keys;
    // Open addressing on the hash of the case-folded name; a slot of position -1 is free. One
    // allocation a table, none a name: a hive of many names reads without a heap of small blocks.
    struct Slot {
        size_t hash = 0;
        qsizetype position = -1;
    };
    std::vector<Slot> m_valueIndex;
    std::vector<Slot> m_keyIndex;
};

// The deepest a key may lie below its root: a deeper key is refused and a hive holding one is broken.
inline constexpr int kMaxKeyDepth = 512;

class Hive {
public:
    explicit Hive(QString rootName = QString()) : m_rootName(std::move(rootName)) {}

    const QString &rootName() const { return m_rootName; }
    RegNode &root() { return m_root; }

    // Null when a key of the path is missing. Names compare without regard to case.
    RegNode *find(const QStringList &path);
    // Creates what is missing; *created tells whether anything was. Null for a path deeper than
    // kMaxKeyDepth.
    RegNode *create(const QStringList &path, bool *created);
    // Removes the key at path (not the root) with all below it; false when it was missing.
    bool remove(const QStringList &path);

    // Parses a hive's text. On failure returns false with "line N: reason" in *error.
    bool parse(const QByteArray &text, QString *error);
    // The hive's text; false, with *text incomplete, once it grows past maxSize bytes.
    bool serialize(QByteArray *text, qsizetype maxSize) const;

private:
    QString m_rootName;
    RegNode m_root;
};

// The name index's hash: names that compare equal without regard to case hash alike. It is keyed
// anew in each process from a random source, so a hive's names cannot be chosen to collide.
size_t FoldedNameHash(QStringView name);

// A name a key may have: not empty, no "\", no control characters, at most 255 characters.
bool IsValidKeyName(const QString &name);
// A name a value may have: no control characters, at most 16383 characters.
bool IsValidValueName(const QString &name);

} // namespace qv::reg
