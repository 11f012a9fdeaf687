#pragma once
// Keys, certificates, detached signatures and certificate stores made at test time.
// Subjects and serials are fixed; validity runs from 2020 to 2099 (the expired signer: 2010-2015).
#include "platform/crypto/Certificate.h"
#include "platform/crypto/CertStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

namespace qv::crypto {
// A certificate in failure output: its subject and thumbprint.
inline void PrintTo(const Certificate &c, std::ostream *os)
{
    *os << (c.isNull() ? std::string("no certificate") : (c.subjectName() + " (" + c.thumbprint() + ')').toStdString());
}
} // namespace qv::crypto

namespace testpki {

struct Identity {
    qv::crypto::Certificate cert;
    qv::crypto::PrivateKey key;
    QByteArray digest; // the digest this signer signs with: md_gost94, md_gost12_256 or sha256
};

// The test PKI, made once per process on first use.
struct Pki {
    Identity root;       // GOST R 34.10-2012 (256) root CA, "CN=Orvane Test Root CA"
    Identity gost2001;   // GOST R 34.10-2001, signs with GOST R 34.11-94
    Identity gost2012;   // GOST R 34.10-2012 (256), signs with Streebog-256
    Identity rsa;        // RSA 2048, signs with SHA-256
    Identity expired;    // GOST 2001, valid 2010-01-01 .. 2015-01-01
    Identity selfSigned; // GOST 2001, self-signed, not in any store
    Identity rich;       // GOST 2001, subject with CN, O with a comma, two OU, SERIALNUMBER, PKCS #9 names
};
const Pki &pki();
// Another self-signed root CA (GOST R 34.10-2012 256), "CN=Orvane Extra Root <number>", serial
// 0x100000 + number: for stores that hold many roots.
Identity MakeExtraRoot(int number);

// A self-signed CA certificate "C=RU, O=Orvane Test, OU=Root, CN=<cn>" with the given serial and
// validity (ASN.1 time text, e.g. "20200101000000Z"); a new GOST 2012 key unless `key` is given.
Identity MakeRoot(const QString &cn, long serial, const char *notBefore = "20200101000000Z",
                  const char *notAfter = "20991231235959Z", const qv::crypto::PrivateKey &key = {});

// A certificate "C=RU, O=Orvane Test, OU=<Signers or CA>, CN=<cn>" for a new GOST 2001 key, issued
// by `issuer`: a CA certificate when `ca`, a signer's otherwise.
Identity MakeIssued(const Identity &issuer, const QString &cn, long serial, bool ca,
                    const char *notBefore = "20200101000000Z", const char *notAfter = "20991231235959Z");

// The text of the rich signer's subject as the X.500 formatter must give it.
QString RichSubjectText();

enum class Format { Der, Pem };

struct SignRequest {
    Format format = Format::Der;
    bool attributes = false;                          // signed attributes (off: CMS_NOATTR)
    QList<qv::crypto::Certificate> extraCertificates; // e.g. the root, added to the message
    bool noCertificates = false;                      // leave every certificate out of the message
};
// A detached signature over `content` by `who` with its own digest. Throws std::runtime_error on failure.
QByteArray SignBytes(const Identity &who, const QByteArray &content, const SignRequest &req = {});
// A detached DER signature with one signer per identity (each with its own digest), no
// attributes, every signer's certificate included.
QByteArray SignBytesByAll(const QList<const Identity *> &signers, const QByteArray &content);
// Signs a file (read streamed) into `path + ".sig"`.
void SignFile(const Identity &who, const QString &path, const SignRequest &req = {});

void WriteFile(const QString &path, const QByteArray &bytes);
QByteArray ReadFile(const QString &path);
// PEM files of a certificate and of its unencrypted PKCS #8 key (for the openssl command).
void WriteCertPem(const qv::crypto::Certificate &cert, const QString &path);
void WriteKeyPem(const qv::crypto::PrivateKey &key, const QString &path);
// The key as encrypted PKCS #8 PEM (AES-256-CBC) under `password`.
QByteArray EncryptedKeyPem(const qv::crypto::PrivateKey &key, const char *password);

// Temporary machine and user store folders: sets ORVANE_MACHINE_DIR and ORVANE_USER_DIR for its
// lifetime and puts the previous values back afterwards.
class TempStores {
public:
    TempStores();
    ~TempStores();
    QString machineDir() const;
    QString userDir() const;
    // Adds a certificate (and a key, if given) to a store; throws std::runtime_error on failure.
    void add(qv::crypto::StoreLocation where, const QString &store, const qv::crypto::Certificate &cert,
             const qv::crypto::PrivateKey &key = {}) const;
    // Puts the test root into the "Root" store of `where`.
    void installRoot(qv::crypto::StoreLocation where = qv::crypto::StoreLocation::CurrentUser) const;

private:
    QTemporaryDir m_machine;
    QTemporaryDir m_user;
    QByteArray m_oldMachine, m_oldUser;
    bool m_hadMachine, m_hadUser;
};

// The openssl command line with the GOST engine: runs `openssl <args>` with "-engine gost" added
// after the subcommand; returns the exit code (-1 when it cannot start).
int RunOpenssl(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
// `openssl cms -sign` of the file `path` into `path + ".sig"`: detached, binary, DER, by `who`
// with its own digest, with signed attributes or without (-noattr). Returns the exit code.
int OpensslSign(const Identity &who, const QString &path, bool attributes = false, QByteArray *err = nullptr);
// `openssl cms -verify` of `path + ".sig"` (DER) over the file `path`, trusting the test root only,
// any key purpose. Returns the exit code.
int OpensslVerify(const QString &path, QByteArray *err = nullptr);

} // namespace testpki
