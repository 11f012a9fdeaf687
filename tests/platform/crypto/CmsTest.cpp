#include "platform/crypto/CertStore.h"
#include "platform/crypto/Cms.h"
#include "platform/base/qvLastError.h"
#include "support/pki/TestPki.h"
#include "qvBoundedChild.h"
#include "qvForkedChild.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/pem.h> // before cms.h: it declares the CMS PEM functions
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>

using namespace qv::crypto;
using testpki::pki;

namespace {

struct SignerCase {
    const char *name;
    const testpki::Identity &(*who)();
};
// Test output names the case, not its bytes.
void PrintTo(const SignerCase &c, std::ostream *os) { *os << c.name; }


const SignerCase kSigners[] = {
    {"Gost2001", [] () -> const testpki::Identity & { return pki().gost2001; }},
    {"Gost2012", [] () -> const testpki::Identity & { return pki().gost2012; }},
    {"Rsa", [] () -> const testpki::Identity & { return pki().rsa; }},
};

class VerifyBySigner : public ::testing::TestWithParam<SignerCase> {
protected:
    testpki::TempStores stores;
    const QByteArray content = QByteArray("signed content\r\n\0binary\xff", 25);

    VerifyResult verify(const QByteArray &sig, const QByteArray &data, int flags)
    {
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes(data));
        return v.verify(sig, flags);
    }
};

} // namespace

TEST_P(VerifyBySigner, TrustedOnlyOnceRootIsInstalled)
{
    const QByteArray sig = testpki::SignBytes(GetParam().who(), content);
    const VerifyResult untrusted = verify(sig, content, VerifySignatureAndCertificate);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_TRUE(untrusted.error.startsWith(QStringLiteral("Не удалось построить цепочку"))) << untrusted.error.toStdString();
    EXPECT_TRUE(untrusted.error.contains(QStringLiteral("(unable to get local issuer certificate)")));
    EXPECT_TRUE(verify(sig, content, VerifySignatureOnly).ok);

    stores.installRoot(StoreLocation::LocalMachine);
    const VerifyResult trusted = verify(sig, content, VerifySignatureAndCertificate);
    EXPECT_TRUE(trusted.ok) << trusted.error.toStdString();
}

TEST_P(VerifyBySigner, ChangedContentFailsWithRussianTextAndReason)
{
    stores.installRoot();
    const QByteArray sig = testpki::SignBytes(GetParam().who(), content);
    QByteArray changed = content;
    changed[3] = 'X';
    for (int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
        const VerifyResult r = verify(sig, changed, flags);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Подпись не соответствует содержимому ("))) << r.error.toStdString();
    }
}

TEST_P(VerifyBySigner, SignedAttributesAndPemAreAccepted)
{
    stores.installRoot();
    testpki::SignRequest req;
    req.attributes = true;
    req.format = testpki::Format::Pem;
    const QByteArray pem = testpki::SignBytes(GetParam().who(), content, req);
    ASSERT_TRUE(pem.startsWith("-----BEGIN CMS-----"));
    EXPECT_TRUE(verify(pem, content, VerifySignatureAndCertificate).ok);
    QByteArray base64 = pem;
    base64.replace("-----BEGIN CMS-----", "").replace("-----END CMS-----", "");
    EXPECT_TRUE(verify(base64, content, VerifySignatureAndCertificate).ok);
}

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo *)>;

// The first signed attribute of a kind, as its value's string.
ASN1_STRING *SignedAttributeValue(CMS_SignerInfo *si, int nid)
{
    X509_ATTRIBUTE *attr = CMS_signed_get_attr(si, CMS_signed_get_attr_by_NID(si, nid, -1));
    ASN1_TYPE *value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    return value ? value->value.asn1_string : nullptr;
}

