#include "qvMachineData.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <optional>
#include <thread>
#include <vector>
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

void say(const QString &line)
{
    std::fputs(native(line).append('\n').constData(), stdout);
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

// What the repair knows below the machine folder, by where an entry is and its exact name. It only
// takes bits away, and only from these: a name can be given to anything by whoever may write into
// its folder, so a name never earns a bit.
enum class Role {
    None,   // not the install's: left exactly as it is and not looked into
    Folder, // registry, certstore, a store, installs: loses group and other write
    Data,   // a hive, a certificate, a private key, a note: loses group and other write
    Lock,   // opened for writing by its lockers only: keeps its owner's write at most
};

// Where an entry is: it decides which names inside it are known.
enum class Place { Machine, Registry, Certstore, Store, RootStore, Installs, Inside };

// What keeps other users from what they read, said in a note when missing.
enum class Reach { None, Registry, Hive, Stores, RootStore, RootCertificate };

struct Known {
    Role role = Role::None;
    Place inside = Place::Inside; // for a folder: where its entries are
    Reach reach = Reach::None;
};

const QList<QByteArray> kHives = {"HKEY_CLASSES_ROOT.reg", "HKEY_LOCAL_MACHINE.reg"};
const QList<QByteArray> kTops = {"registry", "certstore", "installs"};

// Whether `name` is `count` hex digits (upper-case or lower-case ones only) followed by `tail`.
bool hexThen(const QByteArray &name, int count, bool upper, const char *tail)
{
    if (name.size() != count + qsizetype(std::strlen(tail)) || !name.endsWith(tail))
        return false;
    const char letters = upper ? 'A' : 'a';
    for (int i = 0; i < count; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= letters && c < letters + 6)))
            return false;
    }
    return true;
}

Known known(Place place, const QByteArray &name)
{
    switch (place) {
    case Place::Machine:
        if (name == "registry")
            return {Role::Folder, Place::Registry, Reach::Registry};
        if (name == "certstore")
            return {Role::Folder, Place::Certstore, Reach::Stores};
        if (name == "installs")
            return {Role::Folder, Place::Installs, Reach::None};
        break;
    case Place::Registry:
        if (kHives.contains(name))
            return {Role::Data, Place::Inside, Reach::Hive};
        if (name == kLockName || (name.endsWith(".lock") && kHives.contains(name.chopped(5))))
            return {Role::Lock, Place::Inside, Reach::None};
        break;
    case Place::Certstore:
        if (name == "Root")
            return {Role::Folder, Place::RootStore, Reach::RootStore};
        return {Role::Folder, Place::Store, Reach::None};
    case Place::Store:
    case Place::RootStore:
        if (hexThen(name, 40, true, ".cer"))
            return {Role::Data, Place::Inside, place == Place::RootStore ? Reach::RootCertificate : Reach::None};
        if (hexThen(name, 40, true, ".key"))
            return {Role::Data, Place::Inside, Reach::None};
        break;
    case Place::Installs:
        if (hexThen(name, 32, false, ""))
            return {Role::Data, Place::Inside, Reach::None};
        break;
    case Place::Inside:
        break;
    }
    return {};
}

// A known entry as the first pass saw it; the second pass changes only this very entry.
struct Seen {
    int parent; // index of its folder's entry, -1 for the machine folder
    QByteArray name;
    dev_t dev;
    ino_t ino;
    mode_t type;
    Known known;
};

bool same(const struct stat &st, const Seen &e)
{
    return st.st_dev == e.dev && st.st_ino == e.ino && (st.st_mode & S_IFMT) == e.type;
}

QString octal(mode_t mode)
{
    return QString::number(mode, 8).rightJustified(4, QLatin1Char('0'));
}

