#include "platform/shell/qvTrustedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::shell {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on links followed in one look-up

bool refuse(QString *why, const QByteArray &path, const QString &reason)
{
    if (why)
        *why = QFile::decodeName(path) + QStringLiteral(": ") + reason;
    return false;
}

bool refuseErrno(QString *why, const QByteArray &path, int code)
{
    return refuse(why, path, QString::fromLocal8Bit(std::strerror(code)));
}

// One step of the walk: who owns it and who may change it.
bool trustedEntry(const QByteArray &path, const struct stat &st, QString *why)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return refuse(why, path, QStringLiteral("owned by uid %1, neither root nor the current user").arg(st.st_uid));
    if (S_ISLNK(st.st_mode))
        return true; // a link's own mode means nothing; its folder decides who may replace it
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return true; // in a sticky folder only an entry's owner may replace it, and entries are checked
    if (st.st_mode & S_IWOTH)
        return refuse(why, path, QStringLiteral("writable by others"));
    if (st.st_mode & S_IWGRP)
        return refuse(why, path, QStringLiteral("writable by its group"));
    return true;
}

QList<QByteArray> parts(const QByteArray &path)
{
    QList<QByteArray> out;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            out.append(part);
    return out;
}

} // namespace

bool IsTrustedFile(const QString &path, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    if (!native.startsWith('/'))
        return refuse(why, native, QStringLiteral("not an absolute path"));
    // The walk resolves the path itself, one name at a time, so that every folder whose entries
    // are looked up, including those a link leads through, is checked.
    QByteArray current = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return refuseErrno(why, current, errno);
    if (!trustedEntry(current, st, why))
        return false;
    QList<QByteArray> pending = parts(native);
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name == "..") {
            // `current` is a real folder with a checked chain, so its parent's chain is checked too.
            const qsizetype slash = current.lastIndexOf('/');
            current = slash <= 0 ? QByteArray("/") : current.left(slash);
            continue;
        }
        const QByteArray next = current == "/" ? "/" + name : current + '/' + name;
        if (::lstat(next.constData(), &st) != 0)
            return refuseErrno(why, next, errno);
        if (!trustedEntry(next, st, why))
            return false;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return refuseErrno(why, native, ELOOP);
            QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = ::readlink(next.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                return refuseErrno(why, next, errno);
            if (n >= target.size())
                return refuse(why, next, QStringLiteral("the link changed while it was read"));
            target.truncate(n);
            if (target.startsWith('/'))
                current = "/";
            pending = parts(target) + pending;
            continue;
        }
        if (!pending.isEmpty() && !S_ISDIR(st.st_mode))
            return refuseErrno(why, next, ENOTDIR);
        current = next;
    }
    if (!S_ISREG(st.st_mode))
        return refuse(why, native, QStringLiteral("not a regular file"));
    return true;
}

QString FindProgramInPath(const QString &name)
{
    QByteArray search = qgetenv("PATH");
    if (search.isNull()) {
        const size_t size = ::confstr(_CS_PATH, nullptr, 0);
        search = QByteArray(qsizetype(size), '\0');
        ::confstr(_CS_PATH, search.data(), size);
        search.truncate(qsizetype(std::strlen(search.constData())));
    }
    const QByteArray file = QFile::encodeName(name);
    for (QByteArray folder : search.split(':')) {
        if (folder.isEmpty())
            folder = "."; // an empty entry is the current folder, for execvp too
        const QByteArray candidate = folder + '/' + file;
        struct stat st {};
        if (::stat(candidate.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.constData(), X_OK) == 0)
            return QFile::decodeName(candidate);
    }
    return QString();
}

} // namespace qv::shell
