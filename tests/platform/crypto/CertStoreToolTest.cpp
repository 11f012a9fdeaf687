/*
 * Runs the built certstore tool as a child process against temporary stores, checks its exit code
 * and merged output, then rereads the store through CertStore to see what was imported. Each
 * fixture writes a PEM certificate and key, an encrypted copy of the key and a second certificate
 * in DER. Exit code 0 means success, 1 a refused input, password or store, and 2 a key outside MY
 * or an unknown store name. Passwords come from standard input as one line of at most 4 KiB, and
 * input files must be regular files of at most 1 MiB.
 */
#include "platform/crypto/CertStore.h"
#include "support/pki/TestPki.h"
#include "qvForkedChild.h"
#include "qvSystemText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/pkcs12.h>

#include <memory>


#include <sys/stat.h>
#include <unistd.h>

using namespace qv::crypto;
using testpki::pki;

namespace {

// The tool sits in <build>/bin beside <build>/tests of this program.
QString toolPath()
{
    // /proc/self/exe resolves to the running test binary; the tool is looked up at
    // ../bin/certstore relative to its folder.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir().filePath(QStringLiteral("../bin/certstore"));
}

struct ToolRun {
    int code;
    QString out;
    // False when the tool ran past 30 s and was killed; code and out are then not meaningful.
    bool finished;
};

// Standard input is the input's bytes, or the file inputFile (a device) when it is given.
ToolRun certstore(const QStringList &args, const QByteArray &input = QByteArray(), const QString &inputFile = QString())
{
    QProcess p;
    // Merged so that out holds both output streams in the order they were written.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!inputFile.isEmpty())
        p.setStandardInputFile(inputFile);
    p.start(toolPath(), args);
    if (inputFile.isEmpty()) {
        // Closing the write channel gives the tool end of input; empty input reaches the end at
        // once.
        p.write(input);
        p.closeWriteChannel();
    }
    const bool finished = p.waitForFinished(30000);
    if (!finished) {
        // Kill and wait so that no tool process outlives the test.
        p.kill();
        p.waitForFinished();
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll()), finished};
}

class CertStoreTool : public ::testing::Test {
protected:
    testpki::TempStores stores;
    QTemporaryDir dir;
    QString cert, key, encryptedKey, otherCert;

    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body too.
        if (!QFileInfo::exists(toolPath()))
            GTEST_SKIP() << "certstore is not built";
        cert = dir.filePath(QStringLiteral("signer.pem"));
        key = dir.filePath(QStringLiteral("signer.key"));
        encryptedKey = dir.filePath(QStringLiteral("signer-enc.key"));
        otherCert = dir.filePath(QStringLiteral("other.cer"));
        testpki::WriteCertPem(pki().gost2001.cert, cert);
        testpki::WriteKeyPem(pki().gost2001.key, key);
        // The other certificate is written as DER and the signer's as PEM, so both input forms are
        // read.
        testpki::WriteFile(otherCert, pki().gost2012.cert.der());
        testpki::WriteFile(encryptedKey, testpki::EncryptedKeyPem(pki().gost2001.key, "secret"));
    }
};

} // namespace

TEST_F(CertStoreTool, ImportListRemove)
{
    // Store names match without regard to case: root opens Root, and removal takes a lower-case
    // thumbprint.
    EXPECT_EQ(certstore({QStringLiteral("import"), QStringLiteral("--machine"), QStringLiteral("root"), otherCert}).code, 0);
    const ToolRun listed = certstore({QStringLiteral("list"), QStringLiteral("--machine"), QStringLiteral("Root")});
    EXPECT_EQ(listed.code, 0);
    EXPECT_TRUE(listed.out.contains(pki().gost2012.cert.thumbprint()));
    EXPECT_TRUE(listed.out.contains(pki().gost2012.cert.subjectName()));
    // The tool's import is seen by a fresh read-only open in this process.
    EXPECT_EQ(CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), false).certificates().size(), 1);
    EXPECT_EQ(certstore({QStringLiteral("remove"), QStringLiteral("--machine"), QStringLiteral("Root"),
                         pki().gost2012.cert.thumbprint().toLower()}).code, 0);
    EXPECT_TRUE(CertStore::open(StoreLocation::LocalMachine, QStringLiteral("Root"), false).certificates().isEmpty());
}

