/*
 * Tests detached-signature checks of files and of streams, mostly by the error and warning texts
 * they return. VerifyOutcomes signs a 5003-byte file once for each signer case, with this code or
 * with OpenSSL (with or without signed attributes). It then checks how the error and warning
 * combine when the chain is trusted, untrusted, the content changed, or both. VerifyEdges starts
 * each test with a root installed and covers companion ".sig" variants, Unicode paths, FIFOs
 * (including a forked, time-bounded child while files are swapped), oversized signatures,
 * certificate warnings and unusual stream devices. verifyFile and verifyStreams turn each verify
 * call into an Outcome. The last test checks the bounds that ByteArrayToVariant gives.
 */
#include "orvane/SignCapicomTools.h"
#include "support/pki/TestPki.h"
#include "qvSystemText.h"
#include "qvBoundedChild.h"
#include "qvForkedChild.h"
#include "platform/base/qvBoundedFile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using qv::IntfRef;
using qv::capicom::ISignedData;
using testpki::pki;

namespace {

// Says which tool made the signature; the two OpenSSL kinds differ only in whether signed
// attributes are included.
enum class Maker { Ours, OpensslNoAttributes, OpensslWithAttributes };

struct SignerCase {
    const char *name;
    Maker maker;
    // A function rather than a reference, so pki() is called only when a test runs, not while the
    // static kSigners array is built.
    const testpki::Identity &(*who)();
};
// Test output names the case, not its bytes.
void PrintTo(const SignerCase &c, std::ostream *os) { *os << c.name; }


const testpki::Identity &g2001() { return pki().gost2001; }
const testpki::Identity &g2012() { return pki().gost2012; }
const testpki::Identity &rsa() { return pki().rsa; }

// Each entry becomes one instantiation of every VerifyOutcomes test, named by its name through the
// lambda passed to INSTANTIATE_TEST_SUITE_P.
const SignerCase kSigners[] = {
    {"Gost2001Gost94", Maker::Ours, g2001},
    {"Gost2012Streebog", Maker::Ours, g2012},
    {"RsaSha256", Maker::Ours, rsa},
    {"OpensslGost2001Gost94Noattr", Maker::OpensslNoAttributes, g2001},
    {"OpensslGost2012StreebogAttrs", Maker::OpensslWithAttributes, g2012},
};

// signedData records whether the verify call handed back a record; error and warning are its out
// texts, starting empty.
struct Outcome {
    bool signedData;
    QString error;
    QString warning;
};

// The reason an open gives for what is no regular file, in the program's language.
QString NotRegularText()
{
    // Builds a BoundedFile that holds only a status and asks it for the reason, so tests compare
    // against the program's own wording rather than a copied text.
    qv::BoundedFile notRegular;
    notRegular.status = qv::BoundedFile::NotRegular;
    return notRegular.reason(0);
}

Outcome verifyFile(const QString &path)
{
    IntfRef<ISignedData> s;
    Outcome o;
    // error and warning start empty here, because a successful call leaves passed-in texts as they
    // were (see TextsPassedInAreNotEmptiedOnSuccess).
    VerifyDetachedFile(s, path, o.error, o.warning);
    o.signedData = bool(s);
    return o;
}

class VerifyOutcomes : public ::testing::TestWithParam<SignerCase> {
protected:
    testpki::TempStores stores;
    QTemporaryDir dir;
    QString file;

    void SetUp() override
    {
        // The content is 5000 'r' bytes plus "end", 5003 bytes in all, so the byte at index 100
        // that changeOneByte overwrites always lies inside it.
        file = dir.filePath(QStringLiteral("report.pdf"));
        testpki::WriteFile(file, QByteArray(5000, 'r') + "end");
        sign();
    }

    void sign()
    {
        const SignerCase &c = GetParam();
        if (c.maker == Maker::Ours) {
            testpki::SignFile(c.who(), file);
            return;
        }
        QByteArray err;
        // A fatal failure here returns only from sign, but it is recorded with OpenSSL's error
        // output, and gtest then skips the test body.
        ASSERT_EQ(testpki::OpensslSign(c.who(), file, c.maker == Maker::OpensslWithAttributes, &err), 0)
            << err.toStdString();
    }

