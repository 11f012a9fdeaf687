#pragma once
// CMS (PKCS #7) detached signatures: parsing a signed-data message, verifying it against content
// that is streamed (never read whole), and signing content.
#include "platform/crypto/Certificate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <memory>

class QIODevice;
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
typedef struct bio_st BIO;

namespace qv::crypto {

// Where the detached content comes from. Copies share the source.
class ContentSource {
public:
    ContentSource() = default;
    static ContentSource fromBytes(const QByteArray &bytes);
    // The file is opened at each read.
    static ContentSource fromFile(const QString &path);
    // Not owned: the device must stay open while the content is read. Read from position 0; a
    // random-access device must deliver size() bytes (fewer: "Stream read error").
    static ContentSource fromDevice(QIODevice *device);

    bool isNull() const { return !m_d; }
    // The content held as bytes (empty for a file or device source).
    QByteArray bytes() const;

    struct Data;
    // A BIO that reads the content from its start; null with `error` set when it cannot be opened.
    BIO *openBio(QString &error) const;
    // After reading through the BIO: true when the source delivered fewer bytes than announced.
    bool shortRead(BIO *bio) const;
    void closeBio(BIO *bio) const;

private:
    std::shared_ptr<Data> m_d;
};

// A parsed signed-data message (DER, PEM or bare Base64). Copies share the message.
class SignedMessage {
public:
    SignedMessage() = default;
    // Null with `error` set (Russian text + OpenSSL's reason) when the data is not a signed-data message.
    static SignedMessage parse(const QByteArray &data, QString &error);
    bool isNull() const { return !m_cms; }
    CMS_ContentInfo *cms() const { return m_cms.get(); }
    // The message's certificates in message order.
    QList<Certificate> certificates() const;
    // The first signer's certificate found among the message's certificates (null when none).
    Certificate signerCertificate() const;
    // The signer's certificate first, then the others in message order.
    QList<Certificate> certificatesSignerFirst() const;
    // True when a digest or signature algorithm of a signer is GOST.
    bool usesGost() const;

private:
    std::shared_ptr<CMS_ContentInfo> m_cms;
};

enum VerifyFlags { VerifySignatureOnly = 0, VerifySignatureAndCertificate = 1 };

struct VerifyResult {
    bool ok = false;
    bool readError = false; // the content source delivered fewer bytes than announced
    QString error;          // never empty when !ok
};

// One detached verification: the message, the content and the outcome of hashing the content,
// which later calls with the same message reuse (the content is read once).
class DetachedVerifier {
public:
    void setContent(const ContentSource &content);
    const ContentSource &content() const { return m_content; }
    // Lets go of the source (e.g. a device about to close); the outcome computed so far is kept.
    void forgetContentSource() { m_content = ContentSource(); }
    // Verifies `signature` (DER, PEM or Base64) against the content. Flag 1 also builds the signer's
    // chain up to a certificate of the "Root" stores (untrusted helpers: the message's certificates
    // and the "CA" stores); flag 0 checks the signature only.
    VerifyResult verify(const QByteArray &signature, int flags);
    // The message of the last call that parsed (null before).
    const SignedMessage &message() const { return m_message; }
    // Lets go of the message and of the outcome kept for it; the next call reads its message again.
    void forgetMessage();

private:
    VerifyResult checkChain() const;
    VerifyResult checkSignature();

    ContentSource m_content;
    QByteArray m_signature;
    SignedMessage m_message;
    bool m_signatureChecked = false;
    VerifyResult m_signatureResult;
};

struct SignOptions {
    QByteArray digestName = "md_gost94"; // EVP_get_digestbyname
    bool noAttributes = true;             // CMS_NOATTR
    QList<Certificate> extraCertificates; // added after the signer's
    bool pem = false;                     // PEM output instead of DER
    bool noCertificates = false;          // CMS_NOCERTS: the signer's certificate left out too
};

// Test seam: when set, the time (seconds since the epoch) at which chain checks judge whether a
// certificate is within its validity. Null outside tests: the system clock.
namespace verification_clock {
extern std::time_t (*now)();
} // namespace verification_clock

// A detached signature of the content; empty with the last error set on failure.
QByteArray SignDetached(const Certificate &cert, const PrivateKey &key, const ContentSource &content,
                        const SignOptions &options);
// The system's signature: GOST R 34.11-94, no attributes, signer's certificate included, DER.
// A key that cannot sign with that digest is refused (empty result, last error set).
QByteArray SignDetachedGost94(const Certificate &cert, const PrivateKey &key, const ContentSource &content);

} // namespace qv::crypto
