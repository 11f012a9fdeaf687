/*
 * Parses, verifies and creates detached CMS signed-data messages with OpenSSL, reading the signed
 * content from bytes, a file or a QIODevice through a custom BIO. SignedMessage::parse tries DER
 * first and falls back to PEM or Base64. DetachedVerifier keeps the parsed message for as long as
 * the signature bytes stay the same. It checks each signer's chain against the Root and CA stores
 * of both store locations, then checks the signature over the content, and replays that signature
 * result until the content or the signature changes. Chains that reached a trusted root are
 * remembered process-wide, keyed by certificate digests and tied to the trust-store snapshot they
 * were built against. OpenSSL's error queue is drained after each operation and turned into texts
 * with OpenSSL's reason appended in parentheses.
 */
#include "platform/crypto/Cms.h"

#include "platform/crypto/CertStore.h"
#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/CryptoError.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvLastError.h"

#include <openssl/bio.h>
#include <openssl/pem.h> // before cms.h: it declares the CMS PEM functions
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMutex>

#include <memory>

namespace qv::crypto {

namespace verification_clock {
// When set, both chain verification and the cached-chain validity check use the time it returns
// instead of the system clock.
std::time_t (*now)() = nullptr;
} // namespace verification_clock

namespace {

// Used both when a device cannot be opened and when it ends before its announced size; only the
// second case is marked as a read error by the verifier.
const QString kStreamReadError = QStringLiteral("Stream read error");

struct QueuedError {
    int lib;
    int reason;
    QString text;
};

// Drains OpenSSL's per-thread error queue oldest first, keeping library and reason so callers can
// match CMS reasons. A code without registered text becomes "OpenSSL error" with the code as 8 hex
// digits, e.g. 0x1 gives 00000001.
QList<QueuedError> takeErrors()
{
    QList<QueuedError> out;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        const char *r = ERR_reason_error_string(code);
        out << QueuedError{ERR_GET_LIB(code), ERR_GET_REASON(code),
                           r ? QString::fromUtf8(r) : QStringLiteral("OpenSSL error %1").arg(code, 8, 16, QLatin1Char('0'))};
    }
    return out;
}

// OpenSSL's own text for one of its CMS reasons.
QString cmsReasonText(int reason)
{
    // Packs the CMS library with function 0 so the lookup finds the reason's registered text;
    // empty when none is registered.
    const char *text = ERR_reason_error_string(ERR_PACK(ERR_LIB_CMS, 0, reason));
    return text ? QString::fromUtf8(text) : QString();
}

// Appends the reason in parentheses, e.g. "A" with "B" gives "A (B)"; an empty reason leaves the
// text unchanged.
QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

QString gostUnavailableText()
{
    return withReason(QStringLiteral("Алгоритмы ГОСТ недоступны: криптографический модуль ГОСТ не загружен"),
                      GostUnavailableReason());
}

// ---- a BIO reading a QIODevice (owned or not) up to the size it announced ----

struct DeviceBio {
    // Set only for a file source: the BIO then owns the QFile, and deleting the DeviceBio closes
    // it.
    std::unique_ptr<QFile> owned;
    QIODevice *device = nullptr;
    qint64 remaining = -1; // -1: sequential, read to its end
    // Set when the device delivered less than its announced size; read back after the OpenSSL call
    // to tell a source failure from a bad signature.
    bool shortRead = false;
};

// Asks the device for at most the bytes still announced. For example, size 4096 with 100 remaining
// reads 100 and leaves 0, after which every call reports end of data. A zero or failed read before
// the announced size is a short read and returns -1. On a sequential device it is end of data (0)
// or an error (-1).
int deviceRead(BIO *bio, char *buf, size_t size, size_t *readBytes)
{
    auto *d = static_cast<DeviceBio *>(BIO_get_data(bio));
    *readBytes = 0;
    if (!d || d->remaining == 0)
        return 0;
    qint64 want = qint64(size);
    if (d->remaining > 0)
        want = qMin(want, d->remaining);
    const qint64 n = d->device->read(buf, want);
    if (n <= 0) {
        if (d->remaining > 0) {
            d->shortRead = true;
            return -1;
        }
        return n < 0 ? -1 : 0;
    }
    if (d->remaining > 0)
        d->remaining -= n;
    *readBytes = size_t(n);
    return 1;
}

// End of data when nothing announced remains, or when a sequential device is at its end. Flush is
// a successful no-op, and every other control returns 0.
long deviceCtrl(BIO *bio, int cmd, long, void *)
{
    auto *d = static_cast<DeviceBio *>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_EOF:
        return !d || d->remaining == 0 || (d->remaining < 0 && d->device->atEnd());
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

// Runs from BIO_free: deletes the DeviceBio and with it an owned QFile, but never a borrowed
// device.
int deviceDestroy(BIO *bio)
{
    delete static_cast<DeviceBio *>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// Created on first use and kept for the process; the function-local static makes the setup run
// once even when first calls are concurrent.
BIO_METHOD *deviceMethod()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qiodevice");
        BIO_meth_set_read_ex(m, deviceRead);
        BIO_meth_set_ctrl(m, deviceCtrl);
        BIO_meth_set_destroy(m, deviceDestroy);
        return m;
    }();
    return method;
}

// The BIO takes ownership of data, which deviceDestroy frees with the BIO; marking it initialised
// lets reads through.
BIO *newDeviceBio(DeviceBio *data)
{
    BIO *bio = BIO_new(deviceMethod());
    BIO_set_data(bio, data);
    BIO_set_init(bio, 1);
    return bio;
}

// With a BEGIN marker, keeps only the lines between the BEGIN line and the END marker, dropping
// header lines that contain a colon. Without one, the whole input is taken as Base64. Decoding is
// strict, so any error, or an END before the BEGIN line ends, gives an empty array, which callers
// treat as not parseable.
QByteArray fromPemOrBase64(const QByteArray &data)
{
    QByteArray body = data;
    const int begin = data.indexOf("-----BEGIN");
    if (begin >= 0) {
        const int lineEnd = data.indexOf('\n', begin);
        const int end = data.indexOf("-----END", begin);
        if (lineEnd < 0 || end < lineEnd)
            return QByteArray();
        body = QByteArray();
        for (const QByteArray &line : data.mid(lineEnd + 1, end - lineEnd - 1).split('\n')) {
            if (!line.contains(':'))
                body += line.trimmed();
        }
    }
    // simplified() collapses line breaks and runs of whitespace into single spaces, and removing
    // those spaces leaves only the Base64 characters.
    body = body.simplified().replace(' ', "");
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// d2i advances the pointer it is given, so a local copy is passed; the result is null when the
// bytes are not a CMS ContentInfo.
CMS_ContentInfo *d2iCms(const QByteArray &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
}

// Compares the numeric dotted form (the final 1) against the prefix; a null object counts as not
// matching.
bool isGostOid(const ASN1_OBJECT *obj)
{
    char buf[128];
    return obj && OBJ_obj2txt(buf, sizeof buf, obj, 1) > 0 && QByteArray(buf).startsWith("1.2.643.");
}

using X509Stack = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>;

// Each pushed certificate gets a reference of its own, released by the deleter with the stack, so
// the stack may outlive the list it was built from.
X509Stack toStack(const QList<Certificate> &certs)
{
    X509Stack stack(sk_X509_new_null(), [](STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); });
    for (const Certificate &c : certs) {
        X509_up_ref(c.x509());
        sk_X509_push(stack.get(), c.x509());
    }
    return stack;
}

// The trust anchors (the "Root" stores of both places) and the untrusted helpers (their "CA"
// stores), built once and shared until a store changes.
struct TrustStores {
    // Change stamps of the stores, in the order LocalMachine Root, CurrentUser Root, LocalMachine
    // CA, CurrentUser CA; the snapshot is reused only while all four match.
    quint64 stamps[4] = {};
    std::shared_ptr<X509_STORE> roots;
    QList<Certificate> helpers;
    QString readError; // of the first store that is there but could not be read
};

// Store contents are fetched before taking the lock, which guards only comparing and replacing the
// snapshot. A change builds a new object, while holders of the old one keep it. Cached chains
// compare snapshot identity, so any store change invalidates them. The holder is heap-allocated
// and never deleted, so it survives static destruction.
std::shared_ptr<const TrustStores> currentTrustStores()
{
    static QMutex lock;
    static std::shared_ptr<const TrustStores> *current = new std::shared_ptr<const TrustStores>;
    const StoreContents parts[4] = {
        CachedStoreContents(StoreLocation::LocalMachine, QStringLiteral("Root")),
        CachedStoreContents(StoreLocation::CurrentUser, QStringLiteral("Root")),
        CachedStoreContents(StoreLocation::LocalMachine, QStringLiteral("CA")),
        CachedStoreContents(StoreLocation::CurrentUser, QStringLiteral("CA")),
    };
    QMutexLocker guard(&lock);
    if (*current) {
        bool same = true;
        for (int i = 0; i < 4; ++i)
            same = same && (*current)->stamps[i] == parts[i].stamp;
        if (same)
            return *current;
    }
    auto built = std::make_shared<TrustStores>();
    for (int i = 0; i < 4; ++i) {
        built->stamps[i] = parts[i].stamp;
        // The first non-empty store error wins, in the stamp order.
        if (built->readError.isEmpty())
            built->readError = parts[i].error;
    }
    built->roots.reset(X509_STORE_new(), X509_STORE_free);
    for (const StoreContents &roots : {parts[0], parts[1]}) {
        for (const Certificate &root : roots.certificates)
            X509_STORE_add_cert(built->roots.get(), root.x509());
    }
    ERR_clear_error(); // duplicates of one root in both stores
    // CA-store certificates are offered only as untrusted intermediates, never as trust anchors.
    built->helpers = parts[2].certificates + parts[3].certificates;
    *current = built;
    return built;
}

// Whether a certificate is within its validity at the time the chain checks go by.
bool withinValidity(X509 *cert)
{
    // The range is strict: notBefore must compare before the moment and notAfter after it.
    std::time_t now = verification_clock::now ? verification_clock::now() : 0;
    std::time_t *at = verification_clock::now ? &now : nullptr; // null: the system clock
    return X509_cmp_time(X509_get0_notBefore(cert), at) < 0 && X509_cmp_time(X509_get0_notAfter(cert), at) > 0;
}

// Chains already built to a trusted root, so that many messages of one signer check its
// certificates' signatures once. An entry counts only with the same trust stores and while every
// certificate of its chain is within its validity; anything else is checked in full again.
class TrustedChains {
public:
    // True only for an entry built against the very same TrustStores object (pointer identity)
    // whose certificates all still pass withinValidity now. One expired member sends the caller
    // back to full verification.
    bool holds(const QByteArray &key, const std::shared_ptr<const TrustStores> &trust)
    {
        QMutexLocker guard(&m_lock);
        const auto it = m_chains.constFind(key);
        if (it == m_chains.constEnd() || it->trust != trust)
            return false;
        for (const Certificate &cert : it->chain) {
            if (!withinValidity(cert.x509()))
                return false;
        }
        return true;
    }

