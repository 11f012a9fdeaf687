// Time and peak memory of the root-certificate check on a catalogue of N authorities, each size in
// a process of its own so that its peak is its own.
//   bench_catalogue_size [--certificate] [--folders] [--shown] [N...]          (default: 10000 100000)
#include "rootca/SertWork_FRM.h"
#include "../qvBenchRuns.h"
#include "platform/shell/qvProgramFolder.h"
#include "support/pki/TestPki.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Lists the three flags that BenchSizes at main is told to accept besides the sizes; any other
// word is left to it to refuse.
const char kUsage[] = "usage: bench_catalogue_size [--certificate] [--folders] [--shown] [N...]\n"
                      "Times the root-certificate check on a catalogue of N authorities and gives the\n"
                      "process's peak memory, one process per N (default: 10000 100000).\n"
                      "  --certificate  every authority's folder holds one root certificate (not in the stores)\n"
                      "  --folders      every authority has a folder of its own with an empty Root folder\n"
                      "  --shown        the window is shown during the check\n";

// The flags as read in main; when both --certificate and --folders are given, only the certificate
// layout is built.
struct Options {
    bool certificate = false;
    bool folders = false;
    bool shown = false;
};

// Runs in a child process per size, so ru_maxrss below measures only this size's setup and check.
int runOne(int argc, char *argv[], int authorities, Options options)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir prog;
    testpki::TempStores stores;
    // The catalogue is written to the RootCA folder beside this program path, inside the temporary
    // folder.
    qv::shell::SetProgramFileNameForTests(prog.path() + "/Orvane");
    QDir().mkpath(prog.path() + "/RootCA");
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RootCA DateUpdate=\"01.01.2026 00:00:00\">\n";
    // Each authority gets one line, e.g. a = 3 gives ID="3", NAME="Удостоверяющий центр 3", so the
    // XML grows linearly with N.
    for (int a = 1; a <= authorities; ++a)
        xml += QString("  <CAInfo ID=\"%1\" NAME=\"Удостоверяющий центр %1\" TOWN=\"Город %1\" STATUS=\"1\"/>\n")
                   .arg(a)
                   .toUtf8();
    xml += "</RootCA>\n";
    testpki::WriteFile(prog.path() + "/RootCA/ROOTCA.xml", xml);
    if (options.certificate) {
        // One root certificate is written once under shared/Root, then CAFiles/<ID> for every
        // authority is a symbolic link to shared, so N authorities cost one file on disk.
        const testpki::Identity r = testpki::MakeRoot("Catalogue Root", 0x20001, "20200101000000Z", "20991231235959Z",
                                                      testpki::pki().root.key);
        QDir().mkpath(prog.path() + "/shared/Root");
        testpki::WriteFile(prog.path() + "/shared/Root/root.cer", r.cert.der());
        QDir().mkpath(prog.path() + "/RootCA/CAFiles");
        for (int a = 1; a <= authorities; ++a)
            QFile::link(prog.path() + "/shared", prog.path() + QString("/RootCA/CAFiles/%1").arg(a));
    } else if (options.folders) {
        for (int a = 1; a <= authorities; ++a)
            QDir().mkpath(prog.path() + QString("/RootCA/CAFiles/%1/Root").arg(a));
    }

    TSertWorkFrm form;
    SertWorkFrm = &form;
    // Processing events before timing lets the shown window finish its first paint outside the
    // measured check.
    if (options.shown) {
        form.show();
        QCoreApplication::processEvents();
    }
    // ru_maxrss is the peak so far in KiB on Linux, hence the division by 1024; the before value
    // separates the setup's peak from the check's.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    const QString outcome = RunOutcome([&] { form.btUpdateSertsClick(); });
    const qint64 ms = timer.elapsed();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("catalogue of %d authorities (%lld bytes): check %lld ms, %d list entries, peak memory %ld MB "
                "(%ld MB before the check), %s\n",
                authorities, static_cast<long long>(xml.size()), static_cast<long long>(ms),
                form.CAList() ? form.CAList()->Count() : 0, after.ru_maxrss / 1024, before.ru_maxrss / 1024,
                qPrintable(outcome));
    std::fflush(stdout);
    // The global pointer is cleared before form is destroyed at the end of scope.
    SertWorkFrm = nullptr;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    // On nullopt BenchSizes has already answered help or refused, and exitCode holds the status to
    // return.
    const std::optional<QList<int>> sizes =
        BenchSizes(argc, argv, kUsage, {10000, 100000}, exitCode, {"--certificate", "--folders", "--shown"});
    if (!sizes)
        return exitCode;
    const QStringList args = qv::ToolArguments(argc, argv);
    const Options options{args.contains("--certificate"), args.contains("--folders"), args.contains("--shown")};
    // The exit code is 0 only when RunEachInChild reports success, otherwise 1.
    return RunEachInChild(*sizes, [&](int n) { return runOne(argc, argv, n, options); }) ? 0 : 1;
}
