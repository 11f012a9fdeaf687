#pragma once
// The one way an outside file is read whole: only a regular file, opened without blocking (a FIFO
// without a writer or a device never holds the caller), and never more than a cap that fits what
// the file can hold. A file that grows past the cap while it is read is refused too.
#include <QByteArray>
#include <QString>

class QFile;

namespace qv {

constexpr qint64 MiB = 1024 * 1024;

struct BoundedFile {
    enum Status { Ok, OpenFailed, NotRegular, TooLarge, ReadFailed };
    Status status = Ok;
    int error = 0; // errno of OpenFailed and ReadFailed
    QByteArray data;

    bool ok() const { return status == Ok; }
    // Why the file was not read, without its path: the system's text, "Это не обычный файл" or
    // "Размер файла больше допустимого (1 МиБ)".
    QString reason(qint64 maxSize) const;
};

BoundedFile ReadBoundedFile(const QString &path, qint64 maxSize);

// Opens a file for reading only when it is a regular file, without waiting on a FIFO or a device
// on the way: the look is taken at the opened descriptor, so a file swapped after any earlier
// look is caught too. Returns the descriptor (close-on-exec, blocking again), or -1 with the
// status (OpenFailed, ReadFailed or NotRegular) and errno in `failure`. *size, when given, is the
// size the opened file reports.
int OpenRegularFile(const QString &path, BoundedFile &failure, qint64 *size = nullptr);
// The same into `file` (opened read-only on its file name); false with the reason worded as
// QFile words a failed open.
bool OpenRegularFile(QFile &file, QString &reason);

} // namespace qv