    // An empty key (a digest failure) or a null chain is not kept. Each chain certificate is
    // wrapped with a reference of its own, so the entry outlives the store context. At 256 entries
    // the whole table is cleared rather than one entry evicted, and a duplicate key replaces the
    // old entry.
    void keep(const QByteArray &key, const std::shared_ptr<const TrustStores> &trust, STACK_OF(X509) *chain)
    {
        if (key.isEmpty() || !chain)
            return;
        Entry entry{trust, {}};
        for (int i = 0; i < sk_X509_num(chain); ++i)
            entry.chain << Certificate(sk_X509_value(chain, i));
        QMutexLocker guard(&m_lock);
        if (m_chains.size() >= kMaxChains)
            m_chains.clear();
        m_chains.insert(key, entry);
    }

private:
    static constexpr qsizetype kMaxChains = 256;
    struct Entry {
        std::shared_ptr<const TrustStores> trust;
        QList<Certificate> chain;
    };
    QMutex m_lock;
    QHash<QByteArray, Entry> m_chains;
};

TrustedChains &trustedChains()
{
    // Never destroyed: certificates may be let go after static destruction began.
    static TrustedChains *chains = new TrustedChains;
    return *chains;
}

// The signer's certificate and the message's certificates (its untrusted helpers), by SHA-256;
// empty when a digest cannot be made.
QByteArray chainKey(const Certificate &signer, const QList<Certificate> &messageCerts)
{
    // Concatenates 32-byte SHA-256 digests, signer first. For example, a signer with 2 message
    // certificates gives a 96-byte key, and any change to the message's certificates gives a
    // different key.
    QByteArray key;
    for (const Certificate &cert : QList<Certificate>{signer} + messageCerts) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!X509_digest(cert.x509(), EVP_sha256(), md, &len))
            return QByteArray();
        key.append(reinterpret_cast<const char *>(md), int(len));
    }
    return key;
}

