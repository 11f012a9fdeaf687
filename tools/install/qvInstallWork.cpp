/*
 * Carries out the file work of the install and the uninstall through folder descriptors. walk
 * opens an absolute path from "/" one name at a time, following links itself and judging each
 * existing folder it enters, and the Folder it returns is the base for every put, read and remove
 * below. New files and links are made under a random scratch name and then renamed over the
 * target, so the name holds either the old entry or the whole new one; RemoveScratch clears what
 * an interrupted put left behind. The uninstall record carries a magic number and a version, so
 * records of older versions still decode, and Carry merges an earlier record into a new one.
 * RunTool wraps a tool's main: it decodes the arguments, refuses any that are not UTF-8, and turns
 * a Failure into exit code 1 and other exceptions into 2.
 */
#include "qvInstallWork.h"

#include "platform/base/qvToolOptions.h"
#include "platform/shell/qvTrustedFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::install {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on links followed in one look-up

// Converts to the byte encoding Qt uses for file names, so a name given to the *at calls matches
// what QFile::decodeName gives back.
QByteArray native(const QString &text)
{
    return QFile::encodeName(text);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The message reads "path: reason", with code 0 and Cause::Other.
[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw Failure(path + QStringLiteral(": ") + reason);
}

[[noreturn]] void failErrno(const QString &path, int code)
{
    FailErrno(path, code);
}

// Avoids a doubled slash when the folder is "/": joined("/", "etc") gives "/etc", and
// joined("/etc", "x") gives "/etc/x".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}


// Empty parts and "." are dropped, so "//a/./b/" gives ["a", "b"]; ".." is kept, for walk to
// resolve against its chain.
QStringList parts(const QString &path)
{
    QStringList out;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            out.append(part);
    return out;
}

// Joining an empty name adds the trailing slash, so "/opt/x" is below "/opt" but "/optical" is
// not, and top is not below itself. When top is empty, nothing is below it.
bool below(const QString &path, const QString &top)
{
    return !top.isEmpty() && path.startsWith(joined(top, QString()));
}

int openDirAt(int at, const QByteArray &name)
{
    return OpenFolderAt(at, name);
}

// A name no one else has in a folder only we may write into: where a new file is made before
// it takes its real name. RemoveScratch knows it by this shape.
QByteArray scratchName(const QString &name)
{
    // The random number is written as 16 zero-padded lowercase hex digits, so isScratchOf can
    // check an exact length. For "lib.so" the name is ".lib.so." followed by the digits: 6 + 2 +
    // 16 = 24 bytes.
    return native(QStringLiteral(".%1.%2").arg(name).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
}

bool isScratchOf(const QByteArray &entry, const QByteArray &name)
{
    // Accepts only the shape scratchName makes: a dot, the name, a dot, then 16 lowercase hex
    // digits. For a name "a" the entry must be exactly 19 bytes long.
    constexpr qsizetype kDigits = 16;
    if (entry.size() != name.size() + 2 + kDigits || !entry.startsWith('.') || entry.mid(1, name.size()) != name
        || entry.at(name.size() + 1) != '.')
        return false;
    for (const char c : entry.right(kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The folder `name` of `at`, opened without following a link, and what fstat says of it.
Folder openHeld(const Folder &at, const QByteArray &name, const QString &path, struct stat &st)
{
    // The open does not follow links, so a link swapped in after the caller's fstatat makes it
    // fail rather than lead elsewhere. `st` then describes the opened folder itself, not the name.
    const int fd = openDirAt(at.fd(), name);
    if (fd < 0)
        failErrno(path, errno);
    Folder opened(fd, path);
    if (::fstat(fd, &st) != 0)
        failErrno(path, errno);
    return opened;
}

Folder walk(const QString &path, const WalkOptions &options)
{
    if (!path.startsWith(QLatin1Char('/')))
        fail(path, QStringLiteral("not an absolute path"));
    struct Step {
        Folder folder;
        QString path;
    };
    // The chain holds every folder opened from "/", so ".." steps back to a parent already held
    // and judged instead of looking ".." up on disk.
    std::vector<Step> chain;
    // Restarts the chain at "/". It runs once at the start and again each time an absolute link is
    // followed.
    const auto openRoot = [&] {
        chain.clear();
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            failErrno(QStringLiteral("/"), errno);
        Folder root(fd, QStringLiteral("/"));
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            failErrno(QStringLiteral("/"), errno);
        // "/" is always held to the full rule, never to ownership alone.
        Judge(fd, st, QStringLiteral("/"), false);
        chain.push_back({std::move(root), QStringLiteral("/")});
    };
    openRoot();
    QStringList pending = parts(path);
    // Counts every link followed during the whole walk, not per name, so a loop of links fails
    // with ELOOP once the count passes kMaxLinks.
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // ".." at "/" stays at "/", as the kernel does.
        if (name == QLatin1String("..")) {
            // Its chain was checked on the way down.
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        const Folder &here = chain.back().folder;
        const QString next = joined(chain.back().path, name);
        // `next` is built from the chain's path, which already has links resolved. With ownedBelow
        // "/m", "/m/a" gets the ownership check only, while "/m" itself gets the full rule.
        const bool ownedOnly = below(next, options.ownedBelow);
        const QByteArray n = native(name);
        struct stat st {};
        if (::fstatat(here.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                failErrno(next, errno);
            // Example: walking "/a/b/c" with only "/a" present returns "/a" and sets missing to
            // ["/a/b", "/a/b/c"].
            if (options.missing) {
                QStringList missing = {next};
                for (const QString &rest : pending) {
                    if (rest == QLatin1String(".."))
                        failErrno(next, ENOENT); // the kernel would not go up through a missing folder either
                    missing.append(joined(missing.last(), rest));
                }
                *options.missing = missing;
                return std::move(chain.back().folder);
            }
            if (options.mayBeMissing)
                return Folder();
            if (!options.make)
                failErrno(next, ENOENT);
            // The folder is made 0700, so no one else can use it before the owner check below;
            // only then is it widened to 0755.
            if (::mkdirat(here.fd(), n.constData(), 0700) != 0) {
                // EEXIST here means the name appeared between the fstatat and the mkdirat.
                if (errno == EEXIST)
                    throw Failure(next + QStringLiteral(": appeared while the install ran; it was not made by the install"), 0, Cause::Trust);
                failErrno(next, errno);
            }
            // Reopened without following links; the owner check confirms that the folder opened is
            // the one this call made.
            Folder made = openHeld(here, n, next, st);
            if (st.st_uid != ::geteuid())
                throw Failure(next + QStringLiteral(": replaced by another user's folder while the install ran"), 0, Cause::Trust);
            if (::fchmod(made.fd(), 0755) != 0)
                failErrno(next, errno);
            if (options.made)
                options.made->append(next);
            chain.push_back({std::move(made), next});
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link's target is read through the held folder's descriptor, so the text read is
            // the text of that link.
            RequireOwned(st, next); // its folder, checked, decides who may replace it
            if (++links > kMaxLinks)
                failErrno(path, ELOOP);
            // The buffer is one byte larger than st_size, or 4097 bytes when the size reads as 0.
            // A read that fills it shows the link grew after the fstatat.
            QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t got = ::readlinkat(here.fd(), n.constData(), target.data(), size_t(target.size()));
            if (got < 0)
                failErrno(next, errno);
            if (got >= target.size())
                fail(next, QStringLiteral("the link changed while it was read"));
            target.truncate(got);
            const QString to = QFile::decodeName(target);
            // An absolute target restarts from "/". A relative one goes on from the current
            // folder, its parts put in front of the rest. At "/a", a link "b" -> "../c" with "d"
            // still to walk leaves ["..", "c", "d"] pending.
            if (to.startsWith(QLatin1Char('/')))
                openRoot();
            pending = parts(to) + pending;
            continue;
        }
        // Anything that is neither a folder nor a link fails with ENOTDIR.
        if (!S_ISDIR(st.st_mode))
            failErrno(next, ENOTDIR);
        Folder opened = openHeld(here, n, next, st);
        Judge(opened.fd(), st, next, ownedOnly);
        chain.push_back({std::move(opened), next});
    }
    // Only the last folder is moved out; the other descriptors in the chain close when the chain
    // is destroyed.
    return std::move(chain.back().folder);
}

// Reads to end of file and retries on EINTR. The size check comes after each append, so a file of
// exactly maxSize bytes passes and a larger one fails.
QByteArray readAll(int fd, const QString &path, qint64 maxSize)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failErrno(path, errno);
        }
        if (got == 0)
            return data;
        data.append(buffer, got);
        if (data.size() > maxSize)
            fail(path, QStringLiteral("larger than %1 bytes").arg(maxSize));
    }
}

// write may take fewer bytes than asked, so the loop advances the pointer and tries again until
// everything is written.
void writeAll(int fd, const QString &path, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size_t(size));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            failErrno(path, errno);
        }
        data += put;
        size -= put;
    }
}

