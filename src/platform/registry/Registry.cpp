#include "platform/registry/Registry.h"

#include "platform/base/qvAtomicFile.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvLastError.h"
#include "platform/base/qvPlaces.h"
#include "platform/registry/RegHive.h"

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::reg {

enum class RootId { ClassesRoot, CurrentUser, LocalMachine };

} // namespace qv::reg

struct qv::reg::HKEY__ {
    RootId root;
    QStringList path; // below the root, as stored
    REGSAM access;
};

namespace qv::reg {

namespace {

HKEY__ s_classesRoot{RootId::ClassesRoot, {}, KEY_ALL_ACCESS};
HKEY__ s_currentUser{RootId::CurrentUser, {}, KEY_ALL_ACCESS};
HKEY__ s_localMachine{RootId::LocalMachine, {}, KEY_ALL_ACCESS};

QMutex s_handlesLock;
QSet<HKEY> &openHandles()
{
    static QSet<HKEY> handles;
    return handles;
}

bool isPredefined(HKEY h)
{
    return h == &s_classesRoot || h == &s_currentUser || h == &s_localMachine;
}

bool isValid(HKEY h)
{
    if (!h)
        return false;
    if (isPredefined(h))
        return true;
    QMutexLocker lock(&s_handlesLock);
    return openHandles().contains(h);
}

HKEY newHandle(RootId root, QStringList path, REGSAM access)
{
    HKEY h = new HKEY__{root, std::move(path), access};
    QMutexLocker lock(&s_handlesLock);
    openHandles().insert(h);
    return h;
}

QString rootName(RootId root)
{
    switch (root) {
    case RootId::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
    case RootId::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
    case RootId::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    }
    return QString();
}

QString registryDir(RootId root)
{
    return (root == RootId::CurrentUser ? UserPlaceDir() : MachinePlaceDir()) + QStringLiteral("registry/");
}

QString hivePath(RootId root)
{
    return registryDir(root) + rootName(root) + QStringLiteral(".reg");
}

LONG fromErrno(int code, LONG otherwise)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return otherwise;
    }
}

// Sets the last error to "<file>: <system text>" and returns the code.
LONG failFile(const QString &file, int code, LONG otherwise)
{
    const LONG r = fromErrno(code, otherwise);
    SetLastErrorText(r, file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
    return r;
}

LONG failText(LONG code, const QString &text = QString())
{
    SetLastErrorText(code, text.isEmpty() ? RegErrorText(code) : text);
    return code;
}

// The code's text followed by why: "The configuration registry database is corrupt. (<why>)".
LONG failWhy(LONG code, const QString &why)
{
    return failText(code, RegErrorText(code) + QStringLiteral(" (") + why + QLatin1Char(')'));
}

QString tooDeep()
{
    return QStringLiteral("key deeper than %1 levels").arg(kMaxKeyDepth);
}

// Splits a key path; empty parts (doubled or edge "\") are skipped.
bool splitPath(const QString &subKey, QStringList *parts)
{
    parts->clear();
    for (const QString &p : subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (!IsValidKeyName(p))
            return false;
        parts->append(p);
    }
    return true;
}

// A hive is a regular file of a size no registry needs to pass; anything else (a FIFO, a device, a
// huge file) is a broken hive at once, never waited for or read into memory.
constexpr qint64 kMaxHiveSize = 64 * MiB;

LONG readHive(RootId root, Hive *hive)
{
    *hive = Hive(rootName(root));
    const QString path = hivePath(root);
    const BoundedFile file = ReadBoundedFile(path, kMaxHiveSize);
    QString why;
    switch (file.status) {
    case BoundedFile::Ok:
        if (hive->parse(file.data, &why))
            return ERROR_SUCCESS;
        break;
    case BoundedFile::OpenFailed:
        if (file.error == ENOENT)
            return ERROR_SUCCESS; // nothing written yet
        return failFile(path, file.error, ERROR_CANTREAD);
    case BoundedFile::ReadFailed:
        return failFile(path, file.error, ERROR_CANTREAD);
    case BoundedFile::NotRegular:
    case BoundedFile::TooLarge:
        why = file.reason(kMaxHiveSize);
        break;
    }
    return failWhy(ERROR_BADDB, path + QStringLiteral(": ") + why);
}

// Write permission on the hive: its folder, or the nearest folder that exists above it.
LONG checkWritable(RootId root)
{
    QString dir = registryDir(root);
    for (;;) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(dir);
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return failFile(dir, ENOTDIR, ERROR_ACCESS_DENIED);
            if (::access(native.constData(), W_OK | X_OK) != 0)
                return failFile(dir, errno, ERROR_ACCESS_DENIED);
            return ERROR_SUCCESS;
        }
        if (errno != ENOENT)
            return failFile(dir, errno, ERROR_ACCESS_DENIED);
        const qsizetype slash = dir.lastIndexOf(QLatin1Char('/'), dir.endsWith(QLatin1Char('/')) ? -2 : -1);
        if (slash <= 0)
            return ERROR_SUCCESS;
        dir = dir.left(slash + 1);
    }
}

