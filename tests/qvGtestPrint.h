#pragma once
// Readable failure output of Qt texts in GoogleTest messages. Every test program gets this header
// before its first line (see tests/CMakeLists.txt): GoogleTest would otherwise print a QString as a
// list of 2-byte objects wherever a file forgot to include it.
#include <QByteArray>
#include <QString>
#include <QStringList>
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
