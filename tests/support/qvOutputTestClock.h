#pragma once
// A fixed clock and fixed regional separators for the output sink while a test runs.
#include "support/qvCommon.h"
#include "support/qvOutput.h"

#include <QDateTime>
#include <QFile>

class FixedOutputClock {
public:
    // 12 May 2013, 10:11:12.345 local time, with "." between date fields and ":" between time fields.
    FixedOutputClock() : m_saved(qv::FormatSettings())
    {
        qv::FormatSettings().DateSeparator = QLatin1Char('.');
        qv::FormatSettings().TimeSeparator = QLatin1Char(':');
        qv::SetOutputClock([this] { return now; });
    }
    ~FixedOutputClock()
    {
        qv::SetOutputClock({});
        qv::FormatSettings() = m_saved;
    }
    FixedOutputClock(const FixedOutputClock &) = delete;
    FixedOutputClock &operator=(const FixedOutputClock &) = delete;

    void advance(qint64 msecs) { now = now.addMSecs(msecs); }

    QDateTime now{QDate(2013, 5, 12), QTime(10, 11, 12, 345)};

private:
    qv::TFormatSettings m_saved;
};

// The lines of a text file, without the last line break.
inline QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return {};
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}
