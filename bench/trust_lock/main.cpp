// What the ownership check costs next to a bare stat of the same path, and what one hive write
// (lock, re-read, atomic replace) costs, in microseconds per call.
//   bench_trust_lock [--checks N] [--writes N] [--path FILE]
#include "platform/base/qvToolOptions.h"
#include "platform/registry/Registry.h"
#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvTrustedFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

namespace {

const char kUsage[] = "usage: bench_trust_lock [--checks N] [--writes N] [--path FILE]\n"
                      "Times the ownership check of FILE (default: this program) against a bare stat,\n"
                      "and a locked write of a registry hive, in microseconds per call.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Help and unknown options stop the run here; each of the three known options takes a value.
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(
            qv::ToolArguments(argc, argv), {kUsage, {QStringLiteral("--checks"), QStringLiteral("--writes"), QStringLiteral("--path")}}))
        return *rc;
    QCoreApplication app(argc, argv);
    int checks = 100000;
    int writes = 1000;
    QString path = qv::shell::ProgramFileName();
    const QStringList args = app.arguments();
    // Options are read in pairs from index 1; a value that is not a number gives 0, and an option
    // with no value after it is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--checks"))
            checks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--writes"))
            writes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--path"))
            path = args[i + 1];
    }

    QString why;
    // One call with a reason comes first, only to report why the path fails; the timed loop runs
    // either way.
    if (!qv::shell::IsTrustedFile(path, &why))
        std::printf("note: %s is not trusted: %s\n", qPrintable(path), qPrintable(why));
    QElapsedTimer timer;
    timer.start();
    int trusted = 0;
    // The results are summed into trusted, and the stat return values later go into the same
    // counter, so both loops yield a value that main uses.
    for (int i = 0; i < checks; ++i)
        trusted += qv::shell::IsTrustedFile(path);
    // Nanoseconds over calls gives microseconds per call, e.g. 250000000 ns over 100000 checks
    // prints 2.50 us.
    const double checkUs = timer.nsecsElapsed() / 1000.0 / checks;
    // The path is encoded once, outside the loop, so the stat loop times the system call alone.
    const QByteArray native = QFile::encodeName(path);
    timer.restart();
    for (int i = 0; i < checks; ++i) {
        struct stat st {};
        trusted += ::stat(native.constData(), &st);
    }
    const double statUs = timer.nsecsElapsed() / 1000.0 / checks;
    // The component count is just the number of slashes in the path.
    std::printf("path: %s (%d components)\n", qPrintable(path), int(path.count(QLatin1Char('/'))));
    std::printf("IsTrustedFile: %.2f us per call; bare stat: %.2f us (%d calls)\n", checkUs, statUs, checks);

    QTemporaryDir tmp;
    // ORVANE_MACHINE_DIR is set to the temporary folder before the first registry write.
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(tmp.path()));
    namespace reg = qv::reg;
    const QByteArray data = reg::StringToRegData(QStringLiteral("/opt/orvane"));
    timer.restart();
    for (int i = 0; i < writes; ++i) {
        // Names cycle through v0 to v15, so after the first 16 writes each write replaces an
        // existing value; any failing write ends the run through qFatal.
        if (reg::RegSetValueEx(reg::HKEY_LOCAL_MACHINE, QStringLiteral("v%1").arg(i % 16), reg::REG_SZ, data.constData(),
                               reg::DWORD(data.size()))
            != reg::ERROR_SUCCESS)
            qFatal("write %d failed", i);
    }
    std::printf("hive write under its lock: %.1f us per write (%d writes, 16 values)\n",
                timer.nsecsElapsed() / 1000.0 / writes, writes);
    // The exit status is 1 only when the summed counter is exactly -1, and 0 otherwise.
    return trusted == -1;
}
