/*
 * Unit tests of the certificate helpers: hex conversion of byte blobs, conversion of file times to
 * local day numbers, and TqvCerificateWrapper's view of one certificate. That view covers serials
 * in both byte orders, names, dates, extensions, subject parts and saving as PKCS#7. The selection
 * dialog's mouse and key handling is tested too, as are TqvCerificateStoreWrapper and the free
 * functions that open, filter, search and select from a store. Store tests run over temporary
 * stores from a fixture, with the selection dialog answered by ChooseSubject through
 * ScriptedDialogHost. WithSerial re-issues test certificates with chosen serial numbers to drive
 * the byte-order cases.
 */
#include "orvane/SelectCertDlg.h"
#include "orvane/qvCryptHelper.h"

#include "support/gui/qvDialogHost.h"
#include "support/pki/TestPki.h"
#include "qvSystemText.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

using qv::crypto::Certificate;
using qv::crypto::StoreLocation;

namespace {

// The certificate `base` re-issued by the test root with another serial number.
Certificate WithSerial(const testpki::Identity &base, long serial)
{
    // Changing the serial breaks the copy's signature, so it is signed again with the root's key
    // and digest. x is freed once Certificate has been built from it.
    X509 *x = X509_dup(base.cert.x509());
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    const testpki::Identity &root = testpki::pki().root;
    X509_sign(x, root.key.pkey(), EVP_get_digestbyname(root.digest.constData()));
    Certificate cert(x);
    X509_free(x);
    return cert;
}

std::unique_ptr<TqvCerificateWrapper> Wrap(const Certificate &cert)
{
    // Each test owns its wrapper through unique_ptr, so it is freed when the test ends.
    auto wrap = std::make_unique<TqvCerificateWrapper>();
    wrap->SetCertContext(cert);
    return wrap;
}

// Answers the selection dialog: choose the row with this subject name, or cancel when empty.
int ChooseSubject(QDialog &dialog, const QString &subjectName)
{
    auto *select = qobject_cast<TqvSelectCertDialog *>(&dialog);
    // A dialog of another class or an empty subject cancels, and so does a subject that matches no
    // row's first column exactly.
    if (!select || subjectName.isEmpty())
        return QDialog::Rejected;
    QTreeWidget *list = select->certList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == subjectName) {
            select->setSelectedIndex(i);
            return QDialog::Accepted;
        }
    return QDialog::Rejected;
}

TEST(BlobToHex, TwoUpperCaseDigitsPerByteInBlobOrder)
{
    struct Case {
        QByteArray blob;
        const char *hex;
        const char *reverted;
    };
    // BlobToHex keeps the byte order; the reverted form reverses whole bytes, not digits. For
    // example, 01 02 0A gives "01020A" and "0A0201", and an empty blob gives empty text both ways.
    const Case cases[] = {
        {QByteArray(), "", ""},
        {QByteArray("\x0a", 1), "0A", "0A"},
        {QByteArray("\x01\x02\x0a", 3), "01020A", "0A0201"},
        {QByteArray("\x00\xff\x80", 3), "00FF80", "80FF00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlobToHex(c.blob), QString::fromLatin1(c.hex));
        EXPECT_EQ(BlobToHexReverted(c.blob), QString::fromLatin1(c.reverted));
    }
    // ReverseHexBytes works on two-digit pairs of text, with the same result as BlobToHexReverted
    // on the bytes.
    EXPECT_EQ(ReverseHexBytes(QStringLiteral("01020A")), QStringLiteral("0A0201"));
}

TEST(FileTimeToLocalDateTime, ZeroLocalInstantAndClampedOverflow)
{
    // Zero maps to 0.0 rather than being converted as a date.
    EXPECT_EQ(FileTimeToLocalDateTime(0), 0.0);
    // 2024-03-01 12:34:56.789 UTC is 15:34:56.789 in Moscow.
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(133537700967890000ULL), 45352.6492683912);
    // Beyond 9999 and beyond the platform's own limit: the largest date-time, never "now".
    EXPECT_EQ(FileTimeToLocalDateTime(0x7FFFFFFFFFFFFFFFULL), qv::MaxDateTime);
    // Both oversized inputs are clamped to the same largest value.
    EXPECT_EQ(FileTimeToLocalDateTime(0xFFFFFFFFFFFFFFFFULL), qv::MaxDateTime);
}

