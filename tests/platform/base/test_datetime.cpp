#include "platform/base/qvDateTime.h"

#include "qvGtestPrint.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <utility>

namespace {

TEST(DateTime, KnownDays)
{
    EXPECT_EQ(qv::EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(qv::EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(qv::EncodeDate(1899, 12, 29), -1.0);
    EXPECT_DOUBLE_EQ(qv::EncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
    EXPECT_DOUBLE_EQ(qv::EncodeDateTime(2000, 1, 1, 18, 0, 0), 36526.75);
}

TEST(DateTime, InstantsAreTakenInLocalTime)
{
    // The tests run in Moscow time: UTC+3 in winter 2010 and since 2014, UTC+4 in summer 2010.
    const struct {
        QDateTime utc;
        double expected;
    } cases[] = {
        {QDateTime(QDate(2024, 2, 29), QTime(10, 45, 10, 250), QTimeZone::utc()), 45351.57303530093}, // 13:45:10.250
        {QDateTime(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc()), 40179.125},                    // 03:00
        {QDateTime(QDate(2010, 7, 1), QTime(12, 0), QTimeZone::utc()), 40360.666666666664},          // 16:00
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(qv::DateTimeFromQDateTime(c.utc), c.expected) << c.utc.toString(Qt::ISODate).toStdString();
}

TEST(DateTime, QDateTimeRoundTripInLocalTime)
{
    const QDateTime local(QDate(2024, 2, 29), QTime(13, 45, 10, 250));
    const double v = qv::DateTimeFromQDateTime(local);
    EXPECT_EQ(qv::QDateTimeFromDateTime(v), local);
    EXPECT_EQ(qv::DateTimeFromQDateTime(local.toUTC()), v);

    const QDateTime early(QDate(1899, 12, 29), QTime(6, 0));
    EXPECT_DOUBLE_EQ(qv::DateTimeFromQDateTime(early), -1.25);
    EXPECT_EQ(qv::QDateTimeFromDateTime(-1.25), early);
}

TEST(DateTime, RangeEdges)
{
    EXPECT_EQ(qv::QDateTimeFromDateTime(qv::MaxDateTime).date(), QDate(9999, 12, 31));
    EXPECT_FALSE(qv::QDateTimeFromDateTime(qv::MaxDateTime + 1).isValid());
    EXPECT_EQ(qv::DateTimeFromQDateTime(QDateTime()), 0.0);
    // 23:59:59.9999 rounds to the next midnight, not to an invalid time
    EXPECT_EQ(qv::QDateTimeFromDateTime(36526.9999999999).date(), QDate(2000, 1, 2));
}

TEST(DateTime, TimeFormatsLoseTheZoneWithItsBracketsAndComma)
{
    // Long time formats of the regional settings (Albanian, Belarusian, Catalan, Cantonese,
    // German, Chinese, Low German, Bulgarian): no "()", "[]" or trailing comma is left behind.
    const std::pair<const char *, const char *> cases[] = {
        {"h:mm:ss AP, t", "h:mm:ss AP"},       {"HH:mm:ss, t", "HH:mm:ss"},
        {"H:mm:ss (t)", "H:mm:ss"},            {"APh:mm:ss [t]", "APh:mm:ss"},
        {"HH:mm:ss t", "HH:mm:ss"},            {"tHH:mm:ss", "HH:mm:ss"},
        {"'Klock' H.mm:ss (t)", "'Klock' H.mm:ss"}, {"H:mm:ss 'ч'. t", "H:mm:ss 'ч'."},
        {"HH:mm", "HH:mm"},
    };
    for (const auto &[format, expected] : cases)
        EXPECT_EQ(qv::TimeFormatWithoutZone(QString::fromUtf8(format)), QString::fromUtf8(expected)) << format;
}

// A date and a date-time through text in the system locale and back.
void ExpectTextRoundTripKeepsCentury()
{
    const double d = qv::EncodeDate(2031, 7, 4);
    double back = 0;
    ASSERT_TRUE(qv::TryStrToDateTime(qv::DateToStr(d), back)) << qv::DateToStr(d).toStdString();
    EXPECT_EQ(back, d) << qv::DateToStr(d).toStdString();

    const double dt = qv::EncodeDateTime(2031, 7, 4, 8, 30, 15);
    ASSERT_TRUE(qv::TryStrToDateTime(qv::DateTimeToStr(dt), back)) << qv::DateTimeToStr(dt).toStdString();
    EXPECT_NEAR(back, dt, 1e-9) << qv::DateTimeToStr(dt).toStdString();
    EXPECT_EQ(qv::DateTimeToStr(d), qv::DateToStr(d));
}

TEST(DateTime, TextRoundTripKeepsCentury)
{
    ExpectTextRoundTripKeepsCentury();
    double back = 0;

    EXPECT_FALSE(qv::TryStrToDateTime("not a date", back));
    EXPECT_FALSE(qv::TryStrToDateTime("", back));
}

// Where the short date has a two-digit year (en_US: "M/d/yy") the text must still carry four.
// Qt reads the system locale from the environment once per process, so the round trip runs in a
// child of this program started in that locale (Qt's own locale data: none of the system's needed).
TEST(DateTime, TextRoundTripKeepsCenturyWhereTheShortDateHasATwoDigitYear)
{
    if (qEnvironmentVariableIsSet("ORVANE_TEST_TWO_DIGIT_YEAR")) {
        const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
        ASSERT_FALSE(format.contains(QLatin1String("yyyy"))) << "not a two-digit year: " << format.toStdString();
        ExpectTextRoundTripKeepsCentury();
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"})
        env.insert(QLatin1String(name), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("ORVANE_TEST_TWO_DIGIT_YEAR"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=DateTime.TextRoundTripKeepsCenturyWhereTheShortDateHasATwoDigitYear")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not end within a minute";
    const QByteArray out = child.readAll();
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && out.contains("[  PASSED  ] 1 test"))
        << out.toStdString();
}

} // namespace
