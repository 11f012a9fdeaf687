/*
 * Tests a registry kept in text hive files, in the format that begins "Windows Registry Editor
 * Version 5.00", through its Win32-style calls, the TRegistry class and the RegNode tree. Each
 * RegistryTest case gets fresh machine and user folders from its own TempHives. It writes through
 * the API, then checks what reads back, what the hive file holds byte for byte, and the error code
 * and last-error text of each refused call. Cases that could block, kill the process, change
 * process limits or drop privileges run in forked children with a time limit, and report only an
 * exit code and some text. That way a hang or a changed limit ends that child and not the test
 * program.
 */
#include "platform/registry/RegHive.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"

#include "platform/base/qvLastError.h"
#include "qvFailingAtomicStep.h"
#include "qvForkedChild.h"
#include "qvGtestPrint.h"
#include "platform/registry/TempHives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::reg;

namespace qv::reg {
// Data types print by name in failures.
void PrintTo(TRegDataType type, std::ostream *os)
{
    // The table's order must match the enum's values: a value of 3 prints rdInteger, and 5 or more
    // prints the fallback.
    static const char *const names[] = {"rdUnknown", "rdString", "rdExpandString", "rdInteger", "rdBinary"};
    const auto i = size_t(type);
    *os << (i < std::size(names) ? names[i] : "TRegDataType(?)");
}
} // namespace qv::reg