// Where a signer's certificate missing from the message is looked for, in this order.
QList<Certificate> signerSearchCertificates()
{
    // The order decides which of several equal candidates is found first: the user's MY, CA and
    // Root, then the machine's CA and Root.
    QList<Certificate> out;
    for (const char *name : {"MY", "CA", "Root"})
        out += CachedStoreContents(StoreLocation::CurrentUser, QLatin1String(name)).certificates;
    for (const char *name : {"CA", "Root"})
        out += CachedStoreContents(StoreLocation::LocalMachine, QLatin1String(name)).certificates;
    return out;
}

// The certificate of each signer, found among the message's certificates or, when the message
// lacks it, in the stores; null where it is found nowhere. A signer found stays set on the message.
QList<Certificate> signerCertificates(CMS_ContentInfo *cms)
{
    QList<Certificate> out;
    if (!cms)
        return out;
    // With no certificates given, each signer info is matched against the message's own
    // certificates; whatever errors this queues are discarded.
    CMS_set1_signers_certs(cms, nullptr, 0);
    ERR_clear_error();
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
    QList<Certificate> search;
    // The stores are read at most once per call, and only when some signer lacks a certificate in
    // the message.
    bool searched = false;
    for (int i = 0; infos && i < sk_CMS_SignerInfo_num(infos); ++i) {
        CMS_SignerInfo *info = sk_CMS_SignerInfo_value(infos, i);
        X509 *signer = nullptr;
        CMS_SignerInfo_get0_algs(info, nullptr, &signer, nullptr, nullptr);
        if (!signer) {
            if (!searched) {
                search = signerSearchCertificates();
                searched = true;
            }
            for (const Certificate &candidate : search) {
                if (CMS_SignerInfo_cert_cmp(info, candidate.x509()) == 0) {
                    // Setting the found certificate on the signer info lets the later CMS_verify
                    // use it.
                    CMS_SignerInfo_set1_signer_cert(info, candidate.x509());
                    signer = candidate.x509();
                    break;
                }
            }
        }
        // One entry per signer info, in order, including signers found nowhere.
        out << Certificate(signer);
    }
    return out;
}