// A message changed after signing: `forge` edits its signer's fields, the message is encoded
// again as it stands, never signed again. Empty when the message cannot be read or written.
QByteArray ForgedAfterSigning(const QByteArray &der, const std::function<bool(CMS_SignerInfo *)> &forge)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())), CMS_ContentInfo_free);
    STACK_OF(CMS_SignerInfo) *infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (!infos || sk_CMS_SignerInfo_num(infos) != 1 || !forge(sk_CMS_SignerInfo_value(infos, 0)))
        return QByteArray();
    unsigned char *out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &out);
    const QByteArray forged = n > 0 ? QByteArray(reinterpret_cast<const char *>(out), n) : QByteArray();
    OPENSSL_free(out);
    return forged;
}

} // namespace

// The signature of a message with signed attributes covers the attributes, and the content only
// through the digest among them: a changed signature value or attribute must fail as changed
// content does, whether the content is the signed one or one the forged digest belongs to.
TEST_P(VerifyBySigner, SignatureOrSignedAttributeChangedAfterSigningFailsAsChangedContent)
{
    stores.installRoot();
    testpki::SignRequest req;
    req.attributes = true;
    const QByteArray sig = testpki::SignBytes(GetParam().who(), content, req);
    ASSERT_TRUE(verify(sig, content, VerifySignatureAndCertificate).ok);
    const QByteArray other = "other content";
    QByteArray otherDigest(EVP_MAX_MD_SIZE, '\0');
    unsigned int digestSize = 0;
    ASSERT_TRUE(EVP_Digest(other.constData(), size_t(other.size()), reinterpret_cast<unsigned char *>(otherDigest.data()),
                           &digestSize, EVP_get_digestbyname(GetParam().who().digest.constData()), nullptr));
    otherDigest.truncate(int(digestSize));
    const struct {
        const char *name;
        std::function<bool(CMS_SignerInfo *)> forge;
        QByteArray content;
    } cases[] = {
        {"signature value",
         [](CMS_SignerInfo *si) {
             ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
             if (!value || ASN1_STRING_length(value) < 8)
                 return false;
             QByteArray bytes(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
             return ASN1_STRING_set(value, bytes.constData(), int(bytes.size())) == 1;
         },
         content},
        {"message digest, for other content",
         [&](CMS_SignerInfo *si) {
             ASN1_STRING *digest = SignedAttributeValue(si, NID_pkcs9_messageDigest);
             return digest && ASN1_STRING_length(digest) == otherDigest.size()
                 && ASN1_STRING_set(digest, otherDigest.constData(), int(otherDigest.size()));
         },
         other},
        {"signing time",
         [](CMS_SignerInfo *si) {
             ASN1_STRING *time = SignedAttributeValue(si, NID_pkcs9_signingTime);
             return time && ASN1_STRING_type(time) == V_ASN1_UTCTIME && ASN1_UTCTIME_set_string(time, "200101000000Z");
         },
         content},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray forged = ForgedAfterSigning(sig, c.forge);
        ASSERT_FALSE(forged.isEmpty());
        ASSERT_NE(forged, sig);
        for (int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
            const VerifyResult r = verify(forged, c.content, flags);
            EXPECT_FALSE(r.ok) << "a message changed after signing passes";
            EXPECT_TRUE(r.error.startsWith(QStringLiteral("Подпись не соответствует содержимому ("))) << r.error.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signers, VerifyBySigner, ::testing::ValuesIn(kSigners),
                         [](const auto &info) { return std::string(info.param.name); });

// A well-formed CMS message of the plain data type: no signature at all.
QByteArray DataMessage(const QByteArray &content)
{
    BIO *in = BIO_new_mem_buf(content.constData(), int(content.size()));
    CMS_ContentInfo *cms = CMS_data_create(in, CMS_BINARY);
    unsigned char *der = nullptr;
    const int size = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
    const QByteArray out = size > 0 ? QByteArray(reinterpret_cast<const char *>(der), size) : QByteArray();
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

TEST(Verify, BadSignaturesGiveTextsNeverEmpty)
{
    testpki::TempStores stores;
    const QByteArray content = "data";
    const QByteArray good = testpki::SignBytes(pki().gost2001, content);
    QByteArray random(300, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) & 0xff);
    const struct {
        const char *name;
        QByteArray sig;
        const char *start;
    } cases[] = {
        {"empty", QByteArray(), "Подпись пуста"},
        {"blank", QByteArray("  \r\n"), "Подпись пуста"},
        {"truncated", good.left(good.size() / 2), "Подпись повреждена или имеет неверный формат ("},
        {"plain text", QByteArray("Hello, this is not a signature"), "Подпись повреждена или имеет неверный формат ("},
        {"random", random, "Подпись повреждена или имеет неверный формат ("},
        {"certificate, not a message", pki().root.cert.der(), "Подпись повреждена или имеет неверный формат ("},
        // The reason in parentheses is OpenSSL's own text.
        {"a message of another type", DataMessage(content),
         "Подпись повреждена или имеет неверный формат (content type not signed data)"},
    };
    for (const auto &c : cases) {
        for (int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
            DetachedVerifier v;
            v.setContent(ContentSource::fromBytes(content));
            const VerifyResult r = v.verify(c.sig, flags);
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.start))) << c.name << ": " << r.error.toStdString();
        }
    }
}