namespace {

// Fixture whose TempHives member is built before each test body runs, so every HiveFilePath the
// test uses points into folders of its own.
class RegistryTest : public ::testing::Test {
protected:
    // The returned folder ends in a slash, as the concatenations with "registry/..." below rely
    // on.
    QString machineDir() const { return hives.machineDir(); }
    QString userDir() const { return hives.userDir(); }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // A missing or unreadable file reads as an empty array, so comparing against a saved
        // `before` also covers a hive that does not exist.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QString &path, const QByteArray &data)
    {
        // Creates the file's parent folder first, because the FIFO and symlink cases remove
        // entries and a hive may not have been written yet.
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile f(path);
        // An ASSERT inside a void helper returns only from the helper: the calling test keeps
        // running and still fails at the end.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

    // Opens (creating) a key with full access; the test fails when it cannot.
    static HKEY create(HKEY root, const QString &path)
    {
        // EXPECT rather than ASSERT, so the test goes on with whatever handle comes back, and the
        // failure message names the path.
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << path.toStdString();
        return key;
    }

    TempHives hives;
};

// Machine hives, including HKEY_CLASSES_ROOT, sit under the machine folder and HKEY_CURRENT_USER
// sits under the user folder, each file named after its root.
TEST_F(RegistryTest, HivesLiveInTheirPlaces)
{
    EXPECT_EQ(HiveFilePath(HKEY_LOCAL_MACHINE), machineDir() + QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(HiveFilePath(HKEY_CLASSES_ROOT), machineDir() + QStringLiteral("registry/HKEY_CLASSES_ROOT.reg"));
    EXPECT_EQ(HiveFilePath(HKEY_CURRENT_USER), userDir() + QStringLiteral("registry/HKEY_CURRENT_USER.reg"));

    // Creating a key writes only the hive of its own root.
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes"));
    RegCloseKey(key);
    EXPECT_TRUE(QFile::exists(HiveFilePath(HKEY_CURRENT_USER)));
    EXPECT_FALSE(QFile::exists(HiveFilePath(HKEY_LOCAL_MACHINE)));
    // The parent Software appears as a section of its own before Software\Classes, right after the
    // header and one blank line.
    EXPECT_TRUE(readFile(HiveFilePath(HKEY_CURRENT_USER))
                    .startsWith("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n"));
}

// One stored value: a label for failure messages, its name (a null QString is the key's default
// value, written as "@"), a type code and the raw bytes.
struct ValueCase {
    const char *label;
    QString name;
    DWORD type;
    QByteArray data;
};

// Little-endian 4 bytes, so dword(0x2f) is 2f 00 00 00, as a REG_DWORD is stored.
QByteArray dword(quint32 n)
{
    QByteArray d(4, '\0');
    qToLittleEndian<quint32>(n, d.data());
    return d;
}

// UTF-16 of every character of the literal, the NULs written in it too, and no other.
template <size_t N>
QByteArray utf16(const char (&text)[N])
{
    // N - 1 drops the literal's own terminator, and the explicit length keeps embedded NULs.
    // StringToRegData adds a 2-byte UTF-16 terminator that chopped(2) removes. For utf16("a\0"),
    // two characters give 61 00 00 00.
    return StringToRegData(QString::fromUtf8(text, qsizetype(N - 1))).chopped(2);
}

// The bytes 0x00 through 0xff in order: 256 bytes that become 767 characters of "xx," hex and must
// wrap.
QByteArray allBytes()
{
    QByteArray d;
    for (int i = 0; i < 256; ++i)
        d.append(char(i));
    return d;
}

// Every kind of value, including an unterminated string, a 2-byte REG_DWORD, an empty binary and
// the unknown type 11, must come back with its exact type and bytes.
TEST_F(RegistryTest, EveryValueKindSurvivesTheFile)
{
    // Rows go beyond what each type's format implies: a REG_DWORD too short, a REG_SZ with no
    // terminator, a type number with no name. They check that data is kept as given, not reshaped.
    const ValueCase cases[] = {
        {"default string", QString(), REG_SZ, StringToRegData(QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}"))},
        {"quotes, backslashes, Cyrillic", QStringLiteral("Путь \"в\" \\папку\\"), REG_SZ,
         StringToRegData(QStringLiteral("C:\\Program Files\\\"Проверка\" ; [x] = @"))},
        {"empty string", QStringLiteral("empty"), REG_SZ, StringToRegData(QString())},
        {"line breaks", QStringLiteral("multi"), REG_SZ, StringToRegData(QStringLiteral("one\ntwo\r\n"))},
        {"string without terminator", QStringLiteral("raw"), REG_SZ, QByteArray("a\0b", 3)},
        {"expandable string", QStringLiteral("expand"), REG_EXPAND_SZ, StringToRegData(QStringLiteral("$HOME/%TEMP%"))},
        {"dword zero", QStringLiteral("zero"), REG_DWORD, dword(0)},
        {"dword all ones", QStringLiteral("max"), REG_DWORD, dword(0xffffffffu)},
        {"short dword", QStringLiteral("short"), REG_DWORD, QByteArray("\x01\x02", 2)},
        {"binary, long enough to wrap", QStringLiteral("bin"), REG_BINARY, allBytes()},
        {"empty binary", QStringLiteral("nothing"), REG_BINARY, QByteArray()},
        {"multi string", QStringLiteral("multi-sz"), REG_MULTI_SZ, StringToRegData(QStringLiteral("a")) + StringToRegData(QString())},
        {"other type", QStringLiteral("eleven"), 11, QByteArray("\x01\x00\x00\x00\x00\x00\x00\x00", 8)},
    };
    // Every row is written into one key, so later reads also show that no value overwrote another.
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex\\Kinds"));
    for (const ValueCase &c : cases)
        ASSERT_EQ(RegSetValueEx(key, c.name, c.type, c.data.constData(), DWORD(c.data.size())), ERROR_SUCCESS) << c.label;
    RegCloseKey(key);

    // Each read parses the file again.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex\\Kinds"), 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const ValueCase &c : cases) {
        DWORD type = REG_NONE;
        QByteArray data;
        // The type and the data are both filled from the value that was stored.
        ASSERT_EQ(RegQueryValue(key, c.name, &type, &data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(data, c.data) << c.label;
    }
    QStringList names;
    ASSERT_EQ(RegEnumValueNames(key, &names), ERROR_SUCCESS);
    // All 13 rows come back as names, the default value among them, so no two names merged.
    // "multi" and "multi-sz" stay apart.
    EXPECT_EQ(names.size(), qsizetype(std::size(cases)));
    RegCloseKey(key);

    // The rest of the test checks the file's text itself, not just a round trip through the API.
    const QByteArray text = readFile(HiveFilePath(HKEY_LOCAL_MACHINE));
    // The default value is written with "@" instead of a quoted name.
    EXPECT_TRUE(text.contains("@=\"{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\"\n")) << text.constData();
    // Quotes and backslashes in a name are escaped with a backslash, and Cyrillic is written as
    // UTF-8 text.
    EXPECT_TRUE(text.contains(QStringLiteral("\"Путь \\\"в\\\" \\\\папку\\\\\"=").toUtf8())) << text.constData();
    // A REG_DWORD is written as eight lower-case hex digits.
    EXPECT_TRUE(text.contains("\"max\"=dword:ffffffff\n")) << text.constData();
    // A REG_EXPAND_SZ is written as hex(2) bytes of its UTF-16: '$' is 24,00 and 'H' is 48,00.
    EXPECT_TRUE(text.contains("\"expand\"=hex(2):24,00,48,00")) << text.constData();
    // A REG_SZ holding line breaks is written as hex(1) bytes and not as quoted text on one line.
    EXPECT_TRUE(text.contains("\"multi\"=hex(1):")) << text.constData();
    // Long data goes on continued lines of at most 80 columns: each ends in a backslash, the next
    // starts with two blanks.
    const QList<QByteArray> lines = text.split('\n');
    // The first line of the wrapped value, found by its first two bytes.
    const auto bin = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("\"bin\"=hex:00,01,"); });
    ASSERT_NE(bin, lines.end()) << text.constData();
    int continued = 0;
    // Walks from that line while each one ends in a backslash, checking that the next line is
    // indented, and counts the continued lines.
    for (auto l = bin; l->endsWith('\\') && l + 1 != lines.end(); ++l, ++continued)
        EXPECT_TRUE(l[1].startsWith("  ")) << l[1].constData();
    // 256 bytes need at least 767 characters of hex, and at 80 columns that is 10 or more lines,
    // so 9 or more continued lines.
    EXPECT_GE(continued, 9) << "256 bytes of hex on " << continued + 1 << " lines";
    // The length cap holds for the first line and for every continued line.
    for (auto l = bin; l != bin + continued + 1; ++l)
        EXPECT_LE(l->size(), 80) << l->constData();

    // Set again with the same bytes under another type, each value takes that type.
    key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex\\Kinds"));
    for (const ValueCase &c : cases) {
        // Binary rows switch to REG_SZ and all others switch to REG_BINARY, so every value changes
        // type while its bytes, even 256 arbitrary bytes as a string, must stay as given.
        const DWORD other = c.type == REG_BINARY ? REG_SZ : REG_BINARY;
        ASSERT_EQ(RegSetValueEx(key, c.name, other, c.data.constData(), DWORD(c.data.size())), ERROR_SUCCESS) << c.label;
        DWORD type = REG_NONE;
        QByteArray data;
        ASSERT_EQ(RegQueryValue(key, c.name, &type, &data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, other) << c.label;
        EXPECT_EQ(data, c.data) << c.label;
    }
    RegCloseKey(key);
}

// A rewrite replaces the text of each string and nothing else: the bytes after an embedded NUL,
// an odd last byte, the NULs as they were; values of other types, even holding the same UTF-16,
// stay as they are, and neither they nor anything else stop the walk through the key and below.
TEST_F(RegistryTest, RewriteReplacesOnlyTheTextOfEachString)
{
    // Rows compare the bytes before a rewrite with the bytes expected after it. For REG_MULTI_SZ,
    // the list ends at its first empty string, so "/opt/x/2" after the double NUL is left alone.
    const struct {
        const char *label;
        DWORD type;
        QByteArray before, after;
    } cases[] = {
        {"dword first", REG_DWORD, dword(0x2f), dword(0x2f)},
        {"binary holding the text", REG_BINARY, utf16("/opt/x/a\0"), utf16("/opt/x/a\0")},
        {"plain", REG_SZ, utf16("/opt/x/a\0"), utf16("/new/a\0")},
        {"embedded NUL and a second part", REG_SZ, utf16("/opt/x/a\0/opt/x/second\0"), utf16("/new/a\0/opt/x/second\0")},
        {"odd length", REG_SZ, utf16("/opt/x/b\0") + '\x7f', utf16("/new/b\0") + '\x7f'},
        {"no terminator", REG_SZ, utf16("/opt/x/c"), utf16("/new/c")},
        {"two terminators", REG_SZ, utf16("/opt/x/d\0\0"), utf16("/new/d\0\0")},
        {"not matching", REG_SZ, utf16("/opt/xy\0"), utf16("/opt/xy\0")},
        {"expandable", REG_EXPAND_SZ, utf16("/opt/x/%LIB%\0"), utf16("/new/%LIB%\0")},
        {"list, two of three matching", REG_MULTI_SZ, utf16("/opt/x/1\0/other\0/opt/x/2\0\0"), utf16("/new/1\0/other\0/new/2\0\0")},
        {"list, past its end", REG_MULTI_SZ, utf16("/opt/x/1\0\0/opt/x/2\0"), utf16("/new/1\0\0/opt/x/2\0")},
        {"list without terminator, odd length", REG_MULTI_SZ, utf16("/other\0/opt/x/3") + '!', utf16("/other\0/new/3") + '!'},
    };
    // Values are named by their labels, so a failing row is easy to trace.
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    for (const auto &c : cases)
        ASSERT_EQ(RegSetValueEx(key, QString::fromUtf8(c.label), c.type, c.before.constData(), DWORD(c.before.size())), ERROR_SUCCESS) << c.label;
    // A subkey holding a REG_DWORD and a REG_SZ shows that the walk goes below the key it starts
    // from.
    HKEY below = create(key, QStringLiteral("Below"));
    const QByteArray deep = dword(1);
    ASSERT_EQ(RegSetValueEx(below, QStringLiteral("n"), REG_DWORD, deep.constData(), DWORD(deep.size())), ERROR_SUCCESS);
    const QByteArray deepText = utf16("/opt/x/deep\0");
    ASSERT_EQ(RegSetValueEx(below, QStringLiteral("s"), REG_SZ, deepText.constData(), DWORD(deepText.size())), ERROR_SUCCESS);
    RegCloseKey(below);

    // Filled by RegRewriteStrings with the number of strings it replaced.
    DWORD rewritten = 0;
    // Leaves text alone unless it starts with "/opt/x/". Otherwise it swaps the first six
    // characters for "/new": "/opt/x/a" becomes "/new" + "/a" = "/new/a", while "/opt/xy" does not
    // match and stays.
    const auto edit = [](const QString &text) -> std::optional<QString> {
        if (!text.startsWith(QLatin1String("/opt/x/")))
            return std::nullopt;
        return QStringLiteral("/new") + text.mid(6);
    };
    ASSERT_EQ(RegRewriteStrings(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), edit, &rewritten), ERROR_SUCCESS);
    // Starts at 1 for Below\s. Nine rows change, so the expected total is 10.
    int changed = 1; // Below\s
    for (const auto &c : cases) {
        DWORD type = REG_NONE;
        QByteArray data;
        ASSERT_EQ(RegQueryValue(key, QString::fromUtf8(c.label), &type, &data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        // Compared as spaced hex so a failure shows which byte differs.
        EXPECT_EQ(data.toHex(' '), c.after.toHex(' ')) << c.label;
        changed += c.before != c.after;
    }
    EXPECT_EQ(rewritten, DWORD(changed));
    RegCloseKey(key);
    // The subkey's string was rewritten too, and RegText returns it without its terminator.
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex\\Below"), QStringLiteral("s")), QStringLiteral("/new/deep"));
}

// A hive written by another tool: a UTF-8 byte-order mark, CRLF line ends, a ";" comment line and
// hex continued onto an indented line must all be read.
TEST_F(RegistryTest, FileWrittenByHandIsRead)
{
    writeFile(HiveFilePath(HKEY_LOCAL_MACHINE),
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
              "; installed by hand\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex]\r\n"
              "\"InstallPath\"=\"/opt/Проверка\"\r\n"
              "\"Count\"=dword:0000002A\r\n"
              "\"Blob\"=hex:01,02,\\\r\n"
              "  03\r\n");
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Tolvex")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("InstallPath")), QStringLiteral("/opt/Проверка"));
    // "dword:0000002A" with upper-case digits reads as 42.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Count")), 42);
    // The two bytes before the backslash and the one on the continued line join into one value.
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Blob")), QByteArray("\x01\x02\x03"));
}

// Key and value names match regardless of case, Cyrillic included, and the spelling first stored
// is the one listed.
TEST_F(RegistryTest, NamesDifferingOnlyInCaseAreOneName)
{
    HKEY key = create(HKEY_CLASSES_ROOT, QStringLiteral("Directory\\Background\\ShellEx\\Ключ"));
    // 20 bytes is "Apartment": 9 UTF-16 characters, 18 bytes, plus the 2-byte terminator.
    ASSERT_EQ(RegSetValueEx(key, QStringLiteral("ThreadingModel"), REG_SZ, StringToRegData(QStringLiteral("Apartment")).constData(), 20), ERROR_SUCCESS);
    RegCloseKey(key);

    // Another spelling opens the same key, and a write through it replaces the value.
    key = create(HKEY_CLASSES_ROOT, QStringLiteral("DIRECTORY\\background\\shellex\\КЛЮЧ"));
    const QByteArray both = StringToRegData(QStringLiteral("Both"));
    ASSERT_EQ(RegSetValueEx(key, QStringLiteral("THREADINGMODEL"), REG_SZ, both.constData(), DWORD(both.size())), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY dir = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, QStringLiteral("directory"), 0, KEY_READ, &dir), ERROR_SUCCESS);
    QStringList keys;
    ASSERT_EQ(RegEnumKeys(dir, &keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, QStringList{QStringLiteral("Background")}); // the first spelling is kept
    RegCloseKey(dir);

    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, QStringLiteral("Directory\\Background\\ShellEx\\ключ"), 0, KEY_READ, &key), ERROR_SUCCESS);
    QStringList values;
    ASSERT_EQ(RegEnumValueNames(key, &values), ERROR_SUCCESS);
    // The write under "THREADINGMODEL" changed the data, yet the listed name keeps its first
    // spelling.
    EXPECT_EQ(values, QStringList{QStringLiteral("ThreadingModel")});
    QByteArray data;
    // The type may be passed as nullptr when only the data is wanted.
    ASSERT_EQ(RegQueryValue(key, QStringLiteral("threadingmodel"), nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(RegDataToString(data), QStringLiteral("Both"));
    RegCloseKey(key);

    // A file written with mixed spellings merges them too.
    writeFile(HiveFilePath(HKEY_CURRENT_USER),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"1\"\n\n"
              "[hkey_current_user\\a]\n\"V\"=\"2\"\n");
    // A default TRegistry works under HKEY_CURRENT_USER, as checked in
    // RegistryClassOpensReadsAndWrites.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("a"), false));
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("v")});
    EXPECT_EQ(reg.ReadString(QStringLiteral("v")), QStringLiteral("2"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepBoth)
{
    // Keys written by each of the two children.
    constexpr int kKeys = 60;
    // Both start together so that their writes interleave.
    int go[2];
    // A start gate: each child blocks reading the pipe until the parent closes its write end, and
    // then read returns 0. Any other result means the gate broke, and the child exits with 3.
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child closes its own copy of the write end below. Otherwise the read would never see
        // end of file and the child would wait for the alarm.
        if (children[c] == 0) {
            ::alarm(kChildSeconds); // a writer stuck on the lock fails the test rather than hanging it
            ::close(go[1]);
            char byte;
            if (::read(go[0], &byte, 1) != 0)
                ::_exit(3);
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                HKEY key = nullptr;
                // Writer0 and Writer1 keep the children's keys apart, so any missing key means a
                // lost write and not a clash of names.
                const QString path = QStringLiteral("SOFTWARE\\Writer%1\\Key%2").arg(c).arg(i);
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
                    ++failures;
                    continue;
                }
                const QByteArray data = StringToRegData(path);
                // Each key's default value is its own path, so the check below can tell a key that
                // exists from one that kept its data.
                failures += RegSetValueEx(key, QString(), REG_SZ, data.constData(), DWORD(data.size())) != ERROR_SUCCESS;
                RegCloseKey(key);
            }
            ::_exit(failures ? 1 : 0);
        }
    }
    ::close(go[0]);
    ::close(go[1]); // both children start now
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by its alarm signal fails here, not with an exit code.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    int missing = 0;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kKeys; ++i) {
            const QString path = QStringLiteral("SOFTWARE\\Writer%1\\Key%2").arg(c).arg(i);
            // A leading backslash opens the path from the root. A write that saved a stale copy of
            // the hive would have dropped the other child's keys, and they would be counted here.
            if (!reg.OpenKey(QLatin1Char('\\') + path, false) || reg.ReadString(QString()) != path)
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

// One unreadable hive. With reason left null, only the hive's path is looked for in the error
// text.
struct BrokenHive {
    const char *label;
    QByteArray text;
    const char *reason = nullptr; // in the error's text, beside the hive's path
};

// A hive of one key `depth` levels deep.
QByteArray DeepHive(int depth)
{
    return "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE" + QByteArray("\\k").repeated(depth) + "]\n";
}

// A key path of `depth` levels, each the same name.
QString DeepPath(int depth, const QString &name = QStringLiteral("k"))
{
    // DeepPath(3) is "k\k\k", and a depth of 0 gives an empty path.
    QStringList parts;
    for (int i = 0; i < depth; ++i)
        parts << name;
    return parts.join(QLatin1Char('\\'));
}

TEST_F(RegistryTest, UnparsableHiveIsReportedAndKept)
{
    // Each row breaks one rule of the format. "dword:000000001" fits in 32 bits yet has nine
    // digits, so it is refused as well.
    const BrokenHive cases[] = {
        {"empty file", QByteArray()},
        {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"},
        {"other format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"},
        {"quote not closed", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\n"},
        {"bad hex", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,zz\n"},
        {"bad dword", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n"},
        {"dword of nine digits", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:000000001\n",
         "bad dword"},
        {"key 513 levels deep", DeepHive(513), "line 3: key deeper than 512 levels"},
        {"key 300000 levels deep", DeepHive(300000), "line 3: key deeper than 512 levels"},
        {"key of another root", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n"},
        {"value before a key", "Windows Registry Editor Version 5.00\n\n\"v\"=\"x\"\n"},
        {"key line not closed", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A\n"},
        {"not UTF-8", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\\xcf\xf0\xee\xe2\xe5\xf0\xea\xe0]\n"},
        {"continued line at the end", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\\n"},
    };
    const QString path = HiveFilePath(HKEY_LOCAL_MACHINE);
    for (const BrokenHive &c : cases) {
        SCOPED_TRACE(c.label);
        // Truncates the file, so each row starts from its own text alone.
        writeFile(path, c.text);
        HKEY key = nullptr;
        // Opening any key, even one the text never mentions, reports the whole hive as broken with
        // ERROR_BADDB.
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("A"), 0, KEY_READ, &key), ERROR_BADDB);
        // The hive's path is in the last-error text read right after the failing call.
        EXPECT_TRUE(qv::GetLastErrorSlot().text.contains(path)) << qv::GetLastErrorSlot().text.toStdString();
        if (c.reason) {
            EXPECT_TRUE(qv::GetLastErrorSlot().text.contains(QString::fromUtf8(c.reason)))
                << qv::GetLastErrorSlot().text.toStdString();
        }
        // Creating fails the same way and leaves the handle null.
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("B"), KEY_ALL_ACCESS, &key), ERROR_BADDB);
        EXPECT_EQ(key, nullptr);
        const QByteArray data = StringToRegData(QStringLiteral("x"));
        // Setting a value on the root key itself is refused as well.
        EXPECT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_BADDB);

        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // TRegistry reports the failed open as false, and its write throws ERegistryException.
        EXPECT_FALSE(reg.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), true));
        EXPECT_THROW(reg.WriteString(QStringLiteral("v"), QStringLiteral("x")), ERegistryException);
        // Compared with == inside EXPECT_TRUE so a failure does not print the whole text, 600,000
        // bytes of path in the deepest case. A broken hive must never be replaced.
        EXPECT_TRUE(readFile(path) == c.text) << "the hive was rewritten";
    }
}

// A hive that is no regular file, or larger than any registry needs, is a broken hive at once: it is
// neither waited for (a FIFO without a writer) nor read into memory (/dev/zero, a huge sparse file).
// Each case runs in a child that a time limit ends, so a read that blocks fails instead of hanging.
TEST_F(RegistryTest, HiveThatIsNoRegularFileOrTooLargeIsBrokenAtOnce)
{
    const QString path = HiveFilePath(HKEY_LOCAL_MACHINE);
    // The path in the file system's encoding, for the POSIX calls below.
    const QByteArray native = QFile::encodeName(path);
    const QByteArray header = "Windows Registry Editor Version 5.00\n\n";
    // Each row plants one kind of entry at the hive's path and gives the reason text the error
    // must carry.
    const struct {
        const char *label;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }, "Это не обычный файл"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); }, "Это не обычный файл"},
        {"sparse file over 64 MiB",
         [&] {
             writeFile(path, header);
             // Extends the file to 64 MiB + 1 = 67,108,865 bytes without writing data, one byte
             // over the cap.
             ASSERT_EQ(::truncate(native.constData(), 64 * 1024 * 1024 + 1), 0);
         },
         "Размер файла больше допустимого (64 МиБ)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The FIFO and symlink rows create no folder of their own, and unlinking a missing entry
        // on the first row is harmless.
        QDir().mkpath(machineDir() + QStringLiteral("registry"));
        ::unlink(native.constData());
        c.make();
        // The child's exit code says whether every check passed, and `report` carries the error
        // text back for the failure message.
        const ChildOutcome child = RunInChild([&](QByteArray &report) {
            HKEY key = nullptr;
            bool ok = RegOpenKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("A"), 0, KEY_READ, &key) == ERROR_BADDB;
            const QString text = qv::GetLastErrorSlot().text;
            report = text.toUtf8();
            ok = ok && text.contains(path) && text.contains(QString::fromUtf8(c.reason));
            // Writing is refused the same way as reading, without touching the planted entry.
            ok = ok && RegCreateKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("B"), KEY_ALL_ACCESS, &key) == ERROR_BADDB;
            TRegistry reg(KEY_READ);
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ok = ok && !reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Tolvex"));
            return ok ? 0 : 1;
        });
        // False when the time limit ended the child, that is, when the open blocked.
        EXPECT_TRUE(child.exited) << "the read did not end";
        EXPECT_EQ(child.code, 0) << child.report.toStdString();
        // Left where it was.
        struct stat st {};
        // lstat checks the entry itself, not what a link points to, so the planted link or FIFO is
        // still there.
        EXPECT_EQ(::lstat(native.constData(), &st), 0);
    }
    ::unlink(native.constData());
}

