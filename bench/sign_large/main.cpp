// bench_sign_large [size in MiB, default 4097] [folder, default the temporary folder]
// Signs a sparse file of that size with SignFileDetached, verifies the companion, then changes
// the file's last byte and verifies again (which must fail: the tail past 4 GiB is signed too).
// Prints the time and the peak resident memory of each step.
#include "orvane/qvCryptHelper.h"
#include "platform/crypto/Cms.h"
#include "support/pki/TestPki.h"
#include "platform/base/qvToolOptions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Peak resident memory of this process so far; ru_maxrss is in KiB on Linux, hence the division by
// 1024, and as a peak it never falls between steps.
long PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Checks the file against its ".sig" companion for both the signature and the certificate, and
// prints the error text when the check fails.
bool Verify(const QString &file)
{
    qv::crypto::DetachedVerifier verifier;
    verifier.setContent(qv::crypto::ContentSource::fromFile(file));
    const qv::crypto::VerifyResult r =
        verifier.verify(testpki::ReadFile(file + QStringLiteral(".sig")), qv::crypto::VerifySignatureAndCertificate);
    if (!r.ok)
        std::printf("  verification: %s\n", qPrintable(r.error));
    return r.ok;
}

// Opening for ReadWrite keeps the file's length and all other bytes, so only the one byte at
// offset changes.
bool PutByte(const QString &file, qint64 offset, char byte)
{
    QFile f(file);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(&byte, 1) == 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char usage[] = "usage: bench_sign_large [MiB] [FOLDER]\n"
                         "Signs and verifies a sparse file of MiB (default 4097) in FOLDER (default the temporary\n"
                         "folder): time and peak memory of each step.\n";
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {usage, {}}))
        return *rc;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A first argument that is not a number gives 0 MiB, which still makes a file of one byte.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 4097;
    // With a folder argument, the XXXXXX template makes a fresh folder inside it; without one,
    // QTemporaryDir uses its default place.
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench_sign_large-XXXXXX")
                               : QString());
    testpki::TempStores stores;
    stores.installRoot();
    const testpki::Identity &signer = testpki::pki().gost2001;
    // SignFileDetached is given only the serial number, so the signer's certificate and key go
    // into the user's MY store beside the installed root.
    stores.add(qv::crypto::StoreLocation::CurrentUser, QStringLiteral("MY"), signer.cert, signer.key);

    const QString file = dir.filePath(QStringLiteral("large.bin"));
    // One byte past the MiB count: the default 4097 MiB gives 4296015873 bytes, which puts the
    // last byte past 4 GiB (4294967296).
    const qint64 size = mib * 1024 * 1024 + 1;
    {
        QFile f(file);
        // resize extends the file without writing its data; PutByte then writes the first and last
        // bytes through a handle of its own, while f is still open.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size) || !PutByte(file, 0, 'A') || !PutByte(file, size - 1, 'Z')) {
            std::printf("cannot make %s\n", qPrintable(file));
            return 1;
        }
    }
    std::printf("file: %lld bytes (sparse), peak memory at start %ld MiB\n", size, PeakRssMiB());

    QElapsedTimer t;
    t.start();
    QString reason;
    const bool signedOk = SignFileDetached(signer.cert.serialNumber(), file, &reason);
    // The rate is the size in MiB over the elapsed seconds, e.g. 4097 MiB in 20.0 s prints about
    // 204.9 MiB/s.
    std::printf("sign:   %s in %.1f s, %.1f MiB/s, peak memory %ld MiB\n", signedOk ? "ok" : qPrintable(reason),
                t.elapsed() / 1000.0, size / 1048576.0 / (t.elapsed() / 1000.0), PeakRssMiB());
    if (!signedOk)
        return 1;

    t.restart();
    const bool verified = Verify(file);
    std::printf("verify: %s in %.1f s, peak memory %ld MiB\n", verified ? "ok" : "FAILED", t.elapsed() / 1000.0,
                PeakRssMiB());

    t.restart();
    // The last byte changes from 'Z' to 'Y', so only data past 4 GiB differs from what was signed.
    PutByte(file, size - 1, 'Y');
    const bool tamperedVerified = Verify(file);
    std::printf("verify after the last byte changed: %s in %.1f s\n",
                tamperedVerified ? "VERIFIED (the tail was not signed)" : "fails, as it must", t.elapsed() / 1000.0);
    // The bench passes only when the untouched file verifies and the changed one does not.
    return verified && !tamperedVerified ? 0 : 1;
}
