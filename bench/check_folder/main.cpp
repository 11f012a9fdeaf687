// bench_check_folder [--files N] [--entries M] [--roots LIST] [--scale LIST] [--large MiB] [--dir FOLDER]
//                    [--repeat R]
//
// Each figure is the fastest of R runs (default 1), window and verification alone alternating.
//
// 1. A folder of `files` small signed files: verification alone (VerifyDetachedFile per file, in
//    process) against the check through the main window (CheckFileOrFolder on the folder: the
//    scanner's walk, a record and a row per file, window messages processed as the window does).
// 2. `entries` signed files as a folder against the same files packed as one ZIP archive (the
//    entry and its ".sig" entry side by side), both through the window.
// 3. 1,000 signed 4 KiB files through the window with more roots in the "Root" stores (LIST: the
//    number of extra roots of each run, "0,30,300"), each run in a separate process.
// 4. Folders of 4 KiB signed files (LIST: their sizes, "10000,100000"): the check through the
//    window and verification alone, each in a separate process whose peak memory is measured.
// 5. One large signed file of zeros (MiB, default 256) as a file against the same data as a deflated
//    ZIP entry (a compressed size about a thousandth of its own): time, the longest wait between two
//    rounds of window messages, growth of resident memory and bytes of temporary files during the check.
#include "orvane/Orvane_FRM.h"
#include "orvane/OrvaneProgram.h"
#include "orvane/SignCapicomTools.h"
#include "support/pki/TestPki.h"
#include "support/zip/TestZip.h"
#include "platform/base/qvToolOptions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: bench_check_folder [--files N] [--entries M] [--roots LIST] [--scale LIST] [--large MiB]\n"
    "                          [--dir FOLDER] [--repeat R]\n"
    "Speed of the check through the main window (see bench/check_folder/README.md); an empty LIST or 0\n"
    "leaves a part out.\n";

struct SignedSet {
    QStringList paths;
    QList<testzip::Entry> zipEntries;
};

QByteArray Content(int i, int bytes)
{
    QByteArray data = QByteArray("small signed file number ") + QByteArray::number(i) + "\n";
    if (bytes > data.size()) {
        const int prefix = int(data.size());
        data.resize(bytes);
        for (int k = prefix; k < bytes; ++k)
            data[k] = char('a' + (k * 7 + i) % 26);
    }
    return data;
}

// `bytes` 0: a short line per file.
SignedSet MakeFiles(const QString &folder, int count, int bytes = 0, bool forZip = false)
{
    QDir().mkpath(folder);
    const testpki::Identity &who = testpki::pki().gost2001;
    SignedSet set;
    for (int i = 0; i < count; ++i) {
        const QString name = QString("file%1.txt").arg(i, 6, 10, QChar('0'));
        const QByteArray data = Content(i, bytes);
        const QByteArray sig = testpki::SignBytes(who, data);
        testpki::WriteFile(folder + "/" + name, data);
        testpki::WriteFile(folder + "/" + name + ".sig", sig);
        set.paths << folder + "/" + name;
        if (forZip) {
            set.zipEntries.append(testzip::Entry::deflated(name, data));
            set.zipEntries.append(testzip::Entry::deflated(name + ".sig", sig));
        }
    }
    return set;
}

QStringList ContentFiles(const QString &folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(".sig")))
            out << dir.filePath(name);
    }
    return out;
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
        failures += error.isEmpty() && warning.isEmpty() ? 0 : 1;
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
    QApplication::processEvents(); // the end of the check as a person sees it: painted
    const double seconds = timer.nsecsElapsed() / 1e9;
    rows = int(form.Files().size());
    form.hide();
    return seconds;
}

void Line(const char *what, int n, double seconds)
{
    std::printf("  %-44s %8d files %9.3f s %10.0f files/s\n", what, n, seconds, n / seconds);
}

struct ChildRun {
    double seconds = -1;
    int count = 0;
    double peakMib = 0;
};

