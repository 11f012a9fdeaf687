/*
 * Reports the running executable's path from /proc/self/exe, or the test override when one is set,
 * and derives its folder by cutting after the last "/".
 */
#include "platform/shell/qvProgramFolder.h"

#include <QFile>

#include <climits>
#include <unistd.h>

namespace qv::shell {

namespace {
QString overridePath;
}

QString ProgramFileName()
{
    if (!overridePath.isEmpty())
        return overridePath;
    char buf[PATH_MAX + 1];
    // readlink adds no terminating zero, so only the n bytes it returns are used.
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(buf, n));
}

QString ProgramFolder()
{
    const QString file = ProgramFileName();
    return file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
}

void SetProgramFileNameForTests(const QString &path)
{
    overridePath = path;
}

} // namespace qv::shell
