#include "support/qvCore.h"

#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvVersionInfo.h"
#include "support/qvCommon.h"

#include <QDir>

namespace qv {

TqvCoreManager *CoreManager = nullptr;

TqvCoreManager::TqvCoreManager(QObject *AOwner) : QObject(AOwner)
{
    FAppName = shell::VersionValue(QStringLiteral("QV_APPNAME")).value_or(QString());
    FAppCaption = shell::VersionValue(QStringLiteral("QV_APPCAPTION")).value_or(QString());
    FAppVersion = shell::VersionValue(QStringLiteral("QV_APPVERSION")).value_or(QString());

    FBinPath = shell::ProgramFolder();
    FAppPath = FBinPath;
    if (TextEquals(FAppPath.right(5), QStringLiteral("/bin/")))
        FAppPath.chop(4);

    ApplicationCaption = FAppCaption;
    ApplicationName = FAppName;
    ApplicationVersion = FAppVersion;

    FIniPath = GetAppDataFolder();
    QDir().mkpath(FIniPath);
    FIniFileName = FIniPath + FAppName + QStringLiteral(".ini");
    FHelpPath = FAppPath + QStringLiteral("Help/");
    FHelpFileName = FHelpPath + FAppName + QStringLiteral(".chm");
    FTempPath = IncludeTrailingChar(GetTempFolder(), QLatin1Char('/'));
    FLogPath = GetLogFolder();
}

TqvCoreManager::~TqvCoreManager()
{
    if (CoreManager == this)  // freed by its owner: the global must not dangle
        CoreManager = nullptr;
}

namespace {
// The manager made at start-up belongs to this module: the main window only replaces the
// global with its own, so the start-up one must still be freed here.
TqvCoreManager *StartupManager = nullptr;
}

void qvCoreInit()
{
    if (CoreManager != StartupManager)
        delete CoreManager;
    FreeObjectAndNil(StartupManager);
    StartupManager = new TqvCoreManager();
    CoreManager = StartupManager;
}

void qvCoreDone()
{
    if (CoreManager != StartupManager)
        FreeObjectAndNil(CoreManager);
    FreeObjectAndNil(StartupManager);
    CoreManager = nullptr;
}

} // namespace qv
