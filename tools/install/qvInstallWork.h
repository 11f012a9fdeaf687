#pragma once
// What the install and the uninstall do to folders and files, through descriptors: a folder is
// opened without following links, judged on the opened descriptor, and everything made, copied,
// changed or removed inside it goes through that descriptor, so that no one can swap a name
// between the check and the act.
#include "qvInstallRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace qv::install {

// What a refusal comes from, so that its message gives the way out of that cause only.
enum class Cause {
    Other,
    Trust, // another user owns the entry or may write it: the ownership rule is the way out
};

// A refusal or failure; the text is what the user reads, `code` the system's error number when
// one caused it (0 otherwise).
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &text, int code = 0, Cause cause = Cause::Other)
        : std::runtime_error(text.toStdString()), m_text(text), m_code(code), m_cause(cause)
    {
    }
    QString text() const { return m_text; }
    int code() const { return m_code; }
    Cause cause() const { return m_cause; }

private:
    QString m_text;
    int m_code = 0;
    Cause m_cause = Cause::Other;
};

// An open folder and the path it was reached by (for messages and for what the uninstall notes).
class Folder {
public:
    Folder() = default;
    Folder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    bool isOpen() const { return m_fd >= 0; }
    QString child(const QString &name) const;

private:
    int m_fd = -1;
    QString m_path;
};

struct WalkOptions {
    bool make = false;     // make missing folders 0755 (one that appears meanwhile is refused)
    bool mayBeMissing = false; // a missing folder gives a closed Folder instead of a refusal
    // Below this path, a folder met needs only to be owned by root or the user; its modes are
    // the machine data's, mended by MendModes rather than refused. The path itself is judged whole.
    QString ownedBelow;
    QStringList *made = nullptr; // the folders made, outermost first
    // When set, a missing folder ends the walk: it gives the last folder that is there, and the
    // paths of those that are not, outermost first, go here (the real path of a folder to be made).
    QStringList *missing = nullptr;
};

// Opens the absolute folder `path`, walking from "/" one name at a time: every folder on the
// way, and every link followed, passes the ownership rule of the context-menu entry on its
// descriptor. Throws a Failure naming the path and the reason.
Folder OpenFolder(const QString &path, const WalkOptions &options = {});
// The same, but a missing folder gives a closed Folder instead of a refusal.
Folder OpenFolderIfThere(const QString &path, const QString &ownedBelow = QString());

// Writes `data` as `name` in `folder` with `mode`: a new file beside it, renamed over whatever
// had the name (a link or file in its place is replaced, never followed or kept).
void PutData(const Folder &folder, const QString &name, const QByteArray &data, mode_t mode);
// The same with the content of the file `source`.
void PutFile(const Folder &folder, const QString &name, const QString &source, mode_t mode);
// A symbolic link `name` -> `target` in `folder`, replacing whatever had the name.
void PutLink(const Folder &folder, const QString &name, const QString &target);
// Removes the file or link `name` of `folder`; false when it was not there.
bool RemoveEntry(const Folder &folder, const QString &name);
// Removes what an interrupted PutData, PutFile or PutLink of `name` left in `folder` (its
// scratch names), each only when `ours` says so of it (every one without `ours`); returns the
// paths removed.
QStringList RemoveScratch(const Folder &folder, const QString &name,
                          const std::function<bool(const QString &entry)> &ours = nullptr);
// Removes the empty folder `name` of `folder`; false when it is not there or not empty.
bool RemoveEmptyFolder(const Folder &folder, const QString &name);
// Removes each of `paths` that is an empty folder, in the order given (deepest first), each
// through its checked parent; what cannot be removed stays. Returns how many went.
int RemoveEmptyFolders(const QStringList &paths);
// The names of the regular files of `folder`, read through its descriptor, sorted.
QStringList RegularFileNames(const Folder &folder);
// Whether `folder` has an entry `name` (not following a link).
bool HasEntry(const Folder &folder, const QString &name);
// Reads the regular file `name` of `folder` (at most `maxSize` bytes).
QByteArray ReadEntry(const Folder &folder, const QString &name, qint64 maxSize);
// Whether `name` of `folder` is a regular file holding exactly the bytes of the file `source`.
bool SameContent(const Folder &folder, const QString &name, const QString &source);
// The text of the link `name` of `folder`; nothing when it is no link.
std::optional<QString> LinkText(const Folder &folder, const QString &name);
// Whether the entry `name` of `folder` shows by itself that the install put it there: a link
// into the program folder `home` (a real path; `root`, the stage, goes before an absolute link's
// text), or a file byte for byte the build's `source`.
bool ShowsItselfOurs(const Folder &folder, const QString &name, const QString &home, const QString &root, const QString &source);