    void changeOneByte()
    {
        QByteArray data = testpki::ReadFile(file);
        // The byte was 'r', so writing 'X' always changes the content while the .sig stays as
        // signed.
        data[100] = 'X';
        testpki::WriteFile(file, data);
    }
};

} // namespace

TEST_P(VerifyOutcomes, VerifiedAndTrusted)
{
    // The root goes into the LocalMachine store; the other tests of this fixture use installRoot's
    // default.
    stores.installRoot(qv::crypto::StoreLocation::LocalMachine);
    const Outcome o = verifyFile(file);
    EXPECT_TRUE(o.signedData);
    EXPECT_EQ(o.error, QString());
    EXPECT_EQ(o.warning, QString());
}

TEST_P(VerifyOutcomes, VerifiedWithChainWarning)
{
    // No root is installed, so the signature verifies but the chain fails: the result is a warning
    // only, with no error.
    const Outcome o = verifyFile(file);
    EXPECT_TRUE(o.signedData);
    EXPECT_EQ(o.error, QString());
    EXPECT_TRUE(o.warning.startsWith(QStringLiteral("Не удалось построить цепочку"))) << o.warning.toStdString();
}

TEST_P(VerifyOutcomes, ContentChanged)
{
    stores.installRoot();
    changeOneByte();
    const Outcome o = verifyFile(file);
    EXPECT_FALSE(o.signedData);
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("Подпись не соответствует содержимому ("))) << o.error.toStdString();
    EXPECT_EQ(o.warning, o.error); // the certificate check failed on the same ground
}

TEST_P(VerifyOutcomes, BothFail)
{
    // With no root and changed content, both checks fail, each with its own text, unlike
    // ContentChanged where the two texts are equal.
    changeOneByte();
    const Outcome o = verifyFile(file);
    EXPECT_FALSE(o.signedData);
    EXPECT_TRUE(o.warning.startsWith(QStringLiteral("Не удалось построить цепочку"))) << o.warning.toStdString();
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("Подпись не соответствует содержимому"))) << o.error.toStdString();
}

// Names the tests after each case, so output reads, for example,
// Signers/VerifyOutcomes/VerifiedAndTrusted/RsaSha256.
INSTANTIATE_TEST_SUITE_P(Signers, VerifyOutcomes, ::testing::ValuesIn(kSigners),
                         [](const auto &info) { return std::string(info.param.name); });

class VerifyEdges : public ::testing::Test {
protected:
    testpki::TempStores stores;
    QTemporaryDir dir;
    // Each VerifyEdges test starts with a trusted root, so any warning comes from the case itself.
    void SetUp() override { stores.installRoot(); }
};

TEST_F(VerifyEdges, TextsPassedInAreNotEmptiedOnSuccess)
{
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    testpki::WriteFile(file, "a");
    testpki::SignFile(pki().gost2001, file);
    IntfRef<ISignedData> s;
    // Preset texts prove that success does not clear the caller's strings; a caller that reuses
    // them must empty them itself.
    QString error = QStringLiteral("earlier error"), warning = QStringLiteral("earlier warning");
    VerifyDetachedFile(s, file, error, warning);
    EXPECT_TRUE(s);
    EXPECT_EQ(error, QStringLiteral("earlier error"));
    EXPECT_EQ(warning, QStringLiteral("earlier warning"));
}

