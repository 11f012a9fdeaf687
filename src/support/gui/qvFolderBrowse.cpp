/*
 * Implements the folder picker. Execute works out the root folder from the Root setting, which is
 * a custom path or a mapped standard location, and builds Qt's widget file dialog in directory
 * mode. Its accept() refuses any selection that is not an existing folder. Execute adds a status
 * label, hides the file-type controls and, unless asked for, the name field, then runs the dialog
 * through the current dialog host. On acceptance the cleaned path becomes FolderName and its last
 * component becomes DisplayName. Flags and SetFlags see only the seven public bits of the flag
 * word; Execute keeps its own bits beside them.
 */
#include "support/gui/qvFolderBrowse.h"

#include "support/gui/qvDialogHost.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace qv {

namespace {

// Mask of the public flags. SetFlags keeps every other bit of FFlagWord, and Flags hides them.
// Example: with a word of kValidate|bf_EditBox, SetFlags(bf_statustext) leaves
// kValidate|bf_statustext.
constexpr unsigned kOwnFlags = bf_BrowseForComputer | bf_BrowseForPrinter | bf_DontGoBelowDomain |
                               bf_statustext | bf_ReturnFSanceStors | bf_ReturnOnlyFSDIRS | bf_EditBox;
constexpr unsigned kValidate = 0x0020;   // typed names are checked before the dialog closes

// The folder dialog: a typed name that names no folder keeps it open, silently.
class FolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Decides acceptance before QFileDialog does: an empty selection closes through
    // QDialog::accept directly, a non-folder returns without closing, and only an existing folder
    // reaches QFileDialog::accept.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.isEmpty() || files.first().isEmpty()) {
            // An item without a file-system path (the computer itself): the caller decides.
            QDialog::accept();
            return;
        }
        // A name that does not exist also fails isDir, so a mistyped entry keeps the dialog open
        // without any message.
        if (!QFileInfo(files.first()).isDir())
            return;
        QFileDialog::accept();
    }
};

// Qt may return an empty string for a location it does not know on this platform; LocationFolder
// passes that on, and an empty root means the dialog has no root.
QString StandardFolder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

} // namespace

// FolderName starts as "/", so the picker opens at the file-system root unless the caller sets
// another folder.
TqvBrowseForFolderDlg::TqvBrowseForFolderDlg(QObject *owner)
    : QObject(owner), FStatusText(QStringLiteral("Пожалуйста, выберите папку")),
      FFolderName(QStringLiteral("/")), FCaption(QStringLiteral("Выберите папку"))
{
}

TqvBrowseForFolderDlg::~TqvBrowseForFolderDlg() = default;

TBrowseFlags TqvBrowseForFolderDlg::Flags() const
{
    return TBrowseFlags::fromInt(int(FFlagWord & kOwnFlags));
}

void TqvBrowseForFolderDlg::SetFlags(TBrowseFlags value)
{
    FFlagWord = (FFlagWord & ~kOwnFlags) | (unsigned(value.toInt()) & kOwnFlags);
}