// The names in the folder `fd` holds (`path` names it in a failure), sorted, "." and ".." left out.
QList<QByteArray> NamesIn(int fd, const QString &path);
// The folder `name` of `at`, opened without following a link; -1 with errno otherwise.
int OpenFolderAt(int at, const QByteArray &name);
// Throws a Failure naming `path` and the system's text of `code`.
[[noreturn]] void FailErrno(const QString &path, int code);
// Whether root or the user running the tool owns what `st` describes.
bool OwnedByUs(const struct stat &st);
void RequireOwned(const struct stat &st, const QString &path);
// Holds the entry `fd` to the ownership rule of the context-menu entry (to its owner only when
// `ownedOnly`); throws a Failure with the reason.
void Judge(int fd, const struct stat &st, const QString &path, bool ownedOnly);

// `path` with every link on the way followed, through the checked walk; the part that is not
// there is kept as it is. Throws a Failure when the walk refuses a folder on the way.
QString RealPath(const QString &path);
// `text` as one word for a shell: quoted when it holds anything but letters, digits and /._-+=:,@
QString ShellWord(const QString &text);

// The last part of a path, and what comes before it ("/" for "/a").
QString FileName(const QString &path);
QString FolderOf(const QString &path);

// What an install leaves for its uninstall, beside the program, written before anything it lists
// is written: the paths are final ones (without the stage); `values` is every value the install
// writes into the registry, with its data, in the order of their removal (deepest keys first); a
// key of its own with no value shows as one with an empty name, type REG_NONE and no data.
struct Record {
    QString programDir;
    QString machine;     // the machine folder whose registry the install wrote (empty in old records)
    QString library;     // the registered library's file name
    QString serverKey;   // CLSID\{...}\InprocServer32
    QString note;        // the file name of this install's note in <machine>/installs
    QList<RegValue> values;
    bool valuesKnown = true; // false for older records: root, key and name only, no data
    QStringList files;      // removed first
    QStringList extensions; // removed while no install is registered any more
    QStringList folders;    // made by the install, removed once empty (deepest first)
};

QByteArray EncodeRecord(const Record &record);
// The folders without repeats, each after everything inside it: the order they go in.
QStringList DeepestFirst(QStringList folders);
// Adds to `record` what `earlier` lists and it does not: an install over another keeps what that
// one made, and what an interrupted run of it had planned.
void Carry(Record &record, const Record &earlier);
// The name of the note (and of the record written while the install runs) of the install whose
// program folder is `programDir`, a real final path: one folder reached by two spellings is one install.
QString NoteName(const QString &programDir);
inline QString PendingName(const QString &note)
{
    return note + QStringLiteral(".pending");
}
// `bytes` as text, each byte that is not part of valid UTF-8 shown as \xNN.
QString ShownBytes(const QByteArray &bytes);
// Throws a Failure when `data` is no record.
Record DecodeRecord(const QByteArray &data);

// main() of the install's tools: "--help" and unknown options answered, then `body` with the
// arguments; a Failure is printed after `prefix` and ends the run with 1, anything else with 2.
// After a first argument "--hex" every argument is given as the hex digits of its bytes, so that
// no character of a path can merge or split arguments on their way from CMake. An argument that
// is not valid UTF-8 is refused: the registry names paths as text, which could not name it.
int RunTool(int argc, char **argv, const char *usage, const QString &prefix, const std::function<int(const QStringList &)> &body);

inline const QString kRecordName = QStringLiteral("orvane-uninstall.list");
inline const QString kUninstallName = QStringLiteral("orvane-uninstall");

} // namespace qv::install
