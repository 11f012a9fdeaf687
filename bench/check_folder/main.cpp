// bench_check_folder [files=1000] [entries=10000] [large MiB=256]
//
// 1. A folder of `files` small signed files: verification alone (VerifyDetachedFile per file, in
//    process) against the check through the main window (CheckFileOrFolder on the folder: the
//    scanner's walk, a record and a row per file, window messages processed as the window does).
// 2. `entries` signed files as a folder against the same files packed as one ZIP archive (the
//    entry and its ".sig" entry side by side), both through the window.
// 3. One large signed file of zeros as a file against the same data as a deflated ZIP entry (a
//    compressed size about a thousandth of its own): time, the longest wait between two rounds of
//    window messages, growth of resident memory and bytes of temporary files during the check.
#include "orvane/Orvane_FRM.h"
#include "orvane/OrvaneProgram.h"
#include "orvane/SignCapicomTools.h"
#include "support/pki/TestPki.h"
#include "support/zip/TestZip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

struct SignedSet {
    QStringList paths;
    QList<testzip::Entry> zipEntries;
};

SignedSet MakeFiles(const QString &folder, int count)
{
    QDir().mkpath(folder);
    const testpki::Identity &who = testpki::pki().gost2001;
    SignedSet set;
    for (int i = 0; i < count; ++i) {
        const QString name = QString("file%1.txt").arg(i, 6, 10, QChar('0'));
        const QByteArray data = QByteArray("small signed file number ") + QByteArray::number(i) + "\n";
        const QByteArray sig = testpki::SignBytes(who, data);
        testpki::WriteFile(folder + "/" + name, data);
        testpki::WriteFile(folder + "/" + name + ".sig", sig);
        set.paths << folder + "/" + name;
        set.zipEntries.append(testzip::Entry::deflated(name, data));
        set.zipEntries.append(testzip::Entry::deflated(name + ".sig", sig));
    }
    return set;
}

double VerifyAlone(const QStringList &paths)
{
    QElapsedTimer timer;
    timer.start();
    int failures = 0;
    for (const QString &path : paths) {
        qv::IntfRef<qv::capicom::ISignedData> signedData;
        QString error, warning;
        VerifyDetachedFile(signedData, path, error, warning);
        failures += error.isEmpty() ? 0 : 1;
    }
    if (failures)
        std::fprintf(stderr, "warning: %d verifications failed\n", failures);
    return timer.nsecsElapsed() / 1e9;
}

// Checks `path` through a fresh, shown main window; returns seconds and the number of rows.
double ThroughWindow(const QString &path, int &rows)
{
    TfrmOrvaneFiles form;
    form.FirstTime = false;
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        form.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    form.CheckFileOrFolder(path);
    const double seconds = timer.nsecsElapsed() / 1e9;
    rows = int(form.Files().size());
    form.hide();
    return seconds;
}

struct LargeRun {
    double seconds = 0;
    double longestWait = 0; // seconds between two rounds of window messages
    qint64 residentGrowthKiB = 0;
    qint64 temporaryBytes = 0;
    QString result;
};

// Checks one large signed item through a shown window while a 1 ms timer notes each round of
// window messages, the resident memory and the bytes in the temporary folder.
LargeRun LargeThroughWindow(const QString &path, const QString &tmp)
{
    TfrmOrvaneFiles form;
    form.FirstTime = false;
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        form.show();
    QApplication::processEvents();
    LargeRun run;
    const qint64 residentBefore = testzip::ResidentKiB();
    QElapsedTimer sinceRound;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &form, [&] {
        run.longestWait = qMax(run.longestWait, sinceRound.nsecsElapsed() / 1e9);
        sinceRound.start();
        run.residentGrowthKiB = qMax(run.residentGrowthKiB, testzip::ResidentKiB() - residentBefore);
        run.temporaryBytes = qMax(run.temporaryBytes, testzip::FileBytesUnder(tmp));
    });
    ticker.start();
    QElapsedTimer timer;
    timer.start();
    sinceRound.start();
    form.CheckFileOrFolder(path);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.longestWait = qMax(run.longestWait, sinceRound.nsecsElapsed() / 1e9);
    ticker.stop();
    for (const auto &record : form.Files())
        run.result = record->ErrorString().isEmpty() ? QStringLiteral("Ок") : record->ErrorString();
    form.hide();
    return run;
}

void LargeLine(const char *what, const LargeRun &run)
{
    std::printf("  %-12s %8.3f s, longest wait for window messages %6.3f s, memory +%6lld KiB, "
                "temporary files %lld bytes, result %s\n",
                what, run.seconds, run.longestWait, static_cast<long long>(run.residentGrowthKiB),
                static_cast<long long>(run.temporaryBytes), qPrintable(run.result));
}

void Line(const char *what, int n, double seconds)
{
    std::printf("  %-44s %8d files %9.3f s %10.0f files/s\n", what, n, seconds, n / seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int entries = argc > 2 ? QString(argv[2]).toInt() : 10000;
    const qint64 largeMiB = argc > 3 ? QString(argv[3]).toLongLong() : 256;

    StartModules();
    testpki::TempStores stores;
    stores.installRoot();

    std::printf("Making %d + %d signed files...\n", files, entries);
    const SignedSet small = MakeFiles(home.path() + "/small", files);
    const SignedSet big = MakeFiles(home.path() + "/big", entries);
    testzip::WriteZip(home.path() + "/big.zip", big.zipEntries);

    // Warm up the crypto context and the file cache.
    VerifyAlone(small.paths.mid(0, 20));

    std::printf("\n1. %d small signed files in a folder\n", files);
    const double alone = VerifyAlone(small.paths);
    int rows = 0;
    const double window = ThroughWindow(home.path() + "/small", rows);
    Line("verification alone (in process)", files, alone);
    Line("through the main window", rows, window);
    std::printf("  ratio window / alone: %.2f (target at most 1.50)\n", window / alone);

    std::printf("\n2. %d signed files: folder against one ZIP archive, through the window\n", entries);
    int folderRows = 0, zipRows = 0;
    const double folder = ThroughWindow(home.path() + "/big", folderRows);
    const double zip = ThroughWindow(home.path() + "/big.zip", zipRows);
    Line("folder", folderRows, folder);
    Line("ZIP archive", zipRows, zip);
    std::printf("  ratio zip / folder: %.2f (target at most 1.50)\n", zip / folder);

    std::printf("\n3. %lld MiB of zeros, signed: a file against a deflated ZIP entry, through the window\n",
                static_cast<long long>(largeMiB));
    {
        const QString large = home.path() + "/large/zeros.bin";
        QDir().mkpath(home.path() + "/large");
        QFile zeros(large);
        if (!zeros.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray mebibyte(1 << 20, '\0');
        for (qint64 i = 0; i < largeMiB; ++i)
            zeros.write(mebibyte);
        zeros.close();
        testpki::SignFile(testpki::pki().gost2001, large);
        testzip::Entry entry = testzip::Entry::deflated("zeros.bin", QByteArray());
        entry.zeros = largeMiB << 20;
        testzip::WriteZip(home.path() + "/large.zip",
                          {entry, testzip::Entry::stored("zeros.bin.sig", testpki::ReadFile(large + ".sig"))});
        std::printf("  archive of %lld bytes\n", static_cast<long long>(QFileInfo(home.path() + "/large.zip").size()));
        QTemporaryDir tmp;
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        LargeLine("file", LargeThroughWindow(large, tmp.path()));
        LargeLine("ZIP entry", LargeThroughWindow(home.path() + "/large.zip", tmp.path()));
    }

    StopModules();
    return 0;
}
