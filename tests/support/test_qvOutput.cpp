/*
 * Tests for TqvOutput, a line sink that writes either to a caller's QStringList or to a log file.
 * It prefixes each line with an optional date, time and tick stamp plus two blanks per indent
 * level, and hands the bare message to an OnPrint observer. A fixed test clock makes the stamps
 * predictable. The tests cover when the file is opened, appended to, emptied and closed, which
 * paths are refused, and how errors and the lock behave across threads. Cases that could hang or
 * that change process limits run in a forked child.
 */
#include "support/qvOutput.h"

#include "support/qvOutputStrings.h"

#include "qvForkedChild.h"
#include "qvGtestPrint.h"
#include "support/qvOutputTestClock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using qv::TqvOutput;

namespace {

// How many descriptors of this process are open on the file.
int openDescriptors(const QString &path)
{
    // Each entry in /proc/self/fd is a link to an open file, so counting the entries whose target
    // equals the canonical path gives the number of descriptors this process holds on it.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == target)
            ++count;
    return count;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A fatal assertion in a void helper returns only from the helper, so a failure here does not
    // stop the calling test by itself.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// Lines without a stamp prefix.
void noStamp(TqvOutput &output)
{
    output.SetInprintDate(false);
    output.SetInprintTime(false);
    output.SetInprintTick(false);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as a marker text, so comparisons with expected content,
    // including empty content, fail visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot open>");
}

// ---- The stamp

struct StampCase {
    const char *name;
    bool date, time, tick;
    QChar dateSeparator, timeSeparator;
    qint64 elapsed;  // milliseconds since the sink was made
    int level;
    QString line;    // the line printed for "Start"
};
void PrintTo(const StampCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class StampTable : public ::testing::TestWithParam<StampCase> {};

// The clock is stepped back by elapsed before the sink is built and forward again after, so the
// sink's start lies exactly elapsed milliseconds before the fixed current time. The separators are
// set on the shared FormatSettings before printing.
TEST_P(StampTable, PrefixesTheLine)
{
    const StampCase &c = GetParam();
    FixedOutputClock clock;
    qv::FormatSettings().DateSeparator = c.dateSeparator;
    qv::FormatSettings().TimeSeparator = c.timeSeparator;
    clock.advance(-c.elapsed);
    TqvOutput output;
    clock.advance(c.elapsed);
    QStringList lines;
    // From here each Print appends one line to lines, which the expectation compares in full.
    output.SetStorage(&lines);
    output.SetInprintDate(c.date);
    output.SetInprintTime(c.time);
    output.SetInprintTick(c.tick);
    for (int i = 0; i < c.level; ++i)
        output.Indent();
    output.Print(QStringLiteral("Start"));
    EXPECT_EQ(lines, QStringList{c.line});
}

// Traced from the table: a tick under 1000 ms prints as three digits ("007", "999"). From 1000 ms
// it becomes hours, minutes, seconds and milliseconds joined by the time separator
// ("00-00-01-000"). Whole days are dropped, so 86400000 + 3723004 gives "01:02:03:004". Each level
// adds two blanks, so level 999 gives 1998 of them, while level 1000 gets no indentation at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampTable,
    ::testing::Values(
        StampCase{"AllOffNoPrefix", false, false, false, '.', ':', 7, 0, "Start"},
        StampCase{"TimeOnly", false, true, false, '.', ':', 7, 0, "10:11:12:345: Start"},
        StampCase{"DateOnly", true, false, false, '/', ':', 7, 0, "12/05/2013: Start"},
        StampCase{"Tick999", false, false, true, '.', ':', 999, 0, "999: Start"},
        StampCase{"Tick1000UsesTimeSeparator", false, false, true, '.', '-', 1000, 0, "00-00-01-000: Start"},
        StampCase{"TickDropsWholeDays", false, false, true, '.', ':', 86400000 + 3723004, 0, "01:02:03:004: Start"},
        StampCase{"ExampleLine", true, true, true, '.', ':', 7, 1, "12.05.2013 10:11:12:345 007:   Start"},
        StampCase{"Level999", false, false, false, '.', ':', 0, 999, QString(1998, ' ') + "Start"},
        StampCase{"Level1000NoIndent", false, false, false, '.', ':', 0, 1000, "Start"}),
    [](const auto &info) { return std::string(info.param.name); });

// Traced: "a" after 5 ms prints "005". The empty lines and the delimiter line get no stamp and do
// not restart the tick, so "b", 700 ms after "a", prints "700". Empty lines also get no
// indentation, and DelimLine is 100 "=" characters.
TEST(Output, TickCountsFromThePreviousStampedLineNotFromBareOnes)
{
    FixedOutputClock clock;
    TqvOutput output;
    QStringList lines;
    output.SetStorage(&lines);
    output.SetInprintDate(false);
    output.SetInprintTime(false);
    clock.advance(5);
    output.Print(QStringLiteral("a"));
    clock.advance(300);
    output.Print(QString());
    output.Print(output.DelimLine());
    clock.advance(400);
    output.Indent();
    output.Print(QString());
    output.Print(QStringLiteral("b"));
    EXPECT_EQ(lines, (QStringList{"005: a", "", QString(100, '='), "", "700:   b"}));
}

// Two Unindent calls at level zero leave the level at zero. PrintAndIndent prints at the current
// level before raising it, and PrintAndUnindent prints at the raised level before lowering it.
// ClearIndent resets two levels to zero.
TEST(Output, UnindentStopsAtZero)
{
    FixedOutputClock clock;
    TqvOutput output;
    QStringList lines;
    output.SetStorage(&lines);
    noStamp(output);
    output.Unindent();
    output.Unindent();
    output.PrintAndIndent(QStringLiteral("a"));
    output.PrintAndUnindent(QStringLiteral("b"));
    output.Print(QStringLiteral("c"));
    output.Indent();
    output.Indent();
    output.ClearIndent();
    output.Print(QStringLiteral("d"));
    EXPECT_EQ(lines, (QStringList{"a", "  b", "c", "d"}));
}

// ---- Targets

TEST(Output, WithoutATargetNothingIsWrittenAndTheObserverIsNotCalled)
{
    // With no storage the sink is not Ready, and both Print and Clear throw EqvOutput. An empty
    // file name leaves the mode at mmNone, and the observer is never reached.
    TqvOutput output;
    int calls = 0;
    output.SetOnPrint([&](TqvOutput *, QString) { ++calls; });
    EXPECT_FALSE(output.Ready());
    try {
        output.Print(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const qv::EqvOutput &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не задано хранилище для списка сообщений."));
    }
    EXPECT_THROW(output.Clear(), qv::EqvOutput);

    output.SetFileName(QString());
    EXPECT_EQ(output.Mode(), qv::mmNone);
    EXPECT_THROW(output.Print(QStringLiteral("x")), qv::EqvOutput);
    EXPECT_EQ(calls, 0);
}

// Switching to storage closes the file's descriptor but keeps FileName. fileLines still shows one
// line, so the list line went only to the list. Setting storage to null leaves the sink not Ready.
TEST(Output, SwitchingFromAFileToAListClosesTheFileAndKeepsItsName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.log");
    TqvOutput output;
    output.SetFileName(path);
    EXPECT_EQ(output.Mode(), qv::mmFile);
    EXPECT_FALSE(QFile::exists(path));  // opened by the first line only
    output.Print(QStringLiteral("to file"));
    EXPECT_EQ(openDescriptors(path), 1);

    QStringList lines;
    output.SetStorage(&lines);
    EXPECT_EQ(openDescriptors(path), 0);
    EXPECT_EQ(output.Mode(), qv::mmMemory);
    EXPECT_EQ(output.FileName(), path);
    noStamp(output);
    output.Print(QStringLiteral("to list"));
    EXPECT_EQ(lines, QStringList{"to list"});
    EXPECT_EQ(fileLines(path).size(), 1);

    output.SetStorage(nullptr);
    EXPECT_FALSE(output.Ready());
    EXPECT_EQ(output.Storage(), nullptr);
}

// An existing file keeps its content, and new lines, non-ASCII ones included, are appended after
// it. The default stamp has date, time and a three-digit tick. A newly made file must end up
// owner-only (0600) even with the umask cleared.
TEST(Output, AFileThatExistsIsAppendedToAndANewOneIsMadeForTheUserAlone)
{
    FixedOutputClock clock;
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.log");
    writeFile(existing, "old line\n");
    {
        TqvOutput output;
        output.SetFileName(existing);
        output.Print(QStringLiteral("новая"));
        output.Print(QStringLiteral("next"));
    }
    EXPECT_EQ(readFile(existing), QByteArray("old line\n12.05.2013 10:11:12:345 000: новая\n"
                                             "12.05.2013 10:11:12:345 000: next\n"));

    const QString fresh = dir.filePath("new.log");
    // With umask 0 the mode that the sink requests at creation lands unchanged, so the check sees
    // the sink's own choice; the old mask is restored right after.
    const mode_t oldMask = ::umask(0);
    {
        TqvOutput output;
        output.SetFileName(fresh);
        output.Print(QStringLiteral("first"));
    }
    ::umask(oldMask);
    EXPECT_EQ(fileLines(fresh), QStringList{"12.05.2013 10:11:12:345 000: first"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Each Print must reach the file before it returns; nothing may be held back until the sink is
// destroyed.
TEST(Output, EachLineReachesTheFileAsItIsPrinted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.log");
    TqvOutput output;
    output.SetFileName(path);
    noStamp(output);
    output.Print(QStringLiteral("one"));
    EXPECT_EQ(readFile(path), QByteArray("one\n"));
    output.Print(QStringLiteral("two"));
    EXPECT_EQ(readFile(path), QByteArray("one\ntwo\n"));
}

// Clear truncates the file to zero length and closes it. The next Print reopens the file and
// appends, keeping the indentation level. The observer counts only the two prints, not Clear.
TEST(Output, ClearLeavesAnEmptyClosedFileThatTheNextLineAppendsTo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.log");
    writeFile(path, "before\n");
    TqvOutput output;
    output.SetFileName(path);
    noStamp(output);
    int calls = 0;
    output.SetOnPrint([&](TqvOutput *, QString) { ++calls; });
    output.Print(QStringLiteral("a"));
    output.Indent();
    output.Clear();
    EXPECT_EQ(readFile(path), QByteArray());
    EXPECT_EQ(openDescriptors(path), 0);
    output.Print(QStringLiteral("b"));
    EXPECT_EQ(readFile(path), QByteArray("  b\n"));  // the level stays
    EXPECT_EQ(calls, 2);
}

// Clear also drops lines that were in the list before the sink was given it.
TEST(Output, ClearEmptiesTheListWithoutCallingTheObserver)
{
    TqvOutput output;
    QStringList lines{"kept before"};
    output.SetStorage(&lines);
    int calls = 0;
    output.SetOnPrint([&](TqvOutput *, QString) { ++calls; });
    output.Print(QStringLiteral("a"));
    output.Clear();
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(calls, 1);
}

// ---- The observer and the lock

TEST(Output, TheObserverSeesTheMessageWithoutPrefixOrIndentation)
{
    // The observer gets the message as passed, without stamp or indent, both for an empty line and
    // for a printf-style formatted call.
    FixedOutputClock clock;
    TqvOutput output;
    QStringList lines;
    output.SetStorage(&lines);
    output.Indent();
    QStringList seen;
    TqvOutput *from = nullptr;
    output.SetOnPrint([&](TqvOutput *sender, QString message) {
        from = sender;
        seen << message;
    });
    output.Print(QStringLiteral("msg"));
    output.Print(QString());
    output.Print("%s=%d", "n", 5);
    EXPECT_EQ(from, &output);
    EXPECT_EQ(seen, (QStringList{"msg", "", "n=5"}));
    EXPECT_EQ(lines.first(), QStringLiteral("12.05.2013 10:11:12:345 000:   msg"));
}

// An exception from the observer propagates out of Print only after the line has been stored. The
// sink's lock is released as well, which another thread shows by printing afterwards without
// blocking.
TEST(Output, AnObserverErrorReachesTheCallerAfterTheLineIsWritten)
{
    TqvOutput output;
    QStringList lines;
    output.SetStorage(&lines);
    output.SetOnPrint([](TqvOutput *, QString) { throw std::runtime_error("observer"); });
    EXPECT_THROW(output.Print(QStringLiteral("x")), std::runtime_error);
    EXPECT_EQ(lines.size(), 1);
    // The lock was released: another thread can print.
    output.SetOnPrint({});
    std::thread other([&] { output.Print(QStringLiteral("y")); });
    other.join();
    EXPECT_EQ(lines.size(), 2);
}

// The observer, running inside the Print of "first", starts a thread that prints, waits for it to
// start, then sleeps and prints "again" itself. The other thread's line comes last, so it was held
// by the sink's lock until the outer Print ended, while the nested Print on the owning thread went
// through.
TEST(Output, AnotherThreadWaitsWhileAnObserverPrintsAgain)
{
    TqvOutput output;
    QStringList lines;
    output.SetStorage(&lines);
    noStamp(output);
    std::atomic<bool> otherStarted{false};
    std::thread other;
    output.SetOnPrint([&](TqvOutput *sink, QString message) {
        // Returning at once for every message but "first" keeps the nested prints from starting
        // more threads.
        if (message != QLatin1String("first"))
            return;
        other = std::thread([&] {
            otherStarted = true;
            sink->Print(QStringLiteral("other thread"));
        });
        while (!otherStarted)
            std::this_thread::yield();
        // The pause gives the other thread time to reach Print; without the lock its line would
        // land before "again".
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sink->Print(QStringLiteral("again"));  // the same thread passes its own lock
    });
    output.Print(QStringLiteral("first"));
    other.join();
    EXPECT_EQ(lines, (QStringList{"first", "again", "other thread"}));
}

// ---- Files that must not be written

class OutputRefusal : public ::testing::Test {
protected:
    // Each test gets a fresh folder and a target file whose content must survive. The log path is
    // what the refusal cases turn into a link, a FIFO, a folder or a foreign file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("OrvaneLib.log");
        target = dir.filePath("target");
        writeFile(target, "precious\n");
    }
    // Prints once and returns the open-error message (empty when the line was written).
    QString printError()
    {
        TqvOutput output;
        output.SetFileName(path);
        try {
            output.Print(QStringLiteral("line"));
        } catch (const qv::EqvOutput &e) {
            // A refused open leaves the sink in file mode; only the opening failed.
            EXPECT_EQ(output.Mode(), qv::mmFile);
            return e.message();
        }
        return {};
    }

    QTemporaryDir dir;
    QString path;
    QString target;
};

TEST_F(OutputRefusal, ASymbolicLinkIsNotFollowed)
{
    // The link at the log path must fail with ELOOP instead of writing through to target.
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(printError(), qv::SqvOutputOpenError(ELOOP, path));
    EXPECT_EQ(readFile(target), QByteArray("precious\n"));
}

// In a child with a deadline: an open that waits for the FIFO's reader fails this test.
TEST_F(OutputRefusal, AFifoOrAFolderIsRefusedWithoutWaiting)
{
    RunWithDeadline(10, [this] {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // ENXIO is the result POSIX gives for a non-blocking write-only open of a FIFO that has no
        // reader.
        EXPECT_EQ(printError(), qv::SqvOutputOpenError(ENXIO, path));  // nobody reads it
        // With a reader at the other end the open itself succeeds; nothing must go down the pipe.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // Even when a reader is present, the sink refuses the FIFO with EINVAL as a non-regular
        // file.
        EXPECT_EQ(printError(), qv::SqvOutputOpenError(EINVAL, path));
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0);
        ::close(reader);
        ASSERT_TRUE(QFile::remove(path));
        // The same path as a folder must fail with EISDIR.
        ASSERT_TRUE(QDir().mkdir(path));
        EXPECT_EQ(printError(), qv::SqvOutputOpenError(EISDIR, path));
    });
}

TEST_F(OutputRefusal, AnotherUsersFileIsRefusedAndUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    writeFile(path, "theirs\n");
    // Gives the file to another user and group, so the ownership check must refuse it with EPERM.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(printError(), qv::SqvOutputOpenError(EPERM, path));
    EXPECT_EQ(readFile(path), QByteArray("theirs\n"));

    // Emptying refuses it too, before anything is cut.
    TqvOutput output;
    output.SetFileName(path);
    EXPECT_THROW(output.Clear(), qv::EqvOutput);
    EXPECT_EQ(readFile(path), QByteArray("theirs\n"));
}

// A refused open is not remembered. After the link is removed, the next Print creates a fresh file
// at the path and the target stays untouched. The observer is not called for the refused line.
TEST_F(OutputRefusal, TheNextLineTriesAgain)
{
    ASSERT_TRUE(QFile::link(target, path));
    TqvOutput output;
    output.SetFileName(path);
    noStamp(output);
    int calls = 0;
    output.SetOnPrint([&](TqvOutput *, QString) { ++calls; });
    EXPECT_THROW(output.Print(QStringLiteral("lost")), qv::EqvOutput);
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(QFile::remove(path));
    output.Print(QStringLiteral("kept"));
    EXPECT_EQ(readFile(path), QByteArray("kept\n"));
    EXPECT_EQ(readFile(target), QByteArray("precious\n"));
}

TEST(Output, AFailedWriteIsAnErrorAndTheFileStaysOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.log");
    // Runs in a forked child because it lowers the process's file size limit.
    const ChildOutcome child = RunInChild([&](QByteArray &) {
        // SIGXFSZ would otherwise end the process when the write crosses the limit; with it
        // ignored, the write fails and the sink must raise EInOutError.
        std::signal(SIGXFSZ, SIG_IGN);
        TqvOutput output;
        output.SetFileName(path);
        noStamp(output);
        output.Print(QStringLiteral("short"));
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        // A soft limit of 8 bytes lets the file keep "short\n" (6 bytes) but not the next line.
        // Only the soft limit is lowered, so it can be raised back to the hard limit afterwards.
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 1;
        try {
            output.Print(QStringLiteral("a line too long for the limit"));
        } catch (const qv::EInOutError &) {
            status = 0;
        }
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 2 means the error closed the file; the sink must keep its single descriptor
        // open.
        if (status == 0 && openDescriptors(path) != 1)
            status = 2;
        return status;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0) << "1: no error raised, 2: file closed after the error";
}

} // namespace