TEST_F(CertStoreTool, KeyImportAndItsErrors)
{
    // Code 1 for a wrong password or a key of another certificate; code 2 for a key outside MY and
    // for an unknown store name.
    const struct {
        const char *name;
        QStringList args;
        QByteArray input;
        int code;
        const char *text;
    } cases[] = {
        {"wrong password", {QStringLiteral("import"), QStringLiteral("MY"), cert, encryptedKey}, "nope\n", 1, "wrong password"},
        {"key of another certificate", {QStringLiteral("import"), QStringLiteral("MY"), otherCert, key}, "", 1,
         "does not match the certificate"},
        {"key outside MY", {QStringLiteral("import"), QStringLiteral("CA"), cert, key}, "", 2, "store MY only"},
        {"unknown store", {QStringLiteral("import"), QStringLiteral("../x"), cert}, "", 2, "unknown store"},
        {"right password", {QStringLiteral("import"), QStringLiteral("MY"), cert, encryptedKey}, "secret\n", 0, "with its private key"},
    };
    for (const auto &c : cases) {
        const ToolRun r = certstore(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.text))) << c.name << ": " << r.out.toStdString();
    }
    const CertStore my = CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), false);
    ASSERT_EQ(my.certificates().size(), 1);
    EXPECT_TRUE(my.privateKey(pki().gost2001.cert).matches(pki().gost2001.cert));
}

// A key password on standard input is one line of at most 4 KiB: an endless input or a longer
// line ends at once with an error, and nothing is imported.
TEST_F(CertStoreTool, PasswordFromStandardInputIsOneBoundedLine)
{
    const QStringList args{QStringLiteral("import"), QStringLiteral("MY"), cert, encryptedKey};
    // 4097 bytes exceed the bound, while exactly 4096 are read as a wrong password; empty input is
    // an empty password, a missing line break still ends the line, later lines are ignored, and
    // /dev/zero must fail rather than hang.
    const struct {
        const char *name;
        QByteArray input;
        QString inputFile;
        int code;
        const char *text;
    } cases[] = {
        {"long line", QByteArray(4097, 'x') + "\nsecret\n", {}, 1, "the password line on standard input is longer than 4 KiB"},
        {"line of 4 KiB is read", QByteArray(4096, 'x') + "\n", {}, 1, "wrong password"},
        {"empty input", {}, {}, 1, "wrong password"},
        {"line without a line break", "secret", {}, 0, "with its private key"},
        {"line and more", "secret\nmore\n", {}, 0, "with its private key"},
        {"endless input", {}, QStringLiteral("/dev/zero"), 1, "the password line on standard input is longer than 4 KiB"},
    };
    const QString myDir = StoreDir(StoreLocation::CurrentUser, QStringLiteral("MY"));
    for (const auto &c : cases) {
        // The store is emptied before each case, so the count below is 0 or 1.
        QDir(myDir).removeRecursively();
        const ToolRun r = certstore(args, c.input, c.inputFile);
        // A case that ran past 30 s means the tool read without a bound.
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.text))) << c.name << ": " << r.out.toStdString();
        // Only successful cases leave one certificate; every refusal imports nothing.
        EXPECT_EQ(CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), false).certificates().size(), c.code == 0 ? 1 : 0)
            << c.name;
    }
}

// A PKCS #12 file's password on standard input is bounded as a key's is; a refused password
// leaves the store as it was.
TEST_F(CertStoreTool, Pkcs12PasswordFromStandardInput)
{
    // The zeros select the library's default algorithms, iteration counts and key type.
    const std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create("secret", "signer", pki().rsa.key.pkey(), pki().rsa.cert.x509(), nullptr, 0, 0, 0, 0, 0),
        PKCS12_free);
    ASSERT_TRUE(p12);
    unsigned char *der = nullptr;
    // With der null, i2d allocates the buffer, which is freed with OPENSSL_free after writing.
    const int size = i2d_PKCS12(p12.get(), &der);
    ASSERT_GT(size, 0);
    const QString pfx = dir.filePath(QStringLiteral("signer.pfx"));
    testpki::WriteFile(pfx, QByteArray(reinterpret_cast<const char *>(der), size));
    OPENSSL_free(der);

    const struct {
        const char *name;
        QByteArray input;
        int code;
        const char *text;
    } cases[] = {
        {"long line", QByteArray(4097, 'x') + "\nsecret\n", 1, "the password line on standard input is longer than 4 KiB"},
        {"wrong password", "nope\n", 1, "wrong password"},
        {"right password", "secret\n", 0, "with its private key"},
    };
    // Cases run in order without clearing: the refused passwords leave the store empty, and the
    // last one fills it with one certificate.
    for (const auto &c : cases) {
        const ToolRun r = certstore({QStringLiteral("import"), QStringLiteral("MY"), pfx}, c.input);
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.text))) << c.name << ": " << r.out.toStdString();
        EXPECT_EQ(CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), false).certificates().size(), c.code == 0 ? 1 : 0)
            << c.name;
    }
}

TEST_F(CertStoreTool, UnwritableStoreIsReported)
{
    // A file where the stores' folder belongs stops everyone, root included.
    testpki::WriteFile(stores.machineDir() + QStringLiteral("/certstore"), "not a folder");
    const ToolRun r = certstore({QStringLiteral("import"), QStringLiteral("--machine"), QStringLiteral("Root"), otherCert});
    EXPECT_EQ(r.code, 1);
    // The tool reports the system's text for ENOTDIR, as the library does.
    EXPECT_TRUE(r.out.contains(SystemText(ENOTDIR))) << r.out.toStdString();
}

