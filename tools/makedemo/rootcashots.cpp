// Grabs the root-certificate window of the demo into PNG files: after the check and after the
// installation of the missing roots. It runs the program's own windows on the catalogue beside
// this program (the demo's program folder) and the stores of the environment.
// Usage: orvane_rootca_shots <after-check.png> <after-install.png>
#include "orvane/OrvaneProgram.h"
#include "orvane/Orvane_FRM.h"
#include "rootca/SertWork_FRM.h"
#include "support/gui/qvDialogHost.h"
#include "platform/base/qvToolOptions.h"

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: orvane_rootca_shots <after-check.png> <after-install.png>\n"
    "Saves the root-certificate window of the catalogue beside this program after its check and\n"
    "after the installation of the missing roots.\n";

bool Grab(QWidget *window, const char *file)
{
    QApplication::processEvents();
    if (!window->grab().save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "orvane_rootca_shots: cannot write %s\n", file);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which needs a display.
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {kUsage, {}}))
        return *rc;
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    StartModules();
    int rc = 1;
    {
        TfrmOrvaneFiles main{QString()};
        frmOrvaneFiles = &main;
        main.FirstTime = false;
        main.show();
        TSertWorkFrm root;
        SertWorkFrm = &root;
        main.btRootCATools->trigger();
        root.btUpdateSerts->trigger();
        root.tlCertList->expandAll();
        if (Grab(&root, argv[1])) {
            root.btInstallCerts->click();
            root.tlCertList->expandAll();
            if (Grab(&root, argv[2]))
                rc = 0;
        }
        root.hide();
        SertWorkFrm = nullptr;
        frmOrvaneFiles = nullptr;
    }
    StopModules();
    return rc;
}