TEST(Verify, ChainWarningsSayWhy)
{
    testpki::TempStores stores;
    stores.installRoot();
    const QByteArray content = "data";
    const struct {
        const testpki::Identity &who;
        const char *start;
        const char *reason;
    } cases[] = {
        {pki().expired, "Срок действия сертификата истек", "certificate has expired"},
        {pki().selfSigned, "Сертификат подписавшего самоподписанный", "self-signed certificate"},
    };
    for (const auto &c : cases) {
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes(content));
        const QByteArray sig = testpki::SignBytes(c.who, content);
        const VerifyResult chain = v.verify(sig, VerifySignatureAndCertificate);
        EXPECT_FALSE(chain.ok);
        EXPECT_TRUE(chain.error.startsWith(QString::fromUtf8(c.start))) << chain.error.toStdString();
        EXPECT_TRUE(chain.error.contains(QString::fromUtf8(c.reason))) << chain.error.toStdString();
        EXPECT_TRUE(v.verify(sig, VerifySignatureOnly).ok);
    }
}

TEST(Verify, EverySignersCertificateIsChecked)
{
    testpki::TempStores stores;
    stores.installRoot();
    const QByteArray content = "data";
    // Either order: the SET of signers is sorted in DER, so the untrusted one may come first or not.
    const QList<QList<const testpki::Identity *>> orders = {{&pki().gost2001, &pki().selfSigned},
                                                           {&pki().selfSigned, &pki().gost2001},
                                                           {&pki().rsa, &pki().expired}};
    for (const auto &signers : orders) {
        const QByteArray sig = testpki::SignBytesByAll(signers, content);
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes(content));
        const VerifyResult chain = v.verify(sig, VerifySignatureAndCertificate);
        EXPECT_FALSE(chain.ok) << signers.last()->cert.subjectName().toStdString();
        EXPECT_FALSE(chain.error.isEmpty());
        EXPECT_TRUE(v.verify(sig, VerifySignatureOnly).ok);
    }
    const QByteArray bothTrusted = testpki::SignBytesByAll({&pki().gost2001, &pki().rsa}, content);
    DetachedVerifier v;
    v.setContent(ContentSource::fromBytes(content));
    const VerifyResult r = v.verify(bothTrusted, VerifySignatureAndCertificate);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}

TEST(Verify, MessageWithoutCertificatesHasNoSigner)
{
    testpki::TempStores stores;
    stores.installRoot();
    testpki::SignRequest req;
    req.noCertificates = true;
    const QByteArray sig = testpki::SignBytes(pki().gost2001, "data", req);
    for (int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes("data"));
        const VerifyResult r = v.verify(sig, flags);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Не найден сертификат подписавшего ("))) << r.error.toStdString();
    }
}