TEST(CerificateWrapper, SerialNumbersInBothByteOrders)
{
    struct Case {
        long serial;
        const char *stored;
        const char *reverted;
    };
    // The DER content octets keep their pad byte: 0x8001 is 00 80 01.
    const Case cases[] = {{0x8001, "018000", "008001"}, {0x2001, "0120", "2001"}, {0x80A1B2, "B2A18000", "0080A1B2"}};
    for (const Case &c : cases) {
        const auto wrap = Wrap(WithSerial(testpki::pki().gost2001, c.serial));
        EXPECT_EQ(wrap->SerialNumber(), QString::fromLatin1(c.stored)) << c.serial;
        EXPECT_EQ(wrap->SerialNumberReverted(), QString::fromLatin1(c.reverted)) << c.serial;
    }
}

TEST(CerificateWrapper, NamesDatesAlgorithmAndExtensions)
{
    const testpki::Pki &pki = testpki::pki();
    const auto rich = Wrap(pki.rich.cert);
    EXPECT_EQ(rich->Subject(), testpki::RichSubjectText());
    EXPECT_EQ(rich->Issuer(), QStringLiteral("CN=Orvane Test Root CA, OU=Root, O=Orvane Test, C=RU"));
    // The encoded version 2 is X.509 v3.
    EXPECT_EQ(rich->Version(), 2u);
    // Local (Moscow) time: 2099-12-31 23:59:59 UTC is already 2100-01-01 02:59:59.
    EXPECT_DOUBLE_EQ(rich->EndDate(), 73051.12498842593);
    EXPECT_DOUBLE_EQ(rich->StartDate(), 43831.125); // 2020-01-01 03:00
    // A certificate's signature algorithm is its issuer's: GOST 2012 for the root's, GOST 2001 self-signed.
    EXPECT_EQ(rich->SignatureAlgorithmObjId(), QStringLiteral("1.2.643.7.1.1.3.2"));
    EXPECT_EQ(Wrap(pki.selfSigned.cert)->SignatureAlgorithmObjId(), QStringLiteral("1.2.643.2.2.3"));

    // Four extensions, numbered 0 to 3; index 4 and index -1 give empty strings.
    ASSERT_EQ(rich->ExtensionCount(), 4u);
    EXPECT_EQ(rich->GetExtensionObjId(0), QStringLiteral("X509v3 Basic Constraints"));
    EXPECT_EQ(rich->GetExtensionObjId(1), QStringLiteral("X509v3 Key Usage"));
    EXPECT_EQ(rich->GetExtensionObjId(4), QString());
    EXPECT_EQ(rich->GetExtensionObjId(-1), QString());
    EXPECT_EQ(rich->GetExtensionValue(4), QString());
    for (int i = -1; i <= 4; ++i)
        EXPECT_EQ(rich->GetExtension(i), QString());
}

