/*
 * Tests SignFileDetached, which signs one file with a certificate from "MY" and writes a detached
 * CMS signature as the file's ".sig" companion. The certificate is named by its serial, or chosen
 * in the selection dialog when the serial is empty. The fixture puts certificates into temporary
 * stores and scripts every dialog through ScriptedDialogHost: the selection dialog is answered by
 * row index, and each message dialog's text is recorded. The tests check the signature's structure
 * with openssl, then cancelling, a serial not in the store, refused keys, file errors raised as
 * class exceptions, companion modes, and a write cut short by a file size limit. In every failing
 * case an older companion must come through unchanged. SignRefusalText is also tested on its own.
 */
#include "orvane/SelectCertDlg.h"
#include "orvane/qvCryptHelper.h"

#include "platform/crypto/Cms.h"
#include "support/gui/qvDialogHost.h"
#include "support/pki/TestPki.h"

#include "qvBoundedChild.h"
#include "qvFileSizeLimit.h"
#include "qvTestEnv.h"
#include "qvSystemText.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using qv::crypto::StoreLocation;

namespace {

// Name of the store, under the current user's location, that every test puts its signers in.
const QString kMy = QStringLiteral("MY");

// One signing in a folder of its own, with the certificates of "MY" given by the test, the
// selection dialog answered by `choose` (empty: cancel) and every message dialog recorded.
class SignFile : public ::testing::Test {
protected:
    // Every test gets doc.txt to sign, and the handler is installed before any call, so no dialog
    // ever waits for a person.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("doc.txt"));
        testpki::WriteFile(file, "the content of the signed file\n");
        // Message dialogs are told apart by object name; any other dialog counts as a selection,
        // even one that is not a TqvSelectCertDialog.
        host.onDialog = [this](QDialog &d) {
            if (d.objectName() == QLatin1String("MessageForm")) {
                const QLabel *label = d.findChild<QLabel *>(QStringLiteral("Message"));
                // A message dialog without a "Message" label is recorded as an empty string, so
                // the message count stays right.
                messages << (label ? label->text() : QString());
                return 1; // OK
            }
            auto *select = qobject_cast<TqvSelectCertDialog *>(&d);
            ++selections;
            // A dialog of another class is rejected in the same way as an explicit cancel (choose
            // below 0).
            if (!select || choose < 0)
                return int(QDialog::Rejected);
            select->setSelectedIndex(choose);
            return int(QDialog::Accepted);
        };
    }
    // Passing a null PrivateKey stores the certificate without its key, which gives a signer whose
    // key cannot be used.
    void addToMy(const testpki::Identity &who, bool withKey = true) const
    {
        stores.add(StoreLocation::CurrentUser, kMy, who.cert, withKey ? who.key : qv::crypto::PrivateKey());
    }

    testpki::TempStores stores;
    QTemporaryDir dir;
    QString file;
    qv::ScriptedDialogHost host;
    // Row index accepted in the selection dialog; 0 takes the first row and -1 cancels.
    int choose = 0;
    // Counts selection dialogs, so a test can show that a given serial skips the dialog.
    int selections = 0;
    QStringList messages;
};

// "0120" is gost2001's serial 0x2001 in stored byte order (see the serial cases in
// test_qvCryptHelper). Because the serial is given, no selection dialog appears and selections
// stays 0.
TEST_F(SignFile, Gost2001SignatureVerifiesWithOpensslAndHasTheSystemsForm)
{
    addToMy(testpki::pki().gost2001);
    QString reason;
    ASSERT_TRUE(SignFileDetached(QStringLiteral("0120"), file, &reason)) << reason.toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(selections, 0);

    QByteArray err;
    // OpensslVerify returns 0 when openssl accepts the signature over the file; its output goes
    // into err for the failure message.
    EXPECT_EQ(testpki::OpensslVerify(file, &err), 0) << err.toStdString();

    const QByteArray sig = testpki::ReadFile(file + ".sig");
    QString error;
    // The companion must hold exactly one certificate, the signer's own.
    const qv::crypto::SignedMessage message = qv::crypto::SignedMessage::parse(sig, error);
    ASSERT_FALSE(message.isNull()) << error.toStdString();
    EXPECT_EQ(message.certificates(), QList<qv::crypto::Certificate>{testpki::pki().gost2001.cert});
    QByteArray printed;
    // openssl prints the CMS structure from the DER companion, so its fields can be checked as
    // text.
    ASSERT_EQ(testpki::RunOpenssl({QStringLiteral("cms"), QStringLiteral("-cmsout"), QStringLiteral("-print"),
                                   QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), file + ".sig"},
                                  &printed),
              0);
    const QString text = QString::fromUtf8(printed);
    // The signature is detached, so eContent is absent and checking it needs the file itself. It
    // carries no CRLs and no signed or unsigned attributes, and the digest algorithm is listed
    // with the identifier shown.
    for (const char *pattern : {"digestAlgorithms:\\s*algorithm: [^\\n]*\\(1\\.2\\.643\\.2\\.2\\.9\\)",
                                "eContent: <ABSENT>", "crls:\\s*<ABSENT>", "\\ssignedAttrs:\\s*<ABSENT>",
                                "unsignedAttrs:\\s*<ABSENT>"})
        EXPECT_TRUE(text.contains(QRegularExpression(QString::fromLatin1(pattern)))) << pattern;

    // Every byte is covered: one byte changed at the end fails.
    QFile f(file);
    // Appending one byte after signing must make the earlier signature fail.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("!");
    f.close();
    EXPECT_NE(testpki::OpensslVerify(file, &err), 0);
}

