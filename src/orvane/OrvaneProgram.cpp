#include "orvane/OrvaneProgram.h"

#include "orvane/CertViewDlg.h"
#include "orvane/Orvane_COM.h"
#include "orvane/Orvane_FRM.h"
#include "rootca/SertWork_FRM.h"
#include "orvane/SignCapicomTools.h"
#include "support/gui/qvCommonGui.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvCommon.h"
#include "support/qvCore.h"
#include "support/qvSetting.h"
#include "support/qvTreescan.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

QByteArray FirstParam(const QByteArrayList &arguments)
{
    QByteArray param = arguments.value(1);
    // A launcher that quotes the path as one parameter: the quotes are no part of it.
    if (param.size() >= 2 && param.startsWith('"') && param.endsWith('"'))
        param = param.mid(1, param.size() - 2);
    return param;
}

bool LoadQtRussianTranslations()
{
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

int RegisterTahomaFonts()
{
    static int registered = -1;
    if (registered >= 0)
        return registered;
    registered = 0;
    for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        const QString path = QString::fromLatin1(file);
        if (QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            ++registered;
    }
    return registered;
}

void StartModules()
{
    qv::qvCommonInit();
    qv::qvCommonGuiInit();
    qv::qvCoreInit();
    qv::qvSettingInit();
    Orvane_COMInitialize();
    SignCapicomToolsInitialize();
    InstallCertificateViewHook();
}

void StopModules()
{
    SignCapicomToolsFinalize();
    Orvane_COMFinalize();
    qv::qvSettingDone();
    qv::qvCoreDone();
    qv::qvCommonGuiDone();
    qv::qvCommonDone();
}

namespace {

// Grabs the main window into a PNG file once its first check has ended, then ends the program.
void ScreenshotAfterFirstCheck(TfrmOrvaneFiles *form, const QString &file)
{
    QObject::connect(form, &TfrmOrvaneFiles::FirstActivationDone, form, [form, file] {
        QTimer::singleShot(300, form, [form, file] {
            QApplication::processEvents();
            if (!form->grab().save(file, "PNG"))
                qWarning("Cannot write the screenshot %s", qPrintable(file));
            form->close();
        });
    });
}

} // namespace

int RunOrvane(QApplication &app, const QByteArray &path)
{
    // Decoded, bytes that are not UTF-8 would name another file: the window gets their display
    // form and the bytes, as the folder walk gives such a name.
    QString shown;
    const bool text = qv::TqvTreeScanner::DecodeName(path, &shown);
    LoadQtRussianTranslations();
    RegisterTahomaFonts();
    StartModules();
    int rc = 0;
    TfrmOrvaneFiles *form = nullptr;
    const bool created = qv::RunCommand([&] {
        form = new TfrmOrvaneFiles(shown, text ? QByteArray() : path);
        frmOrvaneFiles = form;
        SertWorkFrm = new TSertWorkFrm;
        // Closing the main window ends the run, also while the root-certificate window is open.
        SertWorkFrm->setAttribute(Qt::WA_QuitOnClose, false);
    });
    if (created) {
        const QString screenshot = qEnvironmentVariable("ORVANE_SCREENSHOT");
        if (!screenshot.isEmpty())
            ScreenshotAfterFirstCheck(form, screenshot);
        form->show();
        rc = app.exec();
    } else {
        rc = 1;
    }
    // The root-certificate window goes first, then the main window, which writes the settings.
    delete SertWorkFrm;
    SertWorkFrm = nullptr;
    delete form;
    frmOrvaneFiles = nullptr;
    StopModules();
    return rc;
}

int OrvaneMain(int argc, char *argv[])
{
    QStringList arguments;
    QByteArrayList bytes;
    for (int i = 0; i < argc; ++i) {
        arguments << QFile::decodeName(argv[i]);
        bytes << argv[i];
    }
    if (const std::optional<int> rc = RunComServerSwitches(arguments))
        return *rc;
    // Qt would take its own options (-reverse, -style X, -platform X ...) out of the command line
    // before the first parameter is read: it gets the program's name only, and the display and
    // style come from the environment.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    return RunOrvane(app, FirstParam(bytes));
}