TEST(CerificateWrapper, SubjectPartsByNameAndOccurrence)
{
    const auto rich = Wrap(testpki::pki().rich.cert);
    struct Case {
        const char *part;
        int index;
        QString value;
    };
    // Part names are matched regardless of case ("cn" finds CN). The index picks among repeated
    // parts, and past the last one, or for an absent part such as L, the result is empty.
    const Case cases[] = {
        {"cn", 0, QStringLiteral("Иванов Иван Иванович")},
        {"CN", 1, QString()},
        {"OU", 0, QStringLiteral("Отдел 2")},
        {"OU", 1, QStringLiteral("Отдел 1")},
        {"OU", 2, QString()},
        // A value with a comma comes back whole, with its double quotes.
        {"O", 0, QStringLiteral("\"ООО \"\"Ромашка\"\", филиал\"")},
        {"OID.1.2.840.113549.1.9.8", 0, QStringLiteral("\"г. Москва, ул. Тверская, д. 1\"")},
        {"L", 0, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rich->GetSubjectPartName(QString::fromLatin1(c.part), c.index), c.value) << c.part << c.index;
}

TEST(CerificateWrapper, SaveCertToFileWritesACertificatesOnlyPkcs7)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cert.p7b"));
    // The file is read back as DER PKCS#7 signed-data holding exactly the one certificate and no
    // signer infos.
    Wrap(testpki::pki().gost2001.cert)->SaveCertToFile(path);
    const QByteArray der = testpki::ReadFile(path);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<PKCS7, void (*)(PKCS7 *)> p7(d2i_PKCS7(nullptr, &p, long(der.size())), PKCS7_free);
    ASSERT_TRUE(p7);
    ASSERT_TRUE(PKCS7_type_is_signed(p7.get()));
    STACK_OF(X509) *certs = p7->d.sign->cert;
    ASSERT_EQ(sk_X509_num(certs), 1);
    EXPECT_EQ(Certificate(sk_X509_value(certs, 0)), testpki::pki().gost2001.cert);
    EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info), 0);
}

TEST(SelectCertDialog, DoubleClickChoosesAndOkNeedsASelection)
{
    // Each row gives the subject, issuer name and serial; the first row is selected as soon as the
    // dialog has entries.
    TqvSelectCertDialog dialog({{QStringLiteral("One"), {}, QStringLiteral("CA"), {}, {}, QStringLiteral("01")},
                                {QStringLiteral("Two"), {}, QStringLiteral("CA"), {}, {}, QStringLiteral("02")}});
    dialog.show();
    EXPECT_EQ(dialog.selectedIndex(), 0);
    QTreeWidget *list = dialog.certList();
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    // A click selects the second row, and a double click on it accepts the dialog with that row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.selectedIndex(), 1);

    // With no rows nothing is selected, OK stays disabled and Return does not close the dialog;
    // only Escape rejects it.
    TqvSelectCertDialog empty({});
    empty.show();
    EXPECT_EQ(empty.selectedIndex(), -1);
    EXPECT_FALSE(empty.okButton()->isEnabled());
    QTest::keyClick(&empty, Qt::Key_Return);
    EXPECT_TRUE(empty.isVisible());
    QTest::keyClick(&empty, Qt::Key_Escape);
    EXPECT_FALSE(empty.isVisible());
    EXPECT_EQ(empty.result(), int(QDialog::Rejected));
}

class CerificateStoreWrapper : public ::testing::Test {
protected:
    testpki::TempStores stores;
    void addToMy(const testpki::Identity &who) const
    {
        stores.add(StoreLocation::CurrentUser, QStringLiteral("MY"), who.cert, who.key);
    }
};

TEST_F(CerificateStoreWrapper, EmptyStoreHasNoItems)
{
    TqvCerificateStoreWrapper store;
    // The wrapper is inactive until a store is opened; out-of-range indexes, including -1, give
    // nullptr.
    EXPECT_FALSE(store.Active());
    store.OpenSystemStore(QStringLiteral("MY"));
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.GetCertItemWrap(0), nullptr);
    EXPECT_EQ(store.GetCertItemWrap(-1), nullptr);
}

TEST_F(CerificateStoreWrapper, StoreThatCannotOpenRaisesWithTheSystemText)
{
    // The user's folder is a plain file: the store folder cannot be made.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("not-a-folder"));
    testpki::WriteFile(file, "x");
    // Because the user folder is a plain file, opening fails with ENOTDIR, and the wrapper holds
    // no store afterwards.
    qputenv("ORVANE_USER_DIR", QFile::encodeName(file));
    TqvCerificateStoreWrapper store;
    try {
        store.OpenSystemStore(QStringLiteral("MY"));
        FAIL() << "no exception";
    } catch (const qv::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка открытия хранилища сертификатов: ") + SystemText(ENOTDIR));
    }
    EXPECT_TRUE(store.CertStore().isNull());
}

