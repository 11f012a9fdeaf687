#pragma once
// The one way the system replaces a file: a temporary file in the same folder, every write, the
// flush, fsync and close checked, and a rename only after all of them succeeded. A failure leaves
// the old file byte for byte and removes the temporary file. (QSaveFile is not used: Qt 6.4's
// commit() reports success after a failed flush.)
#include <QByteArray>
#include <QString>

namespace qv {

class AtomicFile {
public:
    // A new file gets 0666 less the umask and a replaced one keeps its mode, unless mode >= 0
    // forces one (private keys: 0600). A symbolic link at the path is replaced, not written
    // through. An existing file that the user may not write is not replaced.
    explicit AtomicFile(const QString &path, int mode = -1);
    // The mode a file that does not exist yet gets, whatever the umask (machine-wide data: 0644);
    // a replaced file still keeps its own.
    void setNewFileMode(int mode) { m_newFileMode = mode; }
    ~AtomicFile(); // discards what was not committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open();
    bool write(const char *data, qsizetype size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    bool commit();
    void discard();

    // The system's text (strerror) of the first failure.
    QString errorString() const { return m_error; }
    int errorCode() const { return m_errno; }
    QString fileName() const { return m_path; }

private:
    bool fail(int code);

    QString m_path;
    QByteArray m_tmp;
    int m_mode;
    int m_newFileMode = -1;
    int m_fd = -1;
    int m_errno = 0;
    QString m_error;
};

// Whole-buffer form. On failure returns false and, when error is given, sets it to the system's text.
bool WriteFileAtomic(const QString &path, const QByteArray &data, QString *error = nullptr, int mode = -1);

// Test seam: the steps of a write, and a hook that makes one of them fail as the system would.
// Null outside tests.
namespace atomic_seam {
enum class Step { CreateTemporary, Write, Sync, Close, Rename, SyncFolder };
// The errno the step fails with; 0 lets it run.
extern int (*failStep)(Step step);
} // namespace atomic_seam

} // namespace qv