// With writing impossible, reading must still work and every kind of change must fail without
// touching the hive.
TEST_F(RegistryTest, ReadingNeedsNoWritePermission)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    const QByteArray data = StringToRegData(QStringLiteral("/opt/orvane"));
    ASSERT_EQ(RegSetValueEx(key, QStringLiteral("InstallPath"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    const QByteArray before = readFile(hive);

    // `openForWriting` is the result expected when opening for all access, which differs between
    // the two cases below.
    auto readsButCannotWrite = [&](LONG openForWriting) {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.KeyExists(QStringLiteral("SOFTWARE\\Tolvex")));
        ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Tolvex")));
        EXPECT_EQ(reg.ReadString(QStringLiteral("InstallPath")), QStringLiteral("/opt/orvane"));
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), 0, KEY_ALL_ACCESS, &k), openForWriting);
        if (k)
            RegCloseKey(k);
        EXPECT_NE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\New"), KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        EXPECT_NE(RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
        EXPECT_NE(RegDeleteTree(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE")), ERROR_SUCCESS);
        // Every refused change leaves the hive byte for byte as it was.
        EXPECT_EQ(readFile(hive), before);
    };

    // A folder where the lock file belongs stops every writer, root included.
    const QString lock = hive + QStringLiteral(".lock");
    // Removes the lock file left by the write above, so a folder can take its place.
    QFile::remove(lock);
    ASSERT_TRUE(QDir().mkdir(lock));
    {
        SCOPED_TRACE("lock file is a folder");
        readsButCannotWrite(ERROR_SUCCESS); // the folder itself is writable
    }
    // Removing the folder restores the hive folder for the next case.
    ASSERT_TRUE(QDir().rmdir(lock));

    if (::geteuid() == 0)
        return; // root writes through any mode; the case above covers root
    const QString dir = machineDir() + QStringLiteral("registry");
    // A folder mode of 0555 lets no new file be made in it, so opening for all access is refused
    // with ERROR_ACCESS_DENIED.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
    {
        SCOPED_TRACE("hive folder read-only");
        readsButCannotWrite(ERROR_ACCESS_DENIED);
    }
    ::chmod(QFile::encodeName(dir).constData(), 0755);
}

