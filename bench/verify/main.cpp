// Verification speed and memory: N small signed files checked in-process and by one openssl process
// per file, and one large file checked in-process against the bare hash cost of `openssl dgst`.
//   bench_verify [--files N] [--small-bytes B] [--large-mib M] [--dir D] [--openssl-loop 0|1]
#include "orvane/SignCapicomTools.h"
#include "support/pki/TestPki.h"
#include "platform/base/qvToolOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Values used when an option is absent: 1000 files of 4096 bytes, a 1024 MiB large file, the
// system temporary folder, and the openssl loop turned on.
struct Options {
    int files = 1000;
    int smallBytes = 4096;
    int largeMib = 1024;
    QString dir;
    bool opensslLoop = true;
};

// Writes bytes of a fixed pattern in 1 MiB blocks; the last block is cut to whatever is left, and
// the write results are not checked.
void writePatternFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, '\0');
    // The pattern is computed once; after that, only the first byte of the block changes from one
    // block to the next.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xff);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        // The first byte carries the MiB still left, cut to a char, so neighbouring blocks differ:
        // 3 MiB gives blocks starting 3, 2, 1, and 1.5 MiB gives 1, then 0.
        block[0] = char(left >> 20);
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    }
}

// A file counts as verified only when an object comes back and both error and warning are empty,
// so a warning alone fails it; why receives both texts joined by '|'.
bool verifyOk(const QString &path, QString *why = nullptr)
{
    qv::IntfRef<qv::capicom::ISignedData> s;
    QString error, warning;
    VerifyDetachedFile(s, path, error, warning);
    if (why)
        *why = error + QLatin1Char('|') + warning;
    return s && error.isEmpty() && warning.isEmpty();
}

// Runs a program, returns wall seconds and the child's peak resident memory in KiB.
double runChild(const char *program, const std::vector<std::string> &args, long *maxRssKib, int *exitCode)
{
    QElapsedTimer t;
    // The timer starts before fork, so the seconds include process creation and exec as well as
    // the child's work.
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Only an "openssl" child has its stdout and stderr sent to /dev/null; sh and the
        // --verify-one child keep theirs, and the shell script silences its own openssl calls.
        if (std::string(program) == "openssl")
            (void)!freopen("/dev/null", "w", stdout), (void)!freopen("/dev/null", "w", stderr);
        execvp(program, argv.data());
        // execvp searches PATH and returns only on failure, in which case the child exits with
        // 127.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 fills ru with the child's own use, so maxRssKib is the child's peak in KiB and not the
    // parent's.
    wait4(pid, &status, 0, &ru);
    if (maxRssKib)
        *maxRssKib = ru.ru_maxrss;
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t.nsecsElapsed() / 1e9;
}

// Reads in 64 KiB chunks with plain open and read; a file that cannot be opened gives an empty
// array, and a read error ends the loop with the bytes read so far.
QByteArray readWhole(const QString &path)
{
    QByteArray out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fd);
    return out;
}

// The signature value of the message's first signer.
QByteArray signatureValue(const QByteArray &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    // On a parse failure cms is null, no signer infos are taken, and the result stays empty.
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
    QByteArray out;
    if (STACK_OF(CMS_SignerInfo) *infos = cms ? CMS_get0_SignerInfos(cms) : nullptr) {
        // Only signer info 0 is read; the bench files each have one signer.
        const ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(infos, 0));
        out = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig));
    }
    CMS_ContentInfo_free(cms);
    return out;
}

// The bare work of checking the small files: reading a file and its ".sig", the GOST R 34.11-94
// hash with the GOST R 34.10-2001 signature check over it, and the signer's certificate checked
// against the root (a store built once). No message or certificate parsing, no store reading.
struct Floor {
    // Seconds summed over every block, one field per phase; verified counts the signature checks
    // that passed.
    double reading = 0, hash = 0, signature = 0, certificate = 0;
    int verified = 0;
    // hash is left out of total because EVP_DigestVerify hashes the content again in the signature
    // phase; hash is only reported on its own.
    double total() const { return reading + signature + certificate; }
};

