#pragma once
// Walks a folder (and optionally its subfolders) depth first and reports folders and the
// files that match a mask, names sorted without regard to case by the user's collation.
//
// Event order for a folder F: OnDirectoryFound(F), OnFileFound for each file of F, then each
// subfolder in the same way, then OnDirectoryDone(F). Handlers read the path from FileFound().
// Clearing Continue stops the walk at the next folder (the current folder's remaining files
// are still reported). Pending window messages are processed once per folder
// (qv::ProcessMessages). An exception from a handler ends the walk and reaches the caller.
//
// Only regular files (and links to them) are reported; FIFOs, sockets and devices are not.
// Symbolic links to folders are not entered (as find, tar and rsync do by default), so the walk
// never leaves the start folder and never loops; the start folder itself may be a link.
// A file whose path is not valid UTF-8 has no text path: it is reported to
// OnUndecodableNameFound instead, with FileFound() holding the path for display only (each
// undecodable byte as "\xNN") and FileFoundRaw() the path's bytes. Folders with such names are
// walked too; their events show the display form.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace qv {

class TqvTreeScanner : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TqvTreeScanner *sender)>;

    explicit TqvTreeScanner(QObject *AOwner = nullptr);

    // One walk from InitialDirectory (empty: the current folder), which is stored back
    // normalised with one trailing "/".
    void ScanTree();

    bool ScanSubFolders() const { return FScanSubFolders; }
    void SetScanSubFolders(bool v) { FScanSubFolders = v; }
    const TNotifyEvent &OnDirectoryFound() const { return FOnDirectoryFound; }
    void SetOnDirectoryFound(TNotifyEvent e) { FOnDirectoryFound = std::move(e); }
    const TNotifyEvent &OnDirectoryDone() const { return FOnDirectoryDone; }
    void SetOnDirectoryDone(TNotifyEvent e) { FOnDirectoryDone = std::move(e); }
    const TNotifyEvent &OnFileFound() const { return FOnFileFound; }
    void SetOnFileFound(TNotifyEvent e) { FOnFileFound = std::move(e); }
    const TNotifyEvent &OnUndecodableNameFound() const { return FOnUndecodableNameFound; }
    void SetOnUndecodableNameFound(TNotifyEvent e) { FOnUndecodableNameFound = std::move(e); }
    const QString &FileFound() const { return FFoundObject; }
    // The bytes of the path FileFound() shows.
    const QByteArray &FileFoundRaw() const { return FFoundRaw; }
    bool SearchInProgress() const { return FSearchInProgress; }
    const QString &InitialDirectory() const { return FInitialDirectory; }
    void SetInitialDirectory(const QString &v) { FInitialDirectory = v; }
    // "*" any run of characters, "?" one character, letters without regard to case;
    // a mask ending in ".*" also matches names without a dot ("*.*" matches every name).
    const QString &FileMask() const { return FFileMask; }
    void SetFileMask(const QString &v) { FFileMask = v; }

    bool Continue = false;  // the walk goes on while it is true

    static bool MatchesMask(const QString &name, const QString &mask);
    // A file name's bytes as text; false when they are not valid UTF-8, and then `shown` has
    // each byte that does not decode as "\xNN" (upper-case hex).
    static bool DecodeName(const QByteArray &raw, QString *shown);

private:
    struct Walk;
    void ScanFolder(const QByteArray &raw, const QString &shown, bool valid, bool isStart, Walk &walk);

    bool FScanSubFolders = true;
    TNotifyEvent FOnFileFound;
    TNotifyEvent FOnDirectoryFound;
    TNotifyEvent FOnDirectoryDone;
    TNotifyEvent FOnUndecodableNameFound;
    QString FFoundObject;
    QByteArray FFoundRaw;
    QString FInitialDirectory;
    QString FFileMask;
    bool FSearchInProgress = false;
};

} // namespace qv
