/*
 * This test runs in two roles. As the parent, it signs "content" with the RSA and GOST 2001 test
 * keys into a temporary folder. It then reruns this same test binary with OPENSSL_ENGINES aimed at
 * a folder that is never created, and passes the folder's path in an environment variable. In the
 * child role, seeing that variable, it checks that GOST is reported unavailable and verifies both
 * signatures. The parent passes only if the child exits with 0 and reports one passed test.
 */
#include "platform/crypto/Cms.h"
#include "platform/crypto/CryptoContext.h"
#include "support/pki/TestPki.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace qv::crypto;

// Without the GOST engine RSA still verifies and a GOST signature fails with a text that says why.
// The check runs in a child process of this test program whose engine folder is empty.
TEST(NoEngine, RsaWorksAndGostFailsWithClearText)
{
    const QByteArray content = "content";
    // The variable decides the role, and the child returns before the setup below, so a child
    // never starts another child.
    if (qEnvironmentVariableIsSet("ORVANE_TEST_NO_ENGINE_DIR")) {
        const QString dir = qEnvironmentVariable("ORVANE_TEST_NO_ENGINE_DIR");
        EXPECT_FALSE(GostAvailable());
        EXPECT_FALSE(GostUnavailableReason().isEmpty());
        DetachedVerifier rsa;
        rsa.setContent(ContentSource::fromBytes(content));
        const VerifyResult rsaResult = rsa.verify(testpki::ReadFile(dir + "/rsa.sig"), VerifySignatureOnly);
        EXPECT_TRUE(rsaResult.ok) << rsaResult.error.toStdString();
        DetachedVerifier gost;
        gost.setContent(ContentSource::fromBytes(content));
        const VerifyResult gostResult = gost.verify(testpki::ReadFile(dir + "/gost.sig"), VerifySignatureOnly);
        EXPECT_FALSE(gostResult.ok);
        // Only the start of the message is pinned, so any detail after it may change freely.
        EXPECT_TRUE(gostResult.error.startsWith(QStringLiteral("Алгоритмы ГОСТ недоступны"))) << gostResult.error.toStdString();
        return;
    }
    QTemporaryDir dir;
    testpki::WriteFile(dir.filePath(QStringLiteral("rsa.sig")), testpki::SignBytes(testpki::pki().rsa, content));
    testpki::WriteFile(dir.filePath(QStringLiteral("gost.sig")), testpki::SignBytes(testpki::pki().gost2001, content));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing creates "no-engines" inside the temporary folder, so OpenSSL finds no engine there
    // to load.
    env.insert(QStringLiteral("OPENSSL_ENGINES"), dir.filePath(QStringLiteral("no-engines")));
    env.insert(QStringLiteral("ORVANE_TEST_NO_ENGINE_DIR"), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // /proc/self/exe resolves to this test binary, and the filter makes the child run only this
    // test.
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=NoEngine.RsaWorksAndGostFailsWithClearText")});
    // A child that hangs fails the assertion after 60 s instead of stalling the run.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The PASSED line shows that the test really ran in the child and did not just exit cleanly.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
