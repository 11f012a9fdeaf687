#pragma once
// Readable failure output of Qt texts in GoogleTest messages. Every test program gets this header
// before its first line (see tests/CMakeLists.txt): GoogleTest would otherwise print a QString as a
// list of 2-byte objects wherever a file forgot to include it.
#include <QByteArray>
#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << '}';
}
// Bytes as text, with what is not printable ASCII escaped, so binary data stays readable too.
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    static const char hex[] = "0123456789ABCDEF";
    *os << '"';
    for (const char c : b) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            *os << '\\' << c;
        else if (c == '\n')
            *os << "\\n";
        else if (u >= 0x20 && u < 0x7f)
            *os << c;
        else
            *os << "\\x" << hex[u >> 4] << hex[u & 15];
    }
    *os << '"';
}

// Dates and times to the millisecond, a date-time with its offset from UTC; the ISO form has no
// room for years past 9999, so the date is written out by hand.
inline void PrintTo(const QDate &d, std::ostream *os)
{
    if (!d.isValid()) {
        *os << "invalid date";
        return;
    }
    *os << QStringLiteral("%1-%2-%3").arg(d.year(), 4, 10, QLatin1Char('0')).arg(d.month(), 2, 10, QLatin1Char('0'))
               .arg(d.day(), 2, 10, QLatin1Char('0')).toStdString();
}
inline void PrintTo(const QTime &t, std::ostream *os)
{
    *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : "invalid time");
}
inline void PrintTo(const QDateTime &dt, std::ostream *os)
{
    if (!dt.isValid()) {
        *os << "invalid date-time";
        return;
    }
    PrintTo(dt.date(), os);
    *os << 'T';
    PrintTo(dt.time(), os);
    const int offset = dt.offsetFromUtc();
    *os << (offset < 0 ? '-' : '+')
        << QStringLiteral("%1:%2").arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0')).toStdString();
}

inline void PrintTo(const QSize &s, std::ostream *os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.width() << 'x' << r.height() << (r.x() < 0 ? "" : "+") << r.x() << (r.y() < 0 ? "" : "+") << r.y();
}
// Programs with the GUI library only.
#if __has_include(<QColor>)
#include <QColor>
#include <QFont>
inline void PrintTo(const QColor &c, std::ostream *os) { *os << c.name(QColor::HexArgb).toStdString(); }
inline void PrintTo(const QFont &f, std::ostream *os) { *os << f.toString().toStdString(); }
#endif

// A variant's kind by its name. Declared here without its header, which not every test program
// can include; a program that compares kinds links the library that names them.
namespace qv {
enum class VarKind : std::uint8_t;
QString VarKindName(VarKind kind);
inline void PrintTo(VarKind kind, std::ostream *os)
{
    *os << VarKindName(kind).toStdString() << " (" << int(kind) << ')';
}
} // namespace qv
