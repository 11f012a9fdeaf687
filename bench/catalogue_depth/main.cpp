// Time of the root-certificate check's answer to a catalogue that is one chain of D nested
// elements (7 bytes a level), for each D given: past the depth a catalogue may have, a refusal.
//   bench_catalogue_depth [D...]          (default: 10000 20000 40000 200000)
#include "rootca/SertWork_FRM.h"
#include "../qvBenchRuns.h"
#include "platform/shell/qvProgramFolder.h"
#include "support/pki/TestPki.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const char kUsage[] = "usage: bench_catalogue_depth [DEPTH...]\n"
                      "Times the root-certificate check on a catalogue of DEPTH nested elements\n"
                      "(default: 10000 20000 40000 200000).\n";

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {kUsage, {}}))
        return *rc;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QList<int> depths;
    for (const QString &arg : app.arguments().mid(1)) {
        bool ok = false;
        const int depth = arg.toInt(&ok);
        if (!ok || depth < 1) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        depths << depth;
    }
    if (depths.isEmpty())
        depths = {10000, 20000, 40000, 200000};

    QTemporaryDir prog;
    testpki::TempStores stores;
    qv::shell::SetProgramFileNameForTests(prog.path() + "/Orvane");
    QDir().mkpath(prog.path() + "/RootCA");
    TSertWorkFrm form;
    SertWorkFrm = &form;
    // The first check opens the stores; that is not timed.
    testpki::WriteFile(prog.path() + "/RootCA/ROOTCA.xml", "<RootCA/>");
    form.btUpdateSertsClick();
    for (const int depth : depths) {
        const QByteArray xml = QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
        testpki::WriteFile(prog.path() + "/RootCA/ROOTCA.xml", xml);
        QElapsedTimer timer;
        timer.start();
        const QString outcome = RunOutcome([&] { form.btUpdateSertsClick(); });
        std::printf("catalogue of %d nested elements (%lld bytes): %lld ms, %s\n", depth,
                    static_cast<long long>(xml.size()), static_cast<long long>(timer.elapsed()), qPrintable(outcome));
        std::fflush(stdout);
    }
    SertWorkFrm = nullptr;
    return 0;
}