TEST(Verify, SignerMissingFromTheMessageIsLookedUpInTheStores)
{
    testpki::SignRequest req;
    req.noCertificates = true;
    const QByteArray sig = testpki::SignBytes(pki().gost2001, "data", req);
    struct Case {
        const char *name;
        StoreLocation where;
        const char *store;
        bool found;
    };
    const Case cases[] = {
        {"user MY", StoreLocation::CurrentUser, "MY", true},
        {"user CA", StoreLocation::CurrentUser, "CA", true},
        {"user Root", StoreLocation::CurrentUser, "Root", true},
        {"machine CA", StoreLocation::LocalMachine, "CA", true},
        {"machine Root", StoreLocation::LocalMachine, "Root", true},
        {"machine MY", StoreLocation::LocalMachine, "MY", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testpki::TempStores stores;
        stores.installRoot(StoreLocation::LocalMachine);
        stores.add(c.where, QLatin1String(c.store), pki().gost2001.cert);
        // Each flag on a fresh verifier: the signature-only check finds the signer by itself.
        for (int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
            DetachedVerifier v;
            v.setContent(ContentSource::fromBytes("data"));
            const VerifyResult r = v.verify(sig, flags);
            EXPECT_EQ(r.ok, c.found) << r.error.toStdString();
            if (!c.found) {
                EXPECT_TRUE(r.error.startsWith(QStringLiteral("Не найден сертификат подписавшего ("))) << r.error.toStdString();
            }
            // The message's own certificates only: none.
            EXPECT_TRUE(v.message().certificates().isEmpty());
            EXPECT_TRUE(v.message().certificatesSignerFirst().isEmpty());
        }
        // The content still decides.
        DetachedVerifier changed;
        changed.setContent(ContentSource::fromBytes("other"));
        EXPECT_FALSE(changed.verify(sig, VerifySignatureOnly).ok);
    }
}

TEST(Verify, RootAddedDuringTheRunIsTrustedByTheNextCheck)
{
    testpki::TempStores stores;
    const QByteArray sig = testpki::SignBytes(pki().gost2001, "data");
    const auto check = [&] {
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes("data"));
        return v.verify(sig, VerifySignatureAndCertificate).ok;
    };
    // An existing folder, quiet for an hour: its reading is kept until it changes.
    const QString rootDir = StoreDir(StoreLocation::LocalMachine, QStringLiteral("Root"));
    ASSERT_TRUE(QDir().mkpath(rootDir));
    const QByteArray native = QFile::encodeName(rootDir);
    const struct timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(native.constData(), hourAgo), 0);
    EXPECT_FALSE(check());
    const quint64 stamp = CachedStoreContents(StoreLocation::LocalMachine, QStringLiteral("Root")).stamp;
    EXPECT_EQ(CachedStoreContents(StoreLocation::LocalMachine, QStringLiteral("Root")).stamp, stamp);

    // Another program adds the root: the folder's time moves.
    const QString rootFile = rootDir + pki().root.cert.thumbprint() + ".cer";
    testpki::WriteFile(rootFile, pki().root.cert.der());
    EXPECT_TRUE(check());
    ASSERT_TRUE(QFile::remove(rootFile));
    ASSERT_EQ(::utimes(native.constData(), hourAgo), 0);
    EXPECT_FALSE(check());

    // This program adds it through a store handle (as the root-certificate window does), into the
    // user's store that did not exist yet, then into the machine's store whose time stays put.
    stores.installRoot(StoreLocation::CurrentUser);
    EXPECT_TRUE(check());
    ASSERT_TRUE(CertStore::open(StoreLocation::CurrentUser, QStringLiteral("Root"), true).remove(pki().root.cert.thumbprint()));
    EXPECT_FALSE(check());
    stores.installRoot(StoreLocation::LocalMachine);
    ASSERT_EQ(::utimes(native.constData(), hourAgo), 0);
    EXPECT_TRUE(check());
}

