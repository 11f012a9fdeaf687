/*
 * Tests the certificate store: each location and name maps to its own folder, where every
 * certificate is a thumbprint-named .cer file with an optional .key beside it. Listing sorts by
 * thumbprint, removal takes only a thumbprint, and writes keep entries whole and give machine
 * stores fixed modes. Each file-backed test first creates a TempStores so the folders resolve into
 * temporary places, and failures leave system text in the last-error slot. Some cases run in a
 * child process, under a file size limit or as an unprivileged user; the memory store keeps adding
 * order.
 */
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Cms.h"
#include "platform/base/qvLastError.h"
#include "support/pki/TestPki.h"

#include "qvFileSizeLimit.h"
#include "qvForkedChild.h"
#include "qvTestEnv.h"
#include "qvSystemText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

using namespace qv::crypto;
using testpki::pki;

TEST(CertStore, PlacesFollowTheEnvironment)
{
    testpki::TempStores stores;
    // Both locations end in certstore/<name>/ with a trailing slash, under the machine and user
    // folders that TempStores provides.
    EXPECT_EQ(StoreDir(StoreLocation::LocalMachine, QStringLiteral("Root")),
              stores.machineDir() + QStringLiteral("certstore/Root/"));
    EXPECT_EQ(StoreDir(StoreLocation::CurrentUser, QStringLiteral("MY")), stores.userDir() + QStringLiteral("certstore/MY/"));
}

TEST(CertStore, AddListRemoveByThumbprintOrder)
{
    testpki::TempStores stores;
    // true opens the store for writing, creating the folder when needed.
    CertStore s = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("CA"), true);
    ASSERT_FALSE(s.isNull());
    for (const auto *id : {&pki().rsa, &pki().gost2001, &pki().gost2012})
        ASSERT_TRUE(s.add(id->cert));
    ASSERT_TRUE(s.add(pki().rsa.cert)); // again: replaced, not doubled
    QList<Certificate> certs = s.certificates();
    ASSERT_EQ(certs.size(), 3);
    // Listing is ordered by thumbprint, whatever the adding order.
    EXPECT_LT(certs[0].thumbprint(), certs[1].thumbprint());
    EXPECT_LT(certs[1].thumbprint(), certs[2].thumbprint());
    EXPECT_TRUE(QFileInfo::exists(s.directory() + pki().rsa.cert.thumbprint() + QStringLiteral(".cer")));
    // Lower case finds the same entry; the second removal finds nothing and returns false.
    EXPECT_TRUE(s.remove(pki().rsa.cert.thumbprint().toLower()));
    EXPECT_FALSE(s.remove(pki().rsa.cert.thumbprint()));
    EXPECT_EQ(s.certificates().size(), 2);
    // no temporary files are left behind
    EXPECT_EQ(QDir(s.directory()).entryList(QDir::Files).size(), 2);
}

TEST(CertStore, RemoveTakesOnlyAThumbprintNeverAPath)
{
    testpki::TempStores stores;
    stores.add(StoreLocation::CurrentUser, QStringLiteral("MY"), pki().gost2001.cert, pki().gost2001.key);
    const QString thumbprint = pki().gost2001.cert.thumbprint();
    const QString myFile = StoreDir(StoreLocation::CurrentUser, QStringLiteral("MY")) + thumbprint;
    CertStore root = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("Root"), true);
    ASSERT_FALSE(root.isNull());
    // Relative paths into another store, a change of case and an empty string are all refused, and
    // the MY store's certificate and key stay.
    for (const QString &argument : {QStringLiteral("../MY/") + thumbprint, QStringLiteral("../my/") + thumbprint.toLower(),
                                    QStringLiteral("../../certstore/MY/") + thumbprint, QString()}) {
        EXPECT_FALSE(root.remove(argument)) << argument.toStdString();
        EXPECT_TRUE(QFileInfo::exists(myFile + QStringLiteral(".cer"))) << argument.toStdString();
        EXPECT_TRUE(QFileInfo::exists(myFile + QStringLiteral(".key"))) << argument.toStdString();
    }
}

