/*
 * Wraps OpenSSL X509 and EVP_PKEY pointers as value types that each hold one library reference.
 * The reference is taken on construction or copy and dropped on destruction; the parsers wrap
 * their fresh object and then drop their own reference. Certificates parse from PEM, DER or bare
 * base64 DER and expose their fields as Qt strings and bytes; a null wrapper gives empty values.
 * Certificate::shared maps equal certificates to one object through a process-wide table keyed by
 * SHA-256 that holds no references, and OpenSSL's extra-data free callback takes entries out. Keys
 * load from PEM (with a password callback) or DER and save as unencrypted PKCS#8 PEM.
 */
#include "platform/crypto/Certificate.h"

#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/X500Name.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvLastError.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <mutex>

namespace qv::crypto {

namespace {

// encode allocates the output buffer. It is copied into a QByteArray and freed; a null object or a
// non-positive length gives empty bytes.
template <typename T, typename F>
QByteArray derOf(const T *obj, F encode)
{
    if (!obj)
        return QByteArray();
    unsigned char *buf = nullptr;
    const int n = encode(obj, &buf);
    if (n <= 0)
        return QByteArray();
    QByteArray out(reinterpret_cast<const char *>(buf), n);
    OPENSSL_free(buf);
    return out;
}

double asn1TimeToDateTime(const ASN1_TIME *t)
{
    struct tm tm {};
    // An unparseable time, or an out-of-range date or time, yields MaxDateTime rather than an
    // error.
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        return MaxDateTime;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
    const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const QTime time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!date.isValid() || !time.isValid())
        return MaxDateTime;
    return UtcSecondsToLocalDateTime(QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch());
}

bool looksLikePem(const QByteArray &data)
{
    // Any data containing a PEM header line is taken as PEM; everything else goes through DER.
    return data.contains("-----BEGIN");
}

} // namespace

double UtcSecondsToLocalDateTime(qint64 secsSinceEpoch)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secsSinceEpoch, QTimeZone::utc()).toLocalTime();
    // Local times outside years 100 to 9999 become MaxDateTime.
    if (!local.isValid() || local.date().year() > 9999 || local.date().year() < 100)
        return MaxDateTime;
    return DateTimeFromQDateTime(local);
}

// ---- Certificate ----

Certificate::Certificate(X509 *x509) : m_x509(x509)
{
    // The wrapper takes its own reference, so the caller keeps and must drop the one it passed in.
    if (m_x509)
        X509_up_ref(m_x509);
}

Certificate::Certificate(const Certificate &other) : Certificate(other.m_x509) {}

Certificate::Certificate(Certificate &&other) noexcept : m_x509(other.m_x509)
{
    other.m_x509 = nullptr;
}

// Copy and swap: the by-value argument already took a reference, and the old pointer is freed when
// that argument is destroyed.
Certificate &Certificate::operator=(Certificate other) noexcept
{
    std::swap(m_x509, other.m_x509);
    return *this;
}

Certificate::~Certificate()
{
    X509_free(m_x509);
}

namespace {

// The shared certificates by the SHA-256 of their DER. The table holds no reference: an object
// leaves it when OpenSSL frees it (the free callback of its extra data).
struct SharedCertificates {
    std::mutex lock;
    QHash<QByteArray, X509 *> byHash;
    int exIndex = -1;
};

SharedCertificates &sharedCertificates();

// Runs when OpenSSL frees an object that carries a key. The parent comparison keeps a newer
// object's entry under the same hash.
void sharedCertificateFreed(void *parent, void *ptr, CRYPTO_EX_DATA *, int, long, void *)
{
    auto *key = static_cast<QByteArray *>(ptr);
    if (!key)
        return;
    SharedCertificates &table = sharedCertificates();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // A newer object may have taken the place of this dying one.
        const auto it = table.byHash.constFind(*key);
        if (it != table.byHash.constEnd() && it.value() == parent)
            table.byHash.erase(it);
    }
    delete key;
}

SharedCertificates &sharedCertificates()
{
    // Never destroyed: certificates may be freed after static destruction began.
    static SharedCertificates *table = [] {
        auto *t = new SharedCertificates;
        // The index is registered once, inside the static initialiser, and every key stored under
        // it is handed to sharedCertificateFreed.
        t->exIndex = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, sharedCertificateFreed);
        return t;
    }();
    return *table;
}

} // namespace

Certificate Certificate::shared() const
{
    if (!m_x509)
        return Certificate();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // If the digest fails, the certificate is returned unshared.
    if (!X509_digest(m_x509, EVP_sha256(), md, &len))
        return *this;
    const QByteArray hash(reinterpret_cast<const char *>(md), int(len));
    SharedCertificates &table = sharedCertificates();
    std::lock_guard<std::mutex> guard(table.lock);
    // operator[] inserts an empty slot when the hash is new; each path below either fills it or
    // removes it.
    X509 *&slot = table.byHash[hash];
    // X509_up_ref gives 0 when the object was already on its way out (its count had reached 0).
    if (slot && X509_up_ref(slot)) {
        Certificate out;
        out.m_x509 = slot; // the reference just taken
        return out;
    }
    if (X509_get_ex_data(m_x509, table.exIndex)) {
        slot = m_x509; // already shared under this hash
        return *this;
    }
    auto *key = new QByteArray(hash);
    // If the key cannot be attached, the new slot is removed, so the table never points at an
    // object that could not take it out when freed.
    if (!X509_set_ex_data(m_x509, table.exIndex, key)) {
        delete key;
        table.byHash.remove(hash);
        return *this;
    }
    slot = m_x509;
    return *this;
}

