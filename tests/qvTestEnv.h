#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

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