// Makes the new file under a scratch name, fills it through `fill`, then gives it its name.
void putEntry(const Folder &folder, const QString &name, mode_t mode, const std::function<void(int fd, const QString &path)> &fill)
{
    const QString path = folder.child(name);
    const QByteArray scratch = scratchName(name);
    // O_EXCL and O_NOFOLLOW make the call fail if the scratch name is taken by a file or a link.
    // The file stays 0600 while it fills, and gets its real mode only afterwards.
    const int fd = ::openat(folder.fd(), scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failErrno(path, errno);
    try {
        fill(fd, path);
        // fsync before the rename, so the data reaches the disk before the name points at it.
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
            failErrno(path, errno);
        if (::close(fd) != 0) {
            const int code = errno;
            ::unlinkat(folder.fd(), scratch.constData(), 0);
            failErrno(path, code);
        }
    } catch (...) {
        ::close(fd);
        ::unlinkat(folder.fd(), scratch.constData(), 0);
        throw;
    }
    // renameat within one folder replaces whatever had the name in one step; if it fails, the
    // scratch file is removed.
    if (::renameat(folder.fd(), scratch.constData(), folder.fd(), native(name).constData()) != 0) {
        const int code = errno;
        ::unlinkat(folder.fd(), scratch.constData(), 0);
        failErrno(path, code);
    }
}

} // namespace