// Times reading, hashing, signature checks and certificate checks in that order on the same files,
// adding to f; signature values and the store are prepared before any timer starts and are not
// counted.
void bareFloor(const QStringList &files, Floor &f)
{
    const EVP_MD *md = EVP_get_digestbyname("md_gost94");
    const testpki::Pki &pki = testpki::pki();
    // The key is borrowed from the signer's certificate through get0, so it is not freed here.
    EVP_PKEY *signerKey = X509_get0_pubkey(pki.gost2001.cert.x509());
    QList<QByteArray> values;
    for (const QString &file : files)
        values << signatureValue(readWhole(file + QStringLiteral(".sig")));
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, pki.root.cert.x509());
    QElapsedTimer t;
    QList<QByteArray> contents;
    t.start();
    for (const QString &file : files) {
        contents << readWhole(file);
        // The ".sig" is read again inside the timed loop so the reading phase covers both files of
        // each pair, as a full check would; its bytes are dropped.
        readWhole(file + QStringLiteral(".sig"));
    }
    f.reading += t.nsecsElapsed() / 1e9;
    t.restart();
    for (const QByteArray &content : contents) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(content.constData(), size_t(content.size()), digest, &len, md, nullptr);
    }
    f.hash += t.nsecsElapsed() / 1e9;
    t.restart();
    for (qsizetype i = 0; i < contents.size(); ++i) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // Each check uses a fresh context, and a file passes only when all three steps return 1.
        const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, signerKey) == 1 &&
                        EVP_DigestVerifyUpdate(ctx, contents[i].constData(), size_t(contents[i].size())) == 1 &&
                        EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char *>(values[i].constData()),
                                              size_t(values[i].size())) == 1;
        f.verified += ok ? 1 : 0;
        EVP_MD_CTX_free(ctx);
    }
    f.signature += t.nsecsElapsed() / 1e9;
    t.restart();
    for (qsizetype i = 0; i < contents.size(); ++i) {
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        // Only the signer's certificate is checked, with no untrusted intermediates, against the
        // store that holds the root.
        X509_STORE_CTX_init(ctx, store, pki.gost2001.cert.x509(), nullptr);
        // A failed chain pushes verified far below any file count, so the "all verified" test in
        // main fails, whatever the signature checks gave.
        if (X509_verify_cert(ctx) != 1)
            f.verified = -1000000;
        X509_STORE_CTX_free(ctx);
    }
    f.certificate += t.nsecsElapsed() / 1e9;
    X509_STORE_free(store);
}

} // namespace