namespace {

// A full check of a signature over "data", on a fresh verifier.
VerifyResult CheckChain(const QByteArray &sig)
{
    DetachedVerifier v;
    v.setContent(ContentSource::fromBytes("data"));
    return v.verify(sig, VerifySignatureAndCertificate);
}

// The time that chain checks go by, for a scope.
class ScopedVerificationTime {
public:
    ScopedVerificationTime() { verification_clock::now = [] { return s_now; }; }
    ~ScopedVerificationTime() { verification_clock::now = nullptr; }
    ScopedVerificationTime(const ScopedVerificationTime &) = delete;
    ScopedVerificationTime &operator=(const ScopedVerificationTime &) = delete;
    void set(const char *isoUtc) { s_now = QDateTime::fromString(QLatin1String(isoUtc), Qt::ISODate).toSecsSinceEpoch(); }

private:
    static inline std::time_t s_now = 0;
};

} // namespace

// A signer issued by an intermediate CA that its message does not carry: the chain holds exactly
// while a "CA" store holds the intermediate, added or removed in either place by another program
// during the run while the "Root" stores stay as they were.
TEST(Verify, IntermediateAddedToOrRemovedFromACaStoreCountsAtTheNextCheck)
{
    testpki::TempStores stores;
    stores.installRoot(StoreLocation::LocalMachine);
    // Folder times an hour and two hours back: each change leaves its folder in a state of its
    // own, quiet long enough for its reading to be kept.
    const auto setBack = [](const QString &dir, int hours) {
        const struct timeval past[2] = {{time(nullptr) - 3600 * hours, 0}, {time(nullptr) - 3600 * hours, 0}};
        return ::utimes(QFile::encodeName(dir).constData(), past) == 0;
    };
    ASSERT_TRUE(setBack(StoreDir(StoreLocation::LocalMachine, QStringLiteral("Root")), 1));
    const testpki::Identity intermediate =
        testpki::MakeIssued(pki().root, QStringLiteral("Orvane Test Intermediate CA"), 0x6001, true);
    const testpki::Identity signer = testpki::MakeIssued(intermediate, QStringLiteral("Signer Under Intermediate"), 0x6002, false);
    const QByteArray sig = testpki::SignBytes(signer, "data");
    for (StoreLocation where : {StoreLocation::CurrentUser, StoreLocation::LocalMachine}) {
        SCOPED_TRACE(where == StoreLocation::CurrentUser ? "user CA" : "machine CA");
        VerifyResult r = CheckChain(sig);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("(unable to get local issuer certificate)"))) << r.error.toStdString();

        const QString caDir = StoreDir(where, QStringLiteral("CA"));
        ASSERT_TRUE(QDir().mkpath(caDir));
        const QString file = caDir + intermediate.cert.thumbprint() + QStringLiteral(".cer");
        testpki::WriteFile(file, intermediate.cert.der());
        ASSERT_TRUE(setBack(caDir, 2));
        r = CheckChain(sig);
        EXPECT_TRUE(r.ok) << r.error.toStdString();

        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(setBack(caDir, 1));
        r = CheckChain(sig);
        EXPECT_FALSE(r.ok) << "a chain kept through an intermediate that is gone";
        EXPECT_TRUE(r.error.contains(QStringLiteral("(unable to get local issuer certificate)"))) << r.error.toStdString();
    }
}

// A chain kept from an earlier check counts only while each of its certificates is within its
// validity: a signer that has expired, or (the clock set back) is not yet valid, by the second of
// two checks fails it.
TEST(Verify, KeptChainCountsOnlyWithinItsValidity)
{
    testpki::TempStores stores;
    stores.installRoot();
    const testpki::Identity signer = testpki::MakeIssued(pki().root, QStringLiteral("Signer 2030-2040"), 0x7001, false,
                                                         "20300101000000Z", "20400101000000Z");
    const QByteArray sig = testpki::SignBytes(signer, "data");
    const struct {
        const char *name;
        const char *first;
        const char *second;
        const char *reason;
    } cases[] = {
        {"expired", "2039-12-31T12:00:00Z", "2040-01-01T12:00:00Z", "(certificate has expired)"},
        {"not yet valid", "2030-01-01T12:00:00Z", "2029-12-31T12:00:00Z", "(certificate is not yet valid)"},
    };
    ScopedVerificationTime clock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.first);
        VerifyResult r = CheckChain(sig);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        clock.set(c.second);
        r = CheckChain(sig);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Срок действия сертификата истек"))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QLatin1String(c.reason))) << r.error.toStdString();
    }
}

