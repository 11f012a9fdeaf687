#pragma once
// For code that might wait or grow without end on a hostile file (a FIFO, a link to /dev/zero):
// in a forked child it gets a few seconds and a few hundred MB more than it already uses, so a
// wait or a growth ends that child (killed, or std::bad_alloc) instead of the test run or the
// machine. Bodies catch every exception: one let out would run the rest of the suite in the child.
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Call in the child only.
inline void BoundChild(unsigned seconds = 10, rlim_t extraBytes = rlim_t(512) << 20)
{
    ::alarm(seconds);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return;
    const rlim_t pages = statm.readAll().split(' ').value(0).toULongLong();
    const rlim_t limit = pages * rlim_t(::sysconf(_SC_PAGESIZE)) + extraBytes;
    const struct rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
}

// Keeps exchanging each file with "<file>.fifo", a FIFO made for it with `mode`, until destroyed:
// what someone who can write into a checked folder may do during a check.
class FifoSwapper {
public:
    explicit FifoSwapper(const QStringList &files, mode_t mode = 0600)
    {
        for (const QString &file : files) {
            const QByteArray name = QFile::encodeName(file);
            if (::mkfifo((name + ".fifo").constData(), 0600) == 0 && ::chmod((name + ".fifo").constData(), mode) == 0)
                m_names.push_back({name, name + ".fifo"});
        }
        m_thread = std::thread([this] {
            while (!m_done) {
                for (const auto &[a, b] : m_names) {
                    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                        ++m_swaps;
                }
            }
        });
    }
    ~FifoSwapper()
    {
        m_done = true;
        m_thread.join();
    }
    FifoSwapper(const FifoSwapper &) = delete;
    FifoSwapper &operator=(const FifoSwapper &) = delete;

    int swaps() const { return m_swaps; }

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_names;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};