bool Certificate::operator==(const Certificate &other) const
{
    // Two null wrappers are equal; a null and a non-null one are not.
    if (!m_x509 || !other.m_x509)
        return m_x509 == other.m_x509;
    return X509_cmp(m_x509, other.m_x509) == 0;
}

Certificate Certificate::fromData(const QByteArray &data)
{
    InitCryptoContext();
    X509 *x = nullptr;
    if (looksLikePem(data)) {
        BIO *bio = BIO_new_mem_buf(data.constData(), int(data.size()));
        x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data.constData());
        // If DER fails, the data is tried as bare base64 text, with surrounding whitespace
        // trimmed.
        x = d2i_X509(nullptr, &p, long(data.size()));
        if (!x) {
            const QByteArray der = QByteArray::fromBase64(data.trimmed());
            p = reinterpret_cast<const unsigned char *>(der.constData());
            // Data that decodes to nothing is not parsed again.
            if (!der.isEmpty())
                x = d2i_X509(nullptr, &p, long(der.size()));
        }
    }
    if (!x) {
        SetLastErrorWithReason(QStringLiteral("Данные не являются сертификатом"));
        return Certificate();
    }
    Certificate cert(x);
    // The wrapper took its own reference, so the parser's reference is dropped.
    X509_free(x);
    return cert;
}

Certificate Certificate::fromFile(const QString &path)
{
    // Larger files are refused before parsing, with the reader's text as the last error.
    const BoundedFile file = ReadBoundedFile(path, MaxFileSize);
    if (!file.ok()) {
        SetLastErrorText(-1, file.reason(MaxFileSize));
        return Certificate();
    }
    return fromData(file.data);
}

QByteArray Certificate::der() const
{
    return derOf(m_x509, [](const X509 *x, unsigned char **out) { return i2d_X509(x, out); });
}

QString Certificate::thumbprint() const
{
    if (!m_x509)
        return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-1 gives 20 bytes, hence 40 uppercase hex digits, which are the form CertStore uses for
    // file names and accepts in remove.
    X509_digest(m_x509, EVP_sha1(), md, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex().toUpper());
}

int Certificate::version() const
{
    // The raw version field counts from 0, so a version 3 certificate gives 2.
    return m_x509 ? int(X509_get_version(m_x509)) : 0;
}

QByteArray Certificate::serialContent() const
{
    if (!m_x509)
        return QByteArray();
    // The content octets as encoded (a leading pad byte included): the DER less its tag and length.
    const QByteArray der = derOf(X509_get0_serialNumber(m_x509),
                                 [](const ASN1_INTEGER *i, unsigned char **out) { return i2d_ASN1_INTEGER(i, out); });
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    long length = 0;
    int tag = 0, cls = 0;
    QByteArray out;
    // Bit 0x80 of the result marks a parse error, which leaves the output empty. Example: serial
    // 128 is encoded 02 02 00 80, its content is 00 80, and serialNumber gives "0080".
    if (!(ASN1_get_object(&p, &length, &tag, &cls, der.size()) & 0x80))
        out = QByteArray(reinterpret_cast<const char *>(p), int(length));
    return out;
}

QByteArray Certificate::serialBlob() const
{
    QByteArray blob = serialContent();
    // The content bytes in reverse order: 00 80 becomes 80 00.
    std::reverse(blob.begin(), blob.end());
    return blob;
}

QString Certificate::serialNumber() const
{
    return QString::fromLatin1(serialContent().toHex().toUpper());
}

QString Certificate::subjectName() const
{
    return m_x509 ? NameToStr(X509_get_subject_name(m_x509)) : QString();
}

QString Certificate::issuerName() const
{
    return m_x509 ? NameToStr(X509_get_issuer_name(m_x509)) : QString();
}

QByteArray Certificate::subjectDer() const
{
    return m_x509 ? derOf(X509_get_subject_name(m_x509),
                          [](const X509_NAME *n, unsigned char **out) { return i2d_X509_NAME(n, out); })
                  : QByteArray();
}

QByteArray Certificate::issuerDer() const
{
    return m_x509 ? derOf(X509_get_issuer_name(m_x509),
                          [](const X509_NAME *n, unsigned char **out) { return i2d_X509_NAME(n, out); })
                  : QByteArray();
}

double Certificate::validFrom() const
{
    return m_x509 ? asn1TimeToDateTime(X509_get0_notBefore(m_x509)) : 0;
}

double Certificate::validTo() const
{
    return m_x509 ? asn1TimeToDateTime(X509_get0_notAfter(m_x509)) : 0;
}