// Input files: regular files of at most 1 MiB only, each refusal saying why, and none hangs.
TEST_F(CertStoreTool, ImportTakesSmallRegularFilesOnly)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // A fifo with no writer would block a reader, so it must be refused without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(QStringLiteral("big.cer"));
    // One byte over 1 MiB is refused by size; exactly 1 MiB passes the size check and fails only
    // because it holds no certificate.
    testpki::WriteFile(big, QByteArray(1024 * 1024 + 1, '\n'));
    const QString exact = dir.filePath(QStringLiteral("exact.cer"));
    testpki::WriteFile(exact, QByteArray(1024 * 1024, '\n'));
    const QString import = QStringLiteral("import");
    const QString my = QStringLiteral("MY");
    const struct {
        const char *name;
        QStringList args;
        QString text;
    } cases[] = {
        {"device", {import, my, QStringLiteral("/dev/zero")}, QStringLiteral("\"/dev/zero\" is not a regular file")},
        {"fifo", {import, my, fifo}, QStringLiteral("\"%1\" is not a regular file").arg(fifo)},
        {"folder", {import, my, dir.path()}, QStringLiteral("\"%1\" is not a regular file").arg(dir.path())},
        {"over 1 MiB", {import, my, big}, QStringLiteral("\"%1\" is larger than 1 MiB").arg(big)},
        {"exactly 1 MiB is read", {import, my, exact}, QStringLiteral("\"%1\" holds no certificate").arg(exact)},
        {"key from a fifo", {import, my, cert, fifo}, QStringLiteral("\"%1\" is not a regular file").arg(fifo)},
        {"password from a device", {import, my, cert, encryptedKey, QStringLiteral("--password-file"), QStringLiteral("/dev/zero")},
         QStringLiteral("\"/dev/zero\" is not a regular file")},
        {"missing", {import, my, dir.filePath(QStringLiteral("none.cer"))},
         QStringLiteral("cannot open \"%1\": %2").arg(dir.filePath(QStringLiteral("none.cer")), SystemText(ENOENT))},
    };
    for (const auto &c : cases) {
        const ToolRun r = certstore(c.args);
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.out.toStdString();
        // The whole output is exactly one line with the tool's prefix.
        EXPECT_EQ(r.out, "certstore: " + c.text + "\n") << c.name;
    }
    EXPECT_TRUE(CertStore::open(StoreLocation::CurrentUser, my, false).certificates().isEmpty());
}

// A store place that cannot be listed fails with the system's text; one never written is empty.
TEST_F(CertStoreTool, ListFailsWhereTheStoreIsNoFolder)
{
    const QStringList list{QStringLiteral("list"), QStringLiteral("MY")};
    ToolRun r = certstore(list);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("0 certificate(s) in "))) << r.out.toStdString();

    const QString storeDir = StoreDir(StoreLocation::CurrentUser, QStringLiteral("MY"));
    // storeDir ends with a slash; chopped(1) gives the store's own path, where a file now sits in
    // place of the folder.
    QDir().mkpath(QFileInfo(storeDir.chopped(1)).path());
    testpki::WriteFile(storeDir.chopped(1), "a file where the store belongs");
    r = certstore(list);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.endsWith(": " + SystemText(ENOTDIR) + "\n")) << r.out.toStdString();
    // On failure no count line is printed.
    EXPECT_FALSE(r.out.contains(QStringLiteral("certificate(s)")));

    const QStringList machineList{QStringLiteral("list"), QStringLiteral("--machine"), QStringLiteral("CA")};
    // The same failure for the machine location, caused by a file where its certstore folder
    // belongs.
    testpki::WriteFile(stores.machineDir() + QStringLiteral("/certstore"), "not a folder");
    r = certstore(machineList);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.endsWith(": " + SystemText(ENOTDIR) + "\n")) << r.out.toStdString();
}

// As a user other than root, who writes through any folder mode.
TEST_F(CertStoreTool, ReadOnlyMachineFolderIsReported)
{
    // With the machine folder read-only, the unprivileged child cannot create the store, and the
    // tool reports the EACCES text.
    ASSERT_EQ(::chmod(QFile::encodeName(stores.machineDir()).constData(), 0555), 0);
    RunAsUnprivileged({stores.machineDir(), stores.userDir(), dir.path()}, [&] {
        const ToolRun r = certstore({QStringLiteral("import"), QStringLiteral("--machine"), QStringLiteral("Root"), otherCert});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.contains(SystemText(EACCES))) << r.out.toStdString();
    });
    ::chmod(QFile::encodeName(stores.machineDir()).constData(), 0755);
}