// Per-user locations map to Qt's writable standard paths, while the common ones map to fixed
// system folders; several locations share one folder.
QString TqvBrowseForFolderDlg::LocationFolder(TBrowseLocation location)
{
    const QString home = QDir::homePath();
    switch (location) {
    case bl_DESKTOP:
    case bl_DESKTOPDIRECTORY:
    case bl_COMMON_DESKTOPDIRECTORY:
        return StandardFolder(QStandardPaths::DesktopLocation);
    case bl_PROGRAMS:
    case bl_STARTMENU:
        return StandardFolder(QStandardPaths::ApplicationsLocation);
    case bl_COMMON_PROGRAMS:
    case bl_COMMON_STARTMENU:
        return QStringLiteral("/usr/share/applications");
    case bl_STARTUP:
        return StandardFolder(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    case bl_COMMON_STARTUP:
        return QStringLiteral("/etc/xdg/autostart");
    case bl_PERSONAL:
        return StandardFolder(QStandardPaths::DocumentsLocation);
    case bl_DRIVES:
        return QStringLiteral("/");
    case bl_FONTS:
        return StandardFolder(QStandardPaths::FontsLocation);
    case bl_TEMPLATES:
        return home + QStringLiteral("/Templates");
    case bl_APPDATA:
        return StandardFolder(QStandardPaths::GenericConfigLocation);
    case bl_BITBUCKET:
        return StandardFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    default:
        // Virtual folders (printers, network, control panel ...) have no place in the file system.
        return {};
    }
}

bool TqvBrowseForFolderDlg::Execute()
{
    QWidget *ownerWidget = qobject_cast<QWidget *>(parent());
    // A null owner is allowed and gives a dialog without a parent; a non-widget owner throws
    // before any field is touched.
    if (parent() && !ownerWidget)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));

    // With bl_STANDART, FRootFolder keeps whatever value it already holds.
    if (FORoot == bl_CUSTOM)
        FRootFolder = FRoot;
    else if (FORoot != bl_STANDART)
        FRootFolder = LocationFolder(FORoot);
    // Set on every run and never cleared; FlagWord reports it, but Flags does not.
    FFlagWord |= kValidate;

    // Parented to the owner's top-level window so that it is modal over that window. It lives on
    // the stack, so selectedFiles must be read before Execute returns.
    FolderDialog dialog(ownerWidget ? ownerWidget->window() : nullptr, FCaption);
    dialog.setObjectName(QStringLiteral("qvBrowseForFolderDlg"));
    // The non-native dialog is needed so the status label can join its layout and its child
    // widgets can be found by object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt remembers sidebar places between runs; the picker shows only its own.
    if (!FRootFolder.isEmpty())
        dialog.setSidebarUrls({QUrl::fromLocalFile(FRootFolder)});
    else
        dialog.setSidebarUrls({QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(QDir::homePath())});
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Папка:"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
    // These are object names inside Qt's widget dialog; a name that is not found is simply
    // skipped.
    for (const char *name : {"fileTypeCombo", "fileTypeLabel"})   // folders have no file types
        if (auto *w = dialog.findChild<QWidget *>(QLatin1String(name)))
            w->hide();
    // FolderName takes precedence over the root as the starting directory.
    if (!FFolderName.isEmpty())
        dialog.setDirectory(FFolderName);
    else if (!FRootFolder.isEmpty())
        dialog.setDirectory(FRootFolder);

    // The label is added only if the dialog's layout is a grid. It goes in a new last row that
    // spans every column.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        // The status line, below the dialog's own rows.
        auto *status = new QLabel(FStatusText, &dialog);
        status->setObjectName(QStringLiteral("statusText"));
        status->setWordWrap(true);
        // The label is created even when hidden, so scripts can still find "statusText".
        status->setVisible((FFlagWord & bf_statustext) && !FStatusText.isEmpty());
        grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (!(FFlagWord & bf_EditBox)) {
        for (const char *name : {"fileNameEdit", "fileNameLabel"})
            if (auto *w = dialog.findChild<QWidget *>(QLatin1String(name)))
                w->hide();
    }

    // A scripted host may answer; any code other than Accepted, including custom done() values,
    // counts as cancelled.
    if (CurrentDialogHost().execDialog(dialog) != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    // cleanPath drops trailing separators, e.g. "/home/u/docs/" becomes "/home/u/docs", so
    // fileName then yields "docs".
    const QString path = chosen.isEmpty() ? QString() : QDir::cleanPath(chosen.first());
    if (path.isEmpty())
        return false;   // nothing in the file system was chosen: the same as cancelling
    FFolderName = path;
    const QString name = QFileInfo(path).fileName();
    // The root "/" has an empty file name, so its display name is the full path.
    FDisplayName = name.isEmpty() ? path : name;
    return true;
}

} // namespace qv
