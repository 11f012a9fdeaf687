// What the install and the uninstall act on: only what the install can show it made. Its record,
// written before it writes, lists every file, folder and registry value with its data; without
// the record, only what the build installs, byte for byte.
#include "InstallFixture.h"

#include "platform/registry/Registry.h"

#include <QCryptographicHash>
#include <QScopeGuard>

namespace {

using namespace installtest;

const QString kTypeLib = QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\1.0");

// Each byte as printf's "%b" reads it back, so that a shell can hand on bytes that are not UTF-8.
QString PrintfBytes(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes)
        out += QStringLiteral("\\0%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return out;
}

// `make <target>` with these variables set in its environment as bytes, which need not be UTF-8.
Ran MakeWithBytes(const QString &target, const QList<std::pair<QByteArray, QByteArray>> &vars, const QProcessEnvironment &env)
{
    // $0, $1 and $2 are the source folder, the target and the build; the values follow.
    QStringList args = {QStringLiteral("-c"), QString(), QStringLiteral(QV_TEST_SOURCE_DIR), target, QStringLiteral(QV_TEST_BUILD_DIR)};
    QString script;
    for (const auto &[name, value] : vars) {
        script += QStringLiteral("%1=$(printf %b \"$%2\"); export %1; ").arg(QString::fromLatin1(name)).arg(args.size() - 2);
        args.append(PrintfBytes(value));
    }
    args[1] = script + QStringLiteral("exec make -s -o build -C \"$0\" \"$1\" BUILD=\"$2\"");
    return RunProgram(QStringLiteral("/bin/sh"), args, env);
}

QByteArray Hex(const QString &text)
{
    return text.toUtf8().toHex();
}

// The raw type and bytes of a value of the registry ORVANE_MACHINE_DIR names; empty when missing.
QByteArray RawValue(const QString &key, const QString &name, reg::HKEY root = reg::HKEY_CLASSES_ROOT)
{
    reg::HKEY handle = nullptr;
    if (reg::RegOpenKeyEx(root, key, 0, reg::KEY_QUERY_VALUE, &handle) != reg::ERROR_SUCCESS)
        return {};
    reg::DWORD type = 0;
    QByteArray data;
    const reg::LONG r = reg::RegQueryValue(handle, name, &type, &data);
    reg::RegCloseKey(handle);
    return r == reg::ERROR_SUCCESS ? QByteArray::number(type) + ':' + data.toHex() : QByteArray();
}

void SetRaw(const QString &key, const QString &name, reg::DWORD type, const QByteArray &data)
{
    reg::HKEY handle = nullptr;
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_ALL_ACCESS, &handle), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::RegSetValueEx(handle, name, type, data.constData(), reg::DWORD(data.size())), reg::ERROR_SUCCESS);
    reg::RegCloseKey(handle);
}

// Without the install's record, `make uninstall` and the worker take back only what the build
// installs: a file byte for byte the build's, a link into the program folder. Another program's
// files of the same names stay, each named, and when nothing of the install is found it says so.
TEST_F(InstallTest, UninstallWithoutARecordTakesBackOnlyWhatTheBuildInstalls)
{
    const QString prefix = QStringLiteral("/opt/other");
    const QString dir = stage + prefix + QStringLiteral("/lib/orvane");
    const QString bin = stage + prefix + QStringLiteral("/bin");
    for (const bool byMake : {true, false}) {
        SCOPED_TRACE(byMake ? "make uninstall" : "the worker");
        // Another program's files where the build's would go.
        QDir(stage).removeRecursively();
        const QStringList foreign = byMake ? QStringList{bin + QStringLiteral("/Orvane"), dir + QStringLiteral("/certstore"), extension()}
                                           : QStringList{bin + QStringLiteral("/lib"), dir + QStringLiteral("/libOrvaneLib64.so")};
        for (const QString &f : foreign) {
            ASSERT_TRUE(MakeFolder(QFileInfo(f).path()));
            ASSERT_TRUE(WriteFile(f, "another program's"));
        }
        const auto uninstall = [&] {
            return byMake ? MakeUninstall(prefix) : Worker(WorkerArgs(QStringLiteral("uninstall"), prefix, machine, stage));
        };
        const QMap<QString, QString> before = Tree(stage);
        Ran ran = uninstall();
        EXPECT_EQ(ran.code, 0) << ran;
        EXPECT_EQ(Tree(stage), before) << ran;
        EXPECT_TRUE(ran.output.contains(QStringLiteral("nothing of this build's install was found in ") + dir)) << ran;
        for (const QString &f : foreign)
            EXPECT_TRUE(ran.output.contains(f + QStringLiteral(" is left as it is"))) << f << "\n" << ran;

        // An install cut off part-way: the build's own copy and the link go, the rest stays.
        const QString copy = dir + QStringLiteral("/") + (byMake ? QStringLiteral("orvane-shell") : QStringLiteral("orvane-uninstall"));
        ASSERT_TRUE(QFile::copy(byMake ? QStringLiteral(QV_TEST_ORVANE_SHELL) : QFileInfo(QStringLiteral(QV_TEST_INSTALL_WORKER)).path() + QStringLiteral("/orvane-uninstall"), copy));
        const QString link = bin + (byMake ? QStringLiteral("/orvane-shell") : QStringLiteral("/lib2"));
        ASSERT_EQ(::symlink("../lib/orvane/orvane-shell", QFile::encodeName(link).constData()), 0);
        ran = uninstall();
        EXPECT_EQ(ran.code, 0) << ran;
        EXPECT_FALSE(QFileInfo::exists(copy)) << ran;
        if (byMake)
            EXPECT_FALSE(QFileInfo(link).isSymLink()) << ran;
        else
            EXPECT_TRUE(QFileInfo(link).isSymLink()) << "a link the build does not install went"; // not one of its names
        EXPECT_TRUE(ran.output.contains(QStringLiteral("removed what was left of the install in ") + dir)) << ran;
        for (const QString &f : foreign) {
            QFile file(f);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "another program's") << f;
        }
    }
}