// Self-signed leaf, missing-issuer and validity-period codes get their own texts, with OpenSSL's
// string as the reason. Other codes give OpenSSL's string alone, or the numeric code when it has
// none.
QString chainErrorText(int code)
{
    const QString reason = QString::fromUtf8(X509_verify_cert_error_string(code));
    switch (code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return withReason(QStringLiteral("Сертификат подписавшего самоподписанный и не входит в доверенные корневые"), reason);
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return withReason(QStringLiteral("Не удалось построить цепочку сертификатов до доверенного корневого центра сертификации"), reason);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return withReason(QStringLiteral("Срок действия сертификата истек или еще не наступил"), reason);
    default:
        return reason.isEmpty() ? QStringLiteral("certificate verify error %1").arg(code) : reason;
    }
}

// The first CMS-library error with a known reason decides between a content mismatch and a missing
// signer certificate. Otherwise the first error with text is used, and the generic text only when
// no error had any.
QString signatureErrorText(const QList<QueuedError> &errors)
{
    for (const QueuedError &e : errors) {
        if (e.lib != ERR_LIB_CMS)
            continue;
        switch (e.reason) {
        case CMS_R_VERIFICATION_FAILURE:
        case CMS_R_CONTENT_VERIFY_ERROR:
        case CMS_R_MESSAGEDIGEST_WRONG_LENGTH:
        case CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH:
            return withReason(QStringLiteral("Подпись не соответствует содержимому"), e.text);
        case CMS_R_SIGNER_CERTIFICATE_NOT_FOUND:
        case CMS_R_NO_SIGNERS:
            return withReason(QStringLiteral("Не найден сертификат подписавшего"), e.text);
        default:
            break;
        }
    }
    for (const QueuedError &e : errors) {
        if (!e.text.isEmpty())
            return e.text;
    }
    return QStringLiteral("Подпись не прошла проверку");
}

} // namespace

