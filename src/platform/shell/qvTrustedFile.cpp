#include "platform/shell/qvTrustedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Why a group may hold someone other than `owner`: empty when it cannot, that is when it is the
// owner's primary group, lists no other member and is no other user's primary group (user
// private groups, where umask 002 makes every file group-writable). Unknown owners and groups
// count as shared.
QString sharedGroup(uid_t owner, gid_t gid)
{
    // getpwent has one enumeration per process; this keeps two walks from interleaving.
    static std::mutex accounts;
    std::lock_guard<std::mutex> guard(accounts);
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found)
        return QStringLiteral("its owner has no account");
    if (pw.pw_gid != gid)
        return QStringLiteral("not its owner's own group");
    const QByteArray ownerName = pw.pw_name;
    std::vector<char> groupBuffer(16384);
    struct group gr {};
    struct group *group = nullptr;
    while ((rc = ::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group)) == ERANGE)
        groupBuffer.resize(groupBuffer.size() * 2);
    if (rc != 0 || !group)
        return QStringLiteral("a group with no entry");
    for (char **member = gr.gr_mem; *member; ++member) {
        if (ownerName != *member)
            return QStringLiteral("user %1 is a member").arg(QString::fromLocal8Bit(*member));
    }
    QString shared;
    ::setpwent();
    while (shared.isEmpty()) {
        rc = ::getpwent_r(&pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == ENOENT)
            break;
        if (rc != 0 || !found)
            shared = QStringLiteral("the list of users cannot be read");
        else if (pw.pw_gid == gid && pw.pw_uid != owner)
            shared = QStringLiteral("it is the primary group of user %1").arg(QString::fromLocal8Bit(pw.pw_name));
    }
    ::endpwent();
    return shared;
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
    if (st.st_mode & S_IWGRP) {
        const QString shared = sharedGroup(st.st_uid, st.st_gid);
        if (!shared.isEmpty())
            return refuse(why, path, QStringLiteral("writable by its group (gid %1: %2)").arg(st.st_gid).arg(shared));
    }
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

// The walk of IsTrustedFile, ending at a regular file or, with `folder`, at a folder.
bool trustedPath(const QString &path, QString *why, bool folder)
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
    if (folder && !S_ISDIR(st.st_mode))
        return refuseErrno(why, native, ENOTDIR);
    if (!folder && !S_ISREG(st.st_mode))
        return refuse(why, native, QStringLiteral("not a regular file"));
    return true;
}

} // namespace

bool IsTrustedEntry(int, const struct stat &st, const QString &path, QString *why)
{
    return trustedEntry(QFile::encodeName(path), st, why);
}

bool IsTrustedFile(const QString &path, QString *why)
{
    return trustedPath(path, why, false);
}

bool IsTrustedFolder(const QString &path, QString *why)
{
    return trustedPath(path, why, true);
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
