// Text, registry and version routines of the common module that the trace's header uses.
#include "support/qvCommon.h"

#include "platform/base/qvException.h"

#include "qvGtestPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The separator is inserted only when both texts are non-empty, and two empty texts give an empty
// result.
TEST(JoinWithSeparator, JoinsOnlyTextsThatAreThere)
{
    const QString sep = QStringLiteral(" ");
    EXPECT_EQ(qv::JoinWithSeparator("a", sep, "b"), QStringLiteral("a b"));
    EXPECT_EQ(qv::JoinWithSeparator("a", sep, ""), QStringLiteral("a"));
    EXPECT_EQ(qv::JoinWithSeparator("", sep, "b"), QStringLiteral("b"));
    EXPECT_EQ(qv::JoinWithSeparator("", sep, ""), QString());
}

// Traced from the cases: each "\n" becomes one blank and each "\r" is dropped. So "\r\n" yields
// one blank and "\n\r" yields " ", while two breaks in a row give two blanks and are never merged.
TEST(FlattenLineBreaks, EveryBreakBecomesOneBlankAtMost)
{
    EXPECT_EQ(qv::FlattenLineBreaks("a\r\nb"), QStringLiteral("a b"));
    EXPECT_EQ(qv::FlattenLineBreaks("a\n\nb\n"), QStringLiteral("a  b "));
    EXPECT_EQ(qv::FlattenLineBreaks("a\rb\r"), QStringLiteral("ab"));
    EXPECT_EQ(qv::FlattenLineBreaks("\n\r"), QStringLiteral(" "));
}

// A 32-bit process counts only when the architecture name contains "64" ("x86_64", "aarch64"). A
// 64-bit process never counts. The last check ties IsWow64 to this binary's pointer size and Qt's
// reported CPU architecture.
TEST(IsWow64, OnlyAThirtyTwoBitProcessOnASixtyFourBitKernel)
{
    EXPECT_TRUE(qv::IsWow64Machine(32, "x86_64"));
    EXPECT_TRUE(qv::IsWow64Machine(32, "aarch64"));
    EXPECT_FALSE(qv::IsWow64Machine(32, "i686"));
    EXPECT_FALSE(qv::IsWow64Machine(32, "armv7l"));
    EXPECT_FALSE(qv::IsWow64Machine(64, "x86_64"));
    EXPECT_EQ(qv::IsWow64(), sizeof(void *) == 4 && QSysInfo::currentCpuArchitecture().contains("64"));
}

// ---- Registry strings

class RegistryStrings : public ::testing::Test {
protected:
    // Installs a fake, process-wide registry reader that answers only the fixture's LocalMachine
    // key and value name and returns nothing for any other. It throws when fail is set. TearDown
    // installs an empty reader, so the lambda, which captures this, cannot be called after the
    // fixture is gone.
    void SetUp() override
    {
        qv::SetRegistryValueReader([this](qv::RegistryRoot root, const QString &key, const QString &name)
                                       -> std::optional<qv::RegistryValueData> {
            if (fail)
                throw qv::Exception("unreadable");
            if (root != qv::RegistryRoot::LocalMachine || key != storedKey || name != storedName)
                return std::nullopt;
            return stored;
        });
    }
    void TearDown() override { qv::SetRegistryValueReader({}); }

    // Registry strings are UTF-16, so the raw bytes are two per character; the cases append two
    // zero bytes themselves when they want a terminator.
    static QByteArray utf16(const QString &text) { return {reinterpret_cast<const char *>(text.utf16()), text.size() * 2}; }

    QString storedKey = QStringLiteral("SOFTWARE\\Microsoft\\DataAccess");
    QString storedName = QStringLiteral("Version");
    // The reader returns stored by value on each call, so a test can change it between reads.
    qv::RegistryValueData stored;
    bool fail = false;
};

// Traced: the last UTF-16 unit is always dropped as the terminator, so data without one loses its
// last character ("2.81" to "2.8"). With an odd size the stray byte is ignored and "ab" loses "b".
// Only REG_SZ is accepted; REG_EXPAND_SZ and type 4 give an empty result.
TEST_F(RegistryStrings, OnlyAPlainStringLessItsTerminator)
{
    const struct {
        const char *name;
        std::uint32_t type;
        QByteArray data;
        QString expected;
    } cases[] = {
        {"terminated", qv::REG_SZ, utf16(QStringLiteral("2.81")) + QByteArray(2, '\0'), "2.81"},
        {"cyrillic", qv::REG_SZ, utf16(QStringLiteral("Путь")) + QByteArray(2, '\0'), "Путь"},
        {"no terminator loses its last character", qv::REG_SZ, utf16(QStringLiteral("2.81")), "2.8"},
        {"odd size", qv::REG_SZ, utf16(QStringLiteral("ab")) + QByteArray(1, '\0'), "a"},
        {"empty data", qv::REG_SZ, QByteArray(), ""},
        {"expandable", qv::REG_EXPAND_SZ, utf16(QStringLiteral("2.81")) + QByteArray(2, '\0'), ""},
        {"number", 4, QByteArray(4, '\1'), ""},
    };
    for (const auto &c : cases) {
        stored = {c.type, c.data};
        EXPECT_EQ(qv::ReadRegistryString(qv::RegistryRoot::LocalMachine, storedKey, storedName), c.expected)
            << c.name;
    }
}

