/*
 * Converts between QDateTime and day-count doubles, and formats and parses those values in the
 * system locale's short date and time formats. Each text path goes through QDateTimeFromDateTime
 * or DateTimeFromQDateTime, so formatting, parsing and Now share one epoch and one sign rule for
 * the time fraction.
 */
#include "platform/base/qvDateTime.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace qv {

namespace {

constexpr qint64 MsecsPerDay = 86400000;

QDate epoch() { return QDate(1899, 12, 30); }

// Two-digit years would read back in the wrong century: dates are always written with four.
QString shortDateFormat()
{
    QString f = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A short format such as "dd.MM.yy" becomes "dd.MM.yyyy"; a format that already has "yyyy" is
    // left as it is.
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

QString timeFormat(QLocale::FormatType type)
{
    return TimeFormatWithoutZone(QLocale::system().timeFormat(type));
}

} // namespace

QString TimeFormatWithoutZone(const QString &format)
{
    QString f = format;
    // "t", "(t)", "[t]" and ", t" all go: a left-over "()" or "," would show in every date-time.
    f.remove(QRegularExpression(QStringLiteral("[\\s,]*[([]?t+[)\\]]?")));
    return f.trimmed();
}

TDateTime DateTimeFromQDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    const QDateTime local = dt.toLocalTime();
    const qint64 days = epoch().daysTo(local.date());
    const double frac = double(local.time().msecsSinceStartOfDay()) / MsecsPerDay;
    // Before the epoch the fraction is subtracted, so it still counts forward from midnight: 29
    // December 1899 06:00 is days -1 and fraction 0.25, giving -1.25.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

QDateTime QDateTimeFromDateTime(TDateTime value)
{
    if (!std::isfinite(value) || value < MinDateTime || value >= MaxDateTime + 1e-8)
        return {};
    double whole = std::trunc(value);
    // The fraction's magnitude is the time of day whatever the sign: -1.25 gives whole -1 and
    // 21600000 ms, which is 29 December 1899 06:00.
    qint64 ms = std::llround(std::fabs(value - whole) * MsecsPerDay);
    if (ms >= MsecsPerDay) {  // rounding reached the next midnight
        ms -= MsecsPerDay;
        whole += value >= 0 ? 1 : -1;
    }
    return QDateTime(epoch().addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime EncodeDate(int year, int month, int day)
{
    return double(epoch().daysTo(QDate(year, month, day)));
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    const double days = EncodeDate(year, month, day);
    const double frac = double(QTime(hour, minute, second, msec).msecsSinceStartOfDay()) / MsecsPerDay;
    return days >= 0 ? days + frac : days - frac;
}

TDateTime Now()
{
    return DateTimeFromQDateTime(QDateTime::currentDateTime());
}

QString DateToStr(TDateTime value)
{
    const QDateTime dt = QDateTimeFromDateTime(value);
    return QLocale::system().toString(dt.date(), shortDateFormat());
}

QString DateTimeToStr(TDateTime value)
{
    const QDateTime dt = QDateTimeFromDateTime(value);
    QString text = QLocale::system().toString(dt.date(), shortDateFormat());
    // A value exactly at midnight shows as the date alone.
    if (dt.time().msecsSinceStartOfDay() != 0)
        text += QLatin1Char(' ') + QLocale::system().toString(dt.time(), timeFormat(QLocale::LongFormat));
    return text;
}

bool TryStrToDateTime(const QString &text, TDateTime &value)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return false;
    const QLocale loc = QLocale::system();
    // The four-digit form is tried first, then the locale's own format, which may take a two-digit
    // year.
    const QString dateFormats[] = {shortDateFormat(), loc.dateFormat(QLocale::ShortFormat)};
    const QString timeFormats[] = {timeFormat(QLocale::LongFormat), timeFormat(QLocale::ShortFormat)};
    for (const QString &df : dateFormats) {
        // A date alone is tried before a date with a time and gives a whole day count; the time
        // formats are then tried long first, then short, each after one space.
        const QDate d = loc.toDate(s, df);
        if (d.isValid()) {
            value = double(epoch().daysTo(d));
            return true;
        }
        for (const QString &tf : timeFormats) {
            const QDateTime dt = loc.toDateTime(s, df + QLatin1Char(' ') + tf);
            if (dt.isValid()) {
                value = DateTimeFromQDateTime(dt);
                return true;
            }
        }
    }
    return false;
}

} // namespace qv