TEST(CertStore, CertificatesOutliveTheStore)
{
    testpki::TempStores stores;
    stores.installRoot();
    Certificate kept;
    {
        CertStore s = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("Root"), false);
        // value(0) gives an empty Certificate if the list is empty, so the comparison below still
        // runs.
        kept = s.certificates().value(0);
        // The copy must stay valid after close and after the store object is destroyed.
        s.close();
    }
    EXPECT_EQ(kept, pki().root.cert);
}

TEST(CertStore, MissingReadOnlyStoreIsEmpty)
{
    testpki::TempStores stores;
    CertStore s = CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), false);
    ASSERT_FALSE(s.isNull());
    EXPECT_TRUE(s.certificates().isEmpty());
    // Opening for reading only never creates the folder.
    EXPECT_FALSE(QFileInfo::exists(s.directory()));
}

TEST(CertStore, UnwritableMachineStoreFailsWithSystemText)
{
    testpki::TempStores stores;
    // A file where the stores' folder belongs stops everyone, root included.
    testpki::WriteFile(stores.machineDir() + QStringLiteral("/certstore"), "not a folder");
    const CertStore s = CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), true);
    EXPECT_TRUE(s.isNull());
    // The error slot carries the system's text for ENOTDIR, caused by the file in the folder's
    // path.
    EXPECT_EQ(qv::GetLastErrorSlot().text, SystemText(ENOTDIR));
}

// As a user other than root, who writes through any folder mode.
TEST(CertStore, ReadOnlyMachineFolderOpensForReadingOnly)
{
    testpki::TempStores stores;
    const QByteArray machine = QFile::encodeName(stores.machineDir());
    // With the machine folder read-only, the unprivileged child cannot create certstore inside it,
    // but opening for reading still works.
    ASSERT_EQ(::chmod(machine.constData(), 0555), 0);
    RunAsUnprivileged({stores.machineDir(), stores.userDir()}, [] {
        const CertStore s = CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), true);
        EXPECT_TRUE(s.isNull());
        EXPECT_EQ(qv::GetLastErrorSlot().text, SystemText(EACCES));
        EXPECT_FALSE(CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), false).isNull());
    });
    ::chmod(machine.constData(), 0755);
}

TEST(CertStore, KeysAreKeptPrivateAndAskForTheirPassword)
{
    testpki::TempStores stores;
    CertStore my = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), true);
    ASSERT_TRUE(my.addWithKey(pki().gost2001.cert, pki().gost2001.key));
    const QString keyFile = my.directory() + pki().gost2001.cert.thumbprint() + QStringLiteral(".key");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    // Private keys are written with mode 0600, so only the owner can read them.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(my.hasPrivateKey(pki().gost2001.cert));
    EXPECT_FALSE(my.hasPrivateKey(pki().gost2012.cert));
    // A key is returned only for the certificate it was stored with; any other certificate gets a
    // null key.
    EXPECT_TRUE(my.privateKey(pki().gost2001.cert).matches(pki().gost2001.cert));
    EXPECT_TRUE(my.privateKey(pki().gost2012.cert).isNull());

    // An encrypted key asks the hook; a wrong password and a cancel are told apart.
    testpki::WriteFile(keyFile, testpki::EncryptedKeyPem(pki().gost2001.key, "secret"));
    QStringList asked;
    // The right password loads the key; a wrong one and a cancel (nullopt) fail with error texts
    // that start differently.
    const struct {
        std::optional<QString> answer;
        bool ok;
        const char *error;
    } cases[] = {
        {QStringLiteral("secret"), true, ""},
        {QStringLiteral("wrong"), false, "Неверный пароль закрытого ключа"},
        {std::nullopt, false, "Ввод пароля закрытого ключа отменен"},
    };
    for (const auto &c : cases) {
        // Records which file asked and answers with this case's reply.
        SetKeyPasswordHook([&](const QString &file) { asked << file; return c.answer; });
        const PrivateKey key = my.privateKey(pki().gost2001.cert);
        EXPECT_EQ(!key.isNull(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(qv::GetLastErrorSlot().text.startsWith(QString::fromUtf8(c.error)))
                << qv::GetLastErrorSlot().text.toStdString();
        }
    }
    // An empty hook is set back so later tests do not see this one.
    SetKeyPasswordHook({});
    // Asked once per case, always with the key file's path.
    EXPECT_EQ(asked, QStringList(3, keyFile));
}

