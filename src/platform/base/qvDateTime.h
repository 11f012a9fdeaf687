#pragma once
// Date-time values as the class library keeps them: days since 30 December 1899 as a double,
// the fraction being the time of day (for days before that date the fraction still counts
// forward from midnight: -1.25 is 29 December 1899, 06:00). Conversions use local time.
#include <QDateTime>
#include <QString>

namespace qv {

using TDateTime = double;

// 1 January 0100 and 31 December 9999, 23:59:59.999: the representable range.
constexpr TDateTime MinDateTime = -657434.0;
constexpr TDateTime MaxDateTime = 2958465.99999999;

// A QDateTime (in any time zone) as a local date-time value; an invalid one gives 0.
TDateTime DateTimeFromQDateTime(const QDateTime &dt);
// A date-time value as a local QDateTime, to the millisecond; out of range gives an invalid one.
QDateTime QDateTimeFromDateTime(TDateTime value);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
TDateTime Now();

// Texts in the user's regional formats (QLocale::system()).
QString DateToStr(TDateTime value);      // short date
QString DateTimeToStr(TDateTime value);  // short date, then the long time unless it is midnight
// A time format without its time-zone part ("t") and the brackets or comma that set it off.
QString TimeFormatWithoutZone(const QString &format);
// Reads a date with an optional time in the user's formats; false when it is not one.
bool TryStrToDateTime(const QString &text, TDateTime &value);

} // namespace qv