TEST_F(SignFile, EmptySerialAsksAndCancelSignsNothing)
{
    addToMy(testpki::pki().gost2001);
    // Empty serial plus choose -1: the dialog is cancelled, the reason is NoCertChosenText and no
    // companion is written.
    choose = -1;
    QString reason;
    EXPECT_FALSE(SignFileDetached(QString(), file, &reason));
    EXPECT_EQ(reason, NoCertChosenText);
    EXPECT_FALSE(QFile::exists(file + ".sig"));
    choose = 0;
    EXPECT_TRUE(SignFileDetached(QString(), file, &reason));
    // Two calls with empty serials open two dialogs; no state is kept between calls.
    EXPECT_EQ(selections, 2);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SignFile, SerialNoLongerInStoreSignsNothingSilently)
{
    addToMy(testpki::pki().gost2001);
    QString reason;
    // "0130" is the RSA signer's serial in stored order, but only gost2001 is in "MY". The failure
    // is reported only through reason, with no dialog.
    EXPECT_FALSE(SignFileDetached(QStringLiteral("0130"), file, &reason));
    EXPECT_EQ(reason, CertNotInStoreText);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(QFile::exists(file + ".sig"));
}

// A key that cannot sign: the dialog shows the layer's reason without " - -1" (no system error
// number), the certificate is reported as unable to sign, and the old companion stays whole.
TEST_F(SignFile, RefusedKeysShowTheReasonAndKeepTheOldCompanionWhole)
{
    const testpki::Pki &pki = testpki::pki();
    struct Case {
        const testpki::Identity *who;
        bool withKey;
        const char *serial;
    };
    // RSA and GOST 2012 signers whose keys are present but cannot sign here, and gost2001 stored
    // without its key. The serial picks each case's certificate, so certificates added by earlier
    // iterations do not interfere.
    const Case cases[] = {{&pki.rsa, true, "0130"}, {&pki.gost2012, true, "1220"}, {&pki.gost2001, false, "0120"}};
    const QByteArray oldCompanion = "an older signature that must survive";
    // Written once before the loop, so every case checks that its refusal left this same content
    // in place.
    testpki::WriteFile(file + ".sig", oldCompanion);
    for (const Case &c : cases) {
        addToMy(*c.who, c.withKey);
        messages.clear();
        QString reason;
        bool cannotSign = false;
        EXPECT_FALSE(SignFileDetached(QString::fromLatin1(c.serial), file, &reason, &cannotSign)) << c.serial;
        ASSERT_EQ(messages.size(), 1) << c.serial;
        EXPECT_FALSE(messages[0].contains(QStringLiteral(" - "))) << messages[0].toStdString();
        // More than five characters shows that the dialog carries a real reason, not just a
        // placeholder.
        EXPECT_GT(messages[0].size(), 5);
        EXPECT_TRUE(cannotSign) << c.serial;
        // The caller's reason joins CertCannotSignText, ": " and exactly the text shown in the
        // dialog.
        EXPECT_EQ(reason, CertCannotSignText + QStringLiteral(": ") + messages[0]);
        EXPECT_EQ(testpki::ReadFile(file + ".sig"), oldCompanion) << c.serial;
    }
    // Only doc.txt and doc.txt.sig remain, so no refused attempt left a file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary file left
}