int main(int argc, char **argv)
{
    // Child mode: verify one file and exit (its peak memory is measured by the parent).
    if (argc == 3 && QByteArray(argv[1]) == "--verify-one") {
        QCoreApplication app(argc, argv);
        // Initialize comes before any verification and Finalize after, in child mode as in the
        // full run.
        SignCapicomToolsInitialize();
        QString why;
        const bool ok = verifyOk(QString::fromLocal8Bit(argv[2]), &why);
        if (!ok)
            std::fprintf(stderr, "verify failed: %s\n", qPrintable(why));
        SignCapicomToolsFinalize();
        return ok ? 0 : 1;
    }
    const char usage[] =
        "usage: bench_verify [--files N] [--small-bytes B] [--large-mib M] [--dir D] [--openssl-loop 0|1]\n"
        "Verification of N small files in process and by the openssl command, and of one large file\n"
        "against the bare hash cost.\n";
    const QStringList valueOptions{"--files", "--small-bytes", "--large-mib", "--dir", "--openssl-loop"};
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {usage, valueOptions}))
        return *rc;
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    // As in the other benches, options go in pairs from index 1; any --openssl-loop value other
    // than "0" keeps the loop on.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            o.files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--small-bytes"))
            o.smallBytes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--large-mib"))
            o.largeMib = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--dir"))
            o.dir = args[i + 1];
        else if (args[i] == QLatin1String("--openssl-loop"))
            o.opensslLoop = args[i + 1] != QLatin1String("0");
    }
    SignCapicomToolsInitialize();
    // The temporary folder goes inside --dir when given, otherwise in the system temporary path;
    // every file below lives in it and is removed with it.
    QTemporaryDir tmp(o.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_verify-XXXXXX")
                                      : o.dir + QStringLiteral("/bench_verify-XXXXXX"));
    testpki::TempStores stores;
    // The root goes into the machine store for the in-process checks and into root.pem for
    // openssl's -CAfile.
    stores.installRoot(qv::crypto::StoreLocation::LocalMachine);
    const QString rootPem = tmp.filePath(QStringLiteral("root.pem"));
    testpki::WriteCertPem(testpki::pki().root.cert, rootPem);

    // ---- N small files ----
    const QString smallDir = tmp.filePath(QStringLiteral("small"));
    QDir().mkpath(smallDir);
    QStringList files;
    for (int i = 0; i < o.files; ++i) {
        // Names are zero-padded to five digits, so i = 7 gives f00007.bin.
        const QString f = smallDir + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        // Each file is smallBytes long: i's digits are put before a fill letter and the result is
        // cut back, so 27 with 4096 bytes gives "27" followed by 4094 'b'.
        QByteArray data(o.smallBytes, char('a' + i % 26));
        data.prepend(QByteArray::number(i));
        data.truncate(o.smallBytes);
        testpki::WriteFile(f, data);
        testpki::SignFile(testpki::pki().gost2001, f);
        files << f;
    }
    // In-process verification and the bare floor alternate by blocks of files, so that the load of
    // the machine weighs on both alike.
    QElapsedTimer t;
    int ok = 0;
    double inProcess = 0;
    Floor floor;
    // Blocks of 50 files; mid leaves the last block what remains, so 1020 files make 20 full
    // blocks and one of 20.
    constexpr int kBlock = 50;
    for (qsizetype from = 0; from < files.size(); from += kBlock) {
        const QStringList block = files.mid(from, kBlock);
        // start resets the timer in every block, so only the verifyOk calls add to inProcess;
        // bareFloor keeps its own timers.
        t.start();
        for (const QString &f : block)
            ok += verifyOk(f) ? 1 : 0;
        inProcess += t.nsecsElapsed() / 1e9;
        bareFloor(block, floor);
    }

    // The script gets the folder, root.pem and the expected count as $1 to $3 ("bench" fills $0),
    // counts openssl successes, and exits 0 only when the count matches.
    const std::string loop =
        "n=0; for f in \"$1\"/*.bin; do openssl cms -verify -engine gost -binary -inform DER -in \"$f.sig\" "
        "-content \"$f\" -CAfile \"$2\" -purpose any -out /dev/null 2>/dev/null && n=$((n+1)); done; "
        "[ \"$n\" -eq \"$3\" ]";
    int loopExit = 0;
    // With --openssl-loop 0 no child runs, shellLoop stays 0, and the openssl lines are not
    // printed.
    const double shellLoop = !o.opensslLoop ? 0 : runChild("sh", {"-c", loop, "bench", QFile::encodeName(smallDir).toStdString(),
                                             QFile::encodeName(rootPem).toStdString(), std::to_string(o.files)},
                                      nullptr, &loopExit);

    std::printf("small files: %d x %d bytes, GOST R 34.10-2001 / GOST R 34.11-94\n", o.files, o.smallBytes);
    std::printf("  in-process VerifyDetachedFile : %8.3f s  (%7.3f ms/file, %d/%d verified)\n", inProcess,
                1000 * inProcess / o.files, ok, o.files);
    if (o.opensslLoop) {
        std::printf("  openssl cms -verify per file  : %8.3f s  (%7.3f ms/file, %s)\n", shellLoop,
                    1000 * shellLoop / o.files, loopExit == 0 ? "all verified" : "SOME FAILED");
        // The speed-up is the shell time over the in-process time, e.g. 30 s against 1.5 s prints
        // 20.0x.
        std::printf("  speed-up                      : %8.1fx\n", shellLoop / inProcess);
    }
    // Milliseconds per small file, e.g. 2 s over 1000 files gives 2.000 ms.
    const auto perFile = [&](double seconds) { return 1000 * seconds / o.files; };
    std::printf("  bare math and reading         : %8.3f s  (%7.3f ms/file: reading %.3f, hash %.3f, hash and "
                "signature %.3f, certificate %.3f; %s)\n",
                floor.total(), perFile(floor.total()), perFile(floor.reading), perFile(floor.hash),
                perFile(floor.signature), perFile(floor.certificate),
                floor.verified == o.files ? "all verified" : "SOME FAILED");
    std::printf("  in-process / bare             : %8.2fx (target at most 1.4x)\n", inProcess / floor.total());
    // One signer for all files: its chain needs checking once, the rest is per file.
    const double perFileFloor = floor.reading + floor.signature;
    std::printf("  in-process / bare per file    : %8.2fx (reading, hash and signature only: %.3f ms/file)\n",
                inProcess / perFileFloor, perFile(perFileFloor));
    std::fflush(stdout);

    // ---- one large file ----
    if (o.largeMib > 0) {
        const QString large = tmp.filePath(QStringLiteral("large.bin"));
        // The MiB count is shifted in 64 bits, so 4096 MiB gives 4294967296 bytes without int
        // overflow.
        writePatternFile(large, qint64(o.largeMib) << 20);
        testpki::SignFile(testpki::pki().gost2001, large);
        int dgstExit = 0;
        // openssl dgst over the same file gives the bare hash time that the in-process check is
        // measured against; runChild sends its output to /dev/null.
        const double dgst = runChild("openssl", {"dgst", "-engine", "gost", "-md_gost94", "-r",
                                                 QFile::encodeName(large).toStdString()},
                                     nullptr, &dgstExit);
        t.restart();
        const bool largeOk = verifyOk(large);
        const double verifyIn = t.nsecsElapsed() / 1e9;
        long childRss = 0;
        int childExit = 0;
        // The same program runs again with --verify-one, so this check's peak memory belongs to a
        // fresh process without the parent's small-file work.
        const double verifyChild = runChild(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(),
                                            {"--verify-one", QFile::encodeName(large).toStdString()}, &childRss, &childExit);
        std::printf("large file: %d MiB\n", o.largeMib);
        std::printf("  openssl dgst -md_gost94       : %8.3f s%s\n", dgst, dgstExit == 0 ? "" : " (FAILED)");
        // The ratio is in-process verification time over the dgst time of the same file.
        std::printf("  VerifyDetachedFile (both calls): %8.3f s in-process (%s), ratio %.3f\n", verifyIn,
                    largeOk ? "verified" : "NOT VERIFIED", verifyIn / dgst);
        std::printf("  separate process               : %8.3f s, peak RSS %.1f MiB (%s)\n", verifyChild,
                    childRss / 1024.0, childExit == 0 ? "verified" : "NOT VERIFIED");
    }
    SignCapicomToolsFinalize();
    return 0;
}