TEST(Verify, SignerFirstEvenWhenRootSortsFirst)
{
    testpki::SignRequest req;
    req.extraCertificates = {pki().root.cert};
    // Try signers until the DER set puts the root first: the order must not depend on it.
    for (const testpki::Identity *who : {&pki().gost2001, &pki().gost2012, &pki().rsa, &pki().rich}) {
        QString error;
        const SignedMessage m = SignedMessage::parse(testpki::SignBytes(*who, "x", req), error);
        ASSERT_FALSE(m.isNull()) << error.toStdString();
        ASSERT_EQ(m.certificates().size(), 2);
        const QList<Certificate> ordered = m.certificatesSignerFirst();
        EXPECT_EQ(ordered[0], who->cert);
        EXPECT_EQ(ordered[1], pki().root.cert);
    }
}

// The signer's certificate comes first and the message's others keep their order, also when the
// signer is the last of three (a swap would reverse the other two). An RSA certificate is longer
// than the GOST ones, so the DER set of certificates puts it last.
TEST(Verify, SignerFirstAndTheOthersInMessageOrder)
{
    testpki::SignRequest req;
    req.extraCertificates = {pki().root.cert, pki().gost2001.cert};
    QString error;
    const SignedMessage m = SignedMessage::parse(testpki::SignBytes(pki().rsa, "x", req), error);
    ASSERT_FALSE(m.isNull()) << error.toStdString();
    // By subject, so that a failure reads.
    const auto subjects = [](const QList<Certificate> &certs) {
        QStringList out;
        for (const Certificate &c : certs)
            out << c.subjectName();
        return out;
    };
    const QStringList inMessage = subjects(m.certificates());
    ASSERT_EQ(inMessage.size(), 3);
    ASSERT_EQ(inMessage[2], pki().rsa.cert.subjectName());
    EXPECT_EQ(subjects(m.certificatesSignerFirst()), (QStringList{inMessage[2], inMessage[0], inMessage[1]}));
}

namespace {

// A device that announces more bytes than it delivers, until it is mended.
class ShortDevice : public QBuffer {
public:
    using QBuffer::QBuffer;
    qint64 size() const override { return QBuffer::size() + (mended ? 0 : 100); }
    bool mended = false;
};

} // namespace

TEST(Verify, ContentIsReadOnceAndShortReadIsReported)
{
    testpki::TempStores stores;
    stores.installRoot();
    QByteArray data(200000, 'a');
    const QByteArray sig = testpki::SignBytes(pki().gost2001, data);

    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    device.seek(500); // read from the start whatever the position
    DetachedVerifier v;
    v.setContent(ContentSource::fromDevice(&device));
    EXPECT_TRUE(v.verify(sig, VerifySignatureAndCertificate).ok);
    device.close(); // the second call must not read again
    EXPECT_TRUE(v.verify(sig, VerifySignatureOnly).ok);

    ShortDevice shortDevice(&data);
    shortDevice.open(QIODevice::ReadOnly);
    DetachedVerifier s;
    s.setContent(ContentSource::fromDevice(&shortDevice));
    const VerifyResult r = s.verify(sig, VerifySignatureOnly);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.readError);
    EXPECT_EQ(r.error, QStringLiteral("Stream read error"));
    // A short read says nothing of the content: the next call on the same verifier reads it again.
    shortDevice.mended = true;
    const VerifyResult again = s.verify(sig, VerifySignatureOnly);
    EXPECT_TRUE(again.ok) << "a short read kept for the next call: " << again.error.toStdString();
    EXPECT_FALSE(again.readError);
}

