#include "qvMachineData.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace qv::install {

namespace {

constexpr auto kLockWait = std::chrono::minutes(10);
const QByteArray kLockName = "install.lock";

QByteArray native(const QString &text)
{
    return QFile::encodeName(text);
}

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw Failure(path + QStringLiteral(": ") + reason);
}

// What the repair does to an entry of the machine data, known by where it is and its exact name.
enum class Role {
    Folder,   // a folder the install or the program makes: 0755
    Data,     // a hive, a certificate, a note: 0644
    Lock,     // written by its lockers only: 0200
    Narrow,   // a private key or a name it does not know: loses group and other write at most
    Leftover, // the scratch file of an interrupted write: removed
    Foreign,  // a folder it did not make: keeps its mode
};

const QList<QByteArray> kHives = {"HKEY_CLASSES_ROOT.reg", "HKEY_LOCAL_MACHINE.reg"};

bool matches(const char *pattern, const QByteArray &name)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(QLatin1String(name)).hasMatch();
}

// `rel` is the entry's path below the machine folder, one name a part.
Role roleOf(const QList<QByteArray> &rel, bool folder)
{
    const QByteArray &name = rel.last();
    const QByteArray top = rel.first();
    if (rel.size() == 1)
        return Role::Folder; // registry, certstore, installs
    if (top == "certstore" && rel.size() == 2)
        return folder ? Role::Folder : Role::Narrow; // a store
    if (folder)
        return Role::Foreign;
    if (top == "registry" && rel.size() == 2) {
        QList<QByteArray> locks = {kLockName};
        for (const QByteArray &hive : kHives) {
            if (name == hive)
                return Role::Data;
            locks.append(hive + ".lock");
        }
        if (locks.contains(name))
            return Role::Lock;
        // The atomic write's and the lock replacement's scratch: "<name>.XXXXXX" (mkstemp).
        for (const QByteArray &known : kHives + locks)
            if (name.size() == known.size() + 7 && name.startsWith(known + '.') && matches("[A-Za-z0-9]{6}", name.right(6)))
                return Role::Leftover;
        return Role::Narrow;
    }
    if (top == "certstore" && rel.size() == 3) {
        if (matches("[0-9A-F]{40}\\.cer", name))
            return Role::Data;
        if (matches("[0-9A-F]{40}\\.(cer|key)\\.[A-Za-z0-9]{6}", name))
            return Role::Leftover;
        return Role::Narrow; // the private keys among them
    }
    if (top == "installs" && rel.size() == 2) {
        if (matches("[0-9a-f]{32}", name))
            return Role::Data;
        if (matches("\\.[0-9a-f]{32}\\.[0-9a-f]{16}", name))
            return Role::Leftover;
    }
    return Role::Narrow;
}

// One entry of the machine data, held open from its check to its change.
struct DataEntry {
    int fd;
    int parent; // index of its folder's entry, -1 for the machine folder
    QByteArray name;
    QString path;
    struct stat st;
    Role role;
};

mode_t wantedMode(const DataEntry &e)
{
    const mode_t mode = e.st.st_mode & 07777;
    switch (e.role) {
    case Role::Folder: return 0755;
    case Role::Data: return 0644;
    case Role::Lock: return 0200;
    case Role::Narrow: return mode & ~mode_t(022);
    case Role::Leftover:
    case Role::Foreign: break;
    }
    return mode;
}

// Changes the mode of what `fd` holds, an O_PATH descriptor too.
int modeOf(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return 0;
    if (errno != EBADF)
        return -1;
    return ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), mode);
}

// Holds the entry `name` of the folder entries[parent] (and all below it) in `entries`, refusing
// links, anything but regular files and folders, and other users' entries.
void collect(int parent, const QList<QByteArray> &rel, QList<DataEntry> &entries)
{
    const int folderFd = entries[parent].fd;
    const QByteArray &name = rel.last();
    const QString path = entries[parent].path + QLatin1Char('/') + QFile::decodeName(name);
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        FailErrno(path, errno);
    if (S_ISLNK(st.st_mode))
        fail(path, QStringLiteral("a symbolic link, not the machine's data"));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        fail(path, QStringLiteral("neither a regular file nor a folder"));
    const int fd = S_ISDIR(st.st_mode) ? OpenFolderAt(folderFd, name)
                                       : ::openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        FailErrno(path, errno);
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev || (held.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        ::close(fd);
        fail(path, QStringLiteral("changed while it was checked"));
    }
    entries.append({fd, parent, name, path, held, roleOf(rel, S_ISDIR(held.st_mode))});
    RequireOwned(held, path);
    if (S_ISDIR(held.st_mode)) {
        const int self = int(entries.size()) - 1;
        for (const QByteArray &inside : NamesIn(fd, path))
            collect(self, rel + QList<QByteArray>{inside}, entries);
    }
}

void refuseShared(const struct stat &st, const QString &path)
{
    if (st.st_mode & S_ISVTX)
        fail(path, QStringLiteral("a sticky folder other users share (as /tmp), where anyone may make the registry's folder "
                                  "first: it cannot be the machine folder; set ORVANE_MACHINE_DIR to a folder of its own"));
}

