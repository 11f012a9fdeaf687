/*
 * Tests for the CAPICOM-style wrappers: certificates loaded from a DER file or built from test PKI
 * identities, certificate stores opened by location and name, signed-data verification, and the
 * utilities object. Fixtures come from the shared test PKI returned by pki(). Tests that touch
 * stores first create a testpki::TempStores, and the Root store opened after it holds no
 * certificates. Failures are checked as qv::EOleException together with their message text, and
 * collection items are numbered from 1.
 */
#include "platform/capicom/Capicom.h"
#include "support/pki/TestPki.h"
#include "qvSystemText.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

using namespace qv::capicom;
using qv::IntfRef;
using testpki::pki;

TEST(CapicomCertificate, PropertiesOfALoadedFile)
{
    // The directory and the certificate file written into it are removed when dir leaves scope at
    // the end of the test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rich.cer"));
    testpki::WriteFile(path, pki().rich.cert.der());
    IntfRef<ICertificate2> cert = CoCertificate::Create();
    cert->Load(path, QString(), 0, 0);
    EXPECT_EQ(cert->SubjectName(), testpki::RichSubjectText());
    EXPECT_EQ(cert->IssuerName(), pki().root.cert.subjectName());
    EXPECT_EQ(cert->SerialNumber(), QStringLiteral("0080A1B2"));
    EXPECT_EQ(cert->Version(), 3);
    // The dates come back as doubles and must match the fixture's own validity values, so a change
    // to the test PKI moves both sides together.
    EXPECT_DOUBLE_EQ(cert->ValidFromDate(), pki().rich.cert.validFrom());
    EXPECT_DOUBLE_EQ(cert->ValidToDate(), pki().rich.cert.validTo());
}

TEST(CapicomCertificate, FailuresRaiseWithText)
{
    IntfRef<ICertificate2> cert = CoCertificate::Create();
    // A certificate that was never loaded raises on a property read instead of returning empty
    // text.
    EXPECT_THROW(cert->SubjectName(), qv::EOleException);
    try {
        cert->Load(QStringLiteral("/nonexistent/x.cer"));
        FAIL();
    } catch (const qv::EOleException &e) {
        // The message must carry both the path and the system's own wording for ENOENT. Taking
        // that wording from SystemText keeps the check independent of the system language.
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/x.cer"))) << e.what();
        EXPECT_TRUE(e.message().contains(SystemText(ENOENT))) << e.what();
    }
}

TEST(CapicomCertificate, DisplayCallsTheViewHook)
{
    QList<qv::crypto::Certificate> shown;
    // The hook appends into shown by reference, so it must be cleared before shown goes out of
    // scope.
    Certificate::SetDisplayHook([&](const qv::crypto::Certificate &c) { shown << c; });
    IntfRef<ICertificate2> cert(new Certificate(pki().gost2001.cert));
    cert->Display();
    // With no hook set, Display raises, as the last check shows.
    Certificate::SetDisplayHook({});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], pki().gost2001.cert);
    EXPECT_THROW(cert->Display(), qv::EOleException);
}

TEST(CapicomStore, RootStoreAddAndEnumerate)
{
    testpki::TempStores stores;
    IntfRef<IStore3> store = CoStore::Create();
    // Opened read-write so that the Add below is allowed.
    store->Open(CAPICOM_LOCAL_MACHINE_STORE, QStringLiteral("Root"), CAPICOM_STORE_OPEN_READ_WRITE);
    EXPECT_EQ(store->Certificates()->Count(), 0);
    store->Add(IntfRef<ICertificate2>(new Certificate(pki().root.cert)));
    // A fresh collection is taken after Add; the count of 0 above came from an earlier collection.
    IntfRef<ICertificates> certs = store->Certificates();
    ASSERT_EQ(certs->Count(), 1);
    // Items are numbered from 1: index 1 is the first item, while 0 and Count + 1 both raise.
    const qv::Variant item = certs->Item(1);
    ASSERT_EQ(item.kind(), qv::VarKind::Interface);
    // The raw pointer is used only while item is still in scope.
    ICertificate2 *c = item.interfaceAs<ICertificate2>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SubjectName(), pki().root.cert.subjectName());
    EXPECT_THROW(certs->Item(0), qv::EOleException);
    EXPECT_THROW(certs->Item(2), qv::EOleException);
    store->Close();
    // After Close the store refuses to hand out collections, but collections taken earlier keep
    // working.
    EXPECT_THROW(store->Certificates(), qv::EOleException);
    // the collection taken before Close still works
    EXPECT_EQ(certs->ItemCertificate(1)->SerialNumber(), QStringLiteral("1001"));

    // The current user's Root store is separate from the machine's: it is empty although the
    // machine store now holds the root. Because it is opened read-only, Add raises.
    IntfRef<IStore3> user = CoStore::Create();
    user->Open(CAPICOM_CURRENT_USER_STORE, QStringLiteral("Root"), CAPICOM_STORE_OPEN_READ_ONLY);
    EXPECT_EQ(user->Certificates()->Count(), 0);
    EXPECT_THROW(user->Add(IntfRef<ICertificate2>(new Certificate(pki().root.cert))), qv::EOleException);
}

