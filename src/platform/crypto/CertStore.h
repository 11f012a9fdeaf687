#pragma once
// Certificate stores: folders of DER certificates (and private keys in "MY") for the machine and
// the current user, and stores held in memory. A store handle shares its state with its copies.
#include "platform/crypto/Certificate.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::crypto {

enum class StoreLocation { LocalMachine = 1, CurrentUser = 2 };

// <place>/ of a location: ORVANE_MACHINE_DIR or /var/lib/orvane/; ORVANE_USER_DIR or
// ${XDG_DATA_HOME:-~/.local/share}/orvane/. Always ends with "/".
QString StorePlaceDir(StoreLocation location);
// <place>/certstore/<name>/
QString StoreDir(StoreLocation location, const QString &name);

// Asks for the password of an encrypted private key (the argument names the key's file);
// std::nullopt when the person cancels. Window code sets it to its password dialog.
using KeyPasswordHook = std::function<std::optional<QString>(const QString &keyFile)>;
void SetKeyPasswordHook(KeyPasswordHook hook);

class CertStore {
public:
    CertStore() = default;
    // A new, empty store in memory.
    static CertStore memory();
    // Opens a directory store. Read-only: a missing folder is an empty store. Read-write: the folder
    // is created (a machine store's 0755 whatever the umask) and must be writable. A folder that is
    // there but cannot be read fails either way. On failure a null handle with the system's text as
    // last error.
    static CertStore open(StoreLocation location, const QString &name, bool readWrite);

    bool isNull() const { return !m_d; }
    bool isMemory() const;
    QString directory() const;
    // The certificates at this moment: by file name for a folder, in adding order in memory.
    // A file that is not a certificate is skipped.
    QList<Certificate> certificates() const;
    // Adds (or replaces) a certificate; false with the last error set on failure.
    bool add(const Certificate &cert);
    // Adds a certificate with its private key (folder stores keep it as <thumbprint>.key, mode 0600).
    bool addWithKey(const Certificate &cert, const PrivateKey &key);
    // Removes the certificate (and its key) of this thumbprint (40 hex digits, any case); false when
    // there is none or the argument is not a thumbprint.
    bool remove(const QString &thumbprint);
    bool hasPrivateKey(const Certificate &cert) const;
    // The certificate's private key; an encrypted key asks through the password hook. Null with the
    // last error set when there is none or it cannot be read.
    PrivateKey privateKey(const Certificate &cert) const;
    void close();

private:
    struct Data;
    std::shared_ptr<Data> m_d;
};

// A folder store's certificates as last read. They are read again only when the folder changed
// (its modification time, or its appearing or going) or when this process added to or removed
// from any store; `stamp` is new at each reading, so callers may keep what they built from it.
struct StoreContents {
    QList<Certificate> certificates;
    quint64 stamp = 0;
    // "<folder>: <system text>" when the folder is there but could not be read.
    QString error;
};
StoreContents CachedStoreContents(StoreLocation location, const QString &name);
// Drops every cached store (the crypto context is going away).
void ForgetCachedStores();

// qv::WriteFileAtomic with the last error set from errno on failure; mode and newFileMode as
// qv::AtomicFile and its setNewFileMode.
bool WriteFileAtomic(const QString &path, const QByteArray &data, int mode = -1, int newFileMode = -1);

} // namespace qv::crypto