// ---- ContentSource ----

struct ContentSource::Data {
    // Only the member chosen by kind is meaningful; the device is borrowed, never owned or closed
    // here.
    enum Kind { Bytes, File, Device } kind = Bytes;
    QByteArray bytes;
    QString path;
    QIODevice *device = nullptr;
};

// Each factory makes a new Data, which copies of the ContentSource then share.
ContentSource ContentSource::fromBytes(const QByteArray &bytes)
{
    ContentSource s;
    s.m_d = std::make_shared<Data>();
    s.m_d->bytes = bytes;
    return s;
}

ContentSource ContentSource::fromFile(const QString &path)
{
    ContentSource s;
    s.m_d = std::make_shared<Data>();
    s.m_d->kind = Data::File;
    s.m_d->path = path;
    return s;
}

ContentSource ContentSource::fromDevice(QIODevice *device)
{
    ContentSource s;
    s.m_d = std::make_shared<Data>();
    s.m_d->kind = Data::Device;
    s.m_d->device = device;
    return s;
}

QByteArray ContentSource::bytes() const
{
    // Only a byte source has bytes here; file and device sources give an empty array.
    return m_d && m_d->kind == Data::Bytes ? m_d->bytes : QByteArray();
}

// Each call opens a fresh BIO, so one source can be read by several operations. Bytes come from a
// read-only memory BIO over the array's own buffer, which must outlive the BIO. A seekable device
// announces its size, so ending early shows up as a short read; a sequential device is read to its
// end. Pair each BIO with closeBio.
BIO *ContentSource::openBio(QString &error) const
{
    if (!m_d) {
        error = QStringLiteral("Содержимое для проверки подписи не задано");
        return nullptr;
    }
    if (m_d->kind == Data::Bytes)
        return BIO_new_mem_buf(m_d->bytes.constData(), int(m_d->bytes.size()));
    auto *d = new DeviceBio;
    if (m_d->kind == Data::File) {
        d->owned = std::make_unique<QFile>(m_d->path);
        QString reason;
        if (!OpenRegularFile(*d->owned, reason)) {
            error = QStringLiteral("Cannot open file \"%1\". %2").arg(m_d->path, reason);
            delete d;
            return nullptr;
        }
        d->device = d->owned.get();
    } else {
        d->device = m_d->device;
        if (!d->device || !d->device->isOpen()) {
            error = kStreamReadError;
            delete d;
            return nullptr;
        }
    }
    if (!d->device->isSequential()) {
        // Rewinding matters for a borrowed device, or a reused source, left positioned by an
        // earlier read.
        d->device->seek(0);
        d->remaining = d->device->size();
    }
    return newDeviceBio(d);
}

bool ContentSource::shortRead(BIO *bio) const
{
    // A memory BIO carries no DeviceBio, hence the kind check before its data is cast.
    if (!bio || !m_d || m_d->kind == Data::Bytes)
        return false;
    auto *d = static_cast<DeviceBio *>(BIO_get_data(bio));
    return d && d->shortRead;
}

void ContentSource::closeBio(BIO *bio) const
{
    // Freeing a device BIO runs deviceDestroy, which closes an owned file.
    BIO_free(bio);
}

// ---- SignedMessage ----