TEST_F(VerifyEdges, UnicodePathWithBlanksVerifies)
{
    const QString sub = dir.filePath(QStringLiteral("Папка 文件 с пробелами"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString file = sub + QStringLiteral("/Отчёт 报告 итог.pdf");
    testpki::WriteFile(file, "unicode");
    testpki::SignFile(pki().gost2001, file);
    const Outcome o = verifyFile(file);
    EXPECT_TRUE(o.signedData);
    EXPECT_EQ(o.error, QString());
    EXPECT_EQ(o.warning, QString());
    QFile::remove(file + ".sig");
    EXPECT_EQ(verifyFile(file).error,
              QStringLiteral("Cannot open file \"%1.sig\". %2").arg(file, MissingFileText()));
}

TEST_F(VerifyEdges, BadCompanionsAndFiles)
{
    const QString file = dir.filePath(QStringLiteral("f.bin"));
    testpki::WriteFile(file, "content");
    testpki::SignFile(pki().gost2001, file);
    // good is the companion as SignFile wrote it; pem signs the same bytes in PEM form; other
    // signs different bytes, so it parses but does not match.
    const QByteArray good = testpki::ReadFile(file + ".sig");
    testpki::SignRequest pemSpec;
    pemSpec.format = testpki::Format::Pem;
    const QByteArray pem = testpki::SignBytes(pki().gost2001, "content", pemSpec);
    const QByteArray other = testpki::SignBytes(pki().gost2001, "other content");

    const QString missing = QStringLiteral("Cannot open file \"%1.sig\". %2").arg(file, MissingFileText());
    // An empty errorStart means the case verifies, so signedData is expected exactly when
    // errorStart is empty.
    const struct {
        const char *name;
        std::optional<QByteArray> sig; // none: no companion
        QString errorStart;            // empty: verifies
        bool warned;                   // the certificate check failed too
    } cases[] = {
        {"missing", std::nullopt, missing, false},
        {"empty", QByteArray(), QStringLiteral("Подпись пуста"), true},
        {"truncated", good.left(good.size() - 40), QStringLiteral("Подпись повреждена или имеет неверный формат ("), true},
        {"plain text", QByteArray("this is text\n"), QStringLiteral("Подпись повреждена или имеет неверный формат"), true},
        {"PEM", pem, QString(), false},
        {"Base64", good.toBase64(QByteArray::Base64Encoding), QString(), false},
        {"over other content", other, QStringLiteral("Подпись не соответствует содержимому"), true},
    };
    // Every case overwrites or removes the same companion, so each one verifies against the
    // content "content" written above.
    for (const auto &c : cases) {
        if (c.sig)
            testpki::WriteFile(file + ".sig", *c.sig);
        else
            QFile::remove(file + ".sig");
        const Outcome o = verifyFile(file);
        EXPECT_EQ(o.signedData, c.errorStart.isEmpty()) << c.name;
        EXPECT_TRUE(c.errorStart.isEmpty() ? o.error.isEmpty() : o.error.startsWith(c.errorStart))
            << c.name << ": " << o.error.toStdString();
        // Only the presence of a warning is compared, not its wording.
        EXPECT_EQ(!o.warning.isEmpty(), c.warned) << c.name << ": " << o.warning.toStdString();
    }

    QFile::remove(file);
    // With the content gone, the open error names the file itself rather than its companion.
    EXPECT_EQ(verifyFile(file).error, QStringLiteral("Cannot open file \"%1\". %2").arg(file, MissingFileText()));

    // Named pipes, as the file or as its companion, are refused instead of waiting for a writer.
    const QString pipe = dir.filePath(QStringLiteral("pipe.bin"));
    // The first FIFO stands in for the content (its companion is a regular, good .sig); the second
    // stands in for file's companion (its content is rewritten below).
    const QByteArray pipes[] = {QFile::encodeName(pipe), QFile::encodeName(file + ".sig")};
    testpki::WriteFile(pipe + ".sig", good);
    testpki::WriteFile(file, "content");
    QFile::remove(file + ".sig");
    for (const QByteArray &p : pipes)
        ASSERT_EQ(::mkfifo(p.constData(), 0600), 0);
    // A reader that waits for a writer is let through after a while, so a wait fails the test.
    std::atomic<bool> done{false};
    // Every 50 ms, for at most 100 rounds, it opens each FIFO for writing without blocking. This
    // succeeds only while a reader has it open, which releases a reader that waited. Such a run
    // then fails on its text instead of hanging.
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const QByteArray &p : pipes)
                if (const int fd = ::open(p.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    ::close(fd);
        }
    });
    EXPECT_EQ(verifyFile(pipe).error, QStringLiteral("Cannot open file \"%1\". %2").arg(pipe, NotRegularText()));
    EXPECT_EQ(verifyFile(file).error, QStringLiteral("Cannot open file \"%1.sig\". %2").arg(file, NotRegularText()));
    // Ends the writer's loop before it has used its 100 rounds.
    done = true;
    writer.join();
}