// A different root or value name misses the fake's pair, and a throwing reader is turned into an
// empty result. With no reader installed at all, the read is empty too.
TEST_F(RegistryStrings, AbsentOrUnreadableIsEmpty)
{
    stored = {qv::REG_SZ, utf16(QStringLiteral("x")) + QByteArray(2, '\0')};
    EXPECT_EQ(qv::ReadRegistryString(qv::RegistryRoot::CurrentUser, storedKey, storedName), QString());
    EXPECT_EQ(qv::ReadRegistryString(qv::RegistryRoot::LocalMachine, storedKey, "Other"), QString());
    fail = true;
    EXPECT_EQ(qv::ReadRegistryString(qv::RegistryRoot::LocalMachine, storedKey, storedName), QString());
    qv::SetRegistryValueReader({});
    EXPECT_EQ(qv::ReadRegistryString(qv::RegistryRoot::LocalMachine, storedKey, storedName), QString());
}

// GetAppPath reads the unnamed default value, with an empty name, under the LocalMachine App Paths
// key named after the program; any other program name gives a different key and an empty path.
TEST_F(RegistryStrings, AppPathIsTheDefaultValueOfTheProgramsEntry)
{
    storedKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orvane");
    storedName = QString();
    stored = {qv::REG_SZ, utf16(QStringLiteral("/opt/orvane/bin/Orvane")) + QByteArray(2, '\0')};
    EXPECT_EQ(qv::GetAppPath("Orvane"), QStringLiteral("/opt/orvane/bin/Orvane"));
    EXPECT_EQ(qv::GetAppPath("Other"), QString());
}

// ---- Version records of binaries

QString selfPath()
{
    // Resolves the running test binary itself, so the version checks read the build's own file.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// The test executable must carry version 1.0.0.0. The most significant word packs major 1 and
// minor 0 as 0x00010000, and the least significant word is zero. With true the text has four
// parts; with false the last part is left out.
TEST(FileVersion, TheProjectsBinariesCarryTheirVersion)
{
    qv::TFixedFileInfo info{};
    ASSERT_TRUE(qv::GetFileFixedInfo(selfPath(), info));
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionLS, 0u);
    EXPECT_EQ(qv::GetFileVersionText(selfPath(), true), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(qv::GetFileVersionText(selfPath(), false), QStringLiteral("1.0.0"));
}

// Every file listed here must make GetFileFixedInfo return false and leave the output struct
// untouched, so the 7 planted in dwSignature survives. Each must also give an empty version text.
TEST(FileVersion, OtherFilesHaveNone)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("text");
    const QString cut = dir.filePath("cut");
    const QString badOffsets = dir.filePath("bad");
    QFile self(selfPath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray image = self.readAll();
    auto write = [](const QString &path, const QByteArray &data) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    ASSERT_TRUE(write(text, "plain text\n"));
    // Keeping only the first half drops the section headers, so no version record can be found.
    ASSERT_TRUE(write(cut, image.left(image.size() / 2)));  // section headers are at the end
    // Keeps 4096 bytes, so the header stays readable but the offset planted below cannot land
    // inside the file.
    QByteArray bad = image.left(4096);
    for (int i = 0x28; i < 0x30; ++i)  // e_shoff of a 64-bit file far past its end
        bad[i] = char(0x7f);
    ASSERT_TRUE(write(badOffsets, bad));

    const QString files[] = {QString(), text, cut, badOffsets, dir.path(), dir.filePath("missing"),
                             QStringLiteral("/bin/sh")};
    for (const QString &file : files) {
        qv::TFixedFileInfo info{};
        info.dwSignature = 7;
        EXPECT_FALSE(qv::GetFileFixedInfo(file, info)) << file.toStdString();
        EXPECT_EQ(info.dwSignature, 7u);
        EXPECT_EQ(qv::GetFileVersionText(file, true), QString());
    }
}

} // namespace
