/*
 * Holds the application's name, caption and version and builds the per-user settings and log
 * folder paths from them. Around that sit helpers that trim, join and split text, turn variants
 * into text, integers or an order, and compare text without regard to case through one collator
 * per thread. Message processing and registry reads go through handlers that can be replaced; with
 * none installed, Qt's events are processed and registry reads give empty text. The module also
 * places a fixed version record in its own ELF section. GetFileVersionText reads such a record
 * back through GetFileFixedInfo, findVersionRecord and readAt.
 */
#include "support/qvCommon.h"

#include "platform/base/qvException.h"
#include "platform/base/qvLastError.h"
#include "platform/shell/qvSpecialFolders.h"

#include "orvane_version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sys/utsname.h>
#include <vector>

namespace qv {

// Empty until set elsewhere; GetAppDataFolder puts the name and version into its path, so call it
// only after both are set.
QString ApplicationName;
QString ApplicationCaption;
QString ApplicationVersion;

namespace {
// When empty, ProcessMessages falls back to QCoreApplication::processEvents.
std::function<void()> processMessagesHandler;
}

void qvCommonInit()
{
}

void qvCommonDone()
{
    ApplicationName.clear();
    ApplicationCaption.clear();
    ApplicationVersion.clear();
}

QString GetSpecialFolderPath(int folder)
{
    const QString path = shell::SpecialFolderPath(folder);
    // An unknown folder number gives an empty path, which becomes the temporary folder (with its
    // trailing "/").
    return path.isEmpty() ? GetTempFolder() : path;
}

QString GetAppDataFolder()
{
    return QStringLiteral("%1/%2/%3/").arg(GetSpecialFolderPath(shell::CSIDL_APPDATA), ApplicationName,
                                           ApplicationVersion);
}

QString GetLogFolder()
{
    return GetAppDataFolder() + QStringLiteral("Log/");
}

QString GetTempFolder()
{
    return IncludeTrailingChar(QDir::tempPath(), QLatin1Char('/'));
}

QString IncludeTrailingChar(const QString &text, QChar c)
{
    // An empty text stays empty rather than becoming just `c`.
    if (text.isEmpty() || text.back() == c)
        return text;
    return text + c;
}

QString TrimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Compares UTF-16 code units, so every control character and the blank are trimmed; no other
    // Unicode space is.
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

QString VariantToDisplayText(const Variant &value)
{
    try {
        if (value.isEmpty())
            return QStringLiteral("Empty");
        if (value.isNull())
            return QStringLiteral("Null");
        if (!value.isArray())
            return value.toString();
        if (value.dimCount() != 1)
            throw EVariantError(QStringLiteral("Variant or safe array index out of bounds"));
        QString text;
        // Each element becomes "index.value,", e.g. bounds 0..2 holding 5, "a", 7 give
        // "0.5,1.a,2.7," and then "[0.5,1.a,2.7]" once the last comma is chopped. An array whose
        // high bound is below its low bound gives "[]", because chop on an empty text does
        // nothing.
        for (int i = value.lowBound(1); i <= value.highBound(1); ++i)
            text += QString::number(i) + QLatin1Char('.') + value.element(i).toString() + QLatin1Char(',');
        text.chop(1);
        return QLatin1Char('[') + text + QLatin1Char(']');
    } catch (const Exception &e) {
        return QStringLiteral("Ошибка в Str(): ") + e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("Ошибка в Str(): ") + QString::fromUtf8(e.what());
    }
}

QString VarToStrOrEmpty(const Variant &value)
{
    if (value.isEmpty() || value.isNull())
        return QString();
    return value.toString();
}

std::int32_t VarToIntOrZero(const Variant &value)
{
    if (value.isEmpty() || value.isNull())
        return 0;
    // A text of only blanks counts as zero instead of reaching toInt().
    if (TrimBlanks(VarToStrOrEmpty(value)).isEmpty())
        return 0;
    return value.toInt();
}

namespace {

// As the user's locale compares, ignoring case; a letter written composed or decomposed is the
// same text (normalizing first also holds when the locale is "C").
const QCollator &TextCollator()
{
    // Each thread builds its own collator on first use and keeps it; later changes to the system
    // locale do not reach it.
    thread_local const QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

} // namespace

bool TextEquals(const QString &a, const QString &b)
{
    return TextCollator().compare(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C)) == 0;
}

TextKey::TextKey(const QString &text)
{
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    m_empty = nfc.isEmpty();  // the collator puts an empty text before any other, ignorable or not
    const QCollator &collator = TextCollator();
    // The "C" locale takes the folding path below. Any other locale keeps the collator's sort key.
    // Keys compared with each other must come from the same path, since operator< dereferences the
    // other key's sort key.
    if (collator.locale().language() != QLocale::C) {
        m_sortKey = collator.sortKey(nfc);
        return;
    }
    // Without a collation the collator compares code points case-folded one by one.
    m_folded.reserve(nfc.size());
    for (qsizetype i = 0; i < nfc.size(); ++i) {
        char32_t u = nfc[i].unicode();
        // A surrogate pair is joined into one code point so that letters outside the BMP fold as a
        // whole; a lone surrogate is folded as it stands.
        if (QChar::isHighSurrogate(u) && i + 1 < nfc.size() && nfc[i + 1].isLowSurrogate())
            u = QChar::surrogateToUcs4(nfc[i], nfc[i + 1]), ++i;
        m_folded += QStringView(QChar::fromUcs4(QChar::toCaseFolded(u)));
    }
}

bool TextKey::operator<(const TextKey &other) const
{
    // Empty sorts before every non-empty text, and two empty keys are equal (neither is less).
    if (m_empty || other.m_empty)
        return m_empty && !other.m_empty;
    if (m_sortKey)
        return m_sortKey->compare(*other.m_sortKey) < 0;
    return m_folded < other.m_folded;
}

bool SplitQuoted(const QString &text, QStringList *list, const QString &delimiter)
{
    if (!list)
        return false;
    list->clear();
    QString s = TrimBlanks(text);
    if (s.isEmpty())
        return false;
    // Returning here keeps indexOf with an empty delimiter from matching at every position without
    // advancing.
    if (delimiter.isEmpty())  // nothing to split at (and nothing to advance by)
        return true;
    // The added delimiter ends the last item, so the loop appends it like the others.
    if (!s.endsWith(delimiter))
        s += delimiter;
    qsizetype itemStart = 0;
    qsizetype searchStart = 0;
    bool inQuotes = false;
    for (;;) {
        const qsizetype found = s.indexOf(delimiter, searchStart);
        if (found < 0)
            break;
        // Each character is scanned once, since searchStart only moves forward. For `a, "b,c", d`
        // with ",", the comma inside the quotes leaves inQuotes true, so `"b,c"` stays one item
        // and the list is a, "b,c", d. Text after a quote that is never closed is not appended.
        for (qsizetype i = searchStart; i <= found; ++i)
            if (s[i] == QLatin1Char('"'))
                inQuotes = !inQuotes;
        if (!inQuotes) {
            list->append(TrimBlanks(s.mid(itemStart, found - itemStart)));
            itemStart = found + delimiter.size();
        }
        searchStart = found + delimiter.size();
    }
    return true;
}

QString LastErrorText()
{
    QString text = GetLastErrorSlot().text;
    qsizetype n = text.size();
    // Blanks and dots are stripped together, so "File not found.\r\n" becomes "File not found".
    while (n > 0 && (text[n - 1].unicode() <= 32 || text[n - 1] == QLatin1Char('.')))
        --n;
    text.truncate(n);
    return text;
}

namespace {

int compareArrays(const Variant &a, const Variant &b)
{
    // Sizes are compared in bytes first: three 4-byte integers (12) order before four (16),
    // whatever the values.
    const qint64 sizeA = qint64(a.elementCount()) * a.elementSize();
    const qint64 sizeB = qint64(b.elementCount()) * b.elementSize();
    if (sizeA != sizeB)
        return sizeA < sizeB ? -1 : 1;
    const bool rawA = a.elementKind() != VarKind::String && a.elementKind() != VarKind::Interface
                      && a.elementKind() != VarKind::Variant;
    const bool rawB = b.elementKind() != VarKind::String && b.elementKind() != VarKind::Interface
                      && b.elementKind() != VarKind::Variant;
    // Only when both arrays hold plain values are the bytes compared directly; the sizes are
    // already known to be equal here.
    if (rawA && rawB) {
        const QByteArray da = a.rawArrayData();
        const QByteArray db = b.rawArrayData();
        const int c = std::memcmp(da.constData(), db.constData(), size_t(da.size()));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Elements that are references have no meaningful bytes: compare them one by one.
    const int n = std::min(a.elementCount(), b.elementCount());
    for (int i = 0; i < n; ++i) {
        const int c = CompareVariants(a.flatElement(i), b.flatElement(i));
        if (c != 0)
            return c;
    }
    // Reached only when the common elements are equal, so the shorter array comes first.
    return a.elementCount() < b.elementCount() ? -1 : (a.elementCount() > b.elementCount() ? 1 : 0);
}

} // namespace

int CompareVariants(const Variant &a, const Variant &b)
{
    if (a.isEmpty())
        return b.isEmpty() ? 0 : -1;
    if (a.isNull()) {
        if (b.isEmpty())
            return 1;
        return b.isNull() ? 0 : -1;
    }
    if (b.isEmpty() || b.isNull())
        return 1;
    // An array orders after any non-array value that is neither Empty nor Null, and a non-array
    // value before any array.
    if (a.isArray())
        return b.isArray() ? compareArrays(a, b) : 1;
    if (b.isArray() || a.kind() != b.kind())
        return -1;
    try {
        return a.compareSameKind(b);
    } catch (const std::exception &) {
        // A comparison the variant library cannot make orders `a` after `b`.
        return 1;
    }
}

void ProcessMessages()
{
    // An installed handler takes the place of Qt's event processing completely.
    if (processMessagesHandler)
        processMessagesHandler();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void SetProcessMessagesHandler(std::function<void()> handler)
{
    processMessagesHandler = std::move(handler);
}

QString JoinWithSeparator(const QString &first, const QString &separator, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + separator + second;
}

namespace {

// The first character of a format that is neither a letter nor a quote or blank: the
// separator between its fields.
QChar separatorOf(const QString &format, QChar fallback)
{
    // For "dd.MM.yyyy" this gives '.', and for "HH:mm" ':'. A format made only of letters, quotes
    // and blanks gives the fallback.
    for (QChar c : format)
        if (!c.isLetter() && c != QLatin1Char('\'') && !c.isSpace())
            return c;
    return fallback;
}

TFormatSettings readFormatSettings()
{
    const QLocale locale = QLocale::system();
    const QString decimal = locale.decimalPoint();
    return {separatorOf(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/')),
            separatorOf(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':')),
            decimal.isEmpty() ? QLatin1Char('.') : decimal.front()};
}

} // namespace

TFormatSettings &FormatSettings()
{
    // Read from the system locale once, on the first call; it is returned by reference, so a
    // change made through it holds for every later caller.
    static TFormatSettings settings = readFormatSettings();
    return settings;
}

QString FlattenLineBreaks(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    result.remove(QLatin1Char('\r'));
    return result;
}

bool IsWow64Machine(int processBits, const QString &kernelMachine)
{
    if (processBits != 32)
        return false;
    // 32-bit "x86_64" and "aarch64" both contain "64" and give true; "s390x" does not, so it is
    // named on its own. A 64-bit process always gives false.
    return kernelMachine.contains(QLatin1String("64")) || kernelMachine == QLatin1String("s390x");
}

bool IsWow64()
{
    struct utsname name {};
    if (::uname(&name) != 0) {
        const int code = errno;
        throw EOSError(QStringLiteral("System Error.  Code: %1.\n%2")
                           .arg(code)
                           .arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    // The process's width in bits comes from its pointer size: 4 bytes gives 32.
    return IsWow64Machine(int(sizeof(void *) * 8), QString::fromLatin1(name.machine));
}

namespace {

RegistryValueReader &registryReader()
{
    // Empty by default, which makes ReadRegistryString return empty text.
    static RegistryValueReader reader;
    return reader;
}

} // namespace

void SetRegistryValueReader(RegistryValueReader reader)
{
    registryReader() = std::move(reader);
}

QString ReadRegistryString(RegistryRoot root, const QString &keyPath, const QString &valueName)
{
    const RegistryValueReader &reader = registryReader();
    if (!reader)
        return {};
    std::optional<RegistryValueData> value;
    try {
        // A reader that throws is treated like one that found nothing.
        value = reader(root, keyPath, valueName);
    } catch (const std::exception &) {
        return {};
    }
    if (!value || value->type != REG_SZ)
        return {};
    // Size div 2 characters, the last of which is taken for the terminator.
    const qsizetype chars = value->data.size() / 2;
    if (chars == 0)
        return {};
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(value->data.constData()), chars);
    return text.left(chars - 1);
}

QString GetAppPath(const QString &programFileName)
{
    // The empty value name asks for the key's default value.
    return ReadRegistryString(RegistryRoot::LocalMachine,
                              QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
                                  programFileName,
                              QString());
}

namespace {

// Part `index` (0 to 3) of a dotted version text such as "1.0"; missing parts are 0.
constexpr std::uint32_t versionPart(const char *text, int index)
{
    int part = 0;
    std::uint32_t value = 0;
    // Characters other than digits and dots are skipped. For "2.5.13", index 2 gives 13, while
    // index 3 gives 0 because the text never reaches a fourth part.
    for (const char *p = text; *p; ++p) {
        if (*p == '.') {
            if (part == index)
                return value;
            ++part;
            value = 0;
        } else if (*p >= '0' && *p <= '9') {
            value = value * 10 + std::uint32_t(*p - '0');
        }
    }
    return part == index ? value : 0;
}

// The first two parts are packed as high and low 16 bits: "2.5" gives 0x00020005.
// GetFileVersionText unpacks them the same way.
constexpr std::uint32_t versionMS = versionPart(ORVANE_QV_APPVERSION, 0) << 16 | versionPart(ORVANE_QV_APPVERSION, 1);
constexpr std::uint32_t versionLS = versionPart(ORVANE_QV_APPVERSION, 2) << 16 | versionPart(ORVANE_QV_APPVERSION, 3);
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BDu;
constexpr char versionSectionName[] = ".qvversion";

} // namespace

// The version record of every binary that links this module.
extern "C" __attribute__((used, retain, section(".qvversion"), aligned(4)))
const TFixedFileInfo qvFixedFileInfo = {fixedInfoSignature, 0x00010000u, versionMS, versionLS, versionMS, versionLS,
                                         0x3Fu, 0, 0, 0, 0, 0, 0};

namespace {

bool readAt(QFile &file, quint64 offset, void *buffer, quint64 size)
{
    // Tests offset first and then size against the remaining length, so a huge offset plus size
    // cannot wrap around and pass the check.
    if (offset > quint64(file.size()) || size > quint64(file.size()) - offset)
        return false;
    return file.seek(qint64(offset)) && file.read(static_cast<char *>(buffer), qint64(size)) == qint64(size);
}

// Finds the version section in an ELF file of the given class (Elf32/Elf64 types).
template <class Ehdr, class Shdr>
bool findVersionRecord(QFile &file, TFixedFileInfo &info)
{
    Ehdr header;
    if (!readAt(file, 0, &header, sizeof header))
        return false;
    // The entry size must equal sizeof(Shdr), so the section table can be read straight into the
    // vector; otherwise the file is refused.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Shdr> sections(header.e_shnum);
    if (!readAt(file, header.e_shoff, sections.data(), quint64(sections.size()) * sizeof(Shdr)))
        return false;
    const Shdr &names = sections[header.e_shstrndx];
    // Caps the name table at 16 MiB so a damaged header cannot make the code allocate an arbitrary
    // amount.
    constexpr quint64 maxNames = 16u << 20;
    if (names.sh_type != SHT_STRTAB || names.sh_size == 0 || names.sh_size > maxNames)
        return false;
    QByteArray nameTable(qsizetype(names.sh_size), '\0');
    if (!readAt(file, names.sh_offset, nameTable.data(), names.sh_size))
        return false;
    for (const Shdr &section : sections) {
        // The name offset must lie inside the table. A SHT_NOBITS section has no bytes in the
        // file, and a section shorter than the record cannot hold it.
        if (section.sh_name >= names.sh_size || section.sh_type == SHT_NOBITS ||
            section.sh_size < sizeof(TFixedFileInfo))
            continue;
        // The table's bytes are followed by a terminator of QByteArray's own.
        if (qstrcmp(nameTable.constData() + section.sh_name, versionSectionName) != 0)
            continue;
        TFixedFileInfo record;
        // The first section with the right name decides: a short read or a wrong signature gives
        // false without looking at later sections.
        if (!readAt(file, section.sh_offset, &record, sizeof record) || record.dwSignature != fixedInfoSignature)
            return false;
        info = record;
        return true;
    }
    return false;
}

} // namespace

bool GetFileFixedInfo(const QString &fileName, TFixedFileInfo &info)
{
    if (fileName.isEmpty())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    unsigned char ident[EI_NIDENT];
    if (!readAt(file, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    const unsigned char nativeData = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    // Only the machine's own byte order is accepted, because the headers and the record are read
    // as native integers.
    if (ident[EI_DATA] != nativeData)
        return false;
    if (ident[EI_CLASS] == ELFCLASS64)
        return findVersionRecord<Elf64_Ehdr, Elf64_Shdr>(file, info);
    if (ident[EI_CLASS] == ELFCLASS32)
        return findVersionRecord<Elf32_Ehdr, Elf32_Shdr>(file, info);
    return false;
}

QString GetFileVersionText(const QString &fileName, bool allParts)
{
    TFixedFileInfo info;
    if (!GetFileFixedInfo(fileName, info))
        return {};
    QString text = QStringLiteral("%1.%2.%3")
                       .arg(info.dwFileVersionMS >> 16)
                       .arg(info.dwFileVersionMS & 0xFFFFu)
                       .arg(info.dwFileVersionLS >> 16);
    if (allParts)
        text += QLatin1Char('.') + QString::number(info.dwFileVersionLS & 0xFFFFu);
    return text;
}

} // namespace qv