// Closes a descriptor when it goes.
struct Closer {
    int fd;
    ~Closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The first pass: every known entry below the folder `fd` (`path`, at `place`) is checked and
// noted in `seen`; links, anything but regular files and folders, and other users' entries are
// refused. Only the folders on the way are held open.
void survey(int fd, const QString &path, int self, Place place, QList<Seen> &seen)
{
    const QList<QByteArray> names = place == Place::Machine ? kTops : NamesIn(fd, path);
    for (const QByteArray &name : names) {
        const Known k = known(place, name);
        if (k.role == Role::None)
            continue;
        const QString at = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && place == Place::Machine)
                continue;
            FailErrno(at, errno);
        }
        if (S_ISLNK(st.st_mode))
            fail(at, QStringLiteral("a symbolic link, not the machine's data"));
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            fail(at, QStringLiteral("neither a regular file nor a folder"));
        RequireOwned(st, at);
        const bool folder = k.role == Role::Folder;
        if (S_ISDIR(st.st_mode) != folder) {
            if (place == Place::Machine)
                FailErrno(at, ENOTDIR);
            continue; // a folder at a file's name, or a file at a store's: not the install's
        }
        seen.append({self, name, st.st_dev, st.st_ino, st.st_mode & S_IFMT, k});
        if (!folder)
            continue;
        const Closer inner{OpenFolderAt(fd, name)};
        if (inner.fd < 0)
            FailErrno(at, errno);
        struct stat held {};
        if (::fstat(inner.fd, &held) != 0)
            FailErrno(at, errno);
        if (!same(held, seen.last()))
            fail(at, QStringLiteral("changed while it was checked"));
        survey(inner.fd, at, int(seen.size()) - 1, k.inside, seen);
    }
}

const QString kRegistryHidden = QStringLiteral("cannot read the registry below it and do not get the context-menu entry");

// A note on what keeps users other than the owner from reading the registry or the Root store.
void sayNarrow(const QString &path, mode_t mode, const QString &what, const char *bits)
{
    say(QStringLiteral("-- Note: %1 is %2, so users other than its owner %3; it is left as it is (chmod o+%4 %1 gives it to them)")
            .arg(path, octal(mode), what, QLatin1String(bits)));
}

// The Root certificates others cannot read, said in one line a store.
struct UnreadCertificates {
    QString store;
    QString first;
    mode_t firstMode = 0;
    int count = 0;

    void add(const QString &storePath, const QString &path, mode_t mode)
    {
        if (storePath != store)
            flush();
        if (count++ == 0) {
            store = storePath;
            first = path;
            firstMode = mode;
        }
    }
    void flush()
    {
        if (count == 1)
            sayNarrow(first, firstMode, QStringLiteral("cannot read this Root certificate and their checks do not trust it"), "r");
        else if (count > 1)
            say(QStringLiteral("-- Note: %1 certificates of %2 cannot be read by users other than their owner (the first, %3, is "
                               "%4), so their checks do not trust them; they are left as they are (chmod o+r %2/*.cer gives "
                               "them to them)")
                    .arg(QString::number(count), store, first, octal(firstMode)));
        count = 0;
        store.clear();
    }
};

void sayReach(const Known &k, const QString &path, const QString &folder, mode_t mode, UnreadCertificates &certificates)
{
    switch (k.reach) {
    case Reach::Registry:
        if (!(mode & S_IXOTH))
            sayNarrow(path, mode, kRegistryHidden, "x");
        break;
    case Reach::Hive:
        if (!(mode & S_IROTH))
            sayNarrow(path, mode, QStringLiteral("cannot read this hive of the registry and may not get the context-menu entry"), "r");
        break;
    case Reach::Stores:
        if (!(mode & S_IXOTH))
            sayNarrow(path, mode,
                      QStringLiteral("cannot read the machine's Root certificates below it and their checks do not trust them"), "x");
        break;
    case Reach::RootStore:
        if ((mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
            sayNarrow(path, mode, QStringLiteral("cannot list the machine's Root certificates in it and their checks do not trust them"),
                      (mode & S_IROTH) ? "x" : (mode & S_IXOTH) ? "r" : "rx");
        break;
    case Reach::RootCertificate:
        if (!(mode & S_IROTH))
            certificates.add(folder, path, mode);
        break;
    case Reach::None:
        break;
    }
}

void refuseShared(const struct stat &st, const QString &path)
{
    if (st.st_mode & S_ISVTX)
        fail(path, QStringLiteral("a sticky folder other users share (as /tmp), where anyone may make the registry's folder "
                                  "first: it cannot be the machine folder; set ORVANE_MACHINE_DIR to a folder of its own"));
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
            sayNarrow(dir, s.st_mode & 07777, kRegistryHidden, "x");
            break;
        }
        if (dir == QLatin1String("/"))
            break;
    }
    std::fflush(stdout);
}