// A file and its companion that someone keeps swapping with FIFOs while they are checked: each
// check ends at once, verified or with the open error of the one it met as a FIFO, however the
// swaps fall between a look at a file and its opening. In a child with a deadline: a check that
// waits for a writer ends the child.
TEST_F(VerifyEdges, FilesSwappedForFifosDuringTheCheckNeverWait)
{
    const QString file = dir.filePath(QStringLiteral("swapped.bin"));
    testpki::WriteFile(file, "content");
    testpki::SignFile(pki().gost2001, file);

    // The checks run in a forked child bounded by BoundChild(20); report comes back as text for
    // the failure message.
    const ChildOutcome child = RunInChild([&](QByteArray &report) {
        BoundChild(20);
        int verified = 0, refused = 0, other = 0;
        FifoSwapper swapper({file, file + ".sig"});
        // Long enough for many swaps to fall between a look and an open, whatever the load.
        QElapsedTimer clock;
        clock.start();
        // Checks again and again for 3000 ms; each pass must either verify or be refused with the
        // not-a-regular-file reason.
        while (!clock.hasExpired(3000)) {
            const Outcome o = verifyFile(file);
            if (o.signedData)
                ++verified;
            else if (o.error.endsWith(NotRegularText()))
                ++refused;
            else
                ++other, report += o.error.toUtf8() + "\n";
        }
        report.prepend(QByteArray::number(verified) + " verified, " + QByteArray::number(refused) + " refused, "
                       + QByteArray::number(swapper.swaps()) + " swaps\n");
        // Exit code 0 needs no other outcome and at least one swap, so a run that never swapped
        // also fails.
        return other == 0 && swapper.swaps() > 0 ? 0 : 1;
    });
    // exited is false when the child was ended by its bound rather than returning, meaning a check
    // waited.
    EXPECT_TRUE(child.exited) << "a check waited for a FIFO's writer";
    EXPECT_EQ(child.code, 0) << child.report.toStdString();
}

TEST_F(VerifyEdges, OversizedCompanionIsRefusedUnread)
{
    const QString file = dir.filePath(QStringLiteral("big"));
    testpki::WriteFile(file, "x");
    QFile sig(file + ".sig");
    ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
    // One byte over MaxSignatureSize; the error is expected before anything is read.
    ASSERT_TRUE(sig.resize(MaxSignatureSize + 1)); // sparse: nothing to read anyway
    sig.close();
    const Outcome o = verifyFile(file);
    EXPECT_FALSE(o.signedData);
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("Файл подписи слишком велик"))) << o.error.toStdString();
}

TEST_F(VerifyEdges, CertificateWarningsSayWhy)
{
    testpki::SignRequest noCerts;
    noCerts.noCertificates = true;
    // With no certificates in the signature, no signer certificate is found, so the case expects
    // no record and a non-empty error as well as the warning.
    const struct {
        const char *name;
        const testpki::Identity &who;
        testpki::SignRequest req;
        bool verified;
        const char *warningStart;
    } cases[] = {
        {"expired", pki().expired, {}, true, "Срок действия сертификата истек"},
        {"self-signed", pki().selfSigned, {}, true, "Сертификат подписавшего самоподписанный"},
        {"no certificates", pki().gost2001, noCerts, false, "Не найден сертификат подписавшего"},
    };
    for (const auto &c : cases) {
        // Each case gets its own file, named after the case.
        const QString file = dir.filePath(QString::fromUtf8(c.name));
        testpki::WriteFile(file, "data");
        testpki::SignFile(c.who, file, c.req);
        const Outcome o = verifyFile(file);
        EXPECT_EQ(o.signedData, c.verified) << c.name;
        EXPECT_EQ(o.error.isEmpty(), c.verified) << c.name << ": " << o.error.toStdString();
        EXPECT_TRUE(o.warning.startsWith(QString::fromUtf8(c.warningStart))) << c.name << ": " << o.warning.toStdString();
    }
}

namespace {

class ShortDevice : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Reports 10 bytes more than it holds, so a reader that trusts size() runs out early; the
    // expected result is "Stream read error".
    qint64 size() const override { return QBuffer::size() + 10; }
};

} // namespace

