#include "platform/base/qvAtomicFile.h"

#include "platform/base/qvLastError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

mode_t currentUmask()
{
    // umask can only be read by setting it; put it straight back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

AtomicFile::AtomicFile(const QString &path, int mode)
    : m_path(path)
    , m_mode(mode)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::fail(int code)
{
    if (m_error.isEmpty()) {
        m_errno = code;
        m_error = QString::fromLocal8Bit(std::strerror(code));
    }
    SetLastErrorText(code, m_error);
    discard();
    return false;
}

bool AtomicFile::open()
{
    discard();
    m_error.clear();
    m_errno = 0;
    const QByteArray target = QFile::encodeName(m_path);
    mode_t mode;
    struct stat st;
    if (m_mode >= 0)
        mode = mode_t(m_mode);
    else if (::stat(target.constData(), &st) == 0)
        mode = st.st_mode & 07777;
    else
        mode = 0666 & ~currentUmask();
    m_tmp = target + ".XXXXXX";
    m_fd = ::mkostemp(m_tmp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_tmp.clear();
        return fail(errno);
    }
    if (::fchmod(m_fd, mode) != 0)
        return fail(errno);
    return true;
}

bool AtomicFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return fail(m_errno ? m_errno : EBADF);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return fail(m_errno ? m_errno : EBADF);
    if (::fsync(m_fd) != 0)
        return fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(m_tmp.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(errno);
    m_tmp.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tmp.isEmpty()) {
        ::unlink(m_tmp.constData());
        m_tmp.clear();
    }
}

bool WriteFileAtomic(const QString &path, const QByteArray &data, QString *error, int mode)
{
    AtomicFile file(path, mode);
    const bool ok = file.open() && file.write(data) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace qv