// A write that fails partway leaves the old hive in place and no other file behind.
TEST_F(RegistryTest, FailedWriteLeavesTheHiveWhole)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    RegCloseKey(key);
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    const QByteArray before = readFile(hive);
    ASSERT_FALSE(before.isEmpty());

    // A file-size limit that the new hive text runs past; the child reports what it got.
    const ChildOutcome child = RunInChild([](QByteArray &) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 4096 bytes fails with an error and does not kill the
        // child. The limit and the signal setting stay in the child.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 8192 bytes of binary become about 24 KB of hex text, well past the limit.
        const QByteArray big(8192, 'x');
        const LONG r = RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("big"), REG_BINARY, big.constData(), DWORD(big.size()));
        return r == ERROR_DISK_FULL ? 0 : 1;
    });
    ASSERT_TRUE(child.exited) << (child.timedOut ? "still running after its time limit" : "ended by a signal");
    EXPECT_EQ(child.code, 0) << "the write did not fail with ERROR_DISK_FULL";
    // The old hive is still there byte for byte.
    EXPECT_EQ(readFile(hive), before);
    // Only the hive and its lock file remain, so no partly written file is left. This listing
    // leaves out hidden names.
    EXPECT_EQ(QDir(machineDir() + QStringLiteral("registry")).entryList(QDir::Files),
              (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg"), QStringLiteral("HKEY_LOCAL_MACHINE.reg.lock")}));
}

// Each step of replacing the hive failing: the change is reported as not written, with the hive's
// name and the system's text, and the hive stays byte for byte. Only a failed sync of the folder
// after the rename leaves the change in place.
TEST_F(RegistryTest, FailedStepOfTheReplacementLeavesTheHiveWhole)
{
    using Step = FailingAtomicStep::Step;
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    RegCloseKey(key);
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    // The text every failing step must leave: the hive's path, ": ", then the system's message for
    // EIO.
    const QString expectedError = hive + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EIO));
    const QStringList files{QStringLiteral("HKEY_LOCAL_MACHINE.reg"), QStringLiteral("HKEY_LOCAL_MACHINE.reg.lock")};
    // Each step writes a fresh name, v1 to v6, so the SyncFolder check finds its own value.
    int written = 0;
    // The steps of replacing the hive, in the order they happen, each failing with EIO in turn.
    for (Step step : {Step::CreateTemporary, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
        SCOPED_TRACE(StepName(step));
        // Only SyncFolder comes after the rename, so only there is the new text already in place.
        const bool kept = step == Step::SyncFolder;
        const QByteArray before = readFile(hive);
        const QString name = QStringLiteral("v%1").arg(++written);
        const QByteArray data = StringToRegData(name);
        LONG r;
        {
            FailingAtomicStep failing(step, EIO);
            r = RegSetValueEx(HKEY_LOCAL_MACHINE, name, REG_SZ, data.constData(), DWORD(data.size()));
        }
        if (kept) {
            EXPECT_EQ(r, ERROR_SUCCESS);
            // The new text went in even though the call's last step failed.
            EXPECT_TRUE(readFile(hive).contains("\"" + name.toUtf8() + "\"=")) << readFile(hive).constData();
        } else {
            EXPECT_EQ(r, ERROR_CANTWRITE);
            EXPECT_EQ(qv::GetLastErrorSlot().text, expectedError);
            EXPECT_EQ(readFile(hive), before);
        }
        // Hidden names are listed too here, so even a dot-named file left behind would fail the
        // test.
        EXPECT_EQ(QDir(machineDir() + QStringLiteral("registry")).entryList(QDir::Files | QDir::Hidden), files);
    }
}