// The uninstall deletes only the values its record lists, each only while it holds the install's
// data: another vendor's values that mention the folder, a list of strings, a command naming
// the program, and one of the install's own values set to something else all stay as they are.
TEST_F(InstallTest, UninstallTouchesOnlyTheRegistryValuesItsRecordLists)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    const QString secondDir = second + QStringLiteral("/lib/orvane");
    const auto multi = [](const QStringList &texts) {
        QByteArray data;
        for (const QString &t : texts)
            data += reg::StringToRegData(t);
        return data + QByteArray(2, '\0');
    };
    const struct {
        QString key, name;
        reg::DWORD type;
        QByteArray data;
    } foreign[] = {
        {QStringLiteral("Vendor\\Tool"), QStringLiteral("Path"), reg::REG_SZ, reg::StringToRegData(secondDir + QStringLiteral("/Orvane"))},
        {QStringLiteral("Vendor\\Tool"), QStringLiteral("List"), reg::REG_MULTI_SZ, multi({secondDir, QStringLiteral("/usr/bin/other")})},
        {QStringLiteral("txtfile\\shell\\open\\command"), QString(), reg::REG_SZ, reg::StringToRegData(secondDir + QStringLiteral("/Orvane %1"))},
        {QStringLiteral("docfile\\shell\\open\\command"), QString(), reg::REG_SZ,
         reg::StringToRegData(QLatin1Char('"') + secondDir + QStringLiteral("/Orvane\" %1"))},
        // One of the install's own places, holding what someone else set there.
        {kTypeLib + QStringLiteral("\\HELPDIR"), QString(), reg::REG_SZ, reg::StringToRegData(QStringLiteral("/usr/share/help"))},
    };
    for (const bool otherRegistered : {false, true}) {
        for (const bool byMake : {false, true}) {
            SCOPED_TRACE(otherRegistered ? "another install registered" : "nothing else registered");
            SCOPED_TRACE(byMake ? "make uninstall" : "orvane-uninstall");
            QDir(stage).removeRecursively();
            ASSERT_EQ(Install(second).code, 0);
            if (otherRegistered) {
                ASSERT_EQ(Install(first).code, 0);
            }
            QMap<QString, QByteArray> before;
            {
                const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(stagedMachine()));
                for (const auto &v : foreign) {
                    ASSERT_NO_FATAL_FAILURE(SetRaw(v.key, v.name, v.type, v.data));
                    before.insert(v.key + QLatin1Char('@') + v.name, RawValue(v.key, v.name));
                }
            }
            const Ran ran = byMake ? MakeUninstall(second) : Uninstall(second);
            ASSERT_EQ(ran.code, 0) << ran;
            {
                const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(stagedMachine()));
                for (const auto &v : foreign)
                    EXPECT_EQ(RawValue(v.key, v.name), before.value(v.key + QLatin1Char('@') + v.name)) << v.key << " " << v.name;
            }
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey),
                      otherRegistered ? std::optional<QString>(first + QStringLiteral("/lib/orvane/libOrvaneLib64.so")) : std::nullopt);
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kTypeLib + QStringLiteral("\\409\\win64")),
                      otherRegistered ? std::optional<QString>(first + QStringLiteral("/lib/orvane/libOrvaneLib64.so")) : std::nullopt);
            EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")),
                      otherRegistered ? std::optional<QString>(first + QStringLiteral("/lib/orvane")) : std::nullopt);
            for (const QString &kind : kHandlerKinds)
                EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), otherRegistered ? std::optional<QString>(kClass) : std::nullopt)
                    << kind;
        }
    }
}

