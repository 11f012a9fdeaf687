#pragma once
// CAPICOM-shaped objects on top of the crypto layer: reference-counted like COM objects
// (qv::IntfRef), failures raised as qv::EOleException carrying the layer's text.
#include "platform/base/qvException.h"
#include "platform/base/qvInterface.h"
#include "platform/base/qvVariant.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Cms.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

namespace qv::capicom {

// Store locations and open modes as CAPICOM numbers them.
enum StoreLocation { CAPICOM_MEMORY_STORE = 0, CAPICOM_LOCAL_MACHINE_STORE = 1, CAPICOM_CURRENT_USER_STORE = 2 };
enum StoreOpenMode { CAPICOM_STORE_OPEN_READ_ONLY = 0, CAPICOM_STORE_OPEN_READ_WRITE = 1, CAPICOM_STORE_OPEN_MAXIMUM_ALLOWED = 2 };
enum VerifyFlag { CAPICOM_VERIFY_SIGNATURE_ONLY = 0, CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE = 1 };

class Certificate : public RefCounted<> {
public:
    Certificate() = default;
    explicit Certificate(crypto::Certificate cert) : m_cert(std::move(cert)) {}

    // Loads a certificate file (DER, PEM or Base64). Password, key storage and location are accepted
    // for the call's shape; a file holds no key here.
    void Load(const QString &fileName, const QString &password = QString(), int keyStorageFlag = 0, int keyLocation = 0);
    QString SerialNumber() const;   // upper-case hex, most significant byte first
    QString SubjectName() const;    // X.500 text
    QString IssuerName() const;
    int Version() const;            // 1..3
    TDateTime ValidFromDate() const; // local time
    TDateTime ValidToDate() const;
    QString Thumbprint() const;
    // Shows the certificate through the view hook (the window's certificate dialog).
    void Display() const;

    const crypto::Certificate &handle() const { return m_cert; }

    using DisplayHook = std::function<void(const crypto::Certificate &)>;
    static void SetDisplayHook(DisplayHook hook);

private:
    const crypto::Certificate &loaded() const;
    crypto::Certificate m_cert;
};

class Certificates : public RefCounted<> {
public:
    explicit Certificates(QList<crypto::Certificate> certs) : m_certs(std::move(certs)) {}
    int Count() const { return int(m_certs.size()); }
    // 1-based; a variant holding the certificate's interface. Outside 1..Count: EOleException.
    Variant Item(int index) const;
    // The same as a typed reference.
    IntfRef<Certificate> ItemCertificate(int index) const;

private:
    QList<crypto::Certificate> m_certs;
};

class Store : public RefCounted<> {
public:
    // location: 0 memory, 1 local machine, 2 current user; mode: 0 read-only, 1 read-write,
    // 2 read-write when allowed, else read-only.
    void Open(int location, const QString &name, int mode = CAPICOM_STORE_OPEN_READ_ONLY);
    IntfRef<qv::capicom::Certificates> Certificates() const;
    void Add(const IntfRef<Certificate> &cert);
    void Add(Certificate *cert);
    void Close();

    const crypto::CertStore &handle() const { return m_store; }

private:
    crypto::CertStore m_store;
    bool m_writable = false;
};

class SignedData : public RefCounted<> {
public:
    // The detached content: bytes, a file read at verification, or a device that the caller keeps
    // open until Verify returns (read from position 0).
    void SetContent(const QByteArray &bytes);
    void SetContentFile(const QString &path);
    void SetContentDevice(QIODevice *device);
    // Drops a device source after verification; the outcome already computed is kept.
    void ReleaseContentDevice();
    // The content when it was given as bytes ("" otherwise: streamed content is not kept).
    QByteArray Content() const;

    // Verifies `signedMessage` (DER, PEM or Base64) against the content. flag 1: signature and
    // certificate chain, 0: signature only. Raises EOleException with the reason, or EReadError
    // "Stream read error" when the content source delivered less than announced.
    void Verify(const QByteArray &signedMessage, bool detached, int flag);
    // The message's certificates, the signer's first (empty before a message was read).
    IntfRef<qv::capicom::Certificates> Certificates() const;
    // Keeps of the message only its certificates for Certificates(), each the process's one handle
    // on it, and lets go of the rest (for objects kept long, many at a time). A later Verify reads
    // its message again.
    void KeepCertificatesOnly();

    const crypto::SignedMessage &message() const { return m_verifier.message(); }

private:
    crypto::DetachedVerifier m_verifier;
    bool m_deviceSource = false;
    bool m_certificatesOnly = false;
    QList<crypto::Certificate> m_certificates;
};

class Utilities : public RefCounted<> {
public:
    // The bytes of a variant byte array as a binary string (QByteArray stands for it: no loss for
    // odd lengths). Raises EOleException for a value that is not a byte array.
    QByteArray ByteArrayToBinaryString(const Variant &byteArray) const;
};

// Names under which the callers know the interfaces.
using ICertificate2 = Certificate;
using ICertificates = Certificates;
using IStore3 = Store;
using ISignedData = SignedData;
using IUtilities = Utilities;

// Object creation as the type-library glue offers it.
struct CoSignedData { static IntfRef<SignedData> Create() { return IntfRef<SignedData>(new SignedData); } };
struct CoUtilities { static IntfRef<Utilities> Create() { return IntfRef<Utilities>(new Utilities); } };
struct CoStore { static IntfRef<Store> Create() { return IntfRef<Store>(new Store); } };
struct CoCertificate { static IntfRef<Certificate> Create() { return IntfRef<Certificate>(new Certificate); } };

} // namespace qv::capicom