// A key deeper than a reader takes, or a change that would leave the hive larger than a reader
// takes, is refused before anything is written: the hive stays as it was and the error says why.
TEST_F(RegistryTest, WriteThatAReaderWouldRefuseIsNotMade)
{
    // A key 500 levels deep with a value, used as the base of the relative case below.
    HKEY deep = create(HKEY_LOCAL_MACHINE, DeepPath(500));
    const QByteArray data = StringToRegData(QStringLiteral("/opt/orvane"));
    ASSERT_EQ(RegSetValueEx(deep, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    const QByteArray before = readFile(hive);
    const struct {
        const char *label;
        HKEY base;
        QString path;
        LONG code;
        const char *reason;
    } cases[] = {
        {"513 levels", HKEY_LOCAL_MACHINE, DeepPath(513), ERROR_INVALID_PARAMETER, "key deeper than 512 levels"},
        {"10000 levels", HKEY_LOCAL_MACHINE, DeepPath(10000), ERROR_INVALID_PARAMETER, "key deeper than 512 levels"},
        {"13 levels below a key 500 deep", deep, DeepPath(13), ERROR_INVALID_PARAMETER, "key deeper than 512 levels"},
        // 512 sections of up to 392 KB: about 100 MB of text.
        {"512 levels of 255 characters of three bytes", HKEY_LOCAL_MACHINE, DeepPath(512, QString(255, QChar(0x4e2d))),
         ERROR_CANTWRITE, "the hive would be larger than 64 MiB"},
    };
    // Each refusal must come before anything is written, with no handle and with the reason in the
    // error text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(c.base, c.path, KEY_ALL_ACCESS, &key), c.code);
        EXPECT_EQ(key, nullptr);
        EXPECT_TRUE(qv::GetLastErrorSlot().text.contains(QString::fromUtf8(c.reason))) << qv::GetLastErrorSlot().text.toStdString();
        EXPECT_TRUE(readFile(hive) == before) << "the hive was rewritten";
    }
    RegCloseKey(deep);

    // As deep as a key may lie is written and read back.
    HKEY deepest = create(HKEY_LOCAL_MACHINE, DeepPath(512));
    ASSERT_EQ(RegSetValueEx(deepest, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
    RegCloseKey(deepest);
    // Read back under the name "V", which matches "v".
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, DeepPath(512), QStringLiteral("V")), QStringLiteral("/opt/orvane"));

    // The writers' cap is the readers' own: a hive of 64 MiB is written and read, one byte more is
    // not written. The hive is put in place as the registry writes it, with "edge" empty: each
    // character given to "edge" is then one byte more.
    const qint64 cap = 64 * 1024 * 1024;
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Edge]\n\"pad\"=\"";
    const QByteArray tail = "\"\n\"edge\"=\"\"\n\n";
    HKEY edge = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Edge")); // before: each read costs
    // head + padding + tail is exactly cap - 4096 bytes, so the hive's size is known before the
    // change.
    const QByteArray padded = head + QByteArray(cap - 4096 - head.size() - tail.size(), 'x') + tail;
    writeFile(hive, padded);
    // Stores `length` characters of "y". In the file they are quoted UTF-8, one byte each.
    const auto setEdge = [&](qint64 length) {
        const QByteArray d = StringToRegData(QString(length, QLatin1Char('y')));
        return RegSetValueEx(edge, QStringLiteral("edge"), REG_SZ, d.constData(), DWORD(d.size()));
    };
    // cap - 4096 + 4097 = cap + 1 bytes, one over, so it is refused with the reason.
    EXPECT_EQ(setEdge(4097), ERROR_CANTWRITE);
    EXPECT_TRUE(qv::GetLastErrorSlot().text.contains(QStringLiteral("the hive would be larger than 64 MiB")))
        << qv::GetLastErrorSlot().text.toStdString();
    EXPECT_TRUE(readFile(hive) == padded) << "the hive was rewritten";
    // cap - 4096 + 4096 = exactly cap bytes, which is accepted.
    ASSERT_EQ(setEdge(4096), ERROR_SUCCESS) << qv::GetLastErrorSlot().text.toStdString();
    EXPECT_EQ(QFileInfo(hive).size(), cap);
    QByteArray written;
    EXPECT_EQ(RegQueryValue(edge, QStringLiteral("edge"), nullptr, &written), ERROR_SUCCESS);
    // The value reads back through the same handle, so a hive of exactly the cap is readable as
    // well.
    EXPECT_EQ(written, StringToRegData(QString(4096, QLatin1Char('y'))));
    RegCloseKey(edge);
}