TEST(CertStore, MemoryStoreKeepsAddingOrder)
{
    // Keys are made afresh on every run: added in descending thumbprint order with the second and
    // third swapped, so neither sort by thumbprint can pass for the adding order.
    QList<Certificate> added{pki().root.cert, pki().gost2001.cert, pki().gost2012.cert, pki().rsa.cert,
                             pki().expired.cert};
    std::sort(added.begin(), added.end(),
              [](const Certificate &a, const Certificate &b) { return a.thumbprint() > b.thumbprint(); });
    // With thumbprints T1 > T2 > T3 > T4 > T5, the order becomes T1, T3, T2, T4, T5, which is
    // neither ascending nor descending.
    std::swap(added[1], added[2]);
    CertStore m = CertStore::memory();
    for (const Certificate &c : added) {
        if (c == pki().gost2001.cert)
            ASSERT_TRUE(m.addWithKey(c, pki().gost2001.key));
        else
            ASSERT_TRUE(m.add(c));
    }
    EXPECT_EQ(m.certificates(), added);
    EXPECT_TRUE(m.privateKey(pki().gost2001.cert).matches(pki().gost2001.cert));
    EXPECT_TRUE(m.privateKey(pki().rsa.cert).isNull());
    // When the keyed certificate is first, the second one is removed instead, so the key lookup
    // below still applies.
    const int drop = added[0] == pki().gost2001.cert ? 1 : 0; // the key stays with its certificate
    ASSERT_TRUE(m.remove(added[drop].thumbprint()));
    added.removeAt(drop);
    EXPECT_EQ(m.certificates(), added);
    EXPECT_TRUE(m.privateKey(pki().gost2001.cert).matches(pki().gost2001.cert));
}

