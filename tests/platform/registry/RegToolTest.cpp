// orvane-reg run as the install runs it: every failure gives its reason and a status of its own,
// arguments that are not UTF-8 are refused, and a relocation is one write, all or nothing.
#include "platform/base/qvBoundedFile.h"
#include "platform/registry/Registry.h"

#include "qvForkedChild.h"
#include "platform/registry/TempHives.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::reg;

namespace {

enum Status { Done = 0, WrongUse = 1, Missing = 2, Failed = 3 };

struct ToolRun {
    bool ended = false; // within the time limit
    int code = -1;
    QString out, err;
};

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Runs orvane-reg with the arguments as bytes; `inChild` runs in the child before the program
// starts. The child's time limit outlives the exec: a run that waits for ever is killed.
ToolRun RunReg(const QList<QByteArray> &args, const std::function<void()> &inChild = nullptr)
{
    QTemporaryDir outputs;
    const QByteArray out = QFile::encodeName(outputs.path() + QStringLiteral("/out"));
    const QByteArray err = QFile::encodeName(outputs.path() + QStringLiteral("/err"));
    std::vector<const char *> argv{QV_ORVANE_REG};
    for (const QByteArray &a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    const ChildOutcome child = RunInChild([&](QByteArray &) {
        const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            return 125;
        if (inChild)
            inChild();
        ::execv(argv[0], const_cast<char *const *>(argv.data()));
        return 126;
    });
    ToolRun run;
    run.ended = child.exited;
    run.code = child.code;
    run.out = QString::fromUtf8(ReadAll(QString::fromUtf8(out)));
    run.err = QString::fromUtf8(ReadAll(QString::fromUtf8(err)));
    return run;
}

// The first line where two hive texts differ, for a failure message of a readable size.
std::string FirstDifference(const QByteArray &actual, const QByteArray &expected)
{
    const QList<QByteArray> a = actual.split('\n'), e = expected.split('\n');
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        if (a.value(i) != e.value(i))
            return "line " + std::to_string(i + 1) + ": \"" + a.value(i).toStdString() + "\", expected \""
                   + e.value(i).toStdString() + "\"";
    }
    return "no difference";
}

void PrintTo(const ToolRun &run, std::ostream *os)
{
    *os << "exit " << run.code << (run.ended ? "" : " (killed)") << ", out \"" << run.out.toStdString() << "\", err \""
        << run.err.toStdString() << "\"";
}

class RegTool : public ::testing::Test {
protected:
    void SetText(HKEY root, const QString &key, const QString &name, const QString &text)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(root, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        const QByteArray data = StringToRegData(text);
        ASSERT_EQ(RegSetValueEx(k, name, REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    }

    TempHives hives;
};

// Each command on a hive it cannot read says why, with the hive's path, and a status that is not
// the one of a missing value; nothing is written.
TEST_F(RegTool, EveryCommandSaysWhyAHiveCannotBeRead)
{
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    const QByteArray native = QFile::encodeName(hive);
    const QByteArray good = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex]\n"
                            "\"InstallPath\"=\"/opt/orvane\"\n";
    QByteArray utf16 = QByteArray("\xff\xfe");
    for (QChar c : QString::fromUtf8(good))
        utf16 += QByteArray(1, char(c.unicode() & 0xff)) + QByteArray(1, char(c.unicode() >> 8));
    const struct {
        const char *label;
        std::function<void()> make;
        QString reason;
    } cases[] = {
        {"garbage", [&] { WriteAll(hive, "\x01garbage\n"); }, QStringLiteral("not a registry file")},
        {"truncated", [&] { WriteAll(hive, good.left(good.size() - 5)); }, QStringLiteral("line 4: quoted text not closed")},
        {"UTF-16", [&] { WriteAll(hive, utf16); }, QStringLiteral("not UTF-8 text")},
        {"FIFO",
         [&] {
             QDir().mkpath(hives.machineDir() + QStringLiteral("registry"));
             ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
         },
         [] { qv::BoundedFile fifo; fifo.status = qv::BoundedFile::NotRegular; return fifo.reason(0); }()},
    };
    const QList<QList<QByteArray>> commands = {
        {"query", "HKLM", "SOFTWARE\\Tolvex", "InstallPath"},
        {"set", "HKLM", "SOFTWARE\\Tolvex", "InstallPath", "/usr/local/lib/orvane"},
        {"delete", "HKLM", "SOFTWARE\\Tolvex", "InstallPath"},
        {"relocate", "HKLM", "", "/opt/orvane", "/usr/local/lib/orvane"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(native.constData());
        c.make();
        const QByteArray before = c.label == std::string("FIFO") ? QByteArray() : ReadAll(hive);
        for (const QList<QByteArray> &command : commands) {
            SCOPED_TRACE(command.first().constData());
            const ToolRun run = RunReg(command);
            ASSERT_TRUE(run.ended) << "still running after 30 s";
            EXPECT_EQ(run.code, Failed) << ::testing::PrintToString(run);
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_TRUE(run.err.contains(hive) && run.err.contains(c.reason)) << run.err.toStdString();
        }
        if (!before.isEmpty()) {
            EXPECT_EQ(ReadAll(hive), before);
        }
    }
    ::unlink(native.constData());

    // What is missing, or is no text, is told apart from what cannot be read.
    WriteAll(hive, good + "\"Count\"=dword:0000002a\n\"Blob\"=hex:2f,00,00,00\n\"Home\"=hex(2):24,00,48,00,00,00\n");
    const struct {
        QList<QByteArray> args;
        int code;
        QString out, err;
    } queries[] = {
        {{"query", "HKLM", "SOFTWARE\\Tolvex", "Missing"}, Missing, {},
         QStringLiteral("orvane-reg: no value 'Missing' in HKLM\\SOFTWARE\\Tolvex\n")},
        {{"query", "HKLM", "SOFTWARE\\Other", "InstallPath"}, Missing, {},
         QStringLiteral("orvane-reg: no key HKLM\\SOFTWARE\\Other\n")},
        {{"query", "HKLM", "SOFTWARE\\Tolvex", "Count"}, Missing, {},
         QStringLiteral("orvane-reg: value 'Count' in HKLM\\SOFTWARE\\Tolvex is not text\n")},
        {{"query", "HKLM", "SOFTWARE\\Tolvex", "Blob"}, Missing, {},
         QStringLiteral("orvane-reg: value 'Blob' in HKLM\\SOFTWARE\\Tolvex is not text\n")},
        {{"query", "HKLM", "software\\tolvex", "installpath"}, Done, QStringLiteral("/opt/orvane\n"), {}},
        {{"query", "HKLM", "SOFTWARE\\Tolvex", "Home"}, Done, QStringLiteral("$H\n"), {}}, // expandable text
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.args.join(' ').constData());
        const ToolRun run = RunReg(q.args);
        EXPECT_EQ(run.code, q.code) << ::testing::PrintToString(run);
        EXPECT_EQ(run.out, q.out);
        EXPECT_EQ(run.err, q.err);
    }
}

// A write that cannot be made says which and why: the key that could not be made, the value, the
// relocation.
TEST_F(RegTool, SetSaysWhyItCannotWrite)
{
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    SetText(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath"), QStringLiteral("/opt/orvane"));
    const QString lock = hive + QStringLiteral(".lock");
    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(QDir().mkdir(lock));
    const QByteArray before = ReadAll(hive);
    const struct {
        QList<QByteArray> args;
        QString said;
    } cases[] = {
        {{"set", "HKLM", "SOFTWARE\\Tolvex", "InstallPath", "/usr/local"},
         QStringLiteral("orvane-reg: Failed to set data for 'InstallPath': %1: Not a regular file\n").arg(lock)},
        {{"set", "HKLM", "SOFTWARE\\Tolvex\\New", "v", "x"},
         QStringLiteral("orvane-reg: cannot create HKLM\\SOFTWARE\\Tolvex\\New: %1: Not a regular file\n").arg(lock)},
        {{"relocate", "HKLM", "", "/opt/orvane", "/usr/local"},
         QStringLiteral("orvane-reg: cannot relocate HKLM: %1: Not a regular file\n").arg(lock)},
        {{"set", "HKLM", "SOFTWARE\\Tolvex", "line\nbreak", "x"},
         QStringLiteral("orvane-reg: Failed to set data for 'line\nbreak': The parameter is incorrect.\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').constData());
        const ToolRun run = RunReg(c.args);
        EXPECT_EQ(run.code, Failed);
        EXPECT_EQ(run.err, c.said);
        EXPECT_EQ(ReadAll(hive), before);
    }
}

// A name, key or value that is not UTF-8 would be stored as U+FFFD, which is not what was given.
TEST_F(RegTool, ArgumentsThatAreNotUtf8AreRefused)
{
    const QList<QList<QByteArray>> cases = {
        {"set", "HKLM", "SOFTWARE\\Tolvex", "InstallPath", "/opt/\xcf\xf0\xee\xe2\xe5\xf0\xea\xe0"},
        {"set", "HKLM", "SOFTWARE\\Tolvex", "Install\xff", "/opt/orvane"},
        {"set", "HKLM", "SOFTWARE\\Tol\xe9vex", "InstallPath", "/opt/orvane"},
        {"query", "HKLM", "SOFTWARE\\Tolvex", "Install\xc0\xaf"},
        {"relocate", "HKCR", "", "/stage\xff", "/opt/orvane"},
    };
    for (const QList<QByteArray> &args : cases) {
        SCOPED_TRACE(args.join(' ').toHex().constData());
        const ToolRun run = RunReg(args);
        EXPECT_EQ(run.code, WrongUse) << ::testing::PrintToString(run);
        EXPECT_TRUE(run.err.contains(QStringLiteral("is not valid UTF-8"))) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(hives.machineDir())) << "something was written";
    }
    // UTF-8 text goes in and comes back whole.
    const QByteArray path = "/opt/Проверка \"в\" \\папке";
    ASSERT_EQ(RunReg({"set", "HKLM", "SOFTWARE\\Толвекс", "Путь", path}).code, Done);
    EXPECT_EQ(RunReg({"query", "HKLM", "SOFTWARE\\толвекс", "путь"}).out, QString::fromUtf8(path + '\n'));
}

// relocate moves every string of each text kind naming FROM or a path inside it under TO, in one
// write that keeps every key, value and their order, and says how many values moved; "/stage/" is
// the folder "/stage". A write that fails or may not be made moves nothing; a missing key, a
// relative or root FROM fail with their reason.
TEST_F(RegTool, RelocateMovesEveryValueInOneWriteOrNone)
{
    const QString from = QStringLiteral("/tmp/stage/usr/local/lib/orvane");
    const QString to = QStringLiteral("/usr/local/lib/orvane");
    // 300 classes written at once; the write below puts the hive in the form the registry writes.
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    for (int i = 0; i < 300; ++i) {
        const QString clsid = QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1}").arg(i);
        text += clsid + QStringLiteral("]\n\"Near\"=\"%1x/lib%2.so\"\n\n").arg(from).arg(i); // not inside FROM
        text += clsid + QStringLiteral("\\InprocServer32]\n@=\"%1/lib%2.so\"\n\"ThreadingModel\"=\"Apartment\"\n\n").arg(from).arg(i);
    }
    WriteAll(HiveFilePath(HKEY_CLASSES_ROOT), text.toUtf8());
    SetText(HKEY_CLASSES_ROOT, QStringLiteral("TypeLib"), QStringLiteral("Folder"), from);
    // Strings of the other text kinds, written as hex: the hive with them moved already, then as
    // they are before the move.
    HKEY typeLib = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, QStringLiteral("TypeLib"), 0, KEY_ALL_ACCESS, &typeLib), ERROR_SUCCESS);
    const auto setKinds = [typeLib](const QString &place, const QString &near) {
        const QByteArray expand = StringToRegData(place + QStringLiteral("/%LIB%"));
        const QByteArray list = StringToRegData(place + QStringLiteral("/a")) + StringToRegData(near) + StringToRegData(place)
                                + StringToRegData(QString());
        return RegSetValueEx(typeLib, QStringLiteral("Expand"), REG_EXPAND_SZ, expand.constData(), DWORD(expand.size())) == ERROR_SUCCESS
               && RegSetValueEx(typeLib, QStringLiteral("List"), REG_MULTI_SZ, list.constData(), DWORD(list.size())) == ERROR_SUCCESS;
    };
    const QString hive = HiveFilePath(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(setKinds(to, from + QStringLiteral("x")));
    const QByteArray kindsMoved = ReadAll(hive);
    ASSERT_TRUE(setKinds(from, from + QStringLiteral("x")));
    RegCloseKey(typeLib);
    const QByteArray before = ReadAll(hive);

    // Growing the hive by 301 x 16 bytes runs past a file-size limit of half that: no value moves.
    const qint64 limit = before.size() + 300 * 8;
    const QByteArray longer = (from + QStringLiteral("/0123456789abcde")).toUtf8();
    const ToolRun limited = RunReg({"relocate", "HKCR", "", from.toUtf8(), longer}, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit l{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(limited.code, Failed) << ::testing::PrintToString(limited);
    EXPECT_TRUE(limited.err.startsWith(QStringLiteral("orvane-reg: cannot relocate HKCR: ") + hive)) << limited.err.toStdString();
    EXPECT_TRUE(ReadAll(hive) == before) << FirstDifference(ReadAll(hive), before);

    const struct {
        QList<QByteArray> args;
        int code;
        QString said;
    } refused[] = {
        {{"relocate", "HKCR", "CLSID\\{none}", from.toUtf8(), to.toUtf8()}, Missing,
         QStringLiteral("orvane-reg: no key HKCR\\CLSID\\{none}\n")},
        {{"relocate", "HKCR", "", "tmp/stage", to.toUtf8()}, WrongUse, QStringLiteral("orvane-reg: FROM and TO must be absolute paths\n")},
        {{"relocate", "HKCR", "", "//", to.toUtf8()}, WrongUse, QStringLiteral("orvane-reg: FROM may not be the root folder\n")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args.join(' ').constData());
        const ToolRun run = RunReg(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, c.said);
        EXPECT_TRUE(ReadAll(hive) == before) << FirstDifference(ReadAll(hive), before);
    }

    // A hive it may not write: root's, run as another user, or in a folder it may not write.
    const QByteArray dir = QFile::encodeName(hives.machineDir() + QStringLiteral("registry"));
    ASSERT_EQ(::chmod(QFile::encodeName(hives.tmp.path()).constData(), 0755), 0);
    if (!CanDropPrivileges()) {
        ASSERT_EQ(::chmod(dir.constData(), 0555), 0);
    }
    const ToolRun denied = RunReg({"relocate", "HKCR", "", from.toUtf8(), to.toUtf8()}, [] {
        if (CanDropPrivileges() && !DropToUnprivileged())
            ::_exit(124);
    });
    ::chmod(dir.constData(), 0755);
    EXPECT_EQ(denied.code, Failed) << ::testing::PrintToString(denied);
    EXPECT_TRUE(denied.err.startsWith(QStringLiteral("orvane-reg: cannot relocate HKCR: ") + hive)) << denied.err.toStdString();
    EXPECT_TRUE(ReadAll(hive) == before) << FirstDifference(ReadAll(hive), before);

    // Every string naming FROM or inside it, of each kind, and nothing else; how many values moved
    // is said on one line.
    const ToolRun run = RunReg({"relocate", "HKCR", "", (from + QStringLiteral("/")).toUtf8(), to.toUtf8()});
    EXPECT_EQ(run.code, Done) << ::testing::PrintToString(run);
    EXPECT_EQ(run.out, QStringLiteral("303 values moved\n"));
    QByteArray expected = kindsMoved;
    expected.replace(("\"" + from + "/").toUtf8(), ("\"" + to + "/").toUtf8());
    expected.replace(("\"Folder\"=\"" + from + "\"").toUtf8(), ("\"Folder\"=\"" + to + "\"").toUtf8());
    // The text values only, every key and value in its place.
    EXPECT_TRUE(ReadAll(hive) == expected) << FirstDifference(ReadAll(hive), expected);
    EXPECT_NE(expected, before);

    // Run again, nothing is left to move: not a failure, but said.
    const ToolRun again = RunReg({"relocate", "HKCR", "", from.toUtf8(), to.toUtf8()});
    EXPECT_EQ(again.code, Done) << ::testing::PrintToString(again);
    EXPECT_EQ(again.out, QStringLiteral("nothing matched %1\n").arg(from));
    EXPECT_TRUE(ReadAll(hive) == expected) << FirstDifference(ReadAll(hive), expected);
    const ToolRun one = RunReg({"relocate", "HKCR", "CLSID\\{7}", to.toUtf8(), "/opt/orvane"});
    EXPECT_EQ(one.code, Done) << ::testing::PrintToString(one);
    EXPECT_EQ(one.out, QStringLiteral("1 value moved\n"));
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{7}\\InprocServer32")), QStringLiteral("/opt/orvane/lib7.so"));
}

} // namespace