// Values and keys taken out of the middle of a key leave the others found by name, with their
// data, in their order; a name added again goes last, a name set again keeps its first spelling.
TEST(RegistryNode, RemovingFromTheMiddleKeepsTheRestFoundInOrder)
{
    // RegNode used directly: five values and five children with Cyrillic names.
    RegNode node;
    for (int i = 0; i < 5; ++i) {
        node.setValue(RegValue{QStringLiteral("Значение%1").arg(i), REG_SZ, QByteArray::number(i)});
        node.addChild(QStringLiteral("Ключ%1").arg(i));
    }
    // Removal finds the value and the key through another case.
    EXPECT_TRUE(node.removeValue(QStringLiteral("ЗНАЧЕНИЕ1")));
    EXPECT_TRUE(node.removeChild(QStringLiteral("ключ1")));
    // A name already removed is not found again, and removing it returns false.
    EXPECT_FALSE(node.removeValue(QStringLiteral("значение1")));
    // The removed name, set again in another spelling, is added last under that new spelling.
    node.setValue(RegValue{QStringLiteral("значение1"), REG_SZ, "again"});
    QStringList values, keys;
    for (const RegValue &v : node.values())
        values << v.name;
    for (const auto &k : node.keys())
        keys << k->name();
    EXPECT_EQ(values, (QStringList{"Значение0", "Значение2", "Значение3", "Значение4", "значение1"}));
    EXPECT_EQ(keys, (QStringList{"Ключ0", "Ключ2", "Ключ3", "Ключ4"}));
    // The remaining entries are still found under other spellings and still hold their own data.
    for (int i : {0, 2, 3, 4}) {
        ASSERT_NE(node.value(QStringLiteral("значение%1").arg(i)), nullptr) << i;
        EXPECT_EQ(node.value(QStringLiteral("значение%1").arg(i))->data, QByteArray::number(i));
        ASSERT_NE(node.child(QStringLiteral("КЛЮЧ%1").arg(i)), nullptr) << i;
        EXPECT_EQ(node.child(QStringLiteral("КЛЮЧ%1").arg(i))->name(), QStringLiteral("Ключ%1").arg(i));
    }
    EXPECT_EQ(node.value(QStringLiteral("Значение1"))->data, QByteArray("again"));
    // Setting an existing name in another case replaces the type and data in place, at index 2
    // once Значение1 is gone, and keeps the first spelling.
    node.setValue(RegValue{QStringLiteral("ЗНАЧЕНИЕ3"), REG_BINARY, "new"});
    EXPECT_EQ(node.values()[2].name, QStringLiteral("Значение3"));
    EXPECT_EQ(node.values()[2].type, REG_BINARY);
    EXPECT_EQ(node.values()[2].data, QByteArray("new"));
    EXPECT_EQ(node.values().size(), 5u);
    // Letters outside the first plane fold too: DESERET CAPITAL and SMALL LONG I are one name.
    node.setValue(RegValue{QString::fromUcs4(U"\U00010400"), REG_SZ, "deseret"});
    ASSERT_NE(node.value(QString::fromUcs4(U"\U00010428")), nullptr);
    EXPECT_EQ(node.value(QString::fromUcs4(U"\U00010428"))->data, QByteArray("deseret"));
    EXPECT_EQ(node.child(QStringLiteral("Ключ1")), nullptr);
}

// The index's hash is keyed anew in each process, so names a hive's writer picked to collide in
// one process's index do not collide in the next: two fresh runs of this program hash one name
// differently. Within a process, spellings that differ only in case hash alike.
TEST(RegistryNode, NameHashIsKeyedAnewInEachProcess)
{
    // Three hashes of one name, from this process and two fresh runs, must all differ.
    const QString name = QStringLiteral("InstallPath");
    // In a child run the test only prints the hash and returns, so it passes without spawning runs
    // of its own.
    if (qEnvironmentVariableIsSet("ORVANE_TEST_PRINT_NAME_HASH")) {
        std::printf("name hash %zx\n", FoldedNameHash(name));
        return;
    }
    // Within one process, two spellings that differ only in case hash alike.
    EXPECT_EQ(FoldedNameHash(name), FoldedNameHash(QStringLiteral("INSTALLPATH")));
    QStringList hashes{QString::number(FoldedNameHash(name), 16)};
    for (int run = 0; run < 2; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_TEST_PRINT_NAME_HASH"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // /proc/self/exe names this test program, and the filter makes the child run only this
        // test.
        child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                    {QStringLiteral("--gtest_filter=RegistryNode.NameHashIsKeyedAnewInEachProcess")});
        ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not end within a minute";
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // Takes the hex hash from the child's output, so other output from the test runner is
        // ignored.
        const QRegularExpressionMatch hash = QRegularExpression(QStringLiteral("name hash ([0-9a-f]+)\n")).match(out);
        ASSERT_TRUE(hash.hasMatch()) << out.toStdString();
        hashes << hash.captured(1);
    }
    // removeDuplicates returns how many it removed. 0 means the three hashes differ.
    EXPECT_EQ(hashes.removeDuplicates(), 0) << hashes.join(' ').toStdString();
}

