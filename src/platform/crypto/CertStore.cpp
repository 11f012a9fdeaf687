/*
 * Keeps certificate stores either as in-memory lists or as folders of <thumbprint>.cer files, each
 * with an optional <thumbprint>.key. It also caches folder readings for the whole process. Copies
 * of a handle share one Data block, guarded by its own mutex. Folder handles go to disk on every
 * call. CachedStoreContents rereads a folder only when the folder's stat identity or modification
 * time differs, or when the process-wide change counter has moved since the last reading. Writing
 * or unlinking a certificate file through any handle moves that counter, so the next cached
 * reading of every folder is taken fresh.
 */
#include "platform/crypto/CertStore.h"

#include "platform/base/qvAtomicFile.h"
#include "platform/base/qvLastError.h"
#include "platform/base/qvPlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::crypto {

namespace {

KeyPasswordHook &passwordHook()
{
    // Starts as an empty std::function; privateKey treats an empty hook the same as a cancelled
    // prompt.
    static KeyPasswordHook hook;
    return hook;
}

// Bumped by every change a store handle of this process makes to a folder.
std::atomic<quint64> storeChanges{0};

void noteStoreChange()
{
    // Each cache entry stores the counter value it was read at. Any change therefore invalidates
    // every cached folder, not only the one that changed.
    ++storeChanges;
}

// The folder's identity (device and inode) and its modification time. A folder replaced by another
// differs even when the times match. exists is false, with zero fields, when stat fails or the
// path is no directory.
struct FolderState {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FolderState &o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && mtimeNs == o.mtimeNs;
    }
};

FolderState folderState(const QString &dir)
{
    FolderState f;
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        // Nanosecond time: 5 seconds and 250 ns give 5000000250.
        f.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return f;
}

// A folder changed less than this before it was read may change again within the same tick of
// the file system's clock, unseen by its modification time (or by a clock that differs a little):
// such a reading is repeated, at most every kRecheckNs, until the folder has been quiet long enough.
constexpr qint64 kRacyNs = 2000000000;
// A 2 s settling window; a racy reading is rechecked at most every 50 ms.
constexpr qint64 kRecheckNs = 50000000;

qint64 clockNs(clockid_t id)
{
    struct timespec t {};
    ::clock_gettime(id, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// files holds only the entries that were opened. It lets a recheck compare the listing without
// parsing anything again.
struct CachedFolder {
    FolderState state;
    quint64 changes = 0;
    bool racy = true;
    qint64 readAt = 0; // CLOCK_MONOTONIC
    QList<QPair<QString, qint64>> files; // names and sizes of what was read
    StoreContents contents;
};

QFileInfoList certificateFiles(const QString &dir)
{
    return QDir(dir).entryInfoList({QStringLiteral("*.cer")}, QDir::Files, QDir::Name);
}

// Both lists are sorted by name, so an element-wise comparison works. Any added, removed, renamed
// or resized file fails the check.
bool sameFiles(const QFileInfoList &files, const QList<QPair<QString, qint64>> &known)
{
    if (files.size() != known.size())
        return false;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].fileName() != known[i].first || files[i].size() != known[i].second)
            return false;
    }
    return true;
}

struct StoreCache {
    QMutex lock;
    QHash<QString, CachedFolder> folders;
    // Incremented under the lock, so stamps are unique and increasing for the life of the process,
    // across ForgetCachedStores too.
    quint64 nextStamp = 0;
};

StoreCache &storeCache()
{
    // Never destroyed: certificates may be let go after static destruction began.
    static StoreCache *cache = new StoreCache;
    return *cache;
}

} // namespace

StoreContents CachedStoreContents(StoreLocation location, const QString &name)
{
    const QString dir = StoreDir(location, name);
    StoreCache &cache = storeCache();
    QMutexLocker guard(&cache.lock);
    // The counter is read before the folder is stat'ed, so a change made during this reading
    // leaves a different counter for the next call to see.
    const quint64 changes = storeChanges.load();
    const FolderState now = folderState(dir);
    const qint64 monotonic = clockNs(CLOCK_MONOTONIC);
    auto it = cache.folders.find(dir);
    if (it != cache.folders.end() && it->changes == changes && it->state == now) {
        // Example: a racy entry read at time t is returned as is at t+30 ms; at t+80 ms the folder
        // is listed again.
        if (!it->racy || monotonic - it->readAt < kRecheckNs)
            return it->contents;
        // Recently changed: the same files (names are thumbprints) of the same sizes keep the reading.
        const QFileInfoList files = certificateFiles(dir);
        if (sameFiles(files, it->files)) {
            it->readAt = monotonic;
            // The entry stops being racy once the wall clock puts its modification time at least 2
            // s in the past.
            it->racy = clockNs(CLOCK_REALTIME) - now.mtimeNs < kRacyNs;
            return it->contents;
        }
    }
    CachedFolder entry;
    entry.changes = changes;
    entry.state = now;
    entry.readAt = monotonic;
    // A missing folder is never racy, because its appearing changes exists and so misses the cache
    // anyway.
    entry.racy = now.exists && clockNs(CLOCK_REALTIME) - now.mtimeNs < kRacyNs;
    // The access error is recorded, but the listing below still runs.
    if (now.exists && ::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0)
        entry.contents.error = dir + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (now.exists) {
        const QFileInfoList files = certificateFiles(dir);
        for (const QFileInfo &info : files) {
            QFile f(info.filePath());
            // A file that cannot be opened is left out of files. As long as it stays so, every
            // recheck of a racy entry rereads the folder.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            Certificate cert = Certificate::fromData(f.readAll());
            if (!cert.isNull())
                entry.contents.certificates << cert;
            // A file that opens but does not parse is still recorded, so an unchanged bad file
            // does not force a rereading.
            entry.files << qMakePair(info.fileName(), info.size());
        }
    }
    // A new stamp for every real reading lets callers tell a rebuilt result from a cached one.
    entry.contents.stamp = ++cache.nextStamp;
    // A reading during a change may have missed it: the folder's state after reading decides.
    if (!(folderState(dir) == now))
        entry.racy = true;
    // Replaces any older entry for the same folder.
    cache.folders.insert(dir, entry);
    return entry.contents;
}