TEST(SignRefusal, NumberOnlyForSystemErrors)
{
    // The system error number is appended as " - 13" for code 13, while -1 and 0 leave the text
    // alone.
    EXPECT_EQ(SignRefusalText(QStringLiteral("Permission denied"), 13), QStringLiteral("Permission denied - 13"));
    EXPECT_EQ(SignRefusalText(QStringLiteral("Закрытый ключ сертификата не найден"), -1),
              QStringLiteral("Закрытый ключ сертификата не найден"));
    EXPECT_EQ(SignRefusalText(QStringLiteral("text"), 0), QStringLiteral("text"));
}

TEST_F(SignFile, FileErrorsRaiseTheClassLibrarysMessages)
{
    addToMy(testpki::pki().gost2001);
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    try {
        // The call has no reason argument, so a file that cannot be opened surfaces only as
        // EFOpenError.
        SignFileDetached(QStringLiteral("0120"), missing);
        FAIL() << "no exception";
    } catch (const qv::EFOpenError &e) {
        // The message is the path in double quotes followed by the system's text for a missing
        // file.
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file \"%1\". %2").arg(missing, MissingFileText()));
    }
    // A FIFO is refused at once (in a child with a deadline: waiting for its writer would hold it).
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    // Opening a FIFO for reading can block until a writer appears, which is why the call runs in a
    // child process.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The lambda's return value becomes the child's exit code, and report carries the exception
    // text back to the parent. Any other exception gives code 1.
    const ChildOutcome child = RunInChild([&](QByteArray &report) {
        BoundChild();
        try {
            SignFileDetached(QStringLiteral("0120"), fifo);
        } catch (const qv::EFOpenError &e) {
            report = e.message().toUtf8();
            return 0;
        } catch (...) {
        }
        return 1;
    });
    ASSERT_TRUE(child.exited) << "waited on the FIFO";
    EXPECT_EQ(child.code, 0);
    EXPECT_TRUE(QString::fromUtf8(child.report).startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(fifo)))
        << child.report.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fifo + ".sig"));
    // A companion that cannot be replaced: a folder of that name stays as it was.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("doc.txt.sig")));
    try {
        SignFileDetached(QStringLiteral("0120"), file);
        FAIL() << "no exception";
    } catch (const qv::EFCreateError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot create file \"%1.sig\". ").arg(file)))
            << e.message().toStdString();
    }
    EXPECT_TRUE(QFileInfo(file + ".sig").isDir());
    // Files only: doc.txt is the single file, so the folder is untouched and no temporary file was
    // left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("doc.txt")});
}

// A new companion gets 0666 less the umask, a replaced one keeps its mode (here under umask 077).
TEST_F(SignFile, CompanionModesFollowTheUmaskOrTheReplacedFile)
{
    addToMy(testpki::pki().gost2001);
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    testpki::WriteFile(other, "another file\n");
    testpki::WriteFile(other + ".sig", "an old signature");
    ASSERT_EQ(::chmod(QFile::encodeName(other + ".sig").constData(), 0644), 0);
    // Under umask 077 a new companion gets 0666 & ~077 = 0600. other.txt.sig was set to 0644 and
    // must keep 0644, even though the umask alone would give 0600.
    const mode_t saved = ::umask(077);
    const bool signedNew = SignFileDetached(QStringLiteral("0120"), file);
    const bool signedOther = SignFileDetached(QStringLiteral("0120"), other);
    ::umask(saved);
    ASSERT_TRUE(signedNew && signedOther);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file + ".sig").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    ASSERT_EQ(::stat(QFile::encodeName(other + ".sig").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
    // The mode is kept but the content is new, so the file really was replaced.
    EXPECT_NE(testpki::ReadFile(other + ".sig"), QByteArray("an old signature"));
}

// The companion runs out of room part-way (as on a full disk; in a child process): the failure
// carries the system's text and the old companion stays byte for byte.
TEST_F(SignFile, CompanionThatCannotBeWrittenWholeKeepsTheOldOne)
{
    addToMy(testpki::pki().gost2001);
    const QByteArray oldCompanion = "an older signature that must survive";
    testpki::WriteFile(file + ".sig", oldCompanion);
    const ChildOutcome child =
        RunWithFileSizeLimitCatching<qv::EFCreateError>(16, [&] { SignFileDetached(QStringLiteral("0120"), file); });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, 1);
    EXPECT_EQ(QString::fromUtf8(child.report),
              QStringLiteral("Cannot create file \"%1.sig\". %2").arg(file, QString::fromLocal8Bit(std::strerror(EFBIG))));
    EXPECT_EQ(testpki::ReadFile(file + ".sig"), oldCompanion);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would make
    // this fail.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"doc.txt", "doc.txt.sig"}));
}

} // namespace
