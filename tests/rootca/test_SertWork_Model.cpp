/*
 * Tests the root-authority model: a TCAList made per test, TCAInfo objects that load certificate
 * files from an authority's folder and search each one in the system stores, and InstallNoExit,
 * which adds the ones not found to the machine store. Each test writes files with PutCert, loads
 * an authority through Load, then checks the loaded list, CertExist, HasNoExist and the files
 * StoreFiles reports for a store location. The list must exist before any TCAInfo is made with it
 * as owner, and it is reset before the base fixture tears down.
 */
#include "rootca/SertWork_FRM.h"

#include "RootCaFixture.h"

#include <QSet>
#include <gmock/gmock.h>

using qv::crypto::StoreLocation;
using ::testing::HasSubstr;

namespace {

// Gives every test a fresh TCAList; authorities made by Load are handed to it, so the list owns
// them once Load returns.
class RootCaModel : public RootCaTest {
protected:
    std::unique_ptr<TCAList> list;

    void SetUp() override
    {
        RootCaTest::SetUp();
        // Made after the base fixture has prepared the stores; the last test shows that New throws
        // when the machine store cannot be opened.
        list = qv::TqvCustomList::New<TCAList>(true);
    }
    void TearDown() override
    {
        // Dropped before the base teardown, so the list and its authorities go before the
        // fixture's folders and stores.
        list.reset();
        RootCaTest::TearDown();
    }

    // An authority of the list with its certificates loaded and searched.
    TCAInfo *Load(int id)
    {
        auto ca = std::make_unique<TCAInfo>(list.get());
        ca->SetID(id);
        ca->LoadCerts();
        // Added before release: if LoadCerts throws, the unique_ptr still frees the authority and
        // nothing reaches the list.
        list->Add(ca.get());
        return ca.release();
    }