// Puts a fresh lock file of `mode` in place of `stale` (the file now at `lock`), unless someone
// has replaced it already.
int replaceLockFile(const QByteArray &lock, const struct stat &stale, mode_t mode)
{
    QByteArray tmp = lock + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    const bool made = ::fchmod(fd, mode) == 0;
    const int code = errno;
    ::close(fd);
    struct stat now {};
    if (made && ::lstat(lock.constData(), &now) == 0 && now.st_dev == stale.st_dev && now.st_ino == stale.st_ino
        && ::rename(tmp.constData(), lock.constData()) == 0)
        return 0;
    const int err = made ? 0 : code;
    ::unlink(tmp.constData());
    return err;
}

// Takes the hive's write lock: an open-file-description write lock on a descriptor opened for
// writing. The lock file gives no one read access and write access only to those who may write
// the hive, so no one else can open it to hold a lock the writers would wait on. It is opened
// without blocking and without following a link, and must be a regular file: a FIFO, a link or a
// folder in its place fails at once. Returns the descriptor, or -1 with errno set and, when the
// lock file is no regular file, *notRegular.
int lockHive(const QString &lockPath, const QString &hive, bool *notRegular)
{
    *notRegular = false;
    const QByteArray lock = QFile::encodeName(lockPath);
    struct stat hiveSt {};
    const mode_t mode = S_IWUSR | (::stat(QFile::encodeName(hive).constData(), &hiveSt) == 0 ? hiveSt.st_mode & 022 : 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
        struct stat st {};
        if (fd < 0) {
            const int code = errno;
            *notRegular = ::lstat(lock.constData(), &st) == 0 && !S_ISREG(st.st_mode);
            errno = code;
            return -1;
        }
        const bool statted = ::fstat(fd, &st) == 0;
        if (!statted || !S_ISREG(st.st_mode)) {
            const int code = errno;
            *notRegular = statted;
            ::close(fd);
            errno = code;
            return -1;
        }
        if (st.st_mode & 0444) {
            // Left readable by an earlier version: whoever opened it then could still hold it.
            ::close(fd);
            if (const int code = replaceLockFile(lock, st, mode)) {
                errno = code;
                return -1;
            }
            continue;
        }
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        int r;
        while ((r = ::fcntl(fd, F_OFD_SETLKW, &whole)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return -1;
        }
        // The file may have been replaced while this one was waited for: only the one in place counts.
        struct stat now {};
        if (::lstat(lock.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Applies a change under the hive's lock: re-read, change, replace atomically. The change returns
// a code and sets *changed when there is something to write.
LONG writeHive(RootId root, const std::function<LONG(Hive &, bool *changed)> &change)
{
    const QString dir = registryDir(root);
    const bool machine = root != RootId::CurrentUser;
    if (!MakeDirs(dir, machine ? kMachineFolderMode : -1))
        return failFile(dir, errno, ERROR_CANTWRITE);
    const QString lockPath = hivePath(root) + QStringLiteral(".lock");
    bool notRegular = false;
    const int fd = lockHive(lockPath, hivePath(root), &notRegular);
    if (fd < 0 && notRegular)
        return failText(ERROR_CANTWRITE, lockPath + QStringLiteral(": Not a regular file"));
    if (fd < 0)
        return failFile(lockPath, errno, ERROR_CANTWRITE);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); } // releases the lock
    } closer{fd};
    Hive hive;
    LONG r = readHive(root, &hive);
    if (r != ERROR_SUCCESS)
        return r;
    bool changed = false;
    r = change(hive, &changed);
    if (r != ERROR_SUCCESS || !changed)
        return r;
    // Never put in place a hive that a reader would refuse: the old one stays whole instead.
    QByteArray text;
    if (!hive.serialize(&text, kMaxHiveSize))
        return failWhy(ERROR_CANTWRITE, hivePath(root) + QStringLiteral(": the hive would be larger than %1 MiB")
                                            .arg(kMaxHiveSize / MiB));
    QString why;
    if (!Hive(rootName(root)).parse(text, &why))
        return failWhy(ERROR_CANTWRITE, hivePath(root) + QStringLiteral(": the new hive would not read back: ") + why);
    AtomicFile file(hivePath(root));
    if (machine)
        file.setNewFileMode(kMachineFileMode);
    if (!file.open() || !file.write(text) || !file.commit())
        return failFile(hivePath(root), file.errorCode(), ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

// Checks the handle and the subkey, reads the hive and gives the full path of the subkey.
LONG resolve(HKEY hKey, const QString &subKey, Hive *hive, QStringList *path)
{
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    QStringList parts;
    if (!splitPath(subKey, &parts))
        return failText(ERROR_INVALID_PARAMETER);
    *path = hKey->path + parts;
    if (path->size() > kMaxKeyDepth)
        return failWhy(ERROR_INVALID_PARAMETER, tooDeep());
    return readHive(hKey->root, hive);
}

// Reads the hive and finds the key of an open handle (ERROR_KEY_DELETED when it is gone).
LONG readKey(HKEY hKey, Hive *hive, const RegNode **node)
{
    const LONG r = readHive(hKey->root, hive);
    if (r != ERROR_SUCCESS)
        return r;
    *node = hive->find(hKey->path);
    return *node ? ERROR_SUCCESS : failText(ERROR_KEY_DELETED);
}

} // namespace

HKEY const HKEY_CLASSES_ROOT = &s_classesRoot;
HKEY const HKEY_CURRENT_USER = &s_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &s_localMachine;

QString HiveFilePath(HKEY root)
{
    return isPredefined(root) ? hivePath(root->root) : QString();
}

QString RootKeyName(HKEY root)
{
    return isPredefined(root) ? rootName(root->root) : QString();
}

namespace {

// Opens a key, creating what is missing when asked. An existing key opens without writing (and,
// for reading only, without write permission).
LONG openKey(HKEY hKey, const QString &subKey, REGSAM samDesired, HKEY *result, bool create, DWORD *disposition)
{
    if (!result)
        return failText(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    Hive hive;
    QStringList path;
    LONG r = resolve(hKey, subKey, &hive, &path);
    if (r != ERROR_SUCCESS)
        return r;
    bool created = false;
    if (!hive.find(path)) {
        if (!create)
            return failText(ERROR_FILE_NOT_FOUND);
        r = writeHive(hKey->root, [&](Hive &h, bool *changed) {
            if (!h.find(hKey->path))
                return failText(ERROR_KEY_DELETED);
            if (!h.create(path, &created))
                return failWhy(ERROR_INVALID_PARAMETER, tooDeep());
            *changed = created;
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS)
            return r;
    }
    if (!created && (samDesired & KEY_WRITE_RIGHTS)) {
        r = checkWritable(hKey->root);
        if (r != ERROR_SUCCESS)
            return r;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(hKey->root, path, samDesired);
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyEx(HKEY hKey, const QString &subKey, DWORD, REGSAM samDesired, HKEY *result)
{
    return openKey(hKey, subKey, samDesired, result, false, nullptr);
}

LONG RegCreateKeyEx(HKEY hKey, const QString &subKey, REGSAM samDesired, HKEY *result, DWORD *disposition)
{
    return openKey(hKey, subKey, samDesired, result, true, disposition);
}

LONG RegCloseKey(HKEY hKey)
{
    if (!hKey)
        return failText(ERROR_INVALID_HANDLE);
    if (isPredefined(hKey))
        return ERROR_SUCCESS;
    {
        QMutexLocker lock(&s_handlesLock);
        if (!openHandles().remove(hKey))
            return failText(ERROR_INVALID_HANDLE);
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LONG RegQueryValue(HKEY hKey, const QString &valueName, DWORD *type, QByteArray *data)
{
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    if (!(hKey->access & KEY_QUERY_VALUE))
        return failText(ERROR_ACCESS_DENIED);
    Hive hive;
    const RegNode *node = nullptr;
    const LONG r = readKey(hKey, &hive, &node);
    if (r != ERROR_SUCCESS)
        return r;
    const RegValue *v = node->value(valueName);
    if (!v)
        return failText(ERROR_FILE_NOT_FOUND);
    if (type)
        *type = v->type;
    if (data)
        *data = v->data;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY hKey, const QString &valueName, DWORD *type, void *data, DWORD *cbData)
{
    if (data && !cbData)
        return failText(ERROR_INVALID_PARAMETER);
    QByteArray value;
    const LONG r = RegQueryValue(hKey, valueName, type, &value);
    if (r != ERROR_SUCCESS)
        return r;
    const DWORD size = DWORD(value.size());
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return failText(ERROR_MORE_DATA);
        }
        std::memcpy(data, value.constData(), size);
    }
    if (cbData)
        *cbData = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY hKey, const QString &valueName, DWORD type, const void *data, DWORD cbData)
{
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    if (!(hKey->access & KEY_SET_VALUE))
        return failText(ERROR_ACCESS_DENIED);
    if (!IsValidValueName(valueName) || (!data && cbData))
        return failText(ERROR_INVALID_PARAMETER);
    const QByteArray bytes(static_cast<const char *>(data), data ? qsizetype(cbData) : 0);
    return writeHive(hKey->root, [&](Hive &h, bool *changed) {
        RegNode *node = h.find(hKey->path);
        if (!node)
            return failText(ERROR_KEY_DELETED);
        const RegValue *v = node->value(valueName);
        *changed = !v || v->type != type || v->data != bytes;
        if (*changed)
            node->setValue(RegValue{valueName, type, bytes});
        return ERROR_SUCCESS;
    });
}

namespace {

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's data with each of its strings given to `edit`: the text up to the first NUL for
// REG_SZ and REG_EXPAND_SZ, every string up to the empty one that ends the list for REG_MULTI_SZ.
// Every other byte stays as it was: what follows an embedded NUL, an odd last byte, the NULs.
QByteArray rewriteStrings(const RegValue &v, const std::function<std::optional<QString>(const QString &text)> &edit)
{
    const bool list = v.type == REG_MULTI_SZ;
    const qsizetype units = v.data.size() / 2;
    const auto unitAt = [&](qsizetype i) { return QChar(qFromLittleEndian<quint16>(v.data.constData() + 2 * i)); };
    QByteArray out;
    qsizetype kept = 0; // bytes of v.data before this are in `out`
    bool changed = false;
    for (qsizetype start = 0; start < units || (!list && start == 0);) {
        QString text;
        qsizetype end = start;
        for (; end < units && !unitAt(end).isNull(); ++end)
            text += unitAt(end);
        if (list && end == start)
            break; // the empty string that ends the list
        if (const std::optional<QString> edited = edit(text)) {
            out += v.data.mid(kept, 2 * start - kept) + StringToRegData(*edited).chopped(2);
            kept = 2 * end;
            changed = true;
        }
        if (!list)
            break;
        start = end + 1;
    }
    return changed ? out + v.data.mid(kept) : v.data;
}

} // namespace

LONG RegRewriteStrings(HKEY hKey, const QString &subKey,
                       const std::function<std::optional<QString>(const QString &text)> &edit, DWORD *rewritten)
{
    if (rewritten)
        *rewritten = 0;
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    if (!(hKey->access & KEY_SET_VALUE))
        return failText(ERROR_ACCESS_DENIED);
    QStringList parts;
    if (!splitPath(subKey, &parts))
        return failText(ERROR_INVALID_PARAMETER);
    const QStringList path = hKey->path + parts;
    DWORD count = 0;
    const LONG r = writeHive(hKey->root, [&](Hive &h, bool *changed) {
        count = 0;
        RegNode *top = h.find(path);
        if (!top)
            return failText(ERROR_FILE_NOT_FOUND);
        std::vector<RegNode *> pending{top};
        while (!pending.empty()) {
            RegNode *node = pending.back();
            pending.pop_back();
            for (const RegValue &v : node->values()) {
                if (!isStringType(v.type))
                    continue;
                const QByteArray data = rewriteStrings(v, edit);
                if (data != v.data) {
                    node->value(v.name)->data = data;
                    ++count;
                }
            }
            for (const auto &k : node->keys())
                pending.push_back(k.get());
        }
        *changed = count > 0;
        return ERROR_SUCCESS;
    });
    if (r == ERROR_SUCCESS && rewritten)
        *rewritten = count;
    return r;
}

LONG RegDeleteValue(HKEY hKey, const QString &valueName)
{
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    if (!(hKey->access & KEY_SET_VALUE))
        return failText(ERROR_ACCESS_DENIED);
    return writeHive(hKey->root, [&](Hive &h, bool *changed) {
        RegNode *node = h.find(hKey->path);
        if (!node)
            return failText(ERROR_KEY_DELETED);
        if (!node->removeValue(valueName))
            return failText(ERROR_FILE_NOT_FOUND);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

LONG deleteKey(HKEY hKey, const QString &subKey, bool tree)
{
    // Nothing to delete needs no write permission.
    Hive hive;
    QStringList path;
    const LONG r = resolve(hKey, subKey, &hive, &path);
    if (r != ERROR_SUCCESS)
        return r;
    const bool itself = path.size() == hKey->path.size();
    if (!hive.find(path))
        return failText(hive.find(hKey->path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    return writeHive(hKey->root, [&](Hive &h, bool *changed) {
        RegNode *node = h.find(path);
        if (!node)
            return failText(ERROR_FILE_NOT_FOUND);
        if (itself && tree) { // empties the key itself
            *changed = !node->keys().empty() || !node->values().empty();
            node->clear();
            return ERROR_SUCCESS;
        }
        if (itself || (!tree && !node->keys().empty()))
            return failText(ERROR_ACCESS_DENIED);
        *changed = h.remove(path);
        return ERROR_SUCCESS;
    });
}

LONG enumerate(HKEY hKey, QStringList *names, bool keys)
{
    if (!isValid(hKey))
        return failText(ERROR_INVALID_HANDLE);
    if (!names)
        return failText(ERROR_INVALID_PARAMETER);
    names->clear();
    Hive hive;
    const RegNode *node = nullptr;
    const LONG r = readKey(hKey, &hive, &node);
    if (r != ERROR_SUCCESS)
        return r;
    if (keys) {
        for (const auto &k : node->keys())
            names->append(k->name());
    } else {
        for (const RegValue &v : node->values())
            names->append(v.name);
    }
    return ERROR_SUCCESS;
}

} // namespace

LONG RegDeleteKey(HKEY hKey, const QString &subKey)
{
    return deleteKey(hKey, subKey, false);
}

LONG RegDeleteTree(HKEY hKey, const QString &subKey)
{
    return deleteKey(hKey, subKey, true);
}

LONG RegEnumKeys(HKEY hKey, QStringList *names)
{
    return enumerate(hKey, names, true);
}

LONG RegEnumValueNames(HKEY hKey, QStringList *names)
{
    return enumerate(hKey, names, false);
}

QString RegErrorText(LONG code)
{
    switch (code) {
    case ERROR_SUCCESS: return QStringLiteral("The operation completed successfully.");
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("The system cannot find the file specified.");
    case ERROR_ACCESS_DENIED: return QStringLiteral("Access is denied.");
    case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid.");
    case ERROR_NOT_ENOUGH_MEMORY: return QStringLiteral("Not enough memory resources are available to process this command.");
    case ERROR_DISK_FULL: return QStringLiteral("There is not enough space on the disk.");
    case ERROR_INVALID_PARAMETER: return QStringLiteral("The parameter is incorrect.");
    case ERROR_MORE_DATA: return QStringLiteral("More data is available.");
    case ERROR_NO_MORE_ITEMS: return QStringLiteral("No more data is available.");
    case ERROR_BADDB: return QStringLiteral("The configuration registry database is corrupt.");
    case ERROR_CANTREAD: return QStringLiteral("The configuration registry key could not be read.");
    case ERROR_CANTWRITE: return QStringLiteral("The configuration registry key could not be written.");
    case ERROR_KEY_DELETED: return QStringLiteral("Illegal operation attempted on a registry key that has been marked for deletion.");
    default: return QStringLiteral("Error %1.").arg(code);
    }
}

} // namespace qv::reg
