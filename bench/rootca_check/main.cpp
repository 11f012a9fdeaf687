// Cost of the root-certificate check: A authorities with one root each, none of them in the stores,
// against machine and user "Root" stores of S certificates each. Every search walks both stores
// and asks each for a new collection at every index, so the work grows with A x S x S.
//   bench_rootca_check [--authorities A] [--store S]
#include "rootca/SertWork_FRM.h"
#include "platform/shell/qvProgramFolder.h"
#include "support/pki/TestPki.h"
#include "platform/base/qvToolOptions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

// Lays out the catalogue and both Root stores in temporary places, then times a single call of
// btUpdateSertsClick on a form registered as SertWorkFrm, and prints the elapsed time next to the
// number of rows the form's list holds afterwards.
int main(int argc, char *argv[])
{
    const char usage[] = "usage: bench_rootca_check [--authorities A] [--store S]\n"
                         "Time of the root-certificate check: A authorities (default 10) against \"Root\" stores\n"
                         "of S certificates each (default 100).\n";
    // Help and unknown options end the run before any QApplication exists; only --authorities and
    // --store are known, and each takes a value.
    if (const std::optional<int> rc =
            qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {usage, {"--authorities", "--store"}}))
        return *rc;
    // A QT_QPA_PLATFORM the caller set is kept, and offscreen is used otherwise, so the form can
    // be built without a display; it has to be set before QApplication is made.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int authorities = 10;
    int storeSize = 100;
    const QStringList args = app.arguments();
    // Options are read in pairs from index 1, so an option left without a value at the end is
    // ignored, and a value that is not a number gives 0 through toInt.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--authorities")
            authorities = args[i + 1].toInt();
        else if (args[i] == "--store")
            storeSize = args[i + 1].toInt();
    }
    QTemporaryDir prog;
    testpki::TempStores stores;
    // The program's file name is placed inside the temporary folder, and the RootCA catalogue
    // below is written under that same folder.
    qv::shell::SetProgramFileNameForTests(prog.path() + "/Orvane");

    // Every root, in the stores and in the catalogue, is made with this one key; only the name and
    // the number passed to MakeRoot differ.
    const qv::crypto::PrivateKey key = testpki::pki().root.key;
    for (int i = 0; i < storeSize; ++i) {
        const testpki::Identity r = testpki::MakeRoot(QString("Store Root %1").arg(i), 0x10000 + i, "20200101000000Z",
                                                      "20991231235959Z", key);
        // The same certificate goes into the machine and the user Root store, so each store ends
        // with storeSize certificates.
        stores.add(qv::crypto::StoreLocation::LocalMachine, "Root", r.cert);
        stores.add(qv::crypto::StoreLocation::CurrentUser, "Root", r.cert);
    }
    QByteArray xml = "<RootCA>";
    // Authorities count from 1; authority 3, for example, gets RootCA/CAFiles/3/Root/root.cer and
    // a CAInfo entry with NAME "CA 3" and ID 3, under a name no store certificate carries.
    for (int a = 1; a <= authorities; ++a) {
        const testpki::Identity r = testpki::MakeRoot(QString("Catalogue Root %1").arg(a), 0x20000 + a, "20200101000000Z",
                                                      "20991231235959Z", key);
        QDir().mkpath(prog.path() + QString("/RootCA/CAFiles/%1/Root").arg(a));
        testpki::WriteFile(prog.path() + QString("/RootCA/CAFiles/%1/Root/root.cer").arg(a), r.cert.der());
        xml += QString("<CAInfo NAME=\"CA %1\" ID=\"%1\" TOWN=\"T\"/>").arg(a).toUtf8();
    }
    testpki::WriteFile(prog.path() + "/RootCA/ROOTCA.xml", xml + "</RootCA>");

    TSertWorkFrm form;
    SertWorkFrm = &form;
    QElapsedTimer timer;
    timer.start();
    form.btUpdateSertsClick();
    const qint64 ms = timer.elapsed();
    // Per authority is the total over the authority count, e.g. 500 ms for 10 authorities prints
    // 50.00 ms.
    std::printf("authorities %d, store certificates %d each (machine and user): check %lld ms, %d rows, %.2f ms per authority\n",
                authorities, storeSize, static_cast<long long>(ms), form.tlCertList->topLevelItemCount(),
                double(ms) / authorities);
    SertWorkFrm = nullptr;
    return 0;
}
