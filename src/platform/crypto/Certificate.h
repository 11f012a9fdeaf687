#pragma once
// Reference-counted handles on OpenSSL certificates and private keys. A handle stays valid after
// the store it came from is closed; copies share the object.
#include "platform/base/qvDateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace qv::crypto {

class Certificate {
public:
    Certificate() = default;
    // Takes one reference of its own on `x509` (the caller keeps its own).
    explicit Certificate(X509 *x509);
    Certificate(const Certificate &other);
    Certificate(Certificate &&other) noexcept;
    Certificate &operator=(Certificate other) noexcept;
    ~Certificate();

    // DER, PEM or Base64 text; a null handle when the bytes hold no certificate (last error set).
    static Certificate fromData(const QByteArray &data);
    // Reads a file of one certificate (DER or PEM): a regular file of at most MaxFileSize bytes,
    // opened without blocking; a null handle on failure (last error set).
    static constexpr qint64 MaxFileSize = 1024 * 1024;
    static Certificate fromFile(const QString &path);

    // The process's one handle on this certificate: while any handle from shared() is alive, an
    // equal certificate (same DER, looked up by its SHA-256) gets that object instead of a copy.
    Certificate shared() const;

    bool isNull() const { return m_x509 == nullptr; }
    X509 *x509() const { return m_x509; }
    bool operator==(const Certificate &other) const;

    QByteArray der() const;
    // SHA-1 of the DER, upper-case hex: the file name in a store.
    QString thumbprint() const;
    // Version as stored: 0 for v1, 1 for v2, 2 for v3.
    int version() const;
    // The serial's DER content octets (a pad byte 00 kept), most significant first.
    QByteArray serialContent() const;
    // CryptoAPI's blob: the content octets reversed (least significant first).
    QByteArray serialBlob() const;
    // Upper-case hex, most significant byte first (CAPICOM's SerialNumber).
    QString serialNumber() const;
    QString subjectName() const;
    QString issuerName() const;
    QByteArray subjectDer() const;
    QByteArray issuerDer() const;
    // Validity in local time as date-time values (days since 30.12.1899).
    double validFrom() const;
    double validTo() const;
    QString signatureAlgorithmOid() const;
    bool isSelfIssued() const;
    int extensionCount() const;
    QString extensionOid(int index) const;
    // The registered name of the extension's type, or its dotted identifier.
    QString extensionName(int index) const;
    QByteArray extensionValue(int index) const;

private:
    X509 *m_x509 = nullptr;
};

class PrivateKey {
public:
    PrivateKey() = default;
    explicit PrivateKey(EVP_PKEY *key); // takes one reference of its own
    PrivateKey(const PrivateKey &other);
    PrivateKey(PrivateKey &&other) noexcept;
    PrivateKey &operator=(PrivateKey other) noexcept;
    ~PrivateKey();

    // PEM (PKCS #8, plain or encrypted, or a traditional form) or DER. An encrypted key needs the
    // password; a wrong one gives a null key and the last error "wrong password".
    static PrivateKey fromData(const QByteArray &data, const QByteArray &password = QByteArray());
    bool isNull() const { return m_key == nullptr; }
    EVP_PKEY *pkey() const { return m_key; }
    // Unencrypted PKCS #8 PEM.
    QByteArray toPkcs8Pem() const;
    bool matches(const Certificate &cert) const;
    // True when the key is GOST R 34.10-2001 (signs with GOST R 34.11-94).
    bool isGost2001() const;

private:
    EVP_PKEY *m_key = nullptr;
};

// Days since 30.12.1899 in local time for a UTC time given as seconds since 1970; qv::MaxDateTime
// (never "now") when the value cannot be represented.
double UtcSecondsToLocalDateTime(qint64 secsSinceEpoch);

} // namespace qv::crypto