void MendModes(const Folder &machine)
{
    struct stat st {};
    if (::fstat(machine.fd(), &st) != 0)
        FailErrno(machine.path(), errno);
    refuseShared(st, machine.path());
    Judge(machine.fd(), st, machine.path(), false);

    // Everything known is checked before anything is changed: a refusal changes nothing.
    QList<Seen> seen;
    survey(machine.fd(), machine.path(), -1, Place::Machine, seen);

    // The second pass reopens each entry through its held folder and changes it only when it is
    // the very entry checked and still ours. A folder comes before what it holds, so it is
    // narrowed before its entries are looked up in it again.
    struct Held {
        int index;
        int fd;
        QString path;
    };
    std::vector<Held> held{{-1, -1, machine.path()}};
    const auto folderFd = [&] { return held.back().index < 0 ? machine.fd() : held.back().fd; };
    const auto closeHeld = [&] {
        for (const Held &h : held)
            if (h.fd >= 0)
                ::close(h.fd);
        held.clear();
        std::fflush(stdout);
    };
    std::optional<Failure> refusal; // the first entry the ownership rule refuses after the changes
    UnreadCertificates certificates;
    try {
        for (int i = 0; i < int(seen.size()); ++i) {
            const Seen &e = seen[i];
            while (held.back().index != e.parent) {
                ::close(held.back().fd);
                held.pop_back();
            }
            const QString folder = held.back().path;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(e.name);
            const bool isFolder = e.known.role == Role::Folder;
            Closer entry{isFolder ? OpenFolderAt(folderFd(), e.name)
                                  : ::openat(folderFd(), e.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
            if (entry.fd < 0) {
                if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                    fail(path, QStringLiteral("changed while it was checked"));
                FailErrno(path, errno);
            }
            if (::fstat(entry.fd, &st) != 0)
                FailErrno(path, errno);
            if (!same(st, e))
                fail(path, QStringLiteral("changed while it was checked"));
            RequireOwned(st, path);
            const mode_t mode = st.st_mode & 07777;
            const mode_t wanted = e.known.role == Role::Lock ? mode & S_IWUSR : mode & ~mode_t(S_IWGRP | S_IWOTH);
            if (mode != wanted) {
                if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                    say(QStringLiteral("-- Left as it is: %1 has %2 links, so its mode is not the install's to change")
                            .arg(path)
                            .arg(st.st_nlink));
                } else {
                    if (modeOf(entry.fd, wanted) != 0)
                        FailErrno(path, errno);
                    say(QStringLiteral("-- Mode of %1: %2, now %3").arg(path, octal(mode), octal(wanted)));
                    if (isFolder && (mode & (S_IWGRP | S_IWOTH)))
                        say(QStringLiteral("-- Warning: %1 was open to other users' writes: another user may have changed what it "
                                           "holds (a certificate planted in Root, a renamed key); check it").arg(path));
                }
                if (::fstat(entry.fd, &st) != 0)
                    FailErrno(path, errno);
            }
            try {
                Judge(entry.fd, st, path, false);
            } catch (const Failure &f) {
                if (!refusal)
                    refusal = f;
            }
            if (folder != certificates.store)
                certificates.flush();
            sayReach(e.known, path, folder, st.st_mode & 07777, certificates);
            if (isFolder) {
                held.push_back({i, entry.fd, path});
                entry.fd = -1;
            }
        }
        certificates.flush();
    } catch (...) {
        closeHeld();
        throw;
    }
    closeHeld();
    if (refusal)
        throw *refusal;
}

} // namespace qv::install
