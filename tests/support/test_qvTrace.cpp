/*
 * Tests TqvTrace, which writes lines to a file, each stamped by the fixed clock. Enter and Leave
 * open and close levels, indenting two spaces per open level, and leaving the last level starts
 * the file anew with the header callback's output. Exceptions and errors are framed by lines of
 * 100 '=' signs. The file is kept at the end only when a handled exception was recorded or
 * deletion was switched off. A link at the file name is refused. The TraceHeader tests read the
 * default header, whose registry values come through the registry reader a test installs.
 */
#include "support/qvTrace.h"

#include "support/qvCommon.h"
#include "support/qvOutputStrings.h"

#include "qvGtestPrint.h"
#include "qvTestEnv.h"
#include "support/qvOutputTestClock.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using qv::TqvTrace;

namespace {

// While the fixture's fixed clock is in place, every line the trace writes starts with this text.
const QString stamp = QStringLiteral("12.05.2013 10:11:12:345 000: ");
const QString delim(100, QLatin1Char('='));

// A trace on a file of a temporary folder, with a fixed clock and a one-line header.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("trace.log");
    }
    std::unique_ptr<TqvTrace> makeTrace()
    {
        auto trace = std::make_unique<TqvTrace>(path);
        // A one-line header makes each restart of the file visible.
        trace->SetOnPrintHeader([](TqvTrace *sender) { sender->Print(QStringLiteral("HEADER")); });
        return trace;
    }
    QStringList lines() const { return fileLines(path); }

    FixedOutputClock clock;
    QTemporaryDir dir;
    QString path;
};

TEST_F(TraceFile, LevelLinesFollowTheOpenLevels)
{
    auto trace = makeTrace();
    trace->SetMode(qv::tmTraceAll);
    trace->Enter(QStringLiteral("A"), QStringLiteral("x"));
    trace->Enter(QStringLiteral("B"), QString());
    trace->Leave(QStringLiteral("r"));
    trace->Leave(QString());
    trace->Print(QStringLiteral("level 0 again"));
    // Level 0 has no indent and level 1 has two spaces. Each Leave line repeats the name and depth
    // of the level it closes, and Print after the last Leave is at level 0 again.
    EXPECT_EQ(lines(), (QStringList{stamp + "Enter:0:A: x", stamp + "  Enter:1:B: ", stamp + "  Leave:1:B: r",
                                    stamp + "Leave:0:A: ", stamp + "level 0 again"}));
}

TEST_F(TraceFile, LeavingTheLastLevelStartsTheTraceAnewWithTheHeader)
{
    auto trace = makeTrace();
    trace->Enter(QStringLiteral("A"), QStringLiteral("x"));
    trace->Enter(QStringLiteral("B"), QString());
    trace->Leave(QString());
    // Without SetMode, the Enter lines and the inner Leave are still written: three lines.
    EXPECT_EQ(lines().size(), 3);
    trace->Leave(QString());
    EXPECT_EQ(lines(), QStringList{stamp + "HEADER"});
}

TEST_F(TraceFile, LeaveWithNothingOpen)
{
    auto trace = makeTrace();
    trace->SetMode(qv::tmTraceAll);
    trace->Leave(QStringLiteral("r"));
    // With nothing open, tmTraceAll writes depth -1 and the text Не найдено in place of a name.
    EXPECT_EQ(lines(), QStringList{stamp + "Leave:-1:Не найдено: r"});

    trace->SetMode(qv::tmTraceExcept);
    // In tmTraceExcept the same call restarts the file with only the header.
    trace->Leave(QString());
    EXPECT_EQ(lines(), QStringList{stamp + "HEADER"});
}