// A registration of this install cut part-way over the registered one's ("InstallPath" written,
// the class not yet): the uninstall gives the registered one back whole, from its own record, or
// when it cannot, removes nothing, says what is left and exits 1.
TEST_F(InstallTest, RegistrationCutOverAnotherInstallsIsGivenBackWhole)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    const QString firstDir = first + QStringLiteral("/lib/orvane");
    const QString firstLib = firstDir + QStringLiteral("/libOrvaneLib64.so");
    const QString firstRecord = stage + firstDir + QStringLiteral("/orvane-uninstall.list");
    for (const bool recordThere : {true, false}) {
        for (const bool byMake : {false, true}) {
            SCOPED_TRACE(recordThere ? "the registered install's record is there" : "its record is gone");
            SCOPED_TRACE(byMake ? "make uninstall" : "orvane-uninstall");
            QDir(stage).removeRecursively();
            ASSERT_EQ(Install(first).code, 0);
            ASSERT_EQ(Install(second).code, 0);
            // The class is the first's again, "InstallPath" still the second's.
            SetStaged(reg::HKEY_CLASSES_ROOT, kServerKey, QString(), firstLib);
            SetStaged(reg::HKEY_CLASSES_ROOT, kTypeLib + QStringLiteral("\\409\\win64"), QString(), firstLib);
            SetStaged(reg::HKEY_CLASSES_ROOT, kTypeLib + QStringLiteral("\\HELPDIR"), QString(), firstDir);
            QByteArray record;
            if (!recordThere) {
                QFile f(firstRecord);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                record = f.readAll();
                f.close();
                ASSERT_TRUE(QFile::remove(firstRecord));
            }
            Ran ran = byMake ? MakeUninstall(second) : Uninstall(second);
            if (!recordThere) {
                EXPECT_NE(ran.code, 0) << ran;
                EXPECT_TRUE(ran.output.simplified().contains(QStringLiteral("the context-menu entry is registered for the install in ") + firstDir))
                    << ran;
                EXPECT_TRUE(ran.output.contains(QStringLiteral("What is left of the install stays in ") + stage + second)) << ran;
                EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), second + QStringLiteral("/lib/orvane"));
                EXPECT_TRUE(QFileInfo(stage + second + QStringLiteral("/lib/orvane/libOrvaneLib64.so")).isFile()) << "files went";
                ASSERT_TRUE(WriteFile(firstRecord, record));
                ran = Uninstall(second);
            }
            ASSERT_EQ(ran.code, 0) << ran;
            EXPECT_TRUE(ran.output.contains(QStringLiteral("the registration of the install in ") + firstDir + QStringLiteral(" is whole again")))
                << ran;
            EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), firstDir);
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), firstLib);
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kTypeLib + QStringLiteral("\\409\\win64")), firstLib);
            for (const QString &kind : kHandlerKinds)
                EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
            EXPECT_TRUE(QFileInfo(extension()).isFile()) << "the registered install's extension went";
        }
    }
}

// A program folder removed by hand: `make uninstall` still takes back the links into it, its note
// and the registry values that hold its data, and does not say that nothing was left.
TEST_F(InstallTest, ProgramFolderRemovedByHandIsStillTakenBack)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString dir = prefix + QStringLiteral("/lib/orvane");
    for (const bool byMake : {true, false}) {
        SCOPED_TRACE(byMake ? "make" : "the worker");
        QDir(stage).removeRecursively();
        const Ran install = byMake ? MakeInstall(prefix) : Worker(WorkerArgs(QStringLiteral("install"), prefix, machine, stage));
        ASSERT_EQ(install.code, 0) << install;
        ASSERT_EQ(Notes().size(), 1) << Notes().join(QLatin1Char(' '));
        ASSERT_TRUE(QDir(stage + dir).removeRecursively());
        const Ran ran = byMake ? MakeUninstall(prefix) : Worker(WorkerArgs(QStringLiteral("uninstall"), prefix, machine, stage));
        EXPECT_EQ(ran.code, 0) << ran;
        EXPECT_TRUE(ran.output.contains(QStringLiteral("removed what was left of the install in ") + stage + dir)) << ran;
        EXPECT_FALSE(ran.output.contains(QStringLiteral("nothing left"))) << ran;
        EXPECT_TRUE(Notes().isEmpty()) << Notes().join(QLatin1Char(' '));
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(QStringLiteral("*"))), std::nullopt);
        ExpectOnlyTheStagedRegistryLeft();
    }
}

