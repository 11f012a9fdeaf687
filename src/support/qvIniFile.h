#pragma once
// Ini files: the abstract interface the settings store reads and writes through, and the
// in-memory kind that reads a whole file at once and writes it back whole.
//
// File format: lines end in CR LF; "[name]" opens a section; "key=value" entries; lines are
// trimmed, empty lines and ";" comments skipped, lines before the first section dropped.
// Section and key lookups ignore case; a key that occurs twice is found at its first entry.
// Encoding: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE and is kept on rewriting;
// without one the file is UTF-8.
#include "platform/base/qvDateTime.h"
#include "support/qvCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>

namespace qv {

struct IniEntry {
    QString key;    // empty for a line without "="
    QString value;
    bool hasValue = true;  // false: a line without "=", kept as `key` holds nothing
    QString line;          // the line as read, for entries without "="
};

class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString &fileName) : m_fileName(fileName) {}
    virtual ~TCustomIniFile() = default;

    const QString &FileName() const { return m_fileName; }

    virtual bool ValueExists(const QString &section, const QString &key) const = 0;
    virtual QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const = 0;
    virtual void WriteString(const QString &section, const QString &key, const QString &value) = 0;
    virtual void DeleteKey(const QString &section, const QString &key) = 0;
    virtual QStringList ReadSections() const = 0;
    virtual QList<IniEntry> ReadSectionValues(const QString &section) const = 0;
    virtual void UpdateFile() = 0;

    // Typed writes, as texts: "1"/"0", decimal, the user's number and short date formats.
    void WriteInteger(const QString &section, const QString &key, std::int32_t value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void WriteFloat(const QString &section, const QString &key, double value);
    void WriteDate(const QString &section, const QString &key, TDateTime value);

private:
    QString m_fileName;
};

class TMemIniFile : public TCustomIniFile {
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };

    // A settings file holds a few lines (under 1 KiB): 2 MiB holds over 100,000 keys, and reading
    // a hostile file of that size into the settings store still takes a few hundred MB at most.
    static constexpr qint64 MaxFileSize = 2 * 1024 * 1024;

    // Reads the whole file. A missing file gives an empty object; a file that exists but
    // cannot be read or decoded (no regular file, or over MaxFileSize) raises EFOpenError at
    // once, so callers never mistake it for empty.
    explicit TMemIniFile(const QString &fileName);

    bool ValueExists(const QString &section, const QString &key) const override;
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const override;
    void WriteString(const QString &section, const QString &key, const QString &value) override;
    void DeleteKey(const QString &section, const QString &key) override;
    QStringList ReadSections() const override;
    QList<IniEntry> ReadSectionValues(const QString &section) const override;
    // Writes the whole content to the file: a temporary file renamed into place, so a
    // failure (EFCreateError) leaves the old file whole.
    void UpdateFile() override;

    void Clear();  // drops every section
    QString Text() const;  // the content as the file will hold it (CR LF lines)
    Encoding FileEncoding() const { return m_encoding; }
    void SetFileEncoding(Encoding e) { m_encoding = e; }

    // Parsing and encoding, open for tests of the format.
    // The file's bytes as text and the encoding its byte-order mark selects; false when the text
    // is not valid in that encoding.
    static bool Decode(const QByteArray &bytes, QString *text, Encoding *encoding);
    void SetText(const QString &text);
    static QByteArray Encode(const QString &text, Encoding encoding);

private:
    struct Section {
        QString name;
        QList<IniEntry> entries;
        std::map<TextKey, qsizetype> keys;  // key -> its first entry with a value
    };
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;
    Section &addSection(const QString &name);
    static qsizetype findKey(const Section &s, const QString &key);
    static void addEntry(Section &s, const IniEntry &entry);

    QList<Section> m_sections;
    std::map<TextKey, qsizetype> m_sectionIndex;  // name -> position in m_sections
    Encoding m_encoding = Encoding::Utf8;
};

} // namespace qv