// Opens both devices (when closed) and verifies them.
Outcome verifyStreams(QIODevice &content, QIODevice &signature, IntfRef<ISignedData> *kept = nullptr)
{
    // Only closed devices are opened, so positions that a caller set with seek are kept.
    for (QIODevice *d : {&content, &signature}) {
        if (!d->isOpen())
            d->open(QIODevice::ReadOnly);
    }
    IntfRef<ISignedData> s;
    Outcome o;
    VerifyDetachedStreams(s, &content, &signature, o.error, o.warning);
    o.signedData = bool(s);
    // kept lets a caller use the record after the devices are closed.
    if (kept)
        *kept = s;
    return o;
}

TEST_F(VerifyEdges, StreamsReadFromStartAndStayOpen)
{
    QByteArray content = "streamed content";
    QByteArray sig = testpki::SignBytes(pki().gost2012, content);
    QBuffer c(&content), g(&sig);
    c.open(QIODevice::ReadOnly);
    g.open(QIODevice::ReadOnly);
    // Non-zero positions check that verification reads both streams from their start.
    c.seek(5);
    g.seek(7);
    IntfRef<ISignedData> s;
    const Outcome o = verifyStreams(c, g, &s);
    EXPECT_TRUE(o.signedData);
    EXPECT_EQ(o.error, QString());
    EXPECT_EQ(o.warning, QString());
    EXPECT_TRUE(c.isOpen());
    EXPECT_TRUE(g.isOpen());
    c.close(); // the record outlives the stream
    // After the content stream is closed, the record still reports its one certificate.
    EXPECT_EQ(s->Certificates()->Count(), 1);
}

namespace {

// An unpacked archive entry: no size known in advance, read to its end.
class SequentialDevice : public QIODevice {
public:
    explicit SequentialDevice(const QByteArray *data) : m_data(data) {}
    // Being sequential, it offers no total size, so the verifier must read until readData returns
    // 0.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        // n is what remains, capped at max; at the end it is 0, which QIODevice takes as end of
        // data.
        const qint64 n = qMin(max, qint64(m_data->size()) - m_at);
        memcpy(out, m_data->constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    // Read-only: any write fails with -1.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray *m_data;
    qint64 m_at = 0;
};

} // namespace

TEST_F(VerifyEdges, SequentialStreamsAreReadToTheirEnd)
{
    QByteArray content(300000, 'q');
    QByteArray sig = testpki::SignBytes(pki().gost2001, content);
    SequentialDevice c(&content), g(&sig);
    const Outcome o = verifyStreams(c, g);
    EXPECT_TRUE(o.signedData);
    EXPECT_EQ(o.error, QString());
    EXPECT_EQ(o.warning, QString());

    // One byte over MaxSignatureSize on a device with no known size, so the limit must be enforced
    // while reading.
    QByteArray huge(MaxSignatureSize + 1, '0');
    SequentialDevice big(&huge);
    // c2 is left closed; verifyStreams opens it.
    QBuffer c2(&content);
    const Outcome tooBig = verifyStreams(c2, big);
    EXPECT_FALSE(tooBig.signedData);
    EXPECT_TRUE(tooBig.error.startsWith(QStringLiteral("Файл подписи слишком велик"))) << tooBig.error.toStdString();
}

TEST_F(VerifyEdges, ShortStreamIsAReadError)
{
    QByteArray content = "streamed content";
    QByteArray sig = testpki::SignBytes(pki().gost2001, content);
    ShortDevice c(&content);
    QBuffer g(&sig);
    const Outcome o = verifyStreams(c, g);
    EXPECT_FALSE(o.signedData);
    EXPECT_EQ(o.error, QStringLiteral("Stream read error"));
    // No warning: the read error stops the call before any certificate check.
    EXPECT_EQ(o.warning, QString());
}

TEST(ByteArrayToVariant, ByteArrayBoundsFromZero)
{
    // Three bytes give bounds 0 to 2, with element 2 being 3; an empty array gives zero elements.
    const qv::Variant v = ByteArrayToVariant(QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(v.elementKind(), qv::VarKind::UInt8);
    EXPECT_EQ(v.lowBound(), 0);
    EXPECT_EQ(v.highBound(), 2);
    EXPECT_EQ(v.element(2).toInt(), 3);
    EXPECT_EQ(ByteArrayToVariant(QByteArray()).elementCount(), 0);
}