// One install has one machine folder: installing again over an install that registered itself in
// another is refused before anything is written, naming the folder to uninstall it with; the
// uninstall then works in the machine folder the record names.
TEST_F(InstallTest, InstallOverAnInstallOfAnotherMachineFolderIsRefused)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString other = base + QStringLiteral("/other-machine");
    for (const bool byMake : {true, false}) {
        SCOPED_TRACE(byMake ? "cmake --install" : "the worker");
        QDir(stage).removeRecursively();
        ASSERT_EQ(Install(prefix).code, 0);
        const QMap<QString, QString> before = Tree(stage);
        QProcessEnvironment env = Env(stage);
        env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), other);
        const Ran again = byMake ? RunProgram(QStringLiteral(QV_TEST_CMAKE),
                                              {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), prefix}, env)
                                 : Worker(WorkerArgs(QStringLiteral("install"), prefix, other, stage));
        EXPECT_NE(again.code, 0) << again;
        const QString said = again.output.simplified();
        EXPECT_TRUE(said.contains(QStringLiteral("registered itself in ") + machine + QStringLiteral("/registry"))) << again;
        EXPECT_TRUE(said.contains(QStringLiteral("ORVANE_MACHINE_DIR=") + machine)) << again;
        EXPECT_EQ(Tree(stage), before) << "the refused install wrote";

        const Ran uninstall = RunProgram(stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall"), {}, env);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(stage + other));
    }
}