// Runs this program again with `mode` and `path`; the child prints "seconds count".
ChildRun RunChild(const char *mode, const QString &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        qFatal("pipe");
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray arg = QFile::encodeName(path);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(self.constData(), self.constData(), mode, arg.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    ChildRun run;
    run.peakMib = ru.ru_maxrss / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lf %d", &run.seconds, &run.count) != 2)
        std::fprintf(stderr, "child %s %s failed: %s\n", mode, arg.constData(), out.c_str());
    return run;
}

// The fastest of `repeat` runs (the others only add the machine's noise); the largest peak.
ChildRun RunChildBest(const char *mode, const QString &path, int repeat)
{
    ChildRun best;
    for (int i = 0; i < repeat; ++i) {
        const ChildRun run = RunChild(mode, path);
        if (best.seconds < 0 || (run.seconds >= 0 && run.seconds < best.seconds)) {
            best.seconds = run.seconds;
            best.count = run.count;
        }
        best.peakMib = qMax(best.peakMib, run.peakMib);
    }
    return best;
}

int ChildMain(const QString &mode, const QString &path)
{
    StartModules();
    if (mode == QLatin1String("--child-window")) {
        int rows = 0;
        const double seconds = ThroughWindow(path, rows);
        std::printf("%.6f %d\n", seconds, rows);
    } else {
        const QStringList files = ContentFiles(path);
        const double seconds = VerifyAlone(files);
        std::printf("%.6f %d\n", seconds, int(files.size()));
    }
    std::fflush(stdout);
    StopModules();
    return 0;
}

QList<int> IntList(const QString &text)
{
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << part.toInt();
    return out;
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

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && QByteArray(argv[1]).startsWith("--child-")) {
        QApplication app(argc, argv);
        return ChildMain(QString::fromLatin1(argv[1]), QFile::decodeName(argv[2]));
    }
    const QStringList valueOptions{"--files", "--entries", "--roots", "--scale", "--large", "--dir", "--repeat"};
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {kUsage, valueOptions}))
        return *rc;
    QApplication app(argc, argv);
    int files = 1000;
    int entries = 10000;
    QList<int> roots{0, 30, 300};
    QList<int> scale{10000, 100000};
    qint64 largeMiB = 256;
    QString base;
    int repeat = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--entries"))
            entries = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--roots"))
            roots = IntList(args[i + 1]);
        else if (args[i] == QLatin1String("--scale"))
            scale = IntList(args[i + 1]);
        else if (args[i] == QLatin1String("--large"))
            largeMiB = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--dir"))
            base = args[i + 1];
        else if (args[i] == QLatin1String("--repeat"))
            repeat = qMax(1, args[i + 1].toInt());
    }
    QTemporaryDir home((base.isEmpty() ? QDir::tempPath() : base) + "/bench_check_folder-XXXXXX");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());

    StartModules();
    testpki::TempStores stores;
    stores.installRoot();

    if (files > 0) {
        std::printf("Making %d small signed files...\n", files);
        const SignedSet small = MakeFiles(home.path() + "/small", files);
        VerifyAlone(small.paths.mid(0, 20)); // warm up the crypto context and the file cache
        std::printf("\n1. %d small signed files in a folder\n", files);
        double alone = 0, window = 0;
        int rows = 0;
        for (int r = 0; r < repeat; ++r) {
            const double a = VerifyAlone(small.paths);
            const double w = ThroughWindow(home.path() + "/small", rows);
            alone = r == 0 ? a : qMin(alone, a);
            window = r == 0 ? w : qMin(window, w);
        }
        Line("verification alone (in process)", files, alone);
        Line("through the main window", rows, window);
        std::printf("  ratio window / alone: %.2f (target at most 1.50)\n", window / alone);
        std::fflush(stdout);
    }

    if (entries > 0) {
        std::printf("\nMaking %d signed files and their ZIP archive...\n", entries);
        const SignedSet big = MakeFiles(home.path() + "/big", entries, 0, true);
        testzip::WriteZip(home.path() + "/big.zip", big.zipEntries);
        std::printf("\n2. %d signed files: folder against one ZIP archive, through the window\n", entries);
        int folderRows = 0, zipRows = 0;
        const double folder = ThroughWindow(home.path() + "/big", folderRows);
        const double zip = ThroughWindow(home.path() + "/big.zip", zipRows);
        Line("folder", folderRows, folder);
        Line("ZIP archive", zipRows, zip);
        std::printf("  ratio zip / folder: %.2f (target at most 1.50)\n", zip / folder);
        std::fflush(stdout);
    }

    if (!roots.isEmpty()) {
        const int n = 1000;
        std::printf("\nMaking %d signed 4 KiB files...\n", n);
        const QString folder = home.path() + "/roots";
        MakeFiles(folder, n, 4096);
        std::printf("\n3. %d signed 4 KiB files through the window (separate processes), more certificates "
                    "in the \"Root\" stores\n", n);
        int installed = 0;
        double first = 0;
        for (int extra : roots) {
            // Extra roots alternate between the machine's and the user's store.
            for (; installed < extra; ++installed) {
                stores.add(installed % 2 ? qv::crypto::StoreLocation::CurrentUser : qv::crypto::StoreLocation::LocalMachine,
                           QStringLiteral("Root"), testpki::MakeExtraRoot(installed).cert);
            }
            const ChildRun run = RunChildBest("--child-window", folder, repeat);
            if (first <= 0)
                first = run.seconds;
            const QString what = QString("%1 certificates in \"Root\"").arg(extra + 1);
            Line(what.toUtf8().constData(), run.count, run.seconds);
            std::printf("  %-44s ratio to the first run: %.2f (target at most 1.20)\n", "", run.seconds / first);
            std::fflush(stdout);
        }
        // The later runs use one root again.
        for (const QString &dir : {stores.machineDir(), stores.userDir()}) {
            QDir root(dir + "certstore/Root");
            for (const QString &name : root.entryList({"*.cer"}, QDir::Files)) {
                if (name != testpki::pki().root.cert.thumbprint() + ".cer")
                    root.remove(name);
            }
        }
    }

    if (!scale.isEmpty()) {
        std::printf("\n4. Folders of signed 4 KiB files (separate processes, peak resident memory)\n");
        std::printf("  %-8s %12s %12s %8s %12s %12s\n", "files", "window s", "alone s", "ratio", "window MiB", "alone MiB");
        double firstWindow = 0;
        int firstCount = 0;
        for (int n : scale) {
            const QString folder = home.path() + QString("/scale%1").arg(n);
            std::fprintf(stderr, "making %d signed 4 KiB files...\n", n);
            MakeFiles(folder, n, 4096);
            // Paired: alone and window alternate, the best of each counts.
            ChildRun alone, window;
            for (int r = 0; r < repeat; ++r) {
                const ChildRun a = RunChild("--child-alone", folder);
                const ChildRun w = RunChild("--child-window", folder);
                if (r == 0 || a.seconds < alone.seconds)
                    alone = ChildRun{a.seconds, a.count, qMax(a.peakMib, alone.peakMib)};
                if (r == 0 || w.seconds < window.seconds)
                    window = ChildRun{w.seconds, w.count, qMax(w.peakMib, window.peakMib)};
            }
            std::printf("  %-8d %12.3f %12.3f %8.2f %12.1f %12.1f\n", n, window.seconds, alone.seconds,
                        window.seconds / alone.seconds, window.peakMib, alone.peakMib);
            if (firstCount > 0) {
                std::printf("  window %d against %d files: %.2f (linear: %.1f)\n", n, firstCount,
                            window.seconds / firstWindow, double(n) / firstCount);
            } else {
                firstWindow = window.seconds;
                firstCount = n;
            }
            std::fflush(stdout);
            QDir(folder).removeRecursively();
        }
        std::printf("  targets: window/alone at most 1.3; 100,000 against 10,000 at most 10.5; peak memory of "
                    "100,000 rows at most 250 MiB\n");
    }

    if (largeMiB > 0) {
        std::printf("\n5. %lld MiB of zeros, signed: a file against a deflated ZIP entry, through the window\n",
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
    }

    StopModules();
    return 0;
}