// A lock file that is no regular file, whoever put it there, fails every write at once with its
// path and why; the write neither waits (a FIFO without a reader) nor touches what a link names.
// Each write runs in a child with a time limit, so a wait fails instead of hanging.
TEST_F(RegistryTest, LockFileThatIsNoRegularFileFailsTheWriteAtOnce)
{
    // Lets another user pass through the temporary folder, which the rows planted by another user
    // need.
    ASSERT_EQ(::chmod(QFile::encodeName(hives.tmp.path()).constData(), 0755), 0);
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    RegCloseKey(key);
    const QString hive = HiveFilePath(HKEY_LOCAL_MACHINE);
    const QString dir = machineDir() + QStringLiteral("registry");
    const QByteArray lock = QFile::encodeName(hive + QStringLiteral(".lock"));
    const QByteArray before = readFile(hive);
    // Link targets live outside the registry folders, so a write that followed a link would show
    // up here.
    QTemporaryDir elsewhere;
    const QByteArray target = QFile::encodeName(elsewhere.path() + QStringLiteral("/target"));
    const QByteArray missing = QFile::encodeName(elsewhere.path() + QStringLiteral("/missing"));
    writeFile(QString::fromUtf8(target), "keep");
    // Each row plants an entry at the lock file's path. Rows planted by another user are made as
    // that user in a folder made writable by all.
    const struct {
        const char *label;
        std::function<bool()> plant;
        bool byAnotherUser; // in a registry folder left writable by all
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(lock.constData(), 0600) == 0; }, false},
        {"link to a file", [&] { return ::symlink(target.constData(), lock.constData()) == 0; }, false},
        {"link to nothing", [&] { return ::symlink(missing.constData(), lock.constData()) == 0; }, false},
        {"folder", [&] { return ::mkdir(lock.constData(), 0700) == 0; }, false},
        {"another user's FIFO", [&] { return ::mkfifo(lock.constData(), 0666) == 0; }, true},
        {"another user's link to the hive", [&] { return ::symlink(QFile::encodeName(hive).constData(), lock.constData()) == 0; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Dropping to another user needs root, so those rows are skipped otherwise.
        if (c.byAnotherUser && !CanDropPrivileges()) {
            std::printf("skipped \"%s\": another user plants the lock file only when run as root\n", c.label);
            continue;
        }
        ::unlink(lock.constData());
        ::rmdir(lock.constData());
        if (c.byAnotherUser) {
            // Opened to all only while the other user plants the entry, then closed back to 0755.
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
            EXPECT_EQ(RunUnprivileged([&](QByteArray &) { return c.plant() ? 0 : 1; }).code, 0);
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
        } else {
            ASSERT_TRUE(c.plant());
        }
        // Run in a child with a time limit, so opening a FIFO that waits for a reader ends the
        // child and does not hang the test.
        const ChildOutcome child = RunInChild([&](QByteArray &report) {
            const QByteArray data = StringToRegData(QStringLiteral("x"));
            const LONG r = RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size()));
            report = qv::GetLastErrorSlot().text.toUtf8();
            return r == ERROR_CANTWRITE ? 0 : 1;
        });
        ASSERT_TRUE(child.exited) << "the write waited on the lock file";
        EXPECT_EQ(child.code, 0);
        // The exact error text: the lock file's path, ": ", and "Not a regular file".
        EXPECT_EQ(QString::fromUtf8(child.report), QString::fromUtf8(lock) + QStringLiteral(": Not a regular file"));
        EXPECT_EQ(readFile(hive), before);
        // The file a link pointed to still holds "keep", so nothing was written through the link.
        EXPECT_EQ(readFile(QString::fromUtf8(target)), QByteArray("keep"));
        // A dangling link did not get its target created.
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(missing)));
    }
    ::unlink(lock.constData());
    ::rmdir(lock.constData());
}

// A user who may only read a hive cannot hold its writers up: however they lock its lock file,
// root's write goes through.
TEST_F(RegistryTest, ReaderCannotBlockTheHivesWriters)
{
    // Dropping to uid 65534 needs root.
    if (!CanDropPrivileges())
        GTEST_SKIP() << "another user holds the lock: needs root to drop to uid 65534";
    ASSERT_EQ(::chmod(QFile::encodeName(hives.tmp.path()).constData(), 0755), 0);
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    RegCloseKey(key);
    const QByteArray lock = QFile::encodeName(HiveFilePath(HKEY_LOCAL_MACHINE) + QStringLiteral(".lock"));

    // Three ways a reader can hold a lock: flock, a read lock owned by the open file description,
    // and a read lock owned by the process.
    enum class Hold { Flock, OfdRead, PosixRead };
    const struct {
        const char *what;
        Hold hold;
        // The lock file is set to mode 0644, so the other user can open it and actually take the
        // lock.
        bool leftReadable; // as an earlier version made it: 0644
    } cases[] = {
        {"flock -x", Hold::Flock, false},
        {"open-file-description read lock", Hold::OfdRead, false},
        {"process read lock", Hold::PosixRead, false},
        {"flock -x on a lock file left readable", Hold::Flock, true},
        {"open-file-description read lock on a lock file left readable", Hold::OfdRead, true},
        {"process read lock on a lock file left readable", Hold::PosixRead, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.leftReadable) {
            ASSERT_EQ(::chmod(lock.constData(), 0644), 0);
        }
        // The holder reports through this pipe what it managed to do.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(fds[0]);
            ::alarm(60);
            // Report codes: 'x' dropping privileges failed, 'd' open refused with EACCES, 'e' open
            // failed otherwise, 'h' lock taken, 'f' lock refused.
            char held = 'x';
            if (DropToUnprivileged()) {
                const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
                // Zeroed, so l_start and l_len are 0 and the lock covers the whole file.
                struct flock part {};
                part.l_type = F_RDLCK;
                part.l_whence = SEEK_SET;
                if (fd < 0)
                    held = errno == EACCES ? 'd' : 'e';
                else if (c.hold == Hold::Flock)
                    held = ::flock(fd, LOCK_EX) == 0 ? 'h' : 'f';
                else
                    held = ::fcntl(fd, c.hold == Hold::OfdRead ? F_OFD_SETLK : F_SETLK, &part) == 0 ? 'h' : 'f';
            }
            // The parent waits for this byte, so the lock is held before the writer starts.
            if (::write(fds[1], &held, 1) != 1)
                ::_exit(1);
            ::pause(); // holds whatever it got until it is killed
            ::_exit(0);
        }
        ::close(fds[1]);
        char held = 0;
        EXPECT_EQ(::read(fds[0], &held, 1), 1);
        ::close(fds[0]);
        // The lock file of this version cannot even be opened by that user.
        EXPECT_EQ(held, c.leftReadable ? 'h' : 'd');

        // The writer runs as root in a child with its own alarm, so a writer stuck on the lock
        // cannot hang the test.
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::alarm(60);
            // A distinct value for each row, so the read below shows this row's write and not an
            // earlier one.
            const QByteArray data = StringToRegData(QStringLiteral("v%1").arg(n));
            ::_exit(RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("written"), REG_SZ, data.constData(), DWORD(data.size()))
                    == ERROR_SUCCESS ? 0 : 1);
        }
        int status = 0;
        pid_t done = 0;
        // Polls up to 1000 times, 10 ms apart, about 10 seconds, without blocking on waitpid.
        for (int waited = 0; waited < 1000 && (done = ::waitpid(writer, &status, WNOHANG)) == 0; ++waited)
            ::usleep(10000);
        // A writer still running is killed, then reaped, so its status is known before the assert.
        if (done == 0) {
            ::kill(writer, SIGKILL);
            ::waitpid(writer, &status, 0);
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_EQ(done, writer) << "the write waited for the reader's lock";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // An empty path reads the value on the root key itself.
        EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, QString(), QStringLiteral("written")), QStringLiteral("v%1").arg(n++));
    }
}