TEST_F(TraceFile, AHandledExceptionIsFramedRecordedAndKeepsTheFile)
{
    {
        auto trace = makeTrace();
        trace->Enter(QStringLiteral("A"), QString());
        const qv::EqvOutput error(QStringLiteral("line one\r\nline two\nend"));
        // The message's CRLF and LF become spaces, and the line is indented for the one open
        // level. true records the exception, which keeps the file.
        trace->AddException(&error, true);
        // Recording dropped the open levels, so B enters at level 0.
        trace->Enter(QStringLiteral("B"), QString());  // the open levels were dropped
        EXPECT_EQ(lines(), (QStringList{stamp + "Enter:0:A: ", "", delim,
                                        stamp + "  Exception=EqvOutput, Message=line one line two end", delim, "",
                                        stamp + "Enter:0:B: "}));
    }
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(TraceFile, AnExceptionNotHandledIsPrintedButTheFileIsStillDeleted)
{
    {
        auto trace = makeTrace();
        const std::runtime_error error("plain");
        // The type name runtime_error comes from the exception object. The null exception on the
        // next line adds nothing, and as nothing was recorded the file is deleted at the end.
        trace->AddException(&error, false);
        trace->AddException(nullptr, true);
        EXPECT_EQ(lines(), (QStringList{"", delim, stamp + "Exception=runtime_error, Message=plain", delim, ""}));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(TraceFile, AnErrorIsFramedAndLeavesTheLevelsOpen)
{
    {
        auto trace = makeTrace();
        trace->SetMode(qv::tmTraceAll);
        trace->Enter(QStringLiteral("A"), QString());
        // An error is framed and indented like an exception, but A stays open and is left at level
        // 0.
        trace->AddError(QStringLiteral("disk full"));
        trace->Leave(QString());
        EXPECT_EQ(lines(), (QStringList{stamp + "Enter:0:A: ", "", delim, stamp + "  disk full", delim, "",
                                        stamp + "Leave:0:A: "}));
    }
    EXPECT_FALSE(QFile::exists(path));  // an error is not recorded
}

TEST_F(TraceFile, DeletionCanBeSwitchedOff)
{
    {
        auto trace = makeTrace();
        trace->Print(QStringLiteral("x"));
        // Switching deletion off keeps the file even with nothing recorded.
        trace->SetCanDeleteFile(false);
    }
    EXPECT_EQ(lines(), QStringList{stamp + "x"});
}

TEST_F(TraceFile, ALinkAtTheNameIsRefusedAndStays)
{
    const QString target = dir.filePath("target");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    ASSERT_TRUE(QFile::link(target, path));
    {
        auto trace = makeTrace();
        // PrintHeader raises EqvOutput; the link still points at target, and target's text is
        // untouched.
        EXPECT_THROW(trace->PrintHeader(), qv::EqvOutput);
    }
    EXPECT_EQ(QFile::symLinkTarget(path), target);
    EXPECT_EQ(fileLines(target), QStringList{"precious"});
}

// Only the file the trace writes to at its end is deleted: one it was moved away from stays.
TEST(Trace, ATraceTakenOffItsFileDeletesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.log");
    {
        TqvTrace trace(path);
        trace.Print(QStringLiteral("x"));
        ASSERT_TRUE(QFile::exists(path));
        // With no file name the trace ends without deleting the file it wrote before.
        trace.SetFileName(QString());
        EXPECT_TRUE(trace.FileName().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(path));
}

TEST(Trace, GlobalTraceIsFreedAtShutDown)
{
    qv::qvTraceInit();
    // Done frees the global trace and sets it back to null.
    qv::GlobalTrace = new TqvTrace;
    qv::qvTraceDone();
    EXPECT_EQ(qv::GlobalTrace, nullptr);
}

// ---- The default header

class TraceHeader : public TraceFile {
protected:
    // Resets the reader, since one test below installs its own.
    void TearDown() override { qv::SetRegistryValueReader({}); }

    // Writes the default header and returns its lines without their stamps.
    QStringList header()
    {
        {
            TqvTrace trace(path);
            trace.PrintHeader();
            // Keeps the file so header() can read it back after the trace is gone.
            trace.SetCanDeleteFile(false);
        }
        QStringList result;
        for (QString line : lines())
            result << (line.startsWith(stamp) ? line.mid(stamp.size()) : line);
        return result;
    }
};

// A registry of string values written by the platform: UTF-16LE with a terminator.
QByteArray regSz(const QString &text)
{
    // utf16() ends in a zero unit, so size + 1 units of 2 bytes take it in; "/bin/sh" gives 8 × 2
    // = 16 bytes.
    QByteArray data(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
    return data;
}

TEST_F(TraceHeader, EmptyValuesWhereThereIsNothingToShow)
{
    ScopedEnv pathExt("PATHEXT", QByteArray());
    // PATHEXT is removed, so its line is empty.
    qunsetenv("PATHEXT");
    ScopedEnv envPath("PATH", "/usr/bin:/bin");
    qv::FormatSettings().DecimalSeparator = QLatin1Char(',');
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QStringList got = header();
    // The header is 16 lines, with the frame lines at 0, 7 and 14 and a blank line at 15.
    ASSERT_EQ(got.size(), 16);
    EXPECT_EQ(got.mid(0, 8), (QStringList{delim, "Program Folder: " + self, "Program Version: 1.0.0.0",
                                          "MapInfo Folder: ", "MapInfo Version: ", "GeoMedia Folder: ",
                                          "GeoMedia Version: ", delim}));
    EXPECT_TRUE(got[8].startsWith(QStringLiteral("Windows Version: Linux "))) << got[8].toStdString();
    EXPECT_EQ(got.mid(9), (QStringList{"64bit: False", "Path: /usr/bin:/bin", "PathExt: ", "DecimalSeparator: (,)",
                                       "MDAC Version: ()", delim, ""}));
}

TEST_F(TraceHeader, RegisteredProgramsAndTheDataAccessVersionAreShown)
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QMap<QString, qv::RegistryValueData> hklm;
    hklm["SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\MapInfow.exe|"] = {qv::REG_SZ, regSz(self)};
    hklm["SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\GeoMedia.exe|"] = {qv::REG_SZ, regSz("/bin/sh")};
    hklm["SOFTWARE\\Microsoft\\DataAccess|Version"] = {qv::REG_SZ, regSz("2.81.1117.0")};
    qv::SetRegistryValueReader([&](qv::RegistryRoot root, const QString &key, const QString &value)
                                   -> std::optional<qv::RegistryValueData> {
        // Only local-machine lookups of the pairs in the map give a value.
        const auto found = hklm.constFind(key + '|' + value);
        if (root != qv::RegistryRoot::LocalMachine || found == hklm.cend())
            return std::nullopt;
        return *found;
    });
    const QStringList got = header();
    ASSERT_EQ(got.size(), 16);
    EXPECT_EQ(got.mid(3, 4), (QStringList{"MapInfo Folder: " + self, "MapInfo Version: 1.0.0.0",
                                          "GeoMedia Folder: /bin/sh", "GeoMedia Version: "}));
    EXPECT_EQ(got[13], QStringLiteral("MDAC Version: (2.81.1117.0)"));

    // An expandable string is not a plain one.
    hklm["SOFTWARE\\Microsoft\\DataAccess|Version"] = {qv::REG_EXPAND_SZ, regSz("2.81")};
    // The file still holds the first header's 16 lines, so the new MDAC line is at 13 + 16 = 29.
    EXPECT_EQ(header().at(13 + 16), QStringLiteral("MDAC Version: ()"));
}

} // namespace
