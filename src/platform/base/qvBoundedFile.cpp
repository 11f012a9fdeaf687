/*
 * Reads a whole regular file into memory, up to a given size, and describes why a read failed.
 * OpenRegularFile opens the path without blocking on special files, refuses anything but a regular
 * file and fills a BoundedFile with the status and errno of a failure. ReadBoundedFile then reads
 * through that descriptor, and reason() turns the status into text.
 */
#include "platform/base/qvBoundedFile.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

QString BoundedFile::reason(qint64 maxSize) const
{
    switch (status) {
    case Ok:
        return QString();
    case NotRegular:
        return QStringLiteral("Это не обычный файл");
    case TooLarge:
        // The limit is shown in MiB only when it is a whole number of them; otherwise it is shown
        // in bytes.
        return maxSize % MiB == 0 ? QStringLiteral("Размер файла больше допустимого (%1 МиБ)").arg(maxSize / MiB)
                                  : QStringLiteral("Размер файла больше допустимого (%1 байт)").arg(maxSize);
    case OpenFailed:
    case ReadFailed:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

BoundedFile ReadBoundedFile(const QString &path, qint64 maxSize)
{
    BoundedFile out;
    // Sets the failure, drops any bytes read and returns a copy of the result.
    const auto fail = [&out](BoundedFile::Status status, int code = 0) {
        out.status = status;
        out.error = code;
        out.data.clear();
        return out;
    };
    qint64 size = 0;
    const int fd = OpenRegularFile(path, out, &size);
    if (fd < 0)
        return out;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The size from fstat gives an early refusal; the read loop still enforces the cap in case the
    // file grew.
    if (size > maxSize)
        return fail(BoundedFile::TooLarge);
    // One byte more than the cap tells a file that grew meanwhile.
    out.data.resize(size + 1);
    qint64 done = 0;
    for (;;) {
        if (done == out.data.size()) {
            // Trace with maxSize 100 and a 10-byte file that grows: the buffer holds 11, fills,
            // and grows to min(101, 65547) = 101. When those 101 bytes fill, done is 101 > 100 and
            // the result is TooLarge.
            if (done > maxSize)
                return fail(BoundedFile::TooLarge);
            out.data.resize(std::min<qint64>(maxSize + 1, done + 65536));
        }
        const ssize_t n = ::read(fd, out.data.data() + done, size_t(out.data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(BoundedFile::ReadFailed, errno);
        if (n == 0)
            break;
        done += n;
    }
    out.data.truncate(done);
    return out;
}

int OpenRegularFile(const QString &path, BoundedFile &failure, qint64 *size)
{
    // O_NONBLOCK keeps open from waiting on a FIFO before fstat can refuse it, and O_NOCTTY keeps
    // a terminal from becoming the controlling one. Blocking mode is restored once the file is
    // known to be regular.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const auto fail = [&failure, fd](BoundedFile::Status status, int code) {
        if (fd >= 0)
            ::close(fd);
        failure.status = status;
        failure.error = code;
        return -1;
    };
    if (fd < 0)
        return fail(BoundedFile::OpenFailed, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(BoundedFile::ReadFailed, errno);
    if (!S_ISREG(st.st_mode))
        return fail(BoundedFile::NotRegular, 0);
    if (size)
        *size = st.st_size;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(BoundedFile::ReadFailed, errno);
    return fd;
}

bool OpenRegularFile(QFile &file, QString &reason)
{
    BoundedFile failure;
    const int fd = OpenRegularFile(file.fileName(), failure);
    if (fd < 0) {
        // NotRegular is the one status with its own text; maxSize does not matter for it. Open and
        // read failures use the system text of errno.
        reason = failure.status == BoundedFile::NotRegular ? failure.reason(0) : qt_error_string(failure.error);
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor from then on; if open fails, it is
    // closed here instead.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file.errorString();
        return false;
    }
    return true;
}

} // namespace qv