void say(const QString &line)
{
    std::fputs(native(line).append('\n').constData(), stdout);
}

} // namespace

int LockMachine(const Folder &registry)
{
    const QString path = registry.child(QString::fromLatin1(kLockName));
    const int fd = ::openat(registry.fd(), kLockName.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0200);
    if (fd < 0) {
        const int code = errno;
        // A FIFO no one reads fails its open with ENXIO: say what is there instead.
        struct stat there {};
        const bool seen = ::fstatat(registry.fd(), kLockName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (code == ELOOP || (seen && S_ISLNK(there.st_mode)))
            fail(path, QStringLiteral("a symbolic link, not a lock file"));
        if (seen && !S_ISREG(there.st_mode))
            fail(path, QStringLiteral("Not a regular file"));
        FailErrno(path, code);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        fail(path, S_ISREG(st.st_mode) ? QStringLiteral("owned by uid %1, not by the user installing").arg(st.st_uid)
                                       : QStringLiteral("Not a regular file"));
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int code = errno;
            ::close(fd);
            FailErrno(path, code);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            fail(path, QStringLiteral("still locked by another install or uninstall; try again later"));
        }
        if (!told) {
            std::printf("-- Waiting for another install or uninstall to finish (it holds %s)\n", native(path).constData());
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fd;
}

void CheckMachineFolder(const Folder &machine)
{
    struct stat st {};
    if (::fstat(machine.fd(), &st) != 0)
        FailErrno(machine.path(), errno);
    refuseShared(st, machine.path());
    // Only a message: the folders keep their modes.
    for (QString dir = machine.path();; dir = FolderOf(dir)) {
        struct stat s = st;
        if (dir != machine.path() && ::stat(native(dir).constData(), &s) != 0)
            break;
        if (!(s.st_mode & S_IXOTH)) {
            say(QStringLiteral("-- Note: %1 is %2, so users other than its owner cannot read the registry below it and do "
                               "not get the context-menu entry; it is left as it is (chmod o+x %1 gives it to them)")
                    .arg(dir, QString::number(s.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
            break;
        }
        if (dir == QLatin1String("/"))
            break;
    }
    std::fflush(stdout);
}

void MendModes(const Folder &machine)
{
    QList<DataEntry> entries;
    struct stat st {};
    if (::fstat(machine.fd(), &st) != 0)
        FailErrno(machine.path(), errno);
    refuseShared(st, machine.path());
    Judge(machine.fd(), st, machine.path(), false);
    const int top = ::dup(machine.fd());
    if (top < 0)
        FailErrno(machine.path(), errno);
    entries.append({top, -1, QByteArray(), machine.path(), st, Role::Foreign});
    const auto closeAll = [&] {
        for (const DataEntry &e : entries)
            ::close(e.fd);
    };
    try {
        for (const QByteArray &sub : {QByteArray("registry"), QByteArray("certstore"), QByteArray("installs")}) {
            if (::fstatat(machine.fd(), sub.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                FailErrno(machine.child(QString::fromLatin1(sub)), errno);
            }
            if (S_ISREG(st.st_mode))
                FailErrno(machine.child(QString::fromLatin1(sub)), ENOTDIR);
            collect(0, {sub}, entries);
        }
        // Every entry is ours and held: only now is anything changed.
        for (const DataEntry &e : entries) {
            const mode_t mode = e.st.st_mode & 07777;
            const mode_t wanted = wantedMode(e);
            if (mode == wanted || e.role == Role::Leftover)
                continue;
            if (S_ISREG(e.st.st_mode) && e.st.st_nlink > 1) {
                say(QStringLiteral("-- Left as it is: %1 has %2 links, so its mode is not the install's to change").arg(e.path).arg(e.st.st_nlink));
                continue;
            }
            if (modeOf(e.fd, wanted) != 0)
                FailErrno(e.path, errno);
            say(QStringLiteral("-- Mode of %1: %2, now %3")
                    .arg(e.path, QString::number(mode, 8).rightJustified(4, QLatin1Char('0')),
                         QString::number(wanted, 8).rightJustified(4, QLatin1Char('0'))));
        }
        std::fflush(stdout);
        for (const DataEntry &e : entries) {
            if (e.role == Role::Leftover && e.st.st_nlink == 1)
                continue; // goes below
            if (::fstat(e.fd, &st) != 0)
                FailErrno(e.path, errno);
            Judge(e.fd, st, e.path, false);
        }
        // The folders are now writable by their owners only: no one can swap a name in them.
        for (const DataEntry &e : entries) {
            if (e.role != Role::Leftover)
                continue;
            if (e.st.st_nlink > 1) {
                say(QStringLiteral("-- Left as it is: %1 has %2 links").arg(e.path).arg(e.st.st_nlink));
                continue;
            }
            const int at = entries[e.parent].fd;
            if (::fstatat(at, e.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != e.st.st_ino || st.st_dev != e.st.st_dev)
                fail(e.path, QStringLiteral("changed while it was checked"));
            if (::unlinkat(at, e.name.constData(), 0) != 0)
                FailErrno(e.path, errno);
            say(QStringLiteral("-- Removed %1, left by an interrupted write").arg(e.path));
        }
        std::fflush(stdout);
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

} // namespace qv::install