// Every user reads the machine's hives, whatever root's umask was when they were made; the user's
// own follow the umask, a replaced hive keeps its mode, and only writers may open a lock file.
TEST(RegistryModes, MachineHivesAre0755And0644WhateverTheUmask)
{
    // Root's umask is 077, 027 and 000 in turn, each with its own fresh hive folders.
    for (const mode_t mask : {mode_t(077), mode_t(027), mode_t(000)}) {
        SCOPED_TRACE(mask);
        TempHives hives;
        const QByteArray data = StringToRegData(QStringLiteral("/opt/orvane"));
        {
            ScopedUmask umask(mask);
            // The first write to each root creates its folders, its hive and its lock file, all
            // under this umask.
            for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER})
                ASSERT_EQ(RegSetValueEx(root, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
        }
        EXPECT_EQ(ModeOf(hives.machineDir()), 0755u);
        EXPECT_EQ(ModeOf(hives.machineDir() + QStringLiteral("registry")), 0755u);
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
            EXPECT_EQ(ModeOf(HiveFilePath(root)), 0644u);
            // A lock file of mode 0200 can only be opened for writing, and only by its owner.
            EXPECT_EQ(ModeOf(HiveFilePath(root) + QStringLiteral(".lock")), 0200u);
        }
        // User folders follow the umask: 077 gives 0700, 027 gives 0750, 000 gives 0755.
        EXPECT_EQ(ModeOf(hives.userDir() + QStringLiteral("registry")), 0755u & ~mask);
        // The user's hive is 0666 masked: 077 gives 0600, 027 gives 0640, 000 gives 0666.
        EXPECT_EQ(ModeOf(HiveFilePath(HKEY_CURRENT_USER)), 0666u & ~mask);

        const QString machineHive = HiveFilePath(HKEY_LOCAL_MACHINE);
        // A mode set by hand must survive the hive being replaced by the next write.
        ASSERT_EQ(::chmod(QFile::encodeName(machineHive).constData(), 0640), 0);
        ASSERT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, QStringLiteral("w"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);
        EXPECT_EQ(ModeOf(machineHive), 0640u);
    }
}

TEST_F(RegistryTest, QueryIntoABufferReportsTheSizeNeeded)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    const QByteArray data = StringToRegData(QStringLiteral("/opt/orvane")); // 24 bytes
    ASSERT_EQ(RegSetValueEx(key, QStringLiteral("InstallPath"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_SUCCESS);

    // With no buffer, the call only reports the size needed: 11 characters and a terminator in
    // UTF-16 is 24 bytes.
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("InstallPath"), &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 24u);
    char16_t buf[12] = {};
    // 22 bytes is two short, so the call returns ERROR_MORE_DATA, sets the size to 24 and leaves
    // the buffer untouched.
    size = 22;
    EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("InstallPath"), &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(buf[0], u'\0');
    // 12 char16_t is 24 bytes, exactly enough, with the name given in another case.
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("installpath"), &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // fromUtf16 stops at the terminator that was copied with the data.
    EXPECT_EQ(QString::fromUtf16(buf), QStringLiteral("/opt/orvane"));
    EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("Missing"), &type, buf, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysAreDeletedAsAsked)
{
    // Three levels are created: CLSID, {X} and InprocServer32.
    HKEY key = create(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{X}\\InprocServer32"));
    RegCloseKey(key);
    // RegDeleteKey refuses a key that still has a subkey.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{X}")), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{x}\\inprocserver32")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{X}\\InprocServer32")), ERROR_FILE_NOT_FOUND);

    // This handle stays open while its key and the keys above it are deleted.
    HKEY held = create(HKEY_CLASSES_ROOT, QStringLiteral("A\\B\\C"));
    // RegDeleteTree takes "a" with everything below it, matched regardless of case.
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, QStringLiteral("a")), ERROR_SUCCESS);
    // The handle outlives its key.
    const QByteArray data = StringToRegData(QStringLiteral("x"));
    EXPECT_EQ(RegSetValueEx(held, QStringLiteral("v"), REG_SZ, data.constData(), DWORD(data.size())), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(held, QStringLiteral("D"), KEY_ALL_ACCESS, &sub), ERROR_KEY_DELETED);
    EXPECT_FALSE(TRegistry().KeyExists(QStringLiteral("A")));
    RegCloseKey(held);
    // After the first close, the handle is no longer valid.
    EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);

    // Deleting what is missing writes nothing, not even the folder.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\CLSID")), ERROR_FILE_NOT_FOUND);
    // The user folder was never created.
    EXPECT_FALSE(QFile::exists(userDir()));
}

TEST_F(RegistryTest, RegistryClassOpensReadsAndWrites)
{
    TRegistry reg;
    // The defaults are HKEY_CURRENT_USER and full access.
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Without creation, a missing key cannot be opened.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), false));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE"), true));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Tolvex"), true)); // relative to the current key
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tolvex"));
    reg.WriteString(QStringLiteral("InstallPath"), QStringLiteral("/opt/orvane/"));
    // -2 is stored as a REG_DWORD and reads back as -2.
    reg.WriteInteger(QStringLiteral("Count"), -2);
    reg.WriteExpandString(QStringLiteral("Temp"), QStringLiteral("$TMPDIR"));
    // ReadString also reads a REG_EXPAND_SZ, and returns the text without expanding it.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Temp")), QStringLiteral("$TMPDIR"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Count")), -2);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Count")), TRegDataType::rdInteger);
    // A missing value reads as an empty string, not as an exception.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Absent")), QString());

    try {
        reg.ReadString(QStringLiteral("Count"));
        ADD_FAILURE() << "a DWORD read as text";
    } catch (const ERegistryException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for 'Count'"));
    }
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("InstallPath")), ERegistryException);

    // A leading backslash opens from the root, whatever the current key, and missing levels are
    // created.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\Tolvex\\Sub\\Deeper"), true)); // from the root
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tolvex\\Sub\\Deeper"));
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentKey(), nullptr);
    // After CloseKey, paths are taken from the root again, and any spelling matches.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("SOFTWARE\\TOLVEX\\sub")));
    // DeleteKey removes the key with everything below it and returns false when the key is
    // missing.
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("SOFTWARE\\Tolvex\\Sub"))); // with its subkey
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("SOFTWARE\\Tolvex\\Sub")));
    EXPECT_FALSE(reg.DeleteKey(QStringLiteral("SOFTWARE\\Tolvex\\Sub")));

    // A second object opened only for reading sees what the first one wrote.
    TRegistry reader(KEY_READ);
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reader.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), false));
    EXPECT_EQ(reader.ReadString(QStringLiteral("InstallPath")), QStringLiteral("/opt/orvane/"));
    // A key opened for reading refuses writes.
    EXPECT_THROW(reader.WriteString(QStringLiteral("InstallPath"), QString()), ERegistryException);
    // The refused write left the value as it was.
    EXPECT_EQ(reader.ReadString(QStringLiteral("InstallPath")), QStringLiteral("/opt/orvane/"));
}

TEST_F(RegistryTest, BadNamesAreRefused)
{
    HKEY key = nullptr;
    // A line break cannot be in a key name, because the file keeps one section per line.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, QStringLiteral("a\nb"), KEY_ALL_ACCESS, &key), ERROR_INVALID_PARAMETER);
    // 256 characters is one over the longest key name; the depth test above uses names of 255.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, QString(256, QLatin1Char('k')), KEY_ALL_ACCESS, &key), ERROR_INVALID_PARAMETER);
    // A line break in a value name is refused as well, before anything is written.
    EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, QStringLiteral("line\nbreak"), REG_DWORD, "\0\0\0\0", 4), ERROR_INVALID_PARAMETER);
    // The address of a local variable is not a handle the registry gave out.
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(&key), QString(), 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    // None of the refused calls created the user folder.
    EXPECT_FALSE(QFile::exists(userDir()));
}

} // namespace