QList<QByteArray> NamesIn(int fd, const QString &path)
{
    // A second descriptor is opened on "." because closedir also closes the descriptor fdopendir
    // took, and the caller's fd must stay open.
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        const int code = errno;
        if (listFd >= 0)
            ::close(listFd);
        failErrno(path, code);
    }
    QList<QByteArray> names;
    // errno is cleared before each readdir, because a null result means either the end of the list
    // or an error, and only errno tells them apart.
    errno = 0;
    while (const struct dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.append(QByteArray(e->d_name));
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        failErrno(path, code);
    // Sorted, so every listing comes back in a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

[[noreturn]] void FailErrno(const QString &path, int code)
{
    throw Failure(path + QStringLiteral(": ") + errnoText(code), code);
}

// Compares against the effective uid.
bool OwnedByUs(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

void RequireOwned(const struct stat &st, const QString &path)
{
    if (!OwnedByUs(st))
        throw Failure(path + QStringLiteral(": owned by uid %1, neither root nor the current user").arg(st.st_uid), 0, Cause::Trust);
}

void Judge(int fd, const struct stat &st, const QString &path, bool ownedOnly)
{
    QString why;
    if (ownedOnly)
        RequireOwned(st, path);
    else if (!qv::shell::IsTrustedEntry(fd, st, path, &why))
        throw Failure(why, 0, Cause::Trust);
}

int OpenFolderAt(int at, const QByteArray &name)
{
    // With O_NOFOLLOW, a link in place of the folder makes the open fail with errno set instead of
    // being followed.
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Folder::Folder(Folder &&other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // Leaves the source holding -1, so its destructor closes nothing.
    other.m_fd = -1;
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        // The folder's own descriptor is closed before it takes the other's.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString Folder::child(const QString &name) const
{
    return joined(m_path, name);
}

Folder OpenFolder(const QString &path, const WalkOptions &options)
{
    return walk(path, options);
}

Folder OpenFolderIfThere(const QString &path, const QString &ownedBelow)
{
    WalkOptions options;
    options.mayBeMissing = true;
    options.ownedBelow = ownedBelow;
    return walk(path, options);
}

// Each parent is reached again through the checked walk. A Failure on one path leaves that folder
// in place and the remaining paths are still tried; a folder that is not empty simply adds nothing
// to the count.
int RemoveEmptyFolders(const QStringList &paths)
{
    int removed = 0;
    for (const QString &path : paths) {
        try {
            const Folder parent = OpenFolderIfThere(FolderOf(path));
            if (parent.isOpen() && RemoveEmptyFolder(parent, FileName(path)))
                ++removed;
        } catch (const Failure &) {
            // left where it is
        }
    }
    return removed;
}

void PutData(const Folder &folder, const QString &name, const QByteArray &data, mode_t mode)
{
    // writeAll runs as the fill step, before the file is given its mode, synced and renamed.
    putEntry(folder, name, mode, [&](int fd, const QString &path) { writeAll(fd, path, data.constData(), data.size()); });
}

void PutFile(const Folder &folder, const QString &name, const QString &source, mode_t mode)
{
    // O_NONBLOCK keeps the open from waiting when the source is a FIFO; the fstat below then
    // refuses anything that is not a regular file.
    const int in = ::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        failErrno(source, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        fail(source, QStringLiteral("not a regular file"));
    }
    try {
        // Copies in 64 KiB chunks, retrying a read cut short by EINTR.
        putEntry(folder, name, mode, [&](int out, const QString &path) {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    failErrno(source, errno);
                if (got == 0)
                    break;
                writeAll(out, path, buffer, got);
            }
        });
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

void PutLink(const Folder &folder, const QString &name, const QString &target)
{
    const QString path = folder.child(name);
    const QByteArray scratch = scratchName(name);
    // symlinkat fails on a name that already exists, so the scratch name cannot be one that is
    // already there.
    if (::symlinkat(native(target).constData(), folder.fd(), scratch.constData()) != 0)
        failErrno(path, errno);
    if (::renameat(folder.fd(), scratch.constData(), folder.fd(), native(name).constData()) != 0) {
        const int code = errno;
        ::unlinkat(folder.fd(), scratch.constData(), 0);
        failErrno(path, code);
    }
}

// A folder under the name is refused instead of removed. ENOENT at either step, for instance when
// the entry vanished in between, returns false.
bool RemoveEntry(const Folder &folder, const QString &name)
{
    struct stat st {};
    const QByteArray n = native(name);
    if (::fstatat(folder.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        failErrno(folder.child(name), errno);
    }
    if (S_ISDIR(st.st_mode))
        fail(folder.child(name), QStringLiteral("a folder where a file of the install was"));
    if (::unlinkat(folder.fd(), n.constData(), 0) != 0) {
        if (errno == ENOENT)
            return false;
        failErrno(folder.child(name), errno);
    }
    return true;
}

// Only regular files and links with the scratch shape are removed. An entry that is gone before
// unlinkat is still listed as removed.
QStringList RemoveScratch(const Folder &folder, const QString &name, const std::function<bool(const QString &entry)> &ours)
{
    QStringList removed;
    const QByteArray n = native(name);
    for (const QByteArray &entry : NamesIn(folder.fd(), folder.path())) {
        if (!isScratchOf(entry, n) || (ours && !ours(QFile::decodeName(entry))))
            continue;
        struct stat st {};
        if (::fstatat(folder.fd(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        if (::unlinkat(folder.fd(), entry.constData(), 0) != 0 && errno != ENOENT)
            failErrno(folder.child(QFile::decodeName(entry)), errno);
        removed.append(folder.child(QFile::decodeName(entry)));
    }
    return removed;
}

bool RemoveEmptyFolder(const Folder &folder, const QString &name)
{
    struct stat st {};
    const QByteArray n = native(name);
    if (::fstatat(folder.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // AT_REMOVEDIR fails on a folder that is not empty, which gives false.
    return ::unlinkat(folder.fd(), n.constData(), AT_REMOVEDIR) == 0;
}

QByteArray ReadEntry(const Folder &folder, const QString &name, qint64 maxSize)
{
    const QString path = folder.child(name);
    // Opened without following a link; O_NONBLOCK keeps a FIFO from blocking the open before fstat
    // refuses it.
    const int fd = ::openat(folder.fd(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        failErrno(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, QStringLiteral("not a regular file"));
    }
    try {
        const QByteArray data = readAll(fd, path, maxSize);
        ::close(fd);
        return data;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// A failure to open or stat either file, a non-regular file, or a difference in size all count as
// different content.
bool SameContent(const Folder &folder, const QString &name, const QString &source)
{
    const int fd = ::openat(folder.fd(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int in = ::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const auto closeBoth = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
        if (in >= 0)
            ::close(in);
    });
    struct stat a {}, b {};
    if (fd < 0 || in < 0 || ::fstat(fd, &a) != 0 || ::fstat(in, &b) != 0 || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)
        || a.st_size != b.st_size)
        return false;
    char x[1 << 16], y[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, x, sizeof x);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error gives false. At the end of the installed file, the source must also be at
        // its end.
        if (got <= 0)
            return got == 0 && ::read(in, y, 1) == 0;
        qsizetype have = 0;
        // Reads from the source until it has as many bytes as this chunk of the installed file,
        // since a read may return fewer.
        while (have < got) {
            const ssize_t more = ::read(in, y + have, size_t(got - have));
            if (more < 0 && errno == EINTR)
                continue;
            if (more <= 0)
                return false;
            have += more;
        }
        if (std::memcmp(x, y, size_t(got)) != 0)
            return false;
    }
}

std::optional<QString> LinkText(const Folder &folder, const QString &name)
{
    const QByteArray n = native(name);
    struct stat st {};
    if (::fstatat(folder.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    // A target that fills all PATH_MAX bytes is treated as no link text.
    QByteArray target(PATH_MAX, '\0');
    const ssize_t got = ::readlinkat(folder.fd(), n.constData(), target.data(), size_t(target.size()));
    if (got < 0 || got >= target.size())
        return std::nullopt;
    return QFile::decodeName(target.left(got));
}

bool ShowsItselfOurs(const Folder &folder, const QString &name, const QString &home, const QString &root, const QString &source)
{
    if (const std::optional<QString> text = LinkText(folder, name)) {
        try {
            // The text of an absolute link is put under the stage first. With root "/stage" and
            // text "/opt/p/x", the path resolved is "/stage/opt/p/x". A refused walk counts as not
            // ours.
            const QString target = RealPath(text->startsWith(QLatin1Char('/')) ? root + *text : folder.child(*text));
            return target.startsWith(joined(home, QString()));
        } catch (const Failure &) {
            return false;
        }
    }
    return SameContent(folder, name, source);
}

QStringList RegularFileNames(const Folder &folder)
{
    QStringList names;
    for (const QByteArray &name : NamesIn(folder.fd(), folder.path())) {
        struct stat st {};
        // fstatat without following links, so a link to a regular file is not listed.
        if (::fstatat(folder.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.append(QFile::decodeName(name));
    }
    return names;
}

bool HasEntry(const Folder &folder, const QString &name)
{
    struct stat st {};
    return ::fstatat(folder.fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Only the parent folder is walked, and the last name is joined on as it is. If "/l" links to
// "/opt/q", then "/l/x" gives "/opt/q/x". When the parent is missing, the last missing path stands
// in its place.
QString RealPath(const QString &path)
{
    QStringList missing;
    WalkOptions options;
    options.missing = &missing;
    const Folder there = OpenFolder(FolderOf(path), options);
    return joined(missing.isEmpty() ? there.path() : missing.last(), FileName(path));
}

QString ShellWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+=:,@-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    // Single-quotes the text and writes each quote as '\'', so a'b becomes 'a'\''b'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

QString FileName(const QString &path)
{
    // A path without a slash is returned whole.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Both "/a" and a path without a slash give "/"; "/a/b" gives "/a".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

namespace {
constexpr quint32 kRecordMagic = 0x4f52564e; // "ORVN"
// 1 had no machine folder; 2 named each value without its data.
constexpr quint32 kRecordVersion = 3;
} // namespace

// Beside RegValue, where the container operators look for them.
QDataStream &operator<<(QDataStream &out, const RegValue &v)
{
    // The field order must match operator>> below.
    return out << v.root << v.key << v.name << v.type << v.data;
}

QDataStream &operator>>(QDataStream &in, RegValue &v)
{
    return in >> v.root >> v.key >> v.name >> v.type >> v.data;
}

QByteArray EncodeRecord(const Record &r)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // The stream version is fixed, so encoding and decoding always use one layout.
    out.setVersion(QDataStream::Qt_6_4);
    out << kRecordMagic << kRecordVersion << r.programDir << r.machine << r.library << r.serverKey << r.note << r.values << r.files
        << r.extensions << r.folders;
    return data;
}

Record DecodeRecord(const QByteArray &data)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0;
    Record r;
    in >> magic >> version;
    // Versions 1 to kRecordVersion are accepted. Version 1 has no machine field; versions before 3
    // hold each value as a list of root, key and name.
    if (magic != kRecordMagic || version < 1 || version > kRecordVersion)
        throw Failure(QStringLiteral("not a record of an install"));
    in >> r.programDir;
    if (version >= 2)
        in >> r.machine;
    in >> r.library >> r.serverKey >> r.note;
    if (version >= 3) {
        in >> r.values;
    } else {
        QList<QStringList> named;
        in >> named;
        for (const QStringList &v : named)
            r.values.append({v.value(0), v.value(1), v.value(2), 0, {}});
        r.valuesKnown = false;
    }
    in >> r.files >> r.extensions >> r.folders;
    // A stream error or bytes left over after the last field both reject the record.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        throw Failure(QStringLiteral("a damaged record of an install"));
    return r;
}

QStringList DeepestFirst(QStringList folders)
{
    // A folder's path sorts after the path of everything inside it.
    folders.removeDuplicates();
    // A descending sort. ["/a", "/a/b", "/a/b"] becomes ["/a/b", "/a"].
    std::sort(folders.begin(), folders.end(), std::greater<QString>());
    return folders;
}

void Carry(Record &record, const Record &earlier)
{
    QSet<QString> places;
    // Values are matched by PlaceOf, so a value the new record already names keeps the new
    // record's data.
    for (const RegValue &v : record.values)
        places.insert(PlaceOf(v));
    // Values of an older record are carried only when their data is known.
    if (earlier.valuesKnown)
        for (const RegValue &v : earlier.values)
            if (!places.contains(PlaceOf(v)))
                record.values.append(v);
    // A file that the new record lists as an extension is not carried as a file as well.
    for (const QString &file : earlier.files)
        if (!record.files.contains(file) && !record.extensions.contains(file))
            record.files.append(file);
    for (const QString &file : earlier.extensions)
        if (!record.extensions.contains(file))
            record.extensions.append(file);
    record.folders = DeepestFirst(record.folders + earlier.folders);
}

QString NoteName(const QString &programDir)
{
    // The MD5 of the encoded path as 32 hex digits, so the same path always gives the same name.
    return QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(programDir), QCryptographicHash::Md5).toHex());
}

QString ShownBytes(const QByteArray &bytes)
{
    QString shown;
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar c = uchar(bytes[i]);
        // The byte count comes from the leading byte: below 0x80 one, from 0xf0 four, from 0xe0
        // three, from 0xc0 two. A stray continuation byte gets 0 and is escaped. Bytes "a", 0xff,
        // "b" show as a\xFFb.
        const qsizetype length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        const QByteArrayView piece(bytes.constData() + i, std::min(std::max<qsizetype>(length, 1), bytes.size() - i));
        if (length > 0 && piece.size() == length && piece.isValidUtf8()) {
            shown += QString::fromUtf8(piece);
            i += length;
        } else {
            shown += QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

int RunTool(int argc, char **argv, const char *usage, const QString &prefix, const std::function<int(const QStringList &)> &body)
{
    std::setlocale(LC_ALL, ""); // the system's reasons in the user's language
    // A write past the file size limit fails like a full disk, so that the run cleans up after it.
    std::signal(SIGXFSZ, SIG_IGN);
    QList<QByteArray> raw;
    for (int i = 1; i < argc; ++i)
        raw.append(QByteArray(argv[i]));
    // --hex counts only when it is the first argument.
    const bool hex = raw.value(0) == "--hex";
    if (hex) {
        raw.removeFirst();
        for (QByteArray &arg : raw) {
            const QByteArray bytes = QByteArray::fromHex(arg);
            // The round trip rejects text that does not survive conversion through hex: "2f61"
            // becomes "/a", while "2f6" or "2g" make this return 2.
            if (bytes.toHex() != arg.toLower()) {
                std::fprintf(stderr, "%snot hex digits: %s\n", native(prefix).constData(), arg.constData());
                return 2;
            }
            arg = bytes;
        }
    }
    QStringList args;
    for (const QByteArray &arg : raw) {
        if (!QByteArrayView(arg).isValidUtf8()) {
            std::fputs(native(prefix + QStringLiteral("Refused: \"%1\" is not valid UTF-8. The registry and the context-menu entry name "
                                                      "paths as Unicode text, which cannot name it. Nothing was changed; choose a "
                                                      "name in UTF-8.")
                                           .arg(ShownBytes(arg)))
                           .append('\n')
                           .constData(),
                       stderr);
            return 1;
        }
        args.append(QString::fromUtf8(arg));
    }
    // The help text or the refusal of an unknown option is answered before body runs.
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(args, {usage, {}}))
        return *rc;
    try {
        return body(args);
    } catch (const Failure &f) {
        std::fputs(native(prefix + f.text()).append('\n').constData(), stderr);
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s%s\n", native(prefix).constData(), e.what());
        return 2;
    }
}

} // namespace qv::install
