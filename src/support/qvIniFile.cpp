/*
 * Parses ini text into sections that keep their entries in file order, lines without "=" included,
 * and writes the same structure back as CR LF text. Each section pairs its ordered entry list with
 * a TextKey map of entry positions, and m_sectionIndex maps names to section positions, so lookups
 * search a map while output keeps the order. The constructor reads through ReadBoundedFile and
 * Decode, which remembers the byte-order mark. UpdateFile encodes with that encoding and replaces
 * the file through WriteFileAtomic. The typed writes of TCustomIniFile turn values into text and
 * go through the virtual WriteString.
 */
#include "support/qvIniFile.h"

#include "platform/base/qvAtomicFile.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvException.h"
#include "platform/base/qvVariant.h"
#include "support/qvCommon.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <utility>

namespace qv {

namespace {

const QString CrLf = QStringLiteral("\r\n");

[[noreturn]] void throwOpenError(const QString &fileName, const QString &reason)
{
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
}

[[noreturn]] void throwCreateError(const QString &fileName, const QString &reason)
{
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason));
}

} // namespace

// ---- TCustomIniFile

void TCustomIniFile::WriteInteger(const QString &section, const QString &key, std::int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void TCustomIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TCustomIniFile::WriteFloat(const QString &section, const QString &key, double value)
{
    WriteString(section, key, FloatToStr(value));
}

void TCustomIniFile::WriteDate(const QString &section, const QString &key, TDateTime value)
{
    WriteString(section, key, DateToStr(value));
}

// ---- TMemIniFile

TMemIniFile::TMemIniFile(const QString &fileName) : TCustomIniFile(fileName)
{
    const BoundedFile file = ReadBoundedFile(fileName, MaxFileSize);
    // Only a missing file (open failing with ENOENT) yields an empty object. Every other failure
    // throws, a file over MaxFileSize included, so no later UpdateFile overwrites content that was
    // never read.
    if (file.status == BoundedFile::OpenFailed && file.error == ENOENT)
        return;
    if (!file.ok())
        throwOpenError(fileName, file.reason(MaxFileSize));
    QString text;
    // Text that does not decode would lose characters on the next rewrite: refuse it.
    if (!Decode(file.data, &text, &m_encoding))
        throwOpenError(fileName, QStringLiteral("Текст не соответствует своей кодировке"));
    SetText(text);
}

bool TMemIniFile::Decode(const QByteArray &bytes, QString *text, Encoding *encoding)
{
    Encoding found = Encoding::Utf8;
    QStringDecoder::Encoding enc = QStringDecoder::Utf8;
    qsizetype skip = 0;
    // The mark is stripped before decoding and remembered so that Encode writes it back. Without a
    // recognised mark, the bytes are taken as UTF-8 and nothing is skipped.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        found = Encoding::Utf8Bom;
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        found = Encoding::Utf16LE;
        enc = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        found = Encoding::Utf16BE;
        enc = QStringDecoder::Utf16BE;
        skip = 2;
    }
    QStringDecoder decoder(enc, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (encoding)
        *encoding = found;
    // A UTF-16 payload of odd length is rejected too. For example, a mark plus 5 bytes gives (7 -
    // 2) % 2 == 1, so the result is false.
    return !decoder.hasError() && ((found != Encoding::Utf16LE && found != Encoding::Utf16BE) || (bytes.size() - skip) % 2 == 0);
}

void TMemIniFile::SetText(const QString &text)
{
    Clear();
    Section *current = nullptr;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        const QString line = TrimBlanks(text.mid(pos, end - pos));
        pos = end;
        // CR LF, a lone CR and a lone LF each end one line. After a CR, the pre-increment steps
        // past it and a following LF is taken as well, so "a\r\nb" gives two lines, not three.
        if (pos < n && text[pos] == QLatin1Char('\r') && ++pos < n && text[pos] == QLatin1Char('\n'))
            ++pos;
        else if (pos < n && text[pos] == QLatin1Char('\n'))
            ++pos;

        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // A repeated header reopens the existing section, so its later entries are appended to the
        // first occurrence.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = TrimBlanks(line.mid(1, line.size() - 2));
            current = findSection(name);
            if (!current)
                current = &addSection(name);
            continue;
        }
        // Entries before any section header are dropped.
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        IniEntry entry;
        // Only the first "=" splits the line, so "a=b=c" stores key "a" and value "b=c".
        if (eq >= 0) {
            entry.key = TrimBlanks(line.left(eq));
            entry.value = TrimBlanks(line.mid(eq + 1));
        } else {
            entry.hasValue = false;
            entry.line = line;
        }
        addEntry(*current, entry);
    }
}

