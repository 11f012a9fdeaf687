// The install into a temporary root and registry, and the uninstall script it leaves.
#include "platform/registry/TRegistry.h"
#include "platform/registry/TempHives.h"
#include "qvGtestPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Texts in failure messages.
inline std::ostream &operator<<(std::ostream &os, const QString &s)
{
    return os << s.toStdString();
}

namespace reg = qv::reg;

namespace {

const QString kClass = QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
const QStringList kHandlerKinds = {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")};

QString HandlerKey(const QString &kind)
{
    return kind + QStringLiteral("\\ShellEx\\ContextMenuHandlers\\Orvane");
}

int RunProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(InstallTest, InstallPlacesEveryFileAndRegistersAndUninstallUndoesIt)
{
    TempHives hives;
    QTemporaryDir root;
    const QString stage = QDir(root.path()).canonicalPath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), stage);
    QString out;
    ASSERT_EQ(RunProgram(QStringLiteral(QV_TEST_CMAKE), {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR),
                                                  QStringLiteral("--prefix"), QStringLiteral("/opt/orvane test")},
                  env, &out), 0) << out;

    const QString prefix = stage + QStringLiteral("/opt/orvane test");
    const QString programDir = prefix + QStringLiteral("/lib/orvane");
    const QString extension = stage + QStringLiteral(QV_TEST_NAUTILUS_EXTENSION_DIR) + QStringLiteral("/liborvane-nautilus.so");
    for (const QString &exe : {QStringLiteral("Orvane"), QStringLiteral("orvane-shell"), QStringLiteral("certstore"),
                               QStringLiteral("orvane-reg"), QStringLiteral("orvane-uninstall")}) {
        const QFileInfo fi(programDir + QLatin1Char('/') + exe);
        EXPECT_TRUE(fi.isFile() && fi.isExecutable()) << exe;
    }
    for (const QString &lib : {programDir + QStringLiteral("/libOrvaneLib.so"), programDir + QStringLiteral("/libOrvaneLib64.so"), extension})
        EXPECT_TRUE(QFileInfo(lib).isFile()) << lib;
    EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/RootCA")).isDir());
    for (const QString &link : {QStringLiteral("Orvane"), QStringLiteral("orvane-shell"), QStringLiteral("orvane-certstore")}) {
        const QFileInfo fi(prefix + QStringLiteral("/bin/") + link);
        EXPECT_TRUE(fi.isSymLink() && fi.exists()) << link;
    }
    EXPECT_EQ(QFileInfo(prefix + QStringLiteral("/bin/Orvane")).canonicalFilePath(), programDir + QStringLiteral("/Orvane"));

    EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath")), programDir);
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
    EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kClass + QStringLiteral("\\InprocServer32")),
              programDir + QStringLiteral("/libOrvaneLib64.so"));

    // The installed host program finds the entry through the installed registration.
    ASSERT_EQ(RunProgram(programDir + QStringLiteral("/orvane-shell"), {QStringLiteral("menu"), programDir + QStringLiteral("/Orvane")},
                  env, &out), 0) << out;
    EXPECT_TRUE(out.contains(QStringLiteral("Проверка подписей"))) << out;

    // The uninstall removes staged files only, never their namesakes outside the stage.
    QFile script(programDir + QStringLiteral("/orvane-uninstall"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    int removals = 0;
    for (const QString &line : QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("rm -f '")) && !line.startsWith(QLatin1String("rmdir '")))
            continue;
        ++removals;
        EXPECT_TRUE(line.section(QLatin1Char('\''), 1, 1).startsWith(stage + QLatin1Char('/'))) << line;
    }
    EXPECT_GT(removals, 10);
    script.close();

    ASSERT_EQ(RunProgram(programDir + QStringLiteral("/orvane-uninstall"), {}, env, &out), 0) << out;
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), std::nullopt) << kind;
    EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kClass), std::nullopt);
    EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath")),
              std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(programDir)) << "program folder left behind";
    EXPECT_FALSE(QFileInfo::exists(extension));
    EXPECT_FALSE(QFileInfo(prefix + QStringLiteral("/bin/Orvane")).isSymLink());
}

} // namespace
