/*
 * Finds the machine and user data folders from environment variables, with fixed fallbacks, and
 * creates chains of folders with a chosen mode.
 */
#include "platform/base/qvPlaces.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace qv {

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString envDir(const char *name)
{
    const QByteArray value = qgetenv(name);
    // An unset or empty variable counts as absent, so the caller falls back to its default.
    return value.isEmpty() ? QString() : withSlash(QFile::decodeName(value));
}

} // namespace

QString MachinePlaceDir()
{
    const QString dir = envDir("ORVANE_MACHINE_DIR");
    return dir.isEmpty() ? QStringLiteral("/var/lib/orvane/") : dir;
}

QString UserPlaceDir()
{
    QString dir = envDir("ORVANE_USER_DIR");
    if (!dir.isEmpty())
        return dir;
    QString data = envDir("XDG_DATA_HOME");
    if (data.isEmpty())
        data = withSlash(QDir::homePath()) + QStringLiteral(".local/share/");
    return data + QStringLiteral("orvane/");
}

bool MakeDirs(const QString &path, int mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    // A trailing slash is skipped when looking for the parent, so "/var/lib/orvane/certs/"
    // recurses on "/var/lib/orvane"; a path with no slash after its first character has no parent
    // to make.
    const int slash = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
    if (slash > 0 && !MakeDirs(path.left(slash), mode))
        return false;
    if (::mkdir(native.constData(), 0755) != 0)
        return errno == EEXIST;
    // mkdir takes the umask off; chmod does not.
    return mode < 0 || ::chmod(native.constData(), mode_t(mode)) == 0;
}

} // namespace qv