    static QSet<QString> SetOf(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

    // Bare file names without the folder, so sets compare whatever path CaFolder returns.
    static QSet<QString> FileNames(TCAInfo *ca)
    {
        QSet<QString> names;
        for (int i = 0; i < ca->FCertList->Count(); ++i)
            names << QFileInfo(ca->FCertList->Items(i)->FileName()).fileName();
        return names;
    }
};

// Nine files, all holding the same root: only exact lowercase .cer and .crt endings count, so
// c.CER, d.Crt, e.der, f.cer.bak and g are skipped, while names starting with a dot, even one that
// is only the extension, are loaded.
TEST_F(RootCaModel, OnlyLowerCaseCerAndCrtExtensionsAreLoadedHiddenOnesIncluded)
{
    for (const char *name : {"a.cer", "b.crt", ".cer", "c.CER", "d.Crt", "e.der", "f.cer.bak", "g", ".hidden.crt"})
        PutCert(1, name, pki.root.cert);
    TCAInfo *ca = Load(1);
    EXPECT_EQ(FileNames(ca), (QSet<QString>{"a.cer", "b.crt", ".cer", ".hidden.crt"}));
    for (int i = 0; i < ca->FCertList->Count(); ++i) {
        EXPECT_EQ(ca->FCertList->Items(i)->CAInfo(), ca);
        EXPECT_TRUE(ca->FCertList->Items(i)->FileName().startsWith(CaFolder(1)));
        // Every file holds the same root certificate, so all four report its serial.
        EXPECT_EQ(ca->FCertList->Items(i)->Sert()->SerialNumber(), "1001");
    }
}

// Id 1 has no folder, id 2 an empty one, id 3 only an uppercase .CER file that is not loaded; each
// gets no certificates, HasNoExist is still true, and installing adds nothing.
TEST_F(RootCaModel, MissingOrEmptyFolderGivesNoCertificatesAndNothingToInstall)
{
    QDir().mkpath(CaFolder(2));
    PutCert(3, "root.CER", pki.root.cert);
    for (int id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        TCAInfo *ca = Load(id);
        EXPECT_EQ(ca->FCertList->Count(), 0);
        EXPECT_TRUE(ca->HasNoExist());
        ca->InstallNoExit();
    }
    EXPECT_TRUE(StoreFiles(StoreLocation::LocalMachine).isEmpty());
}

TEST_F(RootCaModel, FolderNamedLikeACertificateFailsToLoad)
{
    // A directory whose name ends in .cer is taken for a certificate file; reading it throws and
    // the list stays empty.
    QDir().mkpath(CaFolder(1) + "x.cer");
    auto ca = std::make_unique<TCAInfo>(list.get());
    ca->SetID(1);
    EXPECT_THROW(ca->LoadCerts(), qv::EOleException);
    EXPECT_EQ(ca->FCertList->Count(), 0);
}

// The exception's message must name the file that could not be read as a certificate.
TEST_F(RootCaModel, FileThatIsNoCertificateEndsTheLoadWithTheLayersText)
{
    QDir().mkpath(CaFolder(1));
    testpki::WriteFile(CaFolder(1) + "junk.crt", "not a certificate");
    auto ca = std::make_unique<TCAInfo>(list.get());
    ca->SetID(1);
    try {
        ca->LoadCerts();
        FAIL() << "no failure";
    } catch (const qv::EOleException &e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("junk.crt"));
    }
}

// A copy in the CurrentUser store is enough for CertExist, so HasNoExist is false and the machine
// store stays empty after InstallNoExit.
TEST_F(RootCaModel, FoundOnlyInTheUsersStoreCountsAndIsNeverCopied)
{
    stores.installRoot(StoreLocation::CurrentUser);
    PutCert(1, "root.cer", pki.root.cert);
    TCAInfo *ca = Load(1);
    ASSERT_EQ(ca->FCertList->Count(), 1);
    EXPECT_TRUE(ca->FCertList->Items(0)->CertExist());
    EXPECT_FALSE(ca->HasNoExist());
    ca->InstallNoExit();
    EXPECT_TRUE(StoreFiles(StoreLocation::LocalMachine).isEmpty());
}

// Start date, end date, subject case and serial are each varied alone and must break equality in
// both argument orders, while another key with the same properties must not.
TEST_F(RootCaModel, EqualityNeedsAllSixPropertiesExactly)
{
    const testpki::Identity reissued =
        testpki::MakeRoot("Orvane Test Root CA", 0x1001, "20210101000000Z", "20991231235959Z", pki.root.key);
    const testpki::Identity otherEnd =
        testpki::MakeRoot("Orvane Test Root CA", 0x1001, "20200101000000Z", "20981231235959Z", pki.root.key);
    const testpki::Identity lowerCase =
        testpki::MakeRoot("orvane test root ca", 0x1001, "20200101000000Z", "20991231235959Z", pki.root.key);
    const testpki::Identity otherSerial =
        testpki::MakeRoot("Orvane Test Root CA", 0x1002, "20200101000000Z", "20991231235959Z", pki.root.key);
    // The same six properties under another key: still the same certificate for the search.
    const testpki::Identity otherKey = testpki::MakeRoot("Orvane Test Root CA", 0x1001);

    auto load = [](const qv::crypto::Certificate &c) {
        return TCertificate2Ref(new ICertificate2(c));
    };
    const TCertificate2Ref root = load(pki.root.cert);
    EXPECT_TRUE(SameCertificate(root.get(), load(pki.root.cert).get()));
    EXPECT_TRUE(SameCertificate(root.get(), load(otherKey.cert).get()));
    for (const testpki::Identity *other : {&reissued, &otherEnd, &lowerCase, &otherSerial}) {
        EXPECT_FALSE(SameCertificate(root.get(), load(other->cert).get())) << other->cert.subjectName().toStdString();
        EXPECT_FALSE(SameCertificate(load(other->cert).get(), root.get()));
    }
}

// Only same.cer matches the installed root; the reissued copy (other start date) and the lowercase
// subject are not found, so all three end up in the machine store and none in the user's.
TEST_F(RootCaModel, ReissuedRootAndCaseDifferentSubjectAreNotFoundAndGetInstalled)
{
    stores.installRoot(StoreLocation::LocalMachine);
    const testpki::Identity reissued =
        testpki::MakeRoot("Orvane Test Root CA", 0x1001, "20210101000000Z", "20991231235959Z", pki.root.key);
    const testpki::Identity lowerCase =
        testpki::MakeRoot("orvane test root ca", 0x1001, "20200101000000Z", "20991231235959Z", pki.root.key);
    PutCert(1, "reissued.cer", reissued.cert);
    PutCert(1, "lower.crt", lowerCase.cert);
    PutCert(1, "same.cer", pki.root.cert);
    TCAInfo *ca = Load(1);
    ASSERT_EQ(ca->FCertList->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        TCertInfo *info = ca->FCertList->Items(i);
        EXPECT_EQ(info->CertExist(), info->FileName().endsWith("same.cer")) << info->FileName().toStdString();
    }
    EXPECT_TRUE(ca->HasNoExist());

    ca->InstallNoExit();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ca->FCertList->Items(i)->CertExist());
    EXPECT_FALSE(ca->HasNoExist());
    const QStringList expected = QStringList{Cer(pki.root.cert), Cer(reissued.cert), Cer(lowerCase.cert)};
    // Compared as sets, so the order in which files are listed does not matter.
    EXPECT_EQ(SetOf(StoreFiles(StoreLocation::LocalMachine)), SetOf(expected));
    EXPECT_TRUE(StoreFiles(StoreLocation::CurrentUser).isEmpty());
}