TEST(Sign, Gost94DetachedNoAttributesWithSignerCertificate)
{
    testpki::TempStores stores;
    stores.installRoot();
    const QByteArray data = "file content";
    const QByteArray sig = SignDetachedGost94(pki().gost2001.cert, pki().gost2001.key, ContentSource::fromBytes(data));
    ASSERT_FALSE(sig.isEmpty()) << qv::GetLastErrorSlot().text.toStdString();
    EXPECT_EQ(sig.at(0), '\x30'); // DER
    QString error;
    const SignedMessage m = SignedMessage::parse(sig, error);
    ASSERT_EQ(m.certificates().size(), 1);
    EXPECT_EQ(m.certificates().first(), pki().gost2001.cert);
    EXPECT_TRUE(sig.contains(QByteArray::fromHex("06062a850302020900"))    // 1.2.643.2.2.9, NULL params
                || sig.contains(QByteArray::fromHex("06062a8503020209")));
    DetachedVerifier v;
    v.setContent(ContentSource::fromBytes(data));
    EXPECT_TRUE(v.verify(sig, VerifySignatureAndCertificate).ok);
}

TEST(Sign, KeysThatCannotUseGost94AreRefused)
{
    for (const testpki::Identity *who : {&pki().gost2012, &pki().rsa}) {
        qv::ClearLastError();
        EXPECT_TRUE(SignDetachedGost94(who->cert, who->key, ContentSource::fromBytes("x")).isEmpty());
        EXPECT_TRUE(qv::GetLastErrorSlot().text.contains(QStringLiteral("ГОСТ Р 34.11-94")));
    }
    qv::ClearLastError();
    EXPECT_TRUE(SignDetachedGost94(pki().gost2001.cert, pki().expired.key, ContentSource::fromBytes("x")).isEmpty());
    EXPECT_EQ(qv::GetLastErrorSlot().text, QStringLiteral("Закрытый ключ не соответствует сертификату"));
}

// Content named by path that is no regular file is refused at once, when checked and when signed;
// a FIFO without a writer would hold either for good (so in a child with a deadline).
TEST(Verify, ContentFileThatIsNoRegularFileIsRefusedAtOnce)
{
    testpki::TempStores stores;
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray sig = testpki::SignBytes(pki().gost2001, "content");
    for (const QString &path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        const ChildOutcome child = RunInChild([&](QByteArray &report) {
            BoundChild();
            DetachedVerifier v;
            v.setContent(ContentSource::fromFile(path));
            const VerifyResult r = v.verify(sig, VerifySignatureOnly);
            qv::ClearLastError();
            const bool signedIt = !SignDetachedGost94(pki().gost2001.cert, pki().gost2001.key, ContentSource::fromFile(path)).isEmpty();
            report = r.error.toUtf8() + "\n" + qv::GetLastErrorSlot().text.toUtf8();
            return r.ok || signedIt ? 1 : 0;
        });
        ASSERT_TRUE(child.exited) << "waited on the content";
        EXPECT_EQ(child.code, 0);
        const QString prefix = QStringLiteral("Cannot open file \"%1\". ").arg(path);
        for (const QString &error : QString::fromUtf8(child.report).split(u'\n'))
            EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
    }
}

// ---- interplay with the openssl command and the GOST engine ----

TEST(OpensslInterop, OurSignatureVerifiesWithOpenssl)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("data.bin"));
    testpki::WriteFile(file, QByteArray(70000, 'z'));
    const QByteArray sig = SignDetachedGost94(pki().gost2001.cert, pki().gost2001.key, ContentSource::fromFile(file));
    testpki::WriteFile(file + ".sig", sig);
    QByteArray err;
    EXPECT_EQ(testpki::OpensslVerify(file, &err), 0) << err.toStdString();
}

TEST(OpensslInterop, OpensslGost94NoattrSignatureVerifiesInOurs)
{
    testpki::TempStores stores;
    stores.installRoot();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("data.bin"));
    testpki::WriteFile(file, "made by the openssl command");
    QByteArray err;
    ASSERT_EQ(testpki::OpensslSign(pki().gost2001, file, false, &err), 0) << err.toStdString();
    DetachedVerifier v;
    v.setContent(ContentSource::fromFile(file));
    const VerifyResult r = v.verify(testpki::ReadFile(file + ".sig"), VerifySignatureAndCertificate);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}