SignedMessage SignedMessage::parse(const QByteArray &data, QString &error)
{
    InitCryptoContext();
    // Clears leftover errors so the reasons reported below come only from this parse.
    ERR_clear_error();
    SignedMessage m;
    if (data.trimmed().isEmpty()) {
        error = QStringLiteral("Подпись пуста");
        return m;
    }
    // Raw DER is tried first; only when that fails is the input read as PEM or Base64, and the
    // reason shown is the one from the DER attempt.
    CMS_ContentInfo *cms = d2iCms(data);
    if (!cms) {
        const QList<QueuedError> derErrors = takeErrors();
        const QByteArray der = fromPemOrBase64(data);
        cms = der.isEmpty() ? nullptr : d2iCms(der);
        if (!cms) {
            takeErrors();
            error = withReason(QStringLiteral("Подпись повреждена или имеет неверный формат"),
                               derErrors.isEmpty() ? QString() : derErrors.first().text);
            return m;
        }
    }
    // Only SignedData is accepted; for example, an enveloped-data message parses as CMS but is
    // freed here and rejected.
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        CMS_ContentInfo_free(cms);
        error = withReason(QStringLiteral("Подпись повреждена или имеет неверный формат"),
                           cmsReasonText(CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA));
        return m;
    }
    // The shared pointer frees the CMS object with its last owner, so copies of a SignedMessage
    // share one object.
    m.m_cms.reset(cms, CMS_ContentInfo_free);
    return m;
}

QList<Certificate> SignedMessage::certificates() const
{
    QList<Certificate> out;
    if (!m_cms)
        return out;
    // The stack returned holds references of its own, and each Certificate takes another. Freeing
    // the stack releases the first set. A message without certificates gives an empty list.
    STACK_OF(X509) *certs = CMS_get1_certs(m_cms.get());
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        out << Certificate(sk_X509_value(certs, i));
    sk_X509_pop_free(certs, X509_free);
    return out;
}

// The first signer with a certificate, from the message or the stores; null when none is found.
Certificate SignedMessage::signerCertificate() const
{
    for (const Certificate &signer : signerCertificates(m_cms.get())) {
        if (!signer.isNull())
            return signer;
    }
    return Certificate();
}

// The same certificates as certificates(), with the signer's moved to the front when it is among
// them; a signer found only in a store is not added.
QList<Certificate> SignedMessage::certificatesSignerFirst() const
{
    QList<Certificate> all = certificates();
    const Certificate signer = signerCertificate();
    const qsizetype at = signer.isNull() ? -1 : all.indexOf(signer);
    if (at > 0)
        all.move(at, 0);
    return all;
}

// True when any signer's digest or signature algorithm identifier starts with the prefix isGostOid
// checks.
bool SignedMessage::usesGost() const
{
    if (!m_cms)
        return false;
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(m_cms.get());
    for (int i = 0; infos && i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509_ALGOR *dig = nullptr;
        X509_ALGOR *sig = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, nullptr, &dig, &sig);
        const ASN1_OBJECT *digObj = nullptr;
        const ASN1_OBJECT *sigObj = nullptr;
        X509_ALGOR_get0(&digObj, nullptr, nullptr, dig);
        X509_ALGOR_get0(&sigObj, nullptr, nullptr, sig);
        if (isGostOid(digObj) || isGostOid(sigObj))
            return true;
    }
    return false;
}

// ---- DetachedVerifier ----

void DetachedVerifier::setContent(const ContentSource &content)
{
    // New content invalidates only the signature result; the parsed message and the chain cache
    // stay.
    m_content = content;
    m_signatureChecked = false;
}

void DetachedVerifier::forgetMessage()
{
    // The next verify then parses again, even for the same signature bytes.
    m_message = SignedMessage();
    m_signature = QByteArray();
    m_signatureChecked = false;
    m_signatureResult = VerifyResult();
}

