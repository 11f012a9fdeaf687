#include "support/qvCommon.h"

#include "platform/base/qvException.h"
#include "platform/base/qvLastError.h"
#include "platform/shell/qvSpecialFolders.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QDir>

#include <cstring>

namespace qv {

QString ApplicationName;
QString ApplicationCaption;
QString ApplicationVersion;

namespace {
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
    if (text.isEmpty() || text.back() == c)
        return text;
    return text + c;
}

QString TrimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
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
    if (TrimBlanks(VarToStrOrEmpty(value)).isEmpty())
        return 0;
    return value.toInt();
}

bool TextEquals(const QString &a, const QString &b)
{
    // As the user's locale compares, ignoring case; a letter written composed or decomposed is
    // the same text (normalizing first also holds when the locale is "C").
    thread_local const QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C)) == 0;
}

bool SplitQuoted(const QString &text, QStringList *list, const QString &delimiter)
{
    if (!list)
        return false;
    list->clear();
    QString s = TrimBlanks(text);
    if (s.isEmpty())
        return false;
    if (delimiter.isEmpty())  // nothing to split at (and nothing to advance by)
        return true;
    if (!s.endsWith(delimiter))
        s += delimiter;
    qsizetype itemStart = 0;
    qsizetype searchStart = 0;
    bool inQuotes = false;
    for (;;) {
        const qsizetype found = s.indexOf(delimiter, searchStart);
        if (found < 0)
            break;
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
    while (n > 0 && (text[n - 1].unicode() <= 32 || text[n - 1] == QLatin1Char('.')))
        --n;
    text.truncate(n);
    return text;
}

namespace {

int compareArrays(const Variant &a, const Variant &b)
{
    const qint64 sizeA = qint64(a.elementCount()) * a.elementSize();
    const qint64 sizeB = qint64(b.elementCount()) * b.elementSize();
    if (sizeA != sizeB)
        return sizeA < sizeB ? -1 : 1;
    const bool rawA = a.elementKind() != VarKind::String && a.elementKind() != VarKind::Interface
                      && a.elementKind() != VarKind::Variant;
    const bool rawB = b.elementKind() != VarKind::String && b.elementKind() != VarKind::Interface
                      && b.elementKind() != VarKind::Variant;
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
    if (a.isArray())
        return b.isArray() ? compareArrays(a, b) : 1;
    if (b.isArray() || a.kind() != b.kind())
        return -1;
    try {
        return a.compareSameKind(b);
    } catch (const std::exception &) {
        return 1;
    }
}

void ProcessMessages()
{
    if (processMessagesHandler)
        processMessagesHandler();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void SetProcessMessagesHandler(std::function<void()> handler)
{
    processMessagesHandler = std::move(handler);
}

} // namespace qv
