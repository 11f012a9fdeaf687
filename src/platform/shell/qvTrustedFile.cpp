#include "platform/shell/qvTrustedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Account entries are read into a buffer grown while the library answers ERANGE; some answer it
// for a line they cannot read, so the growth stops somewhere and the list counts as unreadable.
constexpr std::size_t kFirstBuffer = 16384;
constexpr std::size_t kLargestBuffer = std::size_t(4) << 20;

bool grow(std::vector<char> &buffer)
{
    if (buffer.size() >= kLargestBuffer)
        return false;
    buffer.resize(buffer.size() * 2);
    return true;
}

// Every entry of an account list in turn (getpwent_r, getgrent_r), until `visit` gives a reason;
// a list that cannot be read to its end gives `unreadable`.
template <typename Entry>
QString walkEntries(void (*open)(), int (*next)(Entry *, char *, std::size_t, Entry **), void (*close)(),
                    const QString &unreadable, const std::function<QString(const Entry &)> &visit)
{
    std::vector<char> buffer(kFirstBuffer);
    Entry entry {};
    Entry *found = nullptr;
    QString reason;
    open();
    while (reason.isEmpty()) {
        const int rc = next(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && grow(buffer))
            continue;
        if (rc == ENOENT)
            break;
        reason = rc != 0 || !found ? unreadable : visit(entry);
    }
    close();
    return reason;
}

// Why `group` holds someone other than the user named `owner`; empty when it does not.
QString otherMember(const struct group &group, const QByteArray &owner)
{
    for (char **member = group.gr_mem; *member; ++member) {
        if (owner != *member)
            return QStringLiteral("user %1 is a member").arg(QString::fromLocal8Bit(*member));
    }
    return QString();
}

// Why a group may hold someone other than `owner`: empty when it cannot, that is when it is the
// owner's primary group, no entry of its number lists another member and it is no other user's
// primary group (user private groups, where umask 002 makes every file group-writable). Unknown
// owners and groups, and lists that cannot be read to their end, count as shared.
QString sharedGroup(uid_t owner, gid_t gid)
{
    // getpwent and getgrent have one enumeration each per process; this keeps two walks apart.
    static std::mutex accounts;
    std::lock_guard<std::mutex> guard(accounts);
    std::vector<char> buffer(kFirstBuffer);
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &found)) == ERANGE && grow(buffer)) {
    }
    if (rc != 0 || !found)
        return QStringLiteral("its owner has no account");
    if (pw.pw_gid != gid)
        return QStringLiteral("not its owner's own group");
    const QByteArray ownerName = pw.pw_name;
    std::vector<char> groupBuffer(kFirstBuffer);
    struct group gr {};
    struct group *group = nullptr;
    while ((rc = ::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group)) == ERANGE && grow(groupBuffer)) {
    }
    if (rc != 0 || !group)
        return QStringLiteral("a group with no entry");
    QString shared = otherMember(gr, ownerName);
    if (!shared.isEmpty())
        return shared;
    // getgrgid answers with one name only, and another name may give the same number to others.
    shared = walkEntries<struct group>(::setgrent, ::getgrent_r, ::endgrent, QStringLiteral("the list of groups cannot be read"),
                                       [&](const struct group &entry) {
                                           return entry.gr_gid == gid ? otherMember(entry, ownerName) : QString();
                                       });
    if (!shared.isEmpty())
        return shared;
    return walkEntries<struct passwd>(::setpwent, ::getpwent_r, ::endpwent, QStringLiteral("the list of users cannot be read"),
                                      [&](const struct passwd &entry) {
                                          return entry.pw_gid == gid && entry.pw_uid != owner
                                                     ? QStringLiteral("it is the primary group of user %1")
                                                           .arg(QString::fromLocal8Bit(entry.pw_name))
                                                     : QString();
                                      });
}

// Who besides the owner and its group an extended access list lets write: empty when no one or
// when there is no list. With a list, the group bits of the mode are its mask, so a list naming
// another user can leave a file that looks writable only by its (private) group. `fd` (O_PATH is
// enough) is read through /proc, else `path` itself, links not followed.
QString writersByAccessList(int fd, const QByteArray &path, uid_t owner)
{
    static const char kName[] = "system.posix_acl_access";
    const QByteArray source = fd >= 0 ? "/proc/self/fd/" + QByteArray::number(fd) : path;
    const auto get = [&](void *value, std::size_t size) {
        return fd >= 0 ? ::getxattr(source.constData(), kName, value, size) : ::lgetxattr(source.constData(), kName, value, size);
    };
    QByteArray list;
    for (;;) {
        ssize_t n = get(nullptr, 0);
        if (n >= 0) {
            list.resize(qsizetype(n));
            n = get(list.data(), std::size_t(list.size()));
        }
        if (n >= 0) {
            list.truncate(qsizetype(n));
            break;
        }
        if (errno == ENODATA || errno == ENOTSUP)
            return QString();
        if (errno != ERANGE) // ERANGE: the list grew between the two reads
            return QStringLiteral("its access list cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The kernel's form: a little-endian version 2, then {tag u16, perm u16, id u32} entries.
    enum : quint16 { User = 0x02, Group = 0x08, Mask = 0x10, Write = 0x02 };
    const auto at = [&](qsizetype offset, int bytes) {
        quint32 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | quint8(list[offset + i]);
        return value;
    };
    if (list.size() < 4 || (list.size() - 4) % 8 != 0 || at(0, 4) != 2)
        return QStringLiteral("its access list is not in a form known here");
    quint32 mask = Write; // a list without a mask leaves named entries as they are
    for (qsizetype e = 4; e < list.size(); e += 8) {
        if (at(e, 2) == Mask)
            mask = at(e + 2, 2);
    }
    for (qsizetype e = 4; e < list.size(); e += 8) {
        const quint32 tag = at(e, 2);
        const quint32 id = at(e + 4, 4);
        if (!(at(e + 2, 2) & mask & Write))
            continue;
        if (tag == User && id != owner)
            return QStringLiteral("writable by user %1 through its access list").arg(id);
        if (tag == Group)
            return QStringLiteral("writable by group %1 through its access list").arg(id);
    }
    return QString();
}

// One step of the walk: who owns it and who may change it.
bool trustedEntry(int fd, const QByteArray &path, const struct stat &st, QString *why)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return refuse(why, path, QStringLiteral("owned by uid %1, neither root nor the current user").arg(st.st_uid));
    if (S_ISLNK(st.st_mode))
        return true; // a link's own mode means nothing; its folder decides who may replace it
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return true; // in a sticky folder only an entry's owner may replace it, and entries are checked
    if (st.st_mode & S_IWOTH)
        return refuse(why, path, QStringLiteral("writable by others"));
    // Users and groups the access list names are others, whatever the group bits say.
    const QString listed = writersByAccessList(fd, path, st.st_uid);
    if (!listed.isEmpty())
        return refuse(why, path, listed);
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
    if (!trustedEntry(-1, current, st, why))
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
        if (!trustedEntry(-1, next, st, why))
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

bool IsTrustedEntry(int fd, const struct stat &st, const QString &path, QString *why)
{
    return trustedEntry(fd, QFile::encodeName(path), st, why);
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
