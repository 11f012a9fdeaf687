#pragma once
// TqvBrowseForFolderDlg: the folder picker placed on a form. It keeps the picker's options,
// preselects FolderName, shows a status text, keeps the dialog open on a typed name that does
// not exist and returns the chosen folder with its display name.
//
// Execute builds a QFileDialog in folder mode (Qt's own widget dialog, not the desktop's native
// one, so the status text can be shown), object name "qvBrowseForFolderDlg", and shows it
// through qv::CurrentDialogHost().execDialog(). A script may select or type a folder in it and
// call accept(): a typed name that does not exist leaves the dialog open (not accepted).
#include "platform/base/qvException.h"

#include <QFlags>
#include <QObject>
#include <QString>

namespace qv {

QV_DECLARE_EXCEPTION(EInvalidCast, Exception)   // "Invalid class typecast"

enum TBrowseFlag : unsigned {
    bf_BrowseForComputer = 0x1000,
    bf_BrowseForPrinter = 0x2000,
    bf_DontGoBelowDomain = 0x0002,
    bf_statustext = 0x0004,
    bf_ReturnFSanceStors = 0x0008,
    bf_ReturnOnlyFSDIRS = 0x0001,
    bf_EditBox = 0x0010,
};
Q_DECLARE_FLAGS(TBrowseFlags, TBrowseFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TBrowseFlags)

// Root of the dialog; special folders are mapped to the desktop's standard locations.
enum TBrowseLocation {
    bl_STANDART,
    bl_CUSTOM,
    bl_DESKTOP,
    bl_PROGRAMS,
    bl_CONTROLS,
    bl_PRINTERS,
    bl_PERSONAL,
    bl_FAVORITES,
    bl_STARTUP,
    bl_RECENT,
    bl_SENDTO,
    bl_BITBUCKET,
    bl_STARTMENU,
    bl_DESKTOPDIRECTORY,
    bl_DRIVES,
    bl_NETWORK,
    bl_NETHOOD,
    bl_FONTS,
    bl_TEMPLATES,
    bl_COMMON_STARTMENU,
    bl_COMMON_PROGRAMS,
    bl_COMMON_STARTUP,
    bl_COMMON_DESKTOPDIRECTORY,
    bl_APPDATA,
    bl_PRINTHOOD,
};

class TqvBrowseForFolderDlg : public QObject {
    Q_OBJECT
public:
    // The owner should be a widget: Execute makes the dialog modal to its window.
    explicit TqvBrowseForFolderDlg(QObject *owner = nullptr);
    ~TqvBrowseForFolderDlg() override;

    // Shows the picker; true when a folder was chosen. An accepted dialog without a folder path
    // counts as cancelled. Raises qv::EInvalidCast when the owner is not a widget.
    bool Execute();

    QString DisplayName() const { return FDisplayName; }
    QString StatusText() const { return FStatusText; }
    void SetStatusText(const QString &value) { FStatusText = value; }
    QString FolderName() const { return FFolderName; }
    void SetFolderName(const QString &value) { FFolderName = value; }
    TBrowseFlags Flags() const;
    void SetFlags(TBrowseFlags value);
    TBrowseLocation Root() const { return FORoot; }
    void SetRoot(TBrowseLocation value) { FORoot = value; }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString &value) { FCaption = value; }
    // Custom root folder used with bl_CUSTOM.
    void SetRoot(const QString &customRoot) { FRoot = customRoot; }

    // The picker's whole flag word: the seven flags above plus what Execute adds (validation).
    unsigned FlagWord() const { return FFlagWord; }
    // The root folder the last Execute gave the dialog (empty: none).
    QString RootFolder() const { return FRootFolder; }

    // Folder of a special location; empty when the desktop has none.
    static QString LocationFolder(TBrowseLocation location);

private:
    unsigned FFlagWord = 0;
    QString FRoot;
    QString FRootFolder;
    QString FDisplayName;
    QString FStatusText;
    QString FFolderName;
    TBrowseLocation FORoot = bl_STANDART;
    QString FCaption;
};

} // namespace qv
