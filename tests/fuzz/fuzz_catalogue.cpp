// The root-certificate catalogue reader as the check of the root-certificate window runs it: the
// catalogue file in a temporary program folder, the authority list built from it with each
// authority's certificate folder searched in temporary stores. Any bytes either build a list or
// fail with an exception that says why.
#include "rootca/SertWork_FRM.h"

#include "platform/shell/qvProgramFolder.h"
#include "support/pki/TestPki.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

struct World {
    QTemporaryDir prog;
    testpki::TempStores stores;
    std::unique_ptr<TSertWorkFrm> form;
    QString catalogue;
};

World *world = nullptr;

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

// fontconfig keeps what Qt's font lookups load for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int appArgc = 1;
    static char *appArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(appArgc, appArgv);
    world = new World;
    qv::shell::SetProgramFileNameForTests(world->prog.path() + QStringLiteral("/Orvane"));
    world->catalogue = CataloguePath();
    // Authority 1 has a root certificate that the user's store holds, 2 one that no store holds,
    // 3 a file that is no certificate; other numbers have no folder.
    const testpki::Identity one = testpki::MakeRoot(QStringLiteral("Fuzz Root One"), 101);
    const testpki::Identity two = testpki::MakeRoot(QStringLiteral("Fuzz Root Two"), 102);
    const QString files = RootCAProgramFolder() + QStringLiteral("RootCA/CAFiles/");
    put(files + QStringLiteral("1/Root/one.cer"), one.cert.der());
    put(files + QStringLiteral("2/Root/two.crt"), two.cert.der());
    put(files + QStringLiteral("3/Root/broken.cer"), QByteArrayLiteral("not a certificate"));
    world->stores.add(qv::crypto::StoreLocation::CurrentUser, QStringLiteral("Root"), one.cert);
    world->form = std::make_unique<TSertWorkFrm>();
    SertWorkFrm = world->form.get();
    // One check before the run, so the font set-up that text in the window causes once (and
    // fontconfig keeps for the process) is not taken for a leak of the first input.
    put(world->catalogue, QByteArrayLiteral("<RootCA><CAInfo ID=\"1\" NAME=\"warm-up\" TOWN=\"\"/></RootCA>"));
    world->form->btUpdateSertsClick();
    world->form->edDebug->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    put(world->catalogue, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        world->form->btUpdateSertsClick();
    } catch (const std::exception &e) {
        if (!*e.what()) {
            std::fprintf(stderr, "a failure without text\n");
            std::abort();
        }
    }
    // The memo would grow over the whole run.
    world->form->edDebug->clear();
    return 0;
}
