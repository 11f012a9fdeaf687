#include "platform/crypto/CertStore.h"

#include "platform/base/qvAtomicFile.h"
#include "platform/base/qvLastError.h"
#include "platform/base/qvPlaces.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::crypto {

namespace {

KeyPasswordHook &passwordHook()
{
    static KeyPasswordHook hook;
    return hook;
}

} // namespace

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
    return StorePlaceDir(location) + QStringLiteral("certstore/") + name + QLatin1Char('/');
}

bool WriteFileAtomic(const QString &path, const QByteArray &data, int mode)
{
    qv::AtomicFile file(path, mode);
    if (file.open() && file.write(data) && file.commit())
        return true;
    SetLastErrorFromErrno(file.errorCode());
    return false;
}

struct CertStore::Data {
    bool memory = true;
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
    if (readWrite) {
        if (!MakeDirs(dir) || ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0) {
            SetLastErrorFromErrno();
            return CertStore();
        }
    }
    CertStore s;
    s.m_d = std::make_shared<Data>();
    s.m_d->memory = false;
    s.m_d->readWrite = readWrite;
    s.m_d->dir = dir;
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
    if (!MakeDirs(m_d->dir)) {
        SetLastErrorFromErrno();
        return false;
    }
    const QString base = m_d->dir + cert.thumbprint();
    if (!key.isNull() && !WriteFileAtomic(base + QStringLiteral(".key"), key.toPkcs8Pem(), 0600))
        return false;
    return WriteFileAtomic(base + QStringLiteral(".cer"), cert.der());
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
    if (::unlink(cer.constData()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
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
    return QFile::exists(m_d->dir + cert.thumbprint() + QStringLiteral(".key"));
}

PrivateKey CertStore::privateKey(const Certificate &cert) const
{
    if (!m_d || cert.isNull()) {
        SetLastErrorFromErrno(EINVAL);
        return PrivateKey();
    }
    {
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
        if (file.error() == QFileDevice::OpenError && !file.exists())
            SetLastErrorText(-1, QStringLiteral("Закрытый ключ сертификата не найден"));
        else
            SetLastErrorText(-1, file.errorString());
        return PrivateKey();
    }
    const QByteArray data = file.readAll();
    QByteArray password;
    if (data.contains("ENCRYPTED")) {
        const KeyPasswordHook &hook = passwordHook();
        const std::optional<QString> answer = hook ? hook(path) : std::nullopt;
        if (!answer) {
            SetLastErrorText(-1, QStringLiteral("Ввод пароля закрытого ключа отменен"));
            return PrivateKey();
        }
        password = answer->toUtf8();
    }
    return PrivateKey::fromData(data, password);
}

void CertStore::close()
{
    m_d.reset();
}

} // namespace qv::crypto