TEST(CertStore, FullDiskKeepsTheStoredEntriesWhole)
{
    testpki::TempStores stores;
    CertStore my = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), true);
    ASSERT_TRUE(my.addWithKey(pki().gost2001.cert, pki().gost2001.key));
    // Both additions run out of room (as on a full disk), in a child process.
    const ChildOutcome child = RunWithFileSizeLimit(64, [&](QByteArray &report) {
        const bool withKey = my.addWithKey(pki().gost2001.cert, pki().gost2001.key);
        report = qv::GetLastErrorSlot().text.toUtf8();
        const bool plain = my.add(pki().rsa.cert);
        // Bit 1 is set for the keyed addition and bit 2 for the plain one; 0 means both failed as
        // expected.
        return (withKey ? 1 : 0) | (plain ? 2 : 0);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0) << "1: the addition with its key succeeded, 2: the plain one";
    EXPECT_EQ(QString::fromUtf8(child.report), SystemText(EFBIG));
    const CertStore reread = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), false);
    // The parent sees the original certificate and key unchanged, with exactly their two files and
    // no hidden temporary.
    EXPECT_EQ(reread.certificates(), QList<Certificate>{pki().gost2001.cert});
    EXPECT_TRUE(reread.privateKey(pki().gost2001.cert).matches(pki().gost2001.cert));
    EXPECT_EQ(QDir(reread.directory()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";
}

// Every user reads the machine's stores, whatever root's umask was when they were made; the
// user's own follow the umask, and a replaced certificate keeps its mode.
TEST(CertStore, MachineStoresAre0755And0644WhateverTheUmask)
{
    // Each mask is applied only inside the block below; ScopedUmask restores the previous one
    // afterwards.
    for (const mode_t mask : {mode_t(077), mode_t(027), mode_t(000)}) {
        SCOPED_TRACE(mask);
        testpki::TempStores stores;
        const QString cer = pki().rsa.cert.thumbprint() + QStringLiteral(".cer");
        {
            ScopedUmask umask(mask);
            for (const StoreLocation where : {StoreLocation::LocalMachine, StoreLocation::CurrentUser})
                ASSERT_TRUE(CertStore::open(where, QStringLiteral("Root"), true).add(pki().rsa.cert));
        }
        const QString machine = StoreDir(StoreLocation::LocalMachine, QStringLiteral("Root"));
        EXPECT_EQ(ModeOf(stores.machineDir() + QStringLiteral("certstore")), 0755u);
        EXPECT_EQ(ModeOf(machine), 0755u);
        EXPECT_EQ(ModeOf(machine + cer), 0644u);
        const QString user = StoreDir(StoreLocation::CurrentUser, QStringLiteral("Root"));
        // With mask 027 the user's folder is 0750 and its certificate 0640, while the machine's
        // stay at 0755 and 0644.
        EXPECT_EQ(ModeOf(user), 0755u & ~mask);
        EXPECT_EQ(ModeOf(user + cer), 0666u & ~mask);

        // Replacing an existing certificate keeps the mode it was given, here 0600, even in a
        // machine store.
        ASSERT_EQ(::chmod(QFile::encodeName(machine + cer).constData(), 0600), 0);
        ASSERT_TRUE(CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), true).add(pki().rsa.cert));
        EXPECT_EQ(ModeOf(machine + cer), 0600u);
    }
}

// A machine store another user cannot read is an error with the system's text, never an empty
// store, and a chain that found no root says so instead of blaming the chain.
TEST(CertStore, UnreadableMachineStoreIsAnErrorNotAnEmptyStore)
{
    if (!CanDropPrivileges())
        GTEST_SKIP() << "the store is read by another user: needs root to drop to uid 65534";
    testpki::TempStores stores;
    // Both folders are opened for traversal so the unprivileged child can reach the store.
    for (const QString &dir : {stores.machineDir(), stores.userDir()})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    stores.installRoot(StoreLocation::LocalMachine);
    const QString root = StoreDir(StoreLocation::LocalMachine, QStringLiteral("Root"));
    // Only the Root store itself is closed to other users.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
    const QByteArray content = "data";
    const QByteArray sig = testpki::SignBytes(pki().rsa, content);

    const ChildOutcome child = RunUnprivileged([&](QByteArray &report) {
        const CertStore opened = CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), false);
        // First line: the open result and error text; open must return null rather than an empty
        // store.
        report += (opened.isNull() ? "null|" : "open|") + qv::GetLastErrorSlot().text.toUtf8() + '\n';
        // Second line: the cached contents report the store path followed by the system text.
        report += CachedStoreContents(StoreLocation::LocalMachine, QStringLiteral("Root")).error.toUtf8() + '\n';
        DetachedVerifier v;
        v.setContent(ContentSource::fromBytes(content));
        // Third line: verification names the unreadable store rather than reporting a chain error.
        report += v.verify(sig, VerifySignatureAndCertificate).error.toUtf8();
        return 0;
    });
    ASSERT_TRUE(child.exited && child.code == 0) << child.code;
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    EXPECT_EQ(child.report.toStdString(),
              (QStringLiteral("null|") + denied + QLatin1Char('\n') + root + QStringLiteral(": ") + denied + QLatin1Char('\n')
               + root + QStringLiteral(": ") + denied)
                  .toStdString());
}