// Reparses only when the signature bytes change or no message is held; a failed parse leaves the
// message null, so the next call tries again. The chain check runs on each call that asks for it,
// relying on TrustedChains for speed. The signature check runs once per message and content.
VerifyResult DetachedVerifier::verify(const QByteArray &signature, int flags)
{
    InitCryptoContext();
    if (m_message.isNull() || signature != m_signature) {
        m_signatureChecked = false;
        m_signature = signature;
        QString error;
        m_message = SignedMessage::parse(signature, error);
        if (m_message.isNull())
            return VerifyResult{false, false, error};
    }
    // Checked first, so a GOST message fails with the module's reason rather than an OpenSSL
    // algorithm error.
    if (m_message.usesGost() && !GostAvailable())
        return VerifyResult{false, false, gostUnavailableText()};
    if (flags & VerifySignatureAndCertificate) {
        VerifyResult chain = checkChain();
        if (!chain.ok)
            return chain;
    }
    if (!m_signatureChecked) {
        m_signatureResult = checkSignature();
        // A short read is the source's failure, not an outcome of the content: try again next time.
        m_signatureChecked = !m_signatureResult.readError;
    }
    return m_signatureResult;
}

// Untrusted helpers are the message's certificates plus the CA stores. Each signer is verified
// against the Root stores unless a cached chain with the same key and snapshot is still valid. The
// first failing signer decides the result.
VerifyResult DetachedVerifier::checkChain() const
{
    // Every signer's certificate must chain to a root, not only the first one's.
    const QList<Certificate> signers = signerCertificates(m_message.cms());
    // No signer infos at all fails the same way as a signer found nowhere.
    if (signers.isEmpty() || signers.contains(Certificate())) {
        return VerifyResult{false, false,
                            withReason(QStringLiteral("Не найден сертификат подписавшего"),
                                       cmsReasonText(CMS_R_SIGNER_CERTIFICATE_NOT_FOUND))};
    }
    const std::shared_ptr<const TrustStores> trust = currentTrustStores();
    const QList<Certificate> messageCerts = m_message.certificates();
    X509Stack untrusted = toStack(messageCerts + trust->helpers);
    for (const Certificate &signer : signers) {
        // The key covers only the message's certificates; changes to the store helpers are covered
        // by the snapshot identity in the entry.
        const QByteArray key = chainKey(signer, messageCerts);
        if (trustedChains().holds(key, trust))
            continue;
        std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX *)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
        if (!X509_STORE_CTX_init(ctx.get(), trust->roots.get(), signer.x509(), untrusted.get()))
            return VerifyResult{false, false, signatureErrorText(takeErrors())};
        if (verification_clock::now)
            X509_STORE_CTX_set_time(ctx.get(), 0, verification_clock::now());
        // No purpose: a signer's key usage is not checked. No revocation (no network).
        const int ok = X509_verify_cert(ctx.get());
        const int code = X509_STORE_CTX_get_error(ctx.get());
        // Drained whatever the outcome, so chain errors cannot leak into the signature check.
        takeErrors();
        if (ok != 1) {
            // A store that could not be read may hold the missing issuer: its error is the reason.
            const bool noIssuer = code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
                                  || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
                                  || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
                                  || code == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
            return VerifyResult{false, false, noIssuer && !trust->readError.isEmpty() ? trust->readError : chainErrorText(code)};
        }
        // Only a successful chain is cached. get0 borrows the context's chain, and keep takes
        // references of its own before the context is freed.
        trustedChains().keep(key, trust, X509_STORE_CTX_get0_chain(ctx.get()));
    }
    return VerifyResult{true, false, QString()};
}