// A PREFIX, DESTDIR or machine folder that is not valid UTF-8 is refused before anything is
// written, by the install and the uninstall alike: decoded, it would name another folder.
TEST_F(InstallTest, PathsThatAreNotUtf8AreRefusedBeforeAnythingIsWritten)
{
    const QByteArray latin = QByteArray("/opt/caf") + char(0xe9);
    QProcessEnvironment env = Env(stage);
    env.remove(QStringLiteral("DESTDIR"));
    env.remove(QStringLiteral("ORVANE_MACHINE_DIR"));
    const QByteArray stageBytes = QFile::encodeName(stage), machineBytes = QFile::encodeName(machine);
    using Vars = QList<std::pair<QByteArray, QByteArray>>;
    const struct {
        const char *what;
        Vars vars;
    } cases[] = {
        {"a prefix", {{"PREFIX", latin}, {"DESTDIR", stageBytes}, {"ORVANE_MACHINE_DIR", machineBytes}}},
        {"a stage", {{"PREFIX", "/opt/orvane"}, {"DESTDIR", stageBytes + char(0xe9)}, {"ORVANE_MACHINE_DIR", machineBytes}}},
        {"a machine folder", {{"PREFIX", "/opt/orvane"}, {"DESTDIR", stageBytes}, {"ORVANE_MACHINE_DIR", machineBytes + char(0xe9)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *target : {"install", "uninstall"}) {
            SCOPED_TRACE(target);
            const QMap<QString, QString> before = Tree(base);
            const Ran ran = MakeWithBytes(QString::fromLatin1(target), c.vars, env);
            EXPECT_NE(ran.code, 0) << ran;
            EXPECT_TRUE(ran.output.simplified().contains(QStringLiteral("is not valid UTF-8"))) << ran;
            EXPECT_TRUE(ran.output.contains(QStringLiteral("\\xE9"))) << ran;
            EXPECT_EQ(Tree(base), before);
        }
    }
    // The worker itself refuses such an argument, given in hex as CMake gives it.
    QStringList hex = {QStringLiteral("--hex")};
    for (const QString &arg : WorkerArgs(QStringLiteral("install"), QStringLiteral("/opt/x"), machine, stage))
        hex.append(QString::fromLatin1(Hex(arg)));
    hex[4] = QString::fromLatin1(latin.toHex()); // the prefix
    const Ran worker = Worker(hex);
    EXPECT_EQ(worker.code, 1) << worker;
    EXPECT_TRUE(worker.output.contains(QStringLiteral("\"/opt/caf\\xE9\" is not valid UTF-8"))) << worker;
    EXPECT_FALSE(QFileInfo::exists(stage)) << FilesBelow(stage).join(QLatin1Char(' '));

    // The name the decoding would have made is installed; the bytes that are not UTF-8 do not
    // reach it.
    const QString lossy = QStringLiteral("/opt/caf") + QChar(0xfffd);
    ASSERT_EQ(MakeInstall(lossy).code, 0);
    const Ran other = MakeWithBytes(QStringLiteral("uninstall"), {{"PREFIX", QByteArray("/opt/caf") + char(0xe8)}, {"DESTDIR", stageBytes}, {"ORVANE_MACHINE_DIR", machineBytes}}, env);
    EXPECT_NE(other.code, 0) << other;
    EXPECT_TRUE(QFileInfo(stage + lossy + QStringLiteral("/lib/orvane/libOrvaneLib64.so")).isFile()) << other;
}

// A worker killed part-way is named as such, with the command that takes the work up again; run
// again, the install and the uninstall finish.
TEST_F(InstallTest, KilledWorkerIsNamedWithTheCommandToRunAgain)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QStringList make = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("build"), QStringLiteral("-C"),
                              QStringLiteral(QV_TEST_SOURCE_DIR), QStringLiteral("BUILD=" QV_TEST_BUILD_DIR), QStringLiteral("PREFIX=") + prefix,
                              QStringLiteral("DESTDIR=") + stage};
    // Killed while it waits for the lock another holds: the install before it made anything, the
    // uninstall after the install.
    const QString lockFile = stagedMachine() + QStringLiteral("/registry/install.lock");
    ASSERT_TRUE(MakeFolder(QFileInfo(lockFile).path()) && WriteFile(lockFile, QByteArray()));
    int held = ::open(QFile::encodeName(lockFile).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const Ran install = KillWhenSaid(QStringLiteral("make"), make + QStringList{QStringLiteral("install")}, Env(stage), "Waiting for another",
                                     [&] { return WorkerPid(QStringLiteral("install"), base); });
    ::close(held);
    EXPECT_NE(install.code, 0) << install;
    const QString said = install.output.simplified();
    EXPECT_TRUE(said.contains(QStringLiteral("The install's worker was killed by signal 9 before it finished"))) << install;
    EXPECT_TRUE(said.contains(QStringLiteral("make install PREFIX=/opt/orvane DESTDIR=") + stage)) << install;
    ASSERT_EQ(MakeInstall(prefix).code, 0);

    held = ::open(QFile::encodeName(lockFile).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const Ran uninstall = KillWhenSaid(QStringLiteral("make"), make + QStringList{QStringLiteral("uninstall")}, Env(stage), "Waiting for another",
                                       [&] { return WorkerPid(QStringLiteral("uninstall"), base); });
    ::close(held);
    EXPECT_NE(uninstall.code, 0) << uninstall;
    EXPECT_TRUE(uninstall.output.simplified().contains(QStringLiteral("The uninstall's worker was killed by signal 9 before it finished"))) << uninstall;
    EXPECT_TRUE(uninstall.output.simplified().contains(QStringLiteral("make uninstall PREFIX=/opt/orvane DESTDIR=") + stage)) << uninstall;
    const Ran again = MakeUninstall(prefix);
    EXPECT_EQ(again.code, 0) << again;
    ExpectOnlyTheStagedRegistryLeft();
    for (const QString &made : {stage + QStringLiteral("/opt"), stagedMachine() + QStringLiteral("/installs"), stage + QStringLiteral("/usr")})
        EXPECT_FALSE(QFileInfo::exists(made)) << made;
}

// An installed uninstall whose record went (killed right after it removed it, or removed by hand)
// says how to finish: `make uninstall` from a build, which then does.
TEST_F(InstallTest, UninstallWhoseRecordIsGoneSaysHowToFinish)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    ASSERT_EQ(Install(prefix).code, 0);
    ASSERT_TRUE(QFile::remove(stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall.list")));
    const Ran ran = Uninstall(prefix);
    EXPECT_EQ(ran.code, 1) << ran;
    EXPECT_TRUE(ran.output.contains(QStringLiteral("undo it with `make uninstall PREFIX=") + stage + prefix + QStringLiteral("` from a build")))
        << ran;
    const Ran make = MakeUninstall(prefix);
    EXPECT_EQ(make.code, 0) << make;
    ExpectOnlyTheStagedRegistryLeft();
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
}

// A user other than root is told what the install or the uninstall needs of them: at the system's
// extension folder, the option that puts the extension elsewhere; running root's uninstall, that
// it needs root. Nothing is written or removed.
TEST_F(InstallTest, AnotherUserIsToldWhatTheInstallAndTheUninstallNeed)
{
    if (::geteuid() == 0 && !CanDropPrivileges())
        GTEST_SKIP() << "needs a user other than root";
    // Their own machine folder and prefix, as the install's refusal tells them.
    const QString own = base + QStringLiteral("/own");
    ASSERT_TRUE(MakeFolder(own));
    if (::geteuid() == 0) {
        ASSERT_TRUE(ChownTree(own, kNobody, kNobody));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DESTDIR"));
    env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), own + QStringLiteral("/machine"));
    const QMap<QString, QString> before = Tree(own);
    const Ran install = RunAsOtherUser(QStringLiteral(QV_TEST_CMAKE),
                                    {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), own + QStringLiteral("/p")}, env);
    EXPECT_NE(install.code, 0) << install;
    EXPECT_TRUE(install.output.simplified().contains(QStringLiteral("configure the build with -DORVANE_NAUTILUS_EXTENSION_DIR="))) << install;
    EXPECT_EQ(Tree(own), before) << "the refused install wrote";

    // Root's install, and another user running its uninstall.
    if (::geteuid() != 0)
        return;
    const QString prefix = QStringLiteral("/opt/orvane");
    ASSERT_EQ(Install(prefix).code, 0);
    const QMap<QString, QString> installed = Tree(stage);
    const Ran uninstall = RunAsOtherUser(stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall"), {}, Env(stage));
    EXPECT_EQ(uninstall.code, 1) << uninstall;
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("The uninstall needs root (sudo)"))) << uninstall;
    EXPECT_FALSE(uninstall.output.contains(QStringLiteral("once that is mended"))) << uninstall;
    EXPECT_EQ(Tree(stage), installed) << "the refused uninstall removed";
}

