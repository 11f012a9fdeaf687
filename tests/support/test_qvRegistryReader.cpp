// The support library's registry reader on the registry layer: values as stored, and the
// string rules of ReadRegistryString and GetAppPath on top of them.
#include "support/qvRegistryReader.h"

#include "platform/registry/TempHives.h"
#include "qvGtestPrint.h"

#include <gtest/gtest.h>

namespace {

namespace reg = qv::reg;
using qv::RegistryRoot;

class RegistryReaderTest : public ::testing::Test {
protected:
    void SetUp() override { qv::InstallRegistryLayerReader(); }
    void TearDown() override { qv::SetRegistryValueReader({}); }

    static reg::TRegistry &open(reg::TRegistry &r, reg::HKEY root, const QString &key)
    {
        r.SetRootKey(root);
        r.OpenKey(key, true);
        return r;
    }

    TempHives hives;
};

TEST_F(RegistryReaderTest, GivesEachValueAsStored)
{
    reg::TRegistry r;
    open(r, reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"));
    r.WriteString(QStringLiteral("Version"), QStringLiteral("6.1.7601"));
    r.WriteExpandString(QStringLiteral("Expand"), QStringLiteral("%HOME%"));
    r.WriteInteger(QStringLiteral("Number"), 7);

    const auto text = qv::ReadRegistryValueData(RegistryRoot::LocalMachine, QStringLiteral("software\\microsoft\\dataaccess"),
                                                QStringLiteral("VERSION"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, qv::REG_SZ);
    EXPECT_EQ(text->data, reg::StringToRegData(QStringLiteral("6.1.7601"))); // with its terminator
    const auto number = qv::ReadRegistryValueData(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                                  QStringLiteral("Number"));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, reg::REG_DWORD);
    EXPECT_EQ(number->data.size(), 4);
    EXPECT_FALSE(qv::ReadRegistryValueData(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                           QStringLiteral("Missing")));
    EXPECT_FALSE(qv::ReadRegistryValueData(RegistryRoot::CurrentUser, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                           QStringLiteral("Version")));

    // Through the module's reader: plain strings only.
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                     QStringLiteral("Version")),
              QStringLiteral("6.1.7601"));
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                     QStringLiteral("Expand")),
              QString());
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                                     QStringLiteral("Number")),
              QString());
}

TEST_F(RegistryReaderTest, AppPathsAndEachRoot)
{
    reg::TRegistry r;
    open(r, reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orvane"));
    r.WriteString(QString(), QStringLiteral("/opt/Орване/Orvane"));
    EXPECT_EQ(qv::GetAppPath(QStringLiteral("Orvane")), QStringLiteral("/opt/Орване/Orvane"));
    EXPECT_EQ(qv::GetAppPath(QStringLiteral("Other")), QString());

    reg::TRegistry user;
    open(user, reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Tolvex"));
    user.WriteString(QStringLiteral("Name"), QStringLiteral("user"));
    reg::TRegistry classes;
    open(classes, reg::HKEY_CLASSES_ROOT, QStringLiteral("Software\\Tolvex"));
    classes.WriteString(QStringLiteral("Name"), QStringLiteral("classes"));
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::CurrentUser, QStringLiteral("Software\\Tolvex"), QStringLiteral("Name")),
              QStringLiteral("user"));
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::ClassesRoot, QStringLiteral("Software\\Tolvex"), QStringLiteral("Name")),
              QStringLiteral("classes"));
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("Software\\Tolvex"), QStringLiteral("Name")),
              QString());
}

TEST_F(RegistryReaderTest, UnreadableHiveGivesNothing)
{
    reg::TRegistry r;
    open(r, reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"));
    r.WriteString(QStringLiteral("InstallPath"), QStringLiteral("/opt/orvane"));
    QFile hive(reg::HiveFilePath(reg::HKEY_LOCAL_MACHINE));
    ASSERT_TRUE(hive.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hive.write("not a hive\n");
    hive.close();
    EXPECT_FALSE(qv::ReadRegistryValueData(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Tolvex"),
                                           QStringLiteral("InstallPath")));
    EXPECT_EQ(qv::ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Tolvex"),
                                     QStringLiteral("InstallPath")),
              QString());
}

} // namespace
