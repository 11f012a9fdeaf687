#pragma once
// The application manager: the program's name, caption and version from its version table,
// and the folders derived from them and from where the program lives. All values are fixed
// at construction; every folder ends with "/".
#include <QObject>
#include <QString>

namespace qv {

class TqvCoreManager : public QObject {
    Q_OBJECT
public:
    // Resolves everything, publishes the names to ApplicationName/Caption/Version and creates
    // the per-user folder IniPath. Never fails: a folder that cannot be created is noticed
    // when something is written into it.
    explicit TqvCoreManager(QObject *AOwner = nullptr);
    ~TqvCoreManager() override;

    const QString &AppName() const { return FAppName; }
    const QString &AppCaption() const { return FAppCaption; }
    const QString &AppVersion() const { return FAppVersion; }
    const QString &AppPath() const { return FAppPath; }      // BinPath less a last folder "bin"
    const QString &BinPath() const { return FBinPath; }      // folder of the running executable
    const QString &IniPath() const { return FIniPath; }      // per-user settings folder
    const QString &IniFileName() const { return FIniFileName; }
    const QString &HelpPath() const { return FHelpPath; }
    const QString &HelpFileName() const { return FHelpFileName; }
    const QString &TempPath() const { return FTempPath; }
    const QString &LogPath() const { return FLogPath; }      // named, never created

private:
    QString FAppName;
    QString FAppCaption;
    QString FAppVersion;
    QString FAppPath;
    QString FBinPath;
    QString FIniPath;
    QString FIniFileName;
    QString FHelpPath;
    QString FHelpFileName;
    QString FTempPath;
    QString FLogPath;
};

// The global manager: qvCoreInit() (after qvCommonInit()) creates one; the main window may
// replace it with its own and free that one itself; qvCoreDone() frees the start-up one and
// whatever else is left.
extern TqvCoreManager *CoreManager;
void qvCoreInit();
void qvCoreDone();

} // namespace qv