TEST_F(CerificateStoreWrapper, ItemsByIndexAndTheGost2001Filter)
{
    const testpki::Pki &pki = testpki::pki();
    addToMy(pki.gost2001);
    addToMy(pki.rsa);
    addToMy(pki.selfSigned);
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(QStringLiteral("MY"));
    ASSERT_EQ(store.Count(), 3);
    QList<Certificate> seen;
    for (int i = 0; i < store.Count(); ++i) {
        // Each wrapper from GetCertItemWrap belongs to the caller here, so the test frees it.
        std::unique_ptr<TqvCerificateWrapper> wrap(store.GetCertItemWrap(i));
        ASSERT_TRUE(wrap);
        seen << wrap->CertContext();
    }
    EXPECT_TRUE(seen.contains(pki.gost2001.cert) && seen.contains(pki.rsa.cert) && seen.contains(pki.selfSigned.cert));
    EXPECT_EQ(store.GetCertItemWrap(3), nullptr);

    // Only the certificate signed with GOST R 34.10-2001 itself stays.
    store.FilterStore(ftOnlyGost2001);
    ASSERT_EQ(store.Count(), 1);
    std::unique_ptr<TqvCerificateWrapper> only(store.GetCertItemWrap(0));
    EXPECT_EQ(only->CertContext(), pki.selfSigned.cert);

    // A system store opened later does not replace the filtered copy.
    store.OpenSystemStore(QStringLiteral("Root"));
    EXPECT_EQ(store.Count(), 1);
}

TEST_F(CerificateStoreWrapper, FilterOverStoreWithoutGost2001IsEmpty)
{
    addToMy(testpki::pki().rsa);
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(QStringLiteral("MY"));
    store.FilterStore(ftOnlyGost2001);
    EXPECT_EQ(store.Count(), 0);
}

TEST_F(CerificateStoreWrapper, SelectionKeepsOneWrapperAndTheEarlierChoiceOnCancel)
{
    const testpki::Pki &pki = testpki::pki();
    addToMy(pki.gost2001);
    addToMy(pki.rsa);
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(QStringLiteral("MY"));
    qv::ScriptedDialogHost host;
    QString answer = QStringLiteral("Signer GOST 2001");
    host.onDialog = [&](QDialog &d) { return ChooseSubject(d, answer); };

    // Each successful choice returns the same wrapper object, now bound to the newly chosen
    // certificate.
    TqvCerificateWrapper *first = store.SelectCertDlgWrap(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->CertContext(), pki.gost2001.cert);
    answer = QStringLiteral("Signer RSA");
    TqvCerificateWrapper *second = store.SelectCertDlgWrap(nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->CertContext(), pki.rsa.cert);
    answer.clear();
    // A cancelled dialog returns nullptr, but SelectedCert still gives the wrapper with the
    // previous choice (rsa).
    EXPECT_EQ(store.SelectCertDlgWrap(nullptr), nullptr);
    EXPECT_EQ(store.SelectedCert(), first);
    EXPECT_EQ(store.SelectedCert()->CertContext(), pki.rsa.cert);
    EXPECT_TRUE(host.unanswered.isEmpty());
}