void ForgetCachedStores()
{
    StoreCache &cache = storeCache();
    QMutexLocker guard(&cache.lock);
    cache.folders.clear();
}

void SetKeyPasswordHook(KeyPasswordHook hook)
{
    passwordHook() = std::move(hook);
}

QString StorePlaceDir(StoreLocation location)
{
    return location == StoreLocation::LocalMachine ? MachinePlaceDir() : UserPlaceDir();
}

QString StoreDir(StoreLocation location, const QString &name)
{
    // StorePlaceDir ends with "/", so name "MY" gives <place>certstore/MY/; the name is used as
    // given.
    return StorePlaceDir(location) + QStringLiteral("certstore/") + name + QLatin1Char('/');
}

bool WriteFileAtomic(const QString &path, const QByteArray &data, int mode, int newFileMode)
{
    qv::AtomicFile file(path, mode);
    file.setNewFileMode(newFileMode);
    // The chain stops at the first failing step, and errno is set from the file's own error code.
    if (file.open() && file.write(data) && file.commit())
        return true;
    SetLastErrorFromErrno(file.errorCode());
    return false;
}

// memory defaults to true, so memory() needs nothing beyond make_shared. keys stays the same
// length as certs, with a null key where none was given.
struct CertStore::Data {
    bool memory = true;
    bool machine = false;
    bool readWrite = true;
    QString dir;
    QList<Certificate> certs;     // memory stores
    QList<PrivateKey> keys;       // parallel to certs
    mutable QMutex lock;
};

CertStore CertStore::memory()
{
    CertStore s;
    s.m_d = std::make_shared<Data>();
    return s;
}

CertStore CertStore::open(StoreLocation location, const QString &name, bool readWrite)
{
    const QString dir = StoreDir(location, name);
    const bool machine = location == StoreLocation::LocalMachine;
    const QByteArray native = QFile::encodeName(dir);
    if (readWrite) {
        // User stores pass -1 and so get no explicit folder mode. Write access is checked here, at
        // open time, not at each add.
        if (!MakeDirs(dir, machine ? kMachineFolderMode : -1) || ::access(native.constData(), W_OK | X_OK) != 0) {
            SetLastErrorFromErrno();
            return CertStore();
        }
    }
    // A store that is there but cannot be read is no empty store.
    if (::access(native.constData(), R_OK | X_OK) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        return CertStore();
    }
    CertStore s;
    s.m_d = std::make_shared<Data>();
    s.m_d->memory = false;
    s.m_d->machine = machine;
    s.m_d->readWrite = readWrite;
    s.m_d->dir = dir;
    // Nothing is read here. A read-only store whose folder is missing opens and then simply lists
    // nothing.
    return s;
}

bool CertStore::isMemory() const
{
    return m_d && m_d->memory;
}

QString CertStore::directory() const
{
    return m_d ? m_d->dir : QString();
}

