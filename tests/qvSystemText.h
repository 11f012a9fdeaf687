#pragma once
// The texts the system gives for an error, made the way the program makes them, so a test
// expects the user's language whatever locale the suite runs in.
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

// strerror in the process's locale.
inline QString SystemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// What Qt says when a file to read does not exist (Qt's own texts are translated once the
// program has loaded them).
inline QString MissingFileText()
{
    const QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("missing")));
    return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
}