TEST_F(CerificateStoreWrapper, SelectionDialogListsTheStore)
{
    const testpki::Pki &pki = testpki::pki();
    addToMy(pki.rich);
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(QStringLiteral("MY"));
    qv::ScriptedDialogHost host;
    QStringList row;
    bool okEnabled = false;
    host.onDialog = [&](QDialog &d) {
        auto &select = dynamic_cast<TqvSelectCertDialog &>(d);
        EXPECT_EQ(select.objectName(), QStringLiteral("SelectCertDlg"));
        QTreeWidgetItem *item = select.certList()->topLevelItem(0);
        for (int c = 0; c < select.certList()->columnCount(); ++c)
            row << item->text(c);
        okEnabled = select.okButton()->isEnabled();
        return int(QDialog::Rejected);
    };
    // On cancel SelectCertDlg returns a null Certificate; the handler has already copied the first
    // row.
    EXPECT_TRUE(store.SelectCertDlg(nullptr).isNull());
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row[0], QStringLiteral("Иванов Иван Иванович"));
    EXPECT_EQ(row[1], QStringLiteral("Orvane Test Root CA"));
    EXPECT_FALSE(row[2].isEmpty());
    // rich's serial 0x80A1B2 is shown in reverted order with its pad byte, as in the serial cases
    // above.
    EXPECT_EQ(row[3], QStringLiteral("0080A1B2"));
    EXPECT_TRUE(okEnabled); // the first certificate is preselected
}

TEST_F(CerificateStoreWrapper, FindCertInStoreMatchesEitherOrderAndCase)
{
    const testpki::Identity &signer = testpki::pki().gost2001;
    stores.add(StoreLocation::CurrentUser, QStringLiteral("MY"), WithSerial(signer, 0x8001), signer.key);
    addToMy(testpki::pki().rsa);
    addToMy(testpki::pki().rich);
    // The 0x8001 certificate is found by either full form but not without its pad byte ("0180",
    // "8001") and not with a trailing space.
    for (const char *serial : {"018000", "008001", "0180", "8001", "018000 "}) {
        std::unique_ptr<TqvCerificateWrapper> found(FindCertInStore(QStringLiteral("MY"), QString::fromLatin1(serial)));
        const bool shouldFind = QByteArray(serial) == "018000" || QByteArray(serial) == "008001";
        EXPECT_EQ(bool(found), shouldFind) << serial;
        if (found) {
            EXPECT_EQ(found->SerialNumber(), QStringLiteral("018000"));
        }
    }
    std::unique_ptr<TqvCerificateWrapper> lower(FindCertInStore(QStringLiteral("MY"), QStringLiteral("0130")));
    ASSERT_TRUE(lower); // the RSA signer's 0x3001 in stored order
    EXPECT_EQ(lower->CertContext(), testpki::pki().rsa.cert);
    // Lower-case digits match too, in either byte order.
    for (const char *serial : {"b2a18000", "0080a1b2"}) {
        std::unique_ptr<TqvCerificateWrapper> found(FindCertInStore(QStringLiteral("MY"), QString::fromLatin1(serial)));
        ASSERT_TRUE(found) << serial;
        EXPECT_EQ(found->CertContext(), testpki::pki().rich.cert);
    }
}

TEST_F(CerificateStoreWrapper, SelectFromStoreOutlivesTheStoreWrapper)
{
    addToMy(testpki::pki().gost2001);
    qv::ScriptedDialogHost host;
    host.onDialog = [](QDialog &d) { return ChooseSubject(d, QStringLiteral("Signer GOST 2001")); };
    // The serial comes back in stored order: "0120" for gost2001's 0x2001.
    EXPECT_EQ(SelectCertSerialFromStore(QStringLiteral("MY")), QStringLiteral("0120"));
    std::unique_ptr<TqvCerificateWrapper> chosen(SelectCertFromStore(QStringLiteral("MY")));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->SerialNumberReverted(), QStringLiteral("2001"));
    // The returned wrapper still reaches its store's private key after the function's own store
    // wrapper has gone.
    EXPECT_FALSE(chosen->SourceStore().privateKey(chosen->CertContext()).isNull());
    host.onDialog = [](QDialog &) { return int(QDialog::Rejected); };
    // On cancel the serial function returns an empty string and the certificate function returns
    // nullptr.
    EXPECT_EQ(SelectCertSerialFromStore(QStringLiteral("MY")), QString());
    EXPECT_EQ(SelectCertFromStore(QStringLiteral("MY")), nullptr);
}

} // namespace
