/*
 * Writes log lines to a caller's QStringList or to a file, prefixing each with an optional date,
 * time and elapsed tick and with two spaces per indent level. SetStorage or SetFileName picks the
 * target, and each first closes any open file. The file is opened on the first Print and stays
 * open until the target changes or the object is destroyed. SetOutputClock replaces the clock that
 * now() reads.
 */
#include "support/qvOutput.h"

#include "support/qvCommon.h"
#include "support/qvOutputStrings.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime now()
{
    const auto &clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTime();
}

// Milliseconds of the wall clock, so that the tick ignores daylight-saving jumps as the
// local date-time values it is taken from do.
qint64 wallMsecs(const QDateTime &moment)
{
    // Julian day times a day's milliseconds, plus the time of day. So 23:59:59.500 and
    // 00:00:00.250 of the next day differ by 750, not by a negative amount.
    return moment.date().toJulianDay() * 86400000LL + moment.time().msecsSinceStartOfDay();
}

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// "hh:mm:ss:zzz" of a time of day in milliseconds, with the regional time separator.
QString timeText(qint64 msecs)
{
    const QChar sep = FormatSettings().TimeSeparator;
    // Hours are not wrapped here, so callers pass less than a day. For example, 3723456 ms gives
    // 01:02:03:456 when the separator is ':'.
    return twoDigits(msecs / 3600000) + sep + twoDigits(msecs / 60000 % 60) + sep + twoDigits(msecs / 1000 % 60) +
           sep + QStringLiteral("%1").arg(msecs % 1000, 3, 10, QLatin1Char('0'));
}

// "dd/mm/yyyy" with the regional date separator.
QString dateText(const QDate &date)
{
    const QChar sep = FormatSettings().DateSeparator;
    return twoDigits(date.day()) + sep + twoDigits(date.month()) + sep +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
}

[[noreturn]] void throwInOutError(int code)
{
    throw EInOutError(QStringLiteral("I/O error %1: %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code))));
}

} // namespace

void SetOutputClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

TqvOutput::TqvOutput() : FPrevTime(now()), FDelimLine(100, QLatin1Char('='))
{
}

TqvOutput::~TqvOutput()
{
    ResetTarget();
}

void TqvOutput::SetStorage(QStringList *value)
{
    QMutexLocker lock(&FCriticalSection);
    ResetTarget();
    FStorage = value;
    FMode = value ? mmMemory : mmNone;
}

void TqvOutput::SetFileName(const QString &value)
{
    QMutexLocker lock(&FCriticalSection);
    ResetTarget();
    FFileName = value;
    FMode = value.isEmpty() ? mmNone : mmFile;
}

void TqvOutput::Print(const QString &AMessage)
{
    CheckReady();
    QMutexLocker lock(&FCriticalSection);
    QString line;
    // Empty messages and the delimiter line get no prefix, and they leave FPrevTime alone, so the
    // next tick spans them.
    if (AMessage.isEmpty() || AMessage == FDelimLine) {
        line = AMessage;
    } else {
        const int level = FIndentCount;
        line = GetDateTimeString();
        if (level >= 1 && level <= 999)
            line += QString(level * 2, QLatin1Char(' '));
        line += AMessage;
    }
    if (FMode == mmMemory) {
        FStorage->append(line);
    } else if (FMode == mmFile) {
        OpenFile(true);
        WriteLine(line);
    }
    // The handler gets the raw message without prefix or indent, and it runs while the lock is
    // still held.
    if (FOnPrint)
        FOnPrint(this, AMessage);
}

void TqvOutput::PrintAndIndent(const QString &AMessage)
{
    Print(AMessage);
    Indent();
}

void TqvOutput::PrintAndUnindent(const QString &AMessage)
{
    Print(AMessage);
    Unindent();
}

void TqvOutput::Indent()
{
    QMutexLocker lock(&FCriticalSection);
    FIndentCount = FIndentCount < 0 ? 1 : FIndentCount + 1;
}

void TqvOutput::Unindent()
{
    QMutexLocker lock(&FCriticalSection);
    if (FIndentCount > 0)
        --FIndentCount;
}

void TqvOutput::ClearIndent()
{
    QMutexLocker lock(&FCriticalSection);
    FIndentCount = 0;
}

void TqvOutput::Clear()
{
    CheckReady();
    QMutexLocker lock(&FCriticalSection);
    if (FMode == mmMemory) {
        FStorage->clear();
    } else if (FMode == mmFile) {
        // Reopening without append truncates the file, which is then closed, and the next Print
        // reopens it for appending.
        CloseFile();
        OpenFile(false);
        CloseFile();
    }
}

QString TqvOutput::GetDateTimeString()
{
    const QDateTime moment = now();
    QString result;
    if (FInprintDate)
        result = dateText(moment.date());
    if (FInprintTime)
        result = JoinWithSeparator(result, QStringLiteral(" "), timeText(moment.time().msecsSinceStartOfDay()));
    if (FInprintTick) {
        // The tick is the absolute difference from the previous stamped line. Under a second it
        // prints as three digits (42 gives 042); otherwise it prints as a time after wrapping at
        // 24 hours.
        const qint64 tick = std::llabs(wallMsecs(moment) - wallMsecs(FPrevTime));
        const QString tickText = tick < 1000 ? QStringLiteral("%1").arg(tick, 3, 10, QLatin1Char('0'))
                                             : timeText(tick % 86400000);
        result = JoinWithSeparator(result, QStringLiteral(" "), tickText);
    }
    if (!result.isEmpty())
        result += QStringLiteral(": ");
    FPrevTime = moment;
    return result;
}

void TqvOutput::CheckReady() const
{
    if (FMode == mmNone)
        throw EqvOutput(SqvOutputNoStorage());
}

void TqvOutput::ResetTarget()
{
    CloseFile();
    FMode = mmNone;
    FStorage = nullptr;
}

// The log usually lives in the shared temporary folder: never follow a link there, create the
// file for the user alone and refuse anything that is not the user's own regular file.
void TqvOutput::OpenFile(bool append)
{
    if (FMode != mmFile || FOpened)
        return;
    const QByteArray path = QFile::encodeName(FFileName);
    // O_NONBLOCK keeps the open from blocking on a FIFO at that path. The F_SETFL below clears it
    // once the file has proved regular.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (append)
        flags |= O_APPEND;
    int fd;
    do
        fd = ::open(path.constData(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            code = errno;
        else if (!S_ISREG(st.st_mode))
            code = EINVAL;
        else if (st.st_uid != ::geteuid())
            code = EPERM;
        else if (::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0)
            code = errno;
        else if (!append && ::ftruncate(fd, 0) != 0)
            code = errno;
        // Checks run on the opened descriptor rather than the path. On failure the descriptor is
        // closed and FOpened stays false, so the next Print tries again. Truncation comes after
        // the ownership check, so a refused file is never emptied.
        if (code != 0)
            ::close(fd);
    }
    if (code != 0)
        throw EqvOutput(SqvOutputOpenError(code, FFileName));
    FFile = fd;
    FOpened = true;
}

void TqvOutput::CloseFile()
{
    if (FMode == mmFile && FOpened) {
        ::close(FFile);  // a close error changes nothing for the lines already written
        FFile = -1;
        FOpened = false;
    }
}

void TqvOutput::WriteLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(FFile, data, size_t(left));
        // A write may store fewer bytes than asked, so the loop advances by what was written.
        // EINTR retries, and a zero count is raised as EIO rather than looping forever.
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwInOutError(errno);
        }
        if (written == 0)
            throwInOutError(EIO);
        data += written;
        left -= written;
    }
}

} // namespace qv