TMemIniFile::Section *TMemIniFile::findSection(const QString &name)
{
    const auto found = m_sectionIndex.find(TextKey(name));
    return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

const TMemIniFile::Section *TMemIniFile::findSection(const QString &name) const
{
    return const_cast<TMemIniFile *>(this)->findSection(name);
}

TMemIniFile::Section &TMemIniFile::addSection(const QString &name)
{
    // The index stores the size before the append, which is the new section's slot. Positions stay
    // valid because sections are only appended or all cleared together.
    m_sectionIndex.emplace(TextKey(name), m_sections.size());
    m_sections.append(Section{name, {}, {}});
    return m_sections.last();
}

qsizetype TMemIniFile::findKey(const Section &s, const QString &key)
{
    const auto found = s.keys.find(TextKey(key));
    return found == s.keys.end() ? -1 : found->second;
}

void TMemIniFile::addEntry(Section &s, const IniEntry &entry)
{
    if (entry.hasValue)
        s.keys.emplace(TextKey(entry.key), s.entries.size());  // an earlier entry of the key stays first
    s.entries.append(entry);
}

bool TMemIniFile::ValueExists(const QString &section, const QString &key) const
{
    const Section *s = findSection(section);
    return s && findKey(*s, key) >= 0;
}

QString TMemIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Section *s = findSection(section);
    const qsizetype i = s ? findKey(*s, key) : -1;
    return i >= 0 ? s->entries[i].value : defaultValue;
}

void TMemIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    Section *s = findSection(section);
    if (!s)
        s = &addSection(section);
    const qsizetype i = findKey(*s, key);
    // Only the first entry of a key is updated. A new key goes to the end of its section, and a
    // missing section is created at the end.
    if (i >= 0)
        s->entries[i].value = value;
    else
        addEntry(*s, IniEntry{key, value, true, QString()});
}

void TMemIniFile::DeleteKey(const QString &section, const QString &key)
{
    Section *s = findSection(section);
    const qsizetype i = s ? findKey(*s, key) : -1;
    if (i < 0)
        return;
    // Removing an entry shifts every later position, so the key map is rebuilt from the remaining
    // entries. A later duplicate of the deleted key then becomes the one found.
    s->entries.removeAt(i);
    const QList<IniEntry> entries = std::exchange(s->entries, {});
    s->keys.clear();
    for (const IniEntry &e : entries)
        addEntry(*s, e);
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        names.append(s.name);
    return names;
}

QList<IniEntry> TMemIniFile::ReadSectionValues(const QString &section) const
{
    const Section *s = findSection(section);
    return s ? s->entries : QList<IniEntry>();
}

void TMemIniFile::Clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
}

QString TMemIniFile::Text() const
{
    QString text;
    for (const Section &s : m_sections) {
        // Each section is followed by an empty line, and entries without "=" are written as their
        // trimmed line. Comments and blank lines were skipped when parsing, so they do not survive
        // a rewrite.
        text += QLatin1Char('[') + s.name + QLatin1Char(']') + CrLf;
        for (const IniEntry &e : s.entries)
            text += (e.hasValue ? e.key + QLatin1Char('=') + e.value : e.line) + CrLf;
        text += CrLf;
    }
    return text;
}

QByteArray TMemIniFile::Encode(const QString &text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE:
        return QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    }
    return text.toUtf8();
}

void TMemIniFile::UpdateFile()
{
    QString error;
    // The text is re-encoded in the encoding found on reading or set through SetFileEncoding, so
    // the file keeps its byte-order mark.
    if (!WriteFileAtomic(FileName(), Encode(Text(), m_encoding), &error))
        throwCreateError(FileName(), error);
}

} // namespace qv
