/*
 * Tests how the crypto layer reads certificates and keys, using the shared test PKI from
 * testpki::pki() and names built here with OpenSSL. Names are printed most specific part first,
 * and the values of a multi-valued part keep their DER order. Values that need quoting are quoted,
 * and unknown types appear as dotted OIDs. Certificate tests cover serial byte order, validity as
 * a fractional day count, loading from DER, Base64 or PEM, and how handles share one underlying
 * object. Private keys must match only their own certificate.
 */
#include "platform/crypto/Certificate.h"
#include "platform/crypto/X500Name.h"
#include "support/pki/TestPki.h"

#include "qvGtestPrint.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <initializer_list>


using namespace qv::crypto;

namespace {

// One attribute of a name; a part with sameRdn set joins the previous part's set instead of
// starting a new one.
struct NamePart {
    const char *type;
    const char *value;
    bool sameRdn = false; // one more value of the previous name part (CN=... + SERIALNUMBER=...)
};

// A name in DER, most general part first as in a certificate. The values of a multi-valued part
// are stored in DER set order: the shorter encoding first.
QByteArray NameDer(std::initializer_list<NamePart> parts)
{
    X509_NAME *name = X509_NAME_new();
    // Location -1 appends the entry, and length -1 takes the value up to its terminating zero; set
    // -1 merges into the last RDN, while 0 opens a new one.
    for (const NamePart &p : parts)
        X509_NAME_add_entry_by_txt(name, p.type, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(p.value), -1,
                                   -1, p.sameRdn ? -1 : 0);
    unsigned char *der = nullptr;
    // With der null, i2d allocates the buffer itself, which is why it must be released with
    // OPENSSL_free and not delete.
    const int size = i2d_X509_NAME(name, &der);
    QByteArray out(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    X509_NAME_free(name);
    return out;
}

} // namespace

TEST(X500Name, SubjectsInCryptoApiForm)
{
    EXPECT_EQ(testpki::pki().rich.cert.subjectName(), testpki::RichSubjectText());
    EXPECT_EQ(testpki::pki().rich.cert.issuerName(),
              QStringLiteral("CN=Orvane Test Root CA, OU=Root, O=Orvane Test, C=RU"));
    // In the first case the 11-digit serial encodes shorter than the Cyrillic CN, so it prints
    // first. In the second, "Ли" takes 4 UTF-8 bytes and comes before the serial.
    const struct {
        QByteArray der;
        const char *expected;
    } cases[] = {
        {NameDer({{"C", "RU"}, {"O", "Orvane Test"}, {"CN", "Петров Пётр Петрович"}, {"serialNumber", "12345678901", true}}),
         "SERIALNUMBER=12345678901 + CN=Петров Пётр Петрович, O=Orvane Test, C=RU"},
        {NameDer({{"C", "RU"}, {"O", "Orvane Test"}, {"CN", "Ли"}, {"serialNumber", "12345678901", true}}),
         "CN=Ли + SERIALNUMBER=12345678901, O=Orvane Test, C=RU"},
        {NameDer({{"C", "RU"}, {"O", "A"}, {"L", "Москва", true}, {"OU", "Отдел", true}, {"CN", "Ли"}}),
         "CN=Ли, O=A + OU=Отдел + L=Москва, C=RU"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NameDerToStr(c.der), QString::fromUtf8(c.expected)) << c.expected;
}

// A value is wrapped in double quotes when it holds a separator, starts with '#', has a space at
// either end, or is empty; inner quotes are doubled.
TEST(X500Name, QuotesValuesThatNeedIt)
{
    const struct {
        const char *value;
        const char *expected;
    } cases[] = {
        {"plain", "plain"},           {"a,b", "\"a,b\""},       {"a+b", "\"a+b\""},
        {"a=b", "\"a=b\""},           {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"<x>", "\"<x>\""},           {"#1", "\"#1\""},         {"a;b", "\"a;b\""},
        {" edge", "\" edge\""},       {"edge ", "\"edge \""},   {"line\nbreak", "\"line\nbreak\""},
        {"", "\"\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QuoteNameValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.expected)) << c.value;
}

TEST(X500Name, UnknownTypesAsDottedOid)
{
    // A known OID becomes its short name, and any other OID keeps its dotted form behind "OID.".
    EXPECT_EQ(AttributeTypeName(QStringLiteral("2.5.4.3")), QStringLiteral("CN"));
    EXPECT_EQ(AttributeTypeName(QStringLiteral("1.2.643.100.1")), QStringLiteral("OID.1.2.643.100.1"));
}

TEST(Certificate, SerialInBothByteOrdersKeepsPadByte)
{
    const Certificate &c = testpki::pki().rich.cert;
    // The text form is big-endian and keeps the 00 pad byte that keeps 0x80 positive; the blob is
    // the same four bytes reversed: 00 80 A1 B2 becomes B2 A1 80 00.
    EXPECT_EQ(c.serialNumber(), QStringLiteral("0080A1B2"));
    EXPECT_EQ(c.serialBlob(), QByteArray::fromHex("B2A18000"));
    EXPECT_EQ(testpki::pki().gost2001.cert.serialNumber(), QStringLiteral("2001"));
}

TEST(Certificate, VersionThumbprintAndAlgorithm)
{
    const Certificate &c = testpki::pki().gost2001.cert;
    EXPECT_EQ(c.version(), 2);
    EXPECT_EQ(c.thumbprint().size(), 40);
    EXPECT_EQ(c.signatureAlgorithmOid(), QStringLiteral("1.2.643.7.1.1.3.2")); // issued by the 2012 root
    EXPECT_FALSE(c.isSelfIssued());
    EXPECT_TRUE(testpki::pki().selfSigned.cert.isSelfIssued());
    EXPECT_GE(c.extensionCount(), 3);
}

TEST(Certificate, ValidityAsLocalDateTime)
{
    const Certificate &c = testpki::pki().expired.cert;
    // Whole days plus a fraction of a day: 0.125 of a day is the three-hour offset.
    EXPECT_DOUBLE_EQ(c.validFrom(), 40179.125); // 2010-01-01 00:00 UTC is 03:00 in Moscow
    EXPECT_GT(testpki::pki().gost2001.cert.validTo(), 72000.0); // year 2097 and later
}

TEST(Certificate, UnrepresentableDateClampsToLargest)
{
    EXPECT_DOUBLE_EQ(UtcSecondsToLocalDateTime(std::numeric_limits<qint64>::max() / 1000), qv::MaxDateTime);
    // 253402300800 seconds plus two days lies past the largest value, so the result clamps instead
    // of overflowing.
    EXPECT_DOUBLE_EQ(UtcSecondsToLocalDateTime(253402300800LL + 86400LL * 2), qv::MaxDateTime); // 10000-01-02
}

TEST(Certificate, LoadsDerPemAndBase64AndRejectsGarbage)
{
    const Certificate &c = testpki::pki().rsa.cert;
    const QByteArray der = c.der();
    // All three encodings must yield a certificate equal to the original.
    EXPECT_EQ(Certificate::fromData(der), c);
    EXPECT_EQ(Certificate::fromData(der.toBase64()), c);
    EXPECT_EQ(Certificate::fromData("-----BEGIN CERTIFICATE-----\n" + der.toBase64(QByteArray::Base64Encoding) +
                                    "\n-----END CERTIFICATE-----\n"),
              c);
    EXPECT_TRUE(Certificate::fromData("not a certificate").isNull());
    EXPECT_TRUE(Certificate::fromData(QByteArray()).isNull());
}

TEST(Certificate, HandlesShareAndOutliveEachOther)
{
    Certificate copy;
    {
        // The copy must keep the certificate alive after the original handle leaves its scope.
        Certificate original = Certificate::fromData(testpki::pki().gost2012.cert.der());
        copy = original;
    }
    EXPECT_EQ(copy.serialNumber(), QStringLiteral("2012"));
}

TEST(Certificate, SharedHandleIsOnePerCertificateWhileItLives)
{
    const QByteArray der = testpki::pki().gost2001.cert.der();
    const Certificate a = Certificate::fromData(der);
    const Certificate b = Certificate::fromData(der);
    // Two parses of the same bytes give separate objects, and shared() then maps both to one of
    // them.
    ASSERT_NE(a.x509(), b.x509());
    const Certificate sharedA = a.shared();
    EXPECT_EQ(sharedA.x509(), a.x509());
    EXPECT_EQ(b.shared().x509(), a.x509());
    EXPECT_NE(Certificate::fromData(testpki::pki().gost2012.cert.der()).shared().x509(), a.x509());
    EXPECT_TRUE(Certificate().shared().isNull());

    // Once every handle on the shared object is gone, a new one takes its place (never a freed one).
    {
        // This handle is the last one on its shared object, so shared() afterwards must adopt the
        // new handle's object and not return the freed one.
        Certificate first = Certificate::fromData(testpki::pki().rsa.cert.der()).shared();
        ASSERT_FALSE(first.isNull());
    }
    const Certificate fresh = Certificate::fromData(testpki::pki().rsa.cert.der());
    const Certificate again = fresh.shared();
    EXPECT_EQ(again.x509(), fresh.x509());
    EXPECT_EQ(again.thumbprint(), testpki::pki().rsa.cert.thumbprint());
}

TEST(PrivateKey, MatchesItsCertificateOnly)
{
    const auto &p = testpki::pki();
    EXPECT_TRUE(p.gost2001.key.matches(p.gost2001.cert));
    EXPECT_FALSE(p.gost2001.key.matches(p.gost2012.cert));
    EXPECT_TRUE(p.gost2001.key.isGost2001());
    EXPECT_FALSE(p.gost2012.key.isGost2001());
    EXPECT_FALSE(p.rsa.key.isGost2001());
    // Writing the key as PKCS#8 PEM and reading it back must keep it matching its certificate.
    const PrivateKey reread = PrivateKey::fromData(p.gost2001.key.toPkcs8Pem());
    EXPECT_TRUE(reread.matches(p.gost2001.cert));
}