TEST_F(RootCaModel, RefusedAdditionEndsTheInstallationAndLeavesTheStoreAsItWas)
{
    const testpki::Identity first = testpki::MakeRoot("Install First", 0x7001);
    const testpki::Identity second = testpki::MakeRoot("Install Second", 0x7002);
    const testpki::Identity third = testpki::MakeRoot("Install Third", 0x7003);
    PutCert(1, "1.cer", first.cert);
    PutCert(1, "2.cer", second.cert);
    PutCert(1, "3.cer", third.cert);
    TCAInfo *ca = Load(1);
    ASSERT_EQ(ca->FCertList->Count(), 3);

    // The list keeps the folder's order; the certificates are installed in that order, so the
    // second of the list is the one whose addition is refused: a folder where its file belongs.
    QList<TCertInfo *> order;
    for (int i = 0; i < 3; ++i)
        order << ca->FCertList->Items(i);
    const auto thumb = [](TCertInfo *info) { return info->Sert()->Thumbprint(); };
    ASSERT_TRUE(QDir().mkpath(StoreRoot(StoreLocation::LocalMachine) + thumb(order[1]) + ".cer"));

    // The exception ends the loop, so the third certificate is never tried.
    EXPECT_THROW(ca->InstallNoExit(), qv::EOleException);
    EXPECT_TRUE(order[0]->CertExist());   // added and searched anew
    EXPECT_FALSE(order[1]->CertExist());
    EXPECT_FALSE(order[2]->CertExist());
    // The first is in the store, the refused one left nothing behind, the third was not tried.
    EXPECT_EQ(SetOf(StoreFiles(StoreLocation::LocalMachine)), (QSet<QString>{thumb(order[0]) + ".cer", thumb(order[1]) + ".cer"}));
    EXPECT_TRUE(QFileInfo(StoreRoot(StoreLocation::LocalMachine) + thumb(order[1]) + ".cer").isDir());
}

TEST_F(RootCaModel, ListCreationFailsWhenTheMachineStoreCannotBeOpened)
{
    // The fixture's list is dropped first so New opens the machine store anew.
    list.reset();
    // The machine's certstore directory is removed so a plain file can take its name.
    ASSERT_TRUE(QDir(stores.machineDir() + "certstore").removeRecursively());
    // A file where the machine's certificate stores belong: refused also for root.
    testpki::WriteFile(stores.machineDir() + "certstore", "not a folder");
    EXPECT_THROW(qv::TqvCustomList::New<TCAList>(true), qv::EOleException);
}

} // namespace
