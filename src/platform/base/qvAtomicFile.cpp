#include "platform/base/qvAtomicFile.h"

#include "platform/base/qvLastError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace atomic_seam {
int (*failStep)(Step step) = nullptr;
} // namespace atomic_seam

namespace {

using atomic_seam::Step;

// A step's system call, unless the test seam fails it first.
template <class Call>
auto run(Step step, Call call) -> decltype(call())
{
    if (atomic_seam::failStep) {
        if (const int code = atomic_seam::failStep(step)) {
            errno = code;
            return -1;
        }
    }
    return call();
}

mode_t currentUmask()
{
    // The kernel shows it without changing it; setting and restoring it races with other threads.
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The temporary file's name: beside the target, short enough for a target whose own name is
// already as long as a name can be.
QByteArray temporaryName(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    QByteArray base = target.mid(slash + 1);
    if (base.size() > 200)
        base.truncate(200);
    return folder + base + ".XXXXXX";
}

// Makes the rename itself durable; the new file is in place whatever this says.
void syncFolderOf(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        run(Step::SyncFolder, [fd] { return ::fsync(fd); });
        ::close(fd);
    }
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
    const bool exists = ::stat(target.constData(), &st) == 0;
    // A file the user may not write is not replaced behind its back (root may, as with write()).
    if (exists && S_ISREG(st.st_mode) && ::access(target.constData(), W_OK) != 0)
        return fail(errno);
    if (m_mode >= 0)
        mode = mode_t(m_mode);
    else if (exists && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    else if (m_newFileMode >= 0)
        mode = mode_t(m_newFileMode);
    else
        mode = 0666 & ~currentUmask();
    m_tmp = temporaryName(target);
    m_fd = run(Step::CreateTemporary, [this] { return ::mkostemp(m_tmp.data(), O_CLOEXEC); });
    if (m_fd < 0) {
        m_tmp.clear();
        return fail(errno);
    }
    // Some file systems (FAT) cannot hold every mode: only a mode asked for (keys) must hold.
    if (::fchmod(m_fd, mode) != 0 && (m_mode >= 0 || m_newFileMode >= 0))
        return fail(errno);
    return true;
}

bool AtomicFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return fail(m_errno ? m_errno : EBADF);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = run(Step::Write, [&] { return ::write(m_fd, data + done, size_t(size - done)); });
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
    if (run(Step::Sync, [this] { return ::fsync(m_fd); }) != 0)
        return fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is released whatever close() says; its failure still fails the write.
    const int closed = ::close(fd);
    if (run(Step::Close, [closed] { return closed; }) != 0)
        return fail(errno);
    const QByteArray target = QFile::encodeName(m_path);
    if (run(Step::Rename, [&] { return ::rename(m_tmp.constData(), target.constData()); }) != 0)
        return fail(errno);
    m_tmp.clear();
    syncFolderOf(target);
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