TEST(CapicomSignedData, CertificatesSignerFirstAfterVerify)
{
    testpki::TempStores stores;
    // installRoot puts the root into the trusted store, so that
    // CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE can build a chain; the "no trusted root" case
    // further down runs without it.
    stores.installRoot();
    testpki::SignRequest req;
    // The root travels inside each signature, so every message carries exactly two certificates.
    req.extraCertificates = {pki().root.cert};
    for (const testpki::Identity *who : {&pki().gost2001, &pki().gost2012, &pki().rsa, &pki().rich}) {
        const QByteArray sig = testpki::SignBytes(*who, "content", req);
        IntfRef<ISignedData> data = CoSignedData::Create();
        data->SetContent("content");
        data->Verify(sig, true, CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE);
        IntfRef<ICertificates> certs = data->Certificates();
        // The signer's certificate comes first and the extra root second; "1001" is the root's
        // serial, as the store test shows.
        ASSERT_EQ(certs->Count(), 2);
        EXPECT_EQ(certs->ItemCertificate(1)->SerialNumber(), who->cert.serialNumber());
        EXPECT_EQ(certs->ItemCertificate(2)->SerialNumber(), QStringLiteral("1001"));
    }
}

TEST(CapicomSignedData, KeptCertificatesAreSharedBetweenObjects)
{
    testpki::TempStores stores;
    stores.installRoot();
    testpki::SignRequest req;
    req.extraCertificates = {pki().root.cert};
    // The references kept here let the objects outlive the loop, so their certificates can be
    // compared afterwards.
    QList<IntfRef<ISignedData>> kept;
    for (const char *content : {"first", "second"}) {
        IntfRef<ISignedData> data = CoSignedData::Create();
        data->SetContent(content);
        const QByteArray sig = testpki::SignBytes(pki().gost2001, content, req);
        data->Verify(sig, true, CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE);
        // KeepCertificatesOnly drops the parsed message, so message() becomes null, while
        // Certificates still answers from what was kept.
        data->KeepCertificatesOnly();
        EXPECT_TRUE(data->message().isNull());
        kept << data;
    }
    for (const IntfRef<ISignedData> &data : kept) {
        IntfRef<ICertificates> certs = data->Certificates();
        ASSERT_EQ(certs->Count(), 2);
        EXPECT_EQ(certs->ItemCertificate(1)->SerialNumber(), pki().gost2001.cert.serialNumber());
        EXPECT_EQ(certs->ItemCertificate(2)->SerialNumber(), QStringLiteral("1001"));
    }
    // One object per certificate in the process, whichever message it came from.
    EXPECT_EQ(kept[0]->Certificates()->ItemCertificate(1)->handle().x509(),
              kept[1]->Certificates()->ItemCertificate(1)->handle().x509());
    EXPECT_EQ(kept[0]->Certificates()->ItemCertificate(2)->handle().x509(),
              kept[1]->Certificates()->ItemCertificate(2)->handle().x509());

    // Verifying again reads the message again.
    kept[0]->SetContent("first");
    // This signature carries no extra certificates. The count of 1 shows that a new Verify
    // replaces the kept list instead of adding to it.
    kept[0]->Verify(testpki::SignBytes(pki().gost2001, "first"), true, CAPICOM_VERIFY_SIGNATURE_ONLY);
    EXPECT_EQ(kept[0]->Certificates()->Count(), 1);
}

// Each refusal raises with its own reason, not just some text.
TEST(CapicomSignedData, FailuresRaiseOleExceptionWithTheReason)
{
    // No root is installed, so the "no trusted root" case cannot build a chain.
    testpki::TempStores stores;
    IntfRef<ISignedData> data = CoSignedData::Create();
    data->SetContent("content");
    const QByteArray sig = testpki::SignBytes(pki().gost2001, "content");
    // Each case gives a name, the signature bytes, the detached flag, the verify flag and the
    // expected start of the message.
    const struct {
        const char *name;
        QByteArray message;
        bool detached;
        int flag;
        QString reasonStart;
    } cases[] = {
        {"garbage", "garbage", true, CAPICOM_VERIFY_SIGNATURE_ONLY,
         QStringLiteral("Подпись повреждена или имеет неверный формат")},
        {"other content", testpki::SignBytes(pki().gost2001, "other"), true, CAPICOM_VERIFY_SIGNATURE_ONLY,
         QStringLiteral("Подпись не соответствует содержимому")},
        {"no trusted root", sig, true, CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE,
         QStringLiteral("Не удалось построить цепочку сертификатов до доверенного корневого центра сертификации")},
        {"attached", sig, false, CAPICOM_VERIFY_SIGNATURE_ONLY,
         QStringLiteral("Поддерживается только проверка отсоединенной подписи")},
    };
    // One object is reused across all the failures. The final Verify shows that a failed call
    // leaves it able to verify again and keeps its content.
    for (const auto &c : cases) {
        try {
            data->Verify(c.message, c.detached, c.flag);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const qv::EOleException &e) {
            // The check uses startsWith because the reason may be followed by further detail.
            EXPECT_TRUE(e.message().startsWith(c.reasonStart)) << c.name << ": " << e.what();
        }
    }
    EXPECT_NO_THROW(data->Verify(sig, true, CAPICOM_VERIFY_SIGNATURE_ONLY));
    EXPECT_EQ(data->Content(), QByteArray("content"));
}

TEST(CapicomUtilities, BinaryStringHoldsExactlyTheBytes)
{
    IntfRef<IUtilities> u = CoUtilities::Create();
    // The embedded zero and high bytes must survive: the result is exactly these three bytes, and
    // it does not stop at the zero.
    const QByteArray odd("\x00\x01\xff", 3);
    EXPECT_EQ(u->ByteArrayToBinaryString(qv::Variant::fromByteArray(odd)), odd);
    EXPECT_EQ(u->ByteArrayToBinaryString(qv::Variant::fromByteArray(QByteArray())), QByteArray());
    // A value that is not a byte array raises instead of being converted.
    EXPECT_THROW(u->ByteArrayToBinaryString(qv::Variant(QStringLiteral("text"))), qv::EOleException);
}
