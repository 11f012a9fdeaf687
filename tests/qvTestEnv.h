#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <QFile>
#include <QList>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// Sets an environment variable for a scope and restores it (or its absence) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// Every test program runs in a zone that is not UTC (and has had summer time), so a lost
// conversion to local time shows; expected values stay literal.
inline void UseTestTimeZone()
{
    qputenv("TZ", "Europe/Moscow");
    ::tzset();
}

// Sets the process's umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_old;
};

// The permission bits of a file (links followed); all bits set when it cannot be seen.
inline mode_t ModeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Removes files, then folders, by their bytes when the scope ends: names that are not valid UTF-8
// are beyond QDir, and a temporary folder that holds them could not remove itself.
struct ScopedRawRemoval {
    QList<QByteArray> files;
    QList<QByteArray> folders;
    ~ScopedRawRemoval()
    {
        for (const QByteArray &file : files)
            ::unlink(file.constData());
        for (const QByteArray &folder : folders)
            ::rmdir(folder.constData());
    }
};