QList<Certificate> CertStore::certificates() const
{
    if (!m_d)
        return {};
    QMutexLocker guard(&m_d->lock);
    if (m_d->memory)
        return m_d->certs;
    QList<Certificate> out;
    // Folder listings bypass the cache and read every file on each call, sorted by file name.
    const QStringList files = QDir(m_d->dir).entryList({QStringLiteral("*.cer")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        QFile f(m_d->dir + file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Certificate cert = Certificate::fromData(f.readAll());
        if (!cert.isNull())
            out << cert;
    }
    return out;
}

bool CertStore::add(const Certificate &cert)
{
    return addWithKey(cert, PrivateKey());
}

bool CertStore::addWithKey(const Certificate &cert, const PrivateKey &key)
{
    if (!m_d || cert.isNull()) {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    QMutexLocker guard(&m_d->lock);
    if (m_d->memory) {
        // Equality is X509 content equality. A duplicate keeps its position, and a null key leaves
        // the stored key in place.
        for (qsizetype i = 0; i < m_d->certs.size(); ++i) {
            if (m_d->certs[i] == cert) {
                m_d->certs[i] = cert;
                if (!key.isNull())
                    m_d->keys[i] = key;
                return true;
            }
        }
        m_d->certs << cert;
        m_d->keys << key;
        return true;
    }
    if (!m_d->readWrite) {
        SetLastErrorFromErrno(EACCES);
        return false;
    }
    if (!MakeDirs(m_d->dir, m_d->machine ? kMachineFolderMode : -1)) {
        SetLastErrorFromErrno();
        return false;
    }
    // thumbprint() is uppercase hex, matching the file names that remove builds.
    const QString base = m_d->dir + cert.thumbprint();
    // The key goes first with mode 0600. If writing it fails, no certificate file is written and
    // the change counter is left alone.
    if (!key.isNull() && !WriteFileAtomic(base + QStringLiteral(".key"), key.toPkcs8Pem(), 0600))
        return false;
    const bool written = WriteFileAtomic(base + QStringLiteral(".cer"), cert.der(), -1, m_d->machine ? kMachineFileMode : -1);
    // The counter is bumped whether or not the certificate write succeeded.
    noteStoreChange();
    return written;
}

bool CertStore::remove(const QString &thumbprint)
{
    if (!m_d)
        return false;
    // The argument names a file of this folder: only a SHA-1 thumbprint, never a path.
    static const QRegularExpression sha1Hex(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    if (!sha1Hex.match(thumbprint).hasMatch()) {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    QMutexLocker guard(&m_d->lock);
    // Uppercasing makes a lowercase argument find the uppercase file names and thumbprint()
    // values.
    const QString upper = thumbprint.toUpper();
    if (m_d->memory) {
        for (qsizetype i = 0; i < m_d->certs.size(); ++i) {
            if (m_d->certs[i].thumbprint() == upper) {
                m_d->certs.removeAt(i);
                m_d->keys.removeAt(i);
                return true;
            }
        }
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    const QByteArray cer = QFile::encodeName(m_d->dir + upper + QStringLiteral(".cer"));
    // The certificate file decides: if it is missing, unlink fails and its errno (ENOENT) becomes
    // the last error.
    if (::unlink(cer.constData()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // The certificate is gone from here on, so the change is noted even if removing the key then
    // fails; a missing key file is not an error.
    noteStoreChange();
    const QByteArray keyFile = QFile::encodeName(m_d->dir + upper + QStringLiteral(".key"));
    if (::unlink(keyFile.constData()) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CertStore::hasPrivateKey(const Certificate &cert) const
{
    if (!m_d || cert.isNull())
        return false;
    QMutexLocker guard(&m_d->lock);
    if (m_d->memory) {
        const qsizetype i = m_d->certs.indexOf(cert);
        return i >= 0 && !m_d->keys[i].isNull();
    }
    // Only the key file's presence counts, not whether it parses or matches the certificate.
    return QFile::exists(m_d->dir + cert.thumbprint() + QStringLiteral(".key"));
}

PrivateKey CertStore::privateKey(const Certificate &cert) const
{
    if (!m_d || cert.isNull()) {
        SetLastErrorFromErrno(EINVAL);
        return PrivateKey();
    }
    {
        // The lock is released before any disk read or hook call, so a password dialog does not
        // hold the store's lock.
        QMutexLocker guard(&m_d->lock);
        if (m_d->memory) {
            const qsizetype i = m_d->certs.indexOf(cert);
            if (i < 0 || m_d->keys[i].isNull()) {
                SetLastErrorText(-1, QStringLiteral("Закрытый ключ сертификата не найден"));
                return PrivateKey();
            }
            return m_d->keys[i];
        }
    }
    const QString path = m_d->dir + cert.thumbprint() + QStringLiteral(".key");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file gets the not-found text; any other open error gets Qt's error text.
        if (file.error() == QFileDevice::OpenError && !file.exists())
            SetLastErrorText(-1, QStringLiteral("Закрытый ключ сертификата не найден"));
        else
            SetLastErrorText(-1, file.errorString());
        return PrivateKey();
    }
    const QByteArray data = file.readAll();
    QByteArray password;
    // Only a key containing the ENCRYPTED marker prompts. With no hook or a cancelled prompt it
    // fails without trying to decode.
    if (data.contains("ENCRYPTED")) {
        const KeyPasswordHook &hook = passwordHook();
        const std::optional<QString> answer = hook ? hook(path) : std::nullopt;
        if (!answer) {
            SetLastErrorText(-1, QStringLiteral("Ввод пароля закрытого ключа отменен"));
            return PrivateKey();
        }
        // An empty answer becomes an empty password, which the decrypting callback refuses.
        password = answer->toUtf8();
    }
    return PrivateKey::fromData(data, password);
}

void CertStore::close()
{
    // Drops this handle's reference only; copies keep the Data alive.
    m_d.reset();
}

} // namespace qv::crypto