VerifyResult DetachedVerifier::checkSignature()
{
    QString error;
    BIO *content = m_content.openBio(error);
    if (!content)
        return VerifyResult{false, false, error};
    signerCertificates(m_message.cms()); // a signer missing from the message is looked up in the stores
    ERR_clear_error();
    // No store is passed and CMS_NO_SIGNER_CERT_VERIFY is set, so only the signature over the
    // content is checked here; chains are checkChain's job. CMS_BINARY passes the content without
    // line-ending conversion.
    const int ok = CMS_verify(m_message.cms(), nullptr, nullptr, content, nullptr,
                              CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    // Read before closeBio, which frees the DeviceBio holding the flag.
    const bool shortRead = m_content.shortRead(content);
    m_content.closeBio(content);
    const QList<QueuedError> errors = takeErrors();
    // A short read outranks OpenSSL's outcome and sets readError, so verify does not cache it and
    // tries again next time.
    if (shortRead)
        return VerifyResult{false, true, kStreamReadError};
    if (ok == 1)
        return VerifyResult{true, false, QString()};
    return VerifyResult{false, false, signatureErrorText(errors)};
}

// ---- signing ----

QByteArray SignDetached(const Certificate &cert, const PrivateKey &key, const ContentSource &content,
                        const SignOptions &options)
{
    InitCryptoContext();
    ERR_clear_error();
    // Every failure sets the last error and returns an empty array; no partial output is returned.
    if (cert.isNull() || key.isNull()) {
        SetLastErrorText(-1, QStringLiteral("Не задан сертификат или закрытый ключ подписи"));
        return QByteArray();
    }
    if (!key.matches(cert)) {
        SetLastErrorText(-1, QStringLiteral("Закрытый ключ не соответствует сертификату"));
        return QByteArray();
    }
    const EVP_MD *md = EVP_get_digestbyname(options.digestName.constData());
    if (!md) {
        const QString text = QStringLiteral("Алгоритм хеширования %1 недоступен").arg(QString::fromLatin1(options.digestName));
        SetLastErrorWithReason(GostAvailable() ? text : text + QStringLiteral(": ") + gostUnavailableText());
        return QByteArray();
    }
    // CMS_PARTIAL makes CMS_sign build an empty structure, so the signer can be added with the
    // chosen digest and the content streamed in by CMS_final. CMS_DETACHED keeps the content out
    // of the output.
    unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    if (options.noAttributes)
        flags |= CMS_NOATTR;
    if (options.noCertificates)
        flags |= CMS_NOCERTS;
    X509Stack extra = toStack(options.extraCertificates);
    std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo *)> cms(
        CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags), CMS_ContentInfo_free);
    if (!cms || !CMS_add1_signer(cms.get(), cert.x509(), key.pkey(), md, flags)) {
        SetLastErrorWithReason(QStringLiteral("Не удалось подготовить подпись"));
        return QByteArray();
    }
    QString error;
    BIO *in = content.openBio(error);
    if (!in) {
        SetLastErrorText(-1, error);
        return QByteArray();
    }
    // Reads and digests the content BIO up to its end.
    const int finalOk = CMS_final(cms.get(), in, nullptr, flags);
    const bool shortRead = content.shortRead(in);
    content.closeBio(in);
    if (shortRead) {
        // OpenSSL errors from the short read are discarded, so only the read error is reported.
        ERR_clear_error();
        SetLastErrorText(-1, kStreamReadError);
        return QByteArray();
    }
    if (!finalOk) {
        SetLastErrorWithReason(QStringLiteral("Не удалось подписать данные"));
        return QByteArray();
    }
    BIO *out = BIO_new(BIO_s_mem());
    // Written as PEM or DER according to options; the memory BIO's bytes are copied into the
    // QByteArray before BIO_free releases them.
    const int written = options.pem ? PEM_write_bio_CMS(out, cms.get()) : i2d_CMS_bio(out, cms.get());
    QByteArray result;
    if (written) {
        char *p = nullptr;
        const long n = BIO_get_mem_data(out, &p);
        result = QByteArray(p, int(n));
    } else {
        SetLastErrorWithReason(QStringLiteral("Не удалось записать подпись"));
    }
    BIO_free(out);
    return result;
}

QByteArray SignDetachedGost94(const Certificate &cert, const PrivateKey &key, const ContentSource &content)
{
    // Refuses a non-null key that is not GOST R 34.10-2001 before checking GOST support. A null
    // key passes on, and SignDetached reports it. Signing then uses default SignOptions.
    if (!key.isNull() && !key.isGost2001()) {
        SetLastErrorText(-1, QStringLiteral("Ключ сертификата не поддерживает подпись с хешированием "
                                            "ГОСТ Р 34.11-94 (нужен ключ ГОСТ Р 34.10-2001)"));
        return QByteArray();
    }
    if (!GostAvailable()) {
        SetLastErrorText(-1, gostUnavailableText());
        return QByteArray();
    }
    return SignDetached(cert, key, content, SignOptions());
}

} // namespace qv::crypto
