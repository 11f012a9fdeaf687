/*
 * Lists a shared library's defined dynamic symbols through nm and names the five entries an
 * in-process server must export, both sorted so they compare as lists.
 */
#pragma once
// What a built in-process server exports: the names of the defined dynamic symbols, sorted.
#include <QProcess>
#include <QStringList>

inline QStringList ExportedNames(const QString &library)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), library});
    // A timeout yields a one-entry list that can never equal the expected exports, so the test
    // fails with a readable value.
    if (!nm.waitForFinished(30000))
        return {QStringLiteral("(nm did not finish)")};
    QStringList names;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3)
            names.append(QString::fromLatin1(parts[2]));
    }
    names.sort();
    return names;
}

inline const QStringList kInprocServerExports = {QStringLiteral("DllCanUnloadNow"), QStringLiteral("DllGetClassObject"),
                                                 QStringLiteral("DllInstall"), QStringLiteral("DllRegisterServer"),
                                                 QStringLiteral("DllUnregisterServer")};