QString Certificate::signatureAlgorithmOid() const
{
    if (!m_x509)
        return QString();
    const X509_ALGOR *alg = X509_get0_tbs_sigalg(m_x509);
    const ASN1_OBJECT *obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    char buf[128];
    // The final argument 1 asks for the dotted numeric form; a text longer than 127 characters is
    // cut to fit the buffer.
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? QString::fromLatin1(buf) : QString();
}

bool Certificate::isSelfIssued() const
{
    return m_x509 && X509_NAME_cmp(X509_get_subject_name(m_x509), X509_get_issuer_name(m_x509)) == 0;
}

int Certificate::extensionCount() const
{
    return m_x509 ? X509_get_ext_count(m_x509) : 0;
}

QString Certificate::extensionOid(int index) const
{
    const X509_EXTENSION *ext = m_x509 ? X509_get_ext(m_x509, index) : nullptr;
    if (!ext)
        return QString();
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, X509_EXTENSION_get_object(const_cast<X509_EXTENSION *>(ext)), 1);
    return n > 0 ? QString::fromLatin1(buf) : QString();
}

QString Certificate::extensionName(int index) const
{
    const X509_EXTENSION *ext = m_x509 ? X509_get_ext(m_x509, index) : nullptr;
    if (!ext)
        return QString();
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION *>(ext)));
    // An extension the library does not know falls back to its dotted OID.
    return nid != NID_undef ? QString::fromLatin1(OBJ_nid2ln(nid)) : extensionOid(index);
}

QByteArray Certificate::extensionValue(int index) const
{
    const X509_EXTENSION *ext = m_x509 ? X509_get_ext(m_x509, index) : nullptr;
    if (!ext)
        return QByteArray();
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION *>(ext));
    // The extension's value bytes, still DER-encoded, without the OCTET STRING wrapper.
    return QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

// ---- PrivateKey ----

PrivateKey::PrivateKey(EVP_PKEY *key) : m_key(key)
{
    if (m_key)
        EVP_PKEY_up_ref(m_key);
}

PrivateKey::PrivateKey(const PrivateKey &other) : PrivateKey(other.m_key) {}

PrivateKey::PrivateKey(PrivateKey &&other) noexcept : m_key(other.m_key)
{
    other.m_key = nullptr;
}

PrivateKey &PrivateKey::operator=(PrivateKey other) noexcept
{
    std::swap(m_key, other.m_key);
    return *this;
}

PrivateKey::~PrivateKey()
{
    EVP_PKEY_free(m_key);
}

namespace {

int passwordCallback(char *buf, int size, int, void *u)
{
    const QByteArray *password = static_cast<const QByteArray *>(u);
    // Returning -1 for a missing or empty password makes decryption fail, which fromData then
    // reports as a missing password.
    if (!password || password->isEmpty())
        return -1;
    // At most size bytes are copied and no terminator is added, because the returned length marks
    // the end.
    const int n = qMin(size, int(password->size()));
    memcpy(buf, password->constData(), size_t(n));
    return n;
}

} // namespace

PrivateKey PrivateKey::fromData(const QByteArray &data, const QByteArray &password)
{
    InitCryptoContext();
    EVP_PKEY *key = nullptr;
    BIO *bio = BIO_new_mem_buf(data.constData(), int(data.size()));
    if (looksLikePem(data))
        key = PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, const_cast<QByteArray *>(&password));
    else
        key = d2i_PrivateKey_bio(bio, nullptr);
    BIO_free(bio);
    if (!key) {
        // Example: encrypted data with an empty password reports that a password is needed,
        // encrypted data with a password reports a wrong password, and other data reports that it
        // is not a key.
        const bool encrypted = data.contains("ENCRYPTED");
        if (encrypted && password.isEmpty())
            SetLastErrorWithReason(QStringLiteral("Закрытый ключ зашифрован: нужен пароль"));
        else if (encrypted)
            SetLastErrorWithReason(QStringLiteral("Неверный пароль закрытого ключа"));
        else
            SetLastErrorWithReason(QStringLiteral("Данные не являются закрытым ключом"));
        return PrivateKey();
    }
    PrivateKey result(key);
    EVP_PKEY_free(key);
    return result;
}

QByteArray PrivateKey::toPkcs8Pem() const
{
    if (!m_key)
        return QByteArray();
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray out;
    // No cipher is given, so the PEM is unencrypted; CertStore therefore writes it with mode 0600.
    if (PEM_write_bio_PKCS8PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr)) {
        char *p = nullptr;
        const long n = BIO_get_mem_data(bio, &p);
        out = QByteArray(p, int(n));
    }
    BIO_free(bio);
    return out;
}

bool PrivateKey::matches(const Certificate &cert) const
{
    if (!m_key || cert.isNull())
        return false;
    const bool ok = X509_check_private_key(cert.x509(), m_key) == 1;
    TakeOpenSslReason();
    return ok;
}

bool PrivateKey::isGost2001() const
{
    // True only for a GOST R 34.10-2001 key.
    return m_key && EVP_PKEY_base_id(m_key) == NID_id_GostR3410_2001;
}

} // namespace qv::crypto
