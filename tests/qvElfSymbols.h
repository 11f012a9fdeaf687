#pragma once
// What a built shared object offers and needs, as the tools of the system read it.
#include <QProcess>
#include <QStringList>

// The names of the symbols a shared object defines in its dynamic table, sorted; empty when
// `nm` cannot read it.
inline QStringList ExportedSymbols(const QString &file)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), file});
    if (!nm.waitForFinished(30000))
        return {};
    QStringList names;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3)
            names.append(QString::fromLatin1(parts[2]));
    }
    names.sort();
    return names;
}