// The folders an interrupted install made go with the next successful uninstall, whether it comes
// straight after (with no record beside the program) or after an install that finished: the
// record in the machine data listed them before they were made.
TEST_F(InstallTest, InterruptedInstallLeavesNoFolderAfterTheUninstall)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString dir = stage + prefix + QStringLiteral("/lib/orvane");
    // Room for the lines of the two files: killed as it links into bin/, which it has made.
    const int room = int(QStringLiteral("-- Installing: %1/libOrvaneLib64.so\n-- Installing: %1/orvane-uninstall\n").arg(dir).toUtf8().size());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
    for (const bool installedAgain : {false, true}) {
        SCOPED_TRACE(installedAgain ? "installed again, then uninstalled" : "uninstalled with no record");
        QDir(stage).removeRecursively();
        const Ran cut = KillWorkerBlockedOnOutput(QStringLiteral(QV_TEST_INSTALL_WORKER), WorkerArgs(QStringLiteral("install"), prefix, machine, stage),
                                                  env, QStringLiteral("install"), base, room, base + QStringLiteral("/errors"));
        ASSERT_NE(cut.code, 0) << cut;
        ASSERT_TRUE(QFileInfo(dir + QStringLiteral("/RootCA")).isDir()) << cut;
        ASSERT_TRUE(QFileInfo(stage + prefix + QStringLiteral("/bin")).isDir()) << cut;
        ASSERT_FALSE(QFileInfo::exists(dir + QStringLiteral("/orvane-uninstall.list"))) << cut;
        if (installedAgain) {
            ASSERT_EQ(Worker(WorkerArgs(QStringLiteral("install"), prefix, machine, stage)).code, 0);
        }
        const Ran uninstall = Worker(WorkerArgs(QStringLiteral("uninstall"), prefix, machine, stage));
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        ExpectOnlyTheStagedRegistryLeft();
        for (const QString &made : {stage + QStringLiteral("/opt"), stagedMachine() + QStringLiteral("/installs")})
            EXPECT_FALSE(QFileInfo::exists(made)) << made << "\n" << uninstall;
    }
}

// One program folder reached through two spellings of its prefix (one through a link) is one
// install: one note, and either spelling undoes it.
TEST_F(InstallTest, OneFolderReachedByTwoSpellingsIsOneInstall)
{
    const QString real = base + QStringLiteral("/real");
    const QString link = base + QStringLiteral("/link");
    ASSERT_TRUE(MakeFolder(real));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    const QString installs = machine + QStringLiteral("/installs");
    const struct {
        const char *what;
        QString uninstalledThrough;
    } cases[] = {{"uninstalled through the link", link}, {"uninstalled through the real folder", real}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &through : {real, link}) {
            const Ran install = Worker(WorkerArgs(QStringLiteral("install"), through + QStringLiteral("/p"), machine));
            ASSERT_EQ(install.code, 0) << install;
        }
        EXPECT_EQ(QDir(installs).entryList(QDir::Files | QDir::Hidden).size(), 1) << QDir(installs).entryList(QDir::Files | QDir::Hidden).join(' ');
        const Ran uninstall = Worker(WorkerArgs(QStringLiteral("uninstall"), c.uninstalledThrough + QStringLiteral("/p"), machine));
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/p"))) << FilesBelow(real).join(QLatin1Char(' '));
        EXPECT_TRUE(QDir(installs).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "its note stayed";
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(machine));
        EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
    }
}

// The worker takes its arguments in hex from CMake: anything else there is refused, never skipped.
TEST_F(InstallTest, WorkerRefusesArgumentsThatAreNotHexDigits)
{
    for (const QString &bad : {QStringLiteral("zz"), QStringLiteral("2f6f7"), QStringLiteral("2f 6f")}) {
        SCOPED_TRACE(bad.toStdString());
        QStringList args = {QStringLiteral("--hex")};
        for (const QString &arg : WorkerArgs(QStringLiteral("install"), QStringLiteral("/opt/x"), machine, stage))
            args.append(QString::fromLatin1(Hex(arg)));
        args[4] = bad; // the prefix
        const Ran ran = Worker(args);
        EXPECT_EQ(ran.code, 2) << ran;
        EXPECT_TRUE(ran.output.contains(QStringLiteral("not hex digits: ") + bad)) << ran;
        EXPECT_FALSE(QFileInfo::exists(stage));
    }
}

// A trailing "/" on the machine folder or the stage names the same folder: the uninstall finds the
// install and the registry whichever spelling each step was given.
TEST_F(InstallTest, TrailingSlashFindsTheSameInstall)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const struct {
        const char *what;
        QString installMachine, uninstallMachine, installStage, uninstallStage;
    } cases[] = {
        {"machine folder with a slash at the install", machine + QLatin1Char('/'), machine, stage, stage},
        {"machine folder with a slash at the uninstall", machine, machine + QLatin1Char('/'), stage, stage},
        {"stage with a slash at the install", machine, machine, stage + QLatin1Char('/'), stage},
        {"stage with a slash at the uninstall", machine, machine, stage, stage + QStringLiteral("//")},
    };
    for (const auto &c : cases) {
        for (const bool byMake : {true, false}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(byMake ? "make" : "the worker");
            QDir(stage).removeRecursively();
            const auto run = [&](const QString &target, const QString &machineDir, const QString &destdir) {
                if (!byMake)
                    return Worker(WorkerArgs(target, prefix, machineDir, destdir));
                QProcessEnvironment env = Env(destdir);
                env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), machineDir);
                return RunProgram(QStringLiteral("make"),
                                  {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("build"), QStringLiteral("-C"),
                                   QStringLiteral(QV_TEST_SOURCE_DIR), target, QStringLiteral("BUILD=" QV_TEST_BUILD_DIR),
                                   QStringLiteral("PREFIX=") + prefix, QStringLiteral("DESTDIR=") + destdir},
                                  env);
            };
            const Ran install = run(QStringLiteral("install"), c.installMachine, c.installStage);
            ASSERT_EQ(install.code, 0) << install;
            EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), prefix + QStringLiteral("/lib/orvane"));
            const Ran uninstall = run(QStringLiteral("uninstall"), c.uninstallMachine, c.uninstallStage);
            ASSERT_EQ(uninstall.code, 0) << uninstall;
            EXPECT_TRUE(uninstall.output.contains(QStringLiteral("removed the install in ") + stage + prefix)) << uninstall;
            EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
            EXPECT_TRUE(Notes().isEmpty()) << Notes().join(QLatin1Char(' '));
            ExpectOnlyTheStagedRegistryLeft();
        }
    }
}

// Each first look refuses a program folder another user owns before anything is written, the
// machine data included: the one CMake runs (the worker's "folders", given the program folder's
// RootCA as CMake gives it) and the worker's own, when it is run without CMake.
TEST_F(InstallTest, FirstLooksRefuseAnotherUsersProgramFolderBeforeWritingAnything)
{
    if (!CanDropPrivileges())
        GTEST_SKIP() << "needs root to give the folder to another user";
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString dir = stage + prefix + QStringLiteral("/lib/orvane");
    ASSERT_TRUE(MakeFolder(dir));
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), kNobody, kNobody), 0);
    const QMap<QString, QString> before = Tree(base);
    for (const QStringList &args : {QStringList{QStringLiteral("folders"), dir + QStringLiteral("/RootCA")},
                                    WorkerArgs(QStringLiteral("install"), prefix, machine, stage)}) {
        SCOPED_TRACE(args.first().toStdString());
        const Ran ran = Worker(args);
        EXPECT_EQ(ran.code, 1) << ran;
        EXPECT_TRUE(ran.output.simplified().contains(dir + QStringLiteral(": owned by uid 65534"))) << ran;
        EXPECT_TRUE(ran.output.simplified().contains(QStringLiteral("Choose another PREFIX (or DESTDIR)"))) << ran;
        EXPECT_EQ(Tree(base), before) << "the refused install wrote";
    }
    ASSERT_TRUE(ChownTree(base, ::geteuid(), ::getegid()));
}

// An install is matched by its whole program folder: the one registered in "<dir>2", or in a
// folder inside <dir>, is another install, whose entry and files the uninstall of <dir> leaves.
TEST_F(InstallTest, InstallsAreMatchedByTheirWholeFolder)
{
    const QString prefix = QStringLiteral("/opt/o");
    const QString dir = prefix + QStringLiteral("/lib/orvane");
    const struct {
        const char *what;
        QString prefix, dir; // the registered install's
    } cases[] = {
        {"a folder whose name goes on", QStringLiteral("/opt/o2"), dir + QLatin1Char('2')},
        {"a folder inside it", dir + QStringLiteral("/x"), dir + QStringLiteral("/x/lib/orvane")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        for (const auto &[p, d] : {std::pair{prefix, dir}, std::pair{c.prefix, c.dir}}) {
            const Ran install = Worker(WorkerArgs(QStringLiteral("install"), p, machine, stage, d));
            ASSERT_EQ(install.code, 0) << install;
        }
        const Ran uninstall = Worker(WorkerArgs(QStringLiteral("uninstall"), prefix, machine, stage));
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_FALSE(uninstall.output.contains(QStringLiteral("now uses"))) << uninstall;
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), c.dir + QStringLiteral("/libOrvaneLib64.so"));
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kTypeLib + QStringLiteral("\\HELPDIR")), c.dir);
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), c.dir);
        for (const QString &file : {QStringLiteral("libOrvaneLib64.so"), QStringLiteral("orvane-uninstall"), QStringLiteral("orvane-uninstall.list")})
            EXPECT_TRUE(QFileInfo(stage + c.dir + QLatin1Char('/') + file).isFile()) << file;
        EXPECT_FALSE(QFileInfo::exists(stage + dir + QStringLiteral("/libOrvaneLib64.so")));
        EXPECT_EQ(Notes().size(), 1) << Notes().join(QLatin1Char(' '));
    }
}

// The installed uninstall undoes only the install it belongs to: copied to a folder that is
// neither its program folder nor a staged copy of it, it refuses and removes nothing.
TEST_F(InstallTest, InstalledUninstallRefusesAFolderThatIsNotItsOwn)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    ASSERT_EQ(Install(prefix).code, 0);
    const QString copy = base + QStringLiteral("/elsewhere/orvane");
    ASSERT_TRUE(MakeFolder(QFileInfo(copy).path()));
    ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), stage + prefix + QStringLiteral("/lib/orvane"), copy},
                         QProcessEnvironment::systemEnvironment()).code, 0);
    const QMap<QString, QString> before = Tree(base);
    const Ran ran = RunProgram(copy + QStringLiteral("/orvane-uninstall"), {}, Env(stage));
    EXPECT_EQ(ran.code, 1) << ran;
    EXPECT_TRUE(ran.output.contains(copy + QStringLiteral(" is neither ") + prefix + QStringLiteral("/lib/orvane nor a staged copy of it")))
        << ran;
    EXPECT_EQ(Tree(base), before) << "the refused uninstall removed";
}

// The machine lock is held for the whole install: while it copies (stopped there), a flock on
// install.lock and an uninstall both wait, and both go on once it finished.
TEST_F(InstallTest, MachineLockIsHeldForTheWholeInstall)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString lockFile = stagedMachine() + QStringLiteral("/registry/install.lock");
    for (const bool byCmake : {false, true}) {
        SCOPED_TRACE(byCmake ? "cmake --install" : "the worker");
        QDir(stage).removeRecursively();
        QProcess install;
        install.setProcessEnvironment(Env(stage));
        install.setProcessChannelMode(QProcess::MergedChannels);
        if (byCmake)
            install.start(QStringLiteral(QV_TEST_CMAKE), {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        else
            install.start(QStringLiteral(QV_TEST_INSTALL_WORKER), WorkerArgs(QStringLiteral("install"), prefix, machine, stage));
        QByteArray output;
        for (int i = 0; i < 1200 && !output.contains("-- Installing:") && install.state() != QProcess::NotRunning; ++i) {
            install.waitForReadyRead(100);
            output += install.readAll();
        }
        const pid_t worker = WorkerPid(QStringLiteral("install"), base);
        ASSERT_GT(worker, 0) << output.toStdString();
        ASSERT_EQ(::kill(worker, SIGSTOP), 0);
        const auto resume = qScopeGuard([&] { ::kill(worker, SIGCONT); });
        const ChildOutcome locker = RunInChild([&](QByteArray &) {
            const int fd = ::open(QFile::encodeName(lockFile).constData(), O_WRONLY | O_CLOEXEC);
            return fd < 0 ? 2 : ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : 3;
        });
        EXPECT_TRUE(locker.exited && locker.code == 1) << "a flock on install.lock ended with " << locker.code << " (0: it got the lock)";
        QProcess uninstall;
        uninstall.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
        uninstall.setProcessEnvironment(env);
        uninstall.start(QStringLiteral(QV_TEST_INSTALL_WORKER), WorkerArgs(QStringLiteral("uninstall"), QStringLiteral("/opt/other"), machine, stage));
        QByteArray waited;
        for (int i = 0; i < 600 && !waited.contains("Waiting for another install"); ++i) {
            uninstall.waitForReadyRead(100);
            waited += uninstall.readAll();
        }
        EXPECT_TRUE(waited.contains("Waiting for another install")) << waited.toStdString();
        ::kill(worker, SIGCONT);
        ASSERT_TRUE(install.waitForFinished(120000));
        EXPECT_EQ(install.exitCode(), 0) << (output + install.readAll()).toStdString();
        ASSERT_TRUE(uninstall.waitForFinished(120000));
        EXPECT_EQ(uninstall.exitCode(), 0) << (waited + uninstall.readAll()).toStdString();
    }
}

} // namespace
