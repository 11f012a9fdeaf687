// The install into a temporary stage and registry, and the uninstall script it leaves.
#include "InstallFixture.h"

#include <QCryptographicHash>

namespace {

using namespace installtest;

TEST_F(InstallTest, StagedInstallRegistersFinalPathsInTheStagedRegistryAndUninstallUndoesIt)
{
    const QString prefix = QStringLiteral("/opt/orvane test");
    const QString finalDir = prefix + QStringLiteral("/lib/orvane");
    // The machine has an install of its own already, of the same prefix.
    {
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(machine));
        reg::TRegistry r(reg::KEY_ALL_ACCESS);
        r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(kTolvex, true));
        r.WriteString(QStringLiteral("InstallPath"), finalDir);
        r.SetRootKey(reg::HKEY_CLASSES_ROOT);
        ASSERT_TRUE(r.OpenKey(kServerKey, true));
        r.WriteString(QString(), finalDir + QStringLiteral("/libOrvaneLib64.so"));
        for (const QString &kind : kHandlerKinds) {
            r.CloseKey();
            ASSERT_TRUE(r.OpenKey(HandlerKey(kind), true));
            r.WriteString(QString(), kClass);
        }
    }
    const QMap<QString, QByteArray> machineBefore = Contents(machine);
    const Ran install = Install(prefix);
    ASSERT_EQ(install.code, 0) << install;

    const QString programDir = stage + finalDir;
    for (const QString &exe : {QStringLiteral("Orvane"), QStringLiteral("orvane-shell"), QStringLiteral("certstore"),
                               QStringLiteral("orvane-reg"), QStringLiteral("orvane-uninstall")}) {
        const QFileInfo fi(programDir + QLatin1Char('/') + exe);
        EXPECT_TRUE(fi.isFile() && fi.isExecutable()) << exe;
    }
    for (const QString &lib : {programDir + QStringLiteral("/libOrvaneLib.so"), programDir + QStringLiteral("/libOrvaneLib64.so"), extension()})
        EXPECT_TRUE(QFileInfo(lib).isFile()) << lib;
    EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/RootCA")).isDir());
    for (const QString &link : {QStringLiteral("Orvane"), QStringLiteral("orvane-shell"), QStringLiteral("orvane-certstore")}) {
        const QFileInfo fi(stage + prefix + QStringLiteral("/bin/") + link);
        EXPECT_TRUE(fi.isSymLink() && fi.exists()) << link;
    }
    EXPECT_EQ(QFileInfo(stage + prefix + QStringLiteral("/bin/Orvane")).canonicalFilePath(), programDir + QStringLiteral("/Orvane"));

    // The staged registry names the files where the package will put them; nothing outside the stage.
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), finalDir);
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), finalDir + QStringLiteral("/libOrvaneLib64.so"));
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
    const QMap<QString, QByteArray> staged = Contents(stagedMachine());
    for (auto it = staged.begin(); it != staged.end(); ++it)
        EXPECT_FALSE(it.value().contains(stage.toUtf8())) << it.key() << " names the stage:\n" << it.value().toStdString();
    EXPECT_EQ(Contents(machine), machineBefore) << "the machine's registry was written";
    EXPECT_FALSE(QFileInfo::exists(user)) << "the user's folder was written";
    EXPECT_FALSE(FilesBelow(stage).filter(QStringLiteral(".reg")).isEmpty());

    EXPECT_TRUE(install.output.trimmed().endsWith(QStringLiteral("Quit GNOME Files (nautilus -q) to see the change."))) << install;

    const Ran uninstall = Uninstall(prefix);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_EQ(uninstall.output, QStringLiteral("orvane-uninstall: removed the install in ") + programDir +
                                    QStringLiteral("; quit GNOME Files (nautilus -q) to see the change\n"));
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), std::nullopt) << kind;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kClass), std::nullopt);
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
    ExpectOnlyTheStagedRegistryLeft();
    EXPECT_EQ(Contents(machine), machineBefore) << "the machine's registry was written";
    // The folders the install created go with it.
    EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/opt"))) << "created folders left behind";
    EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/usr"))) << "created folders left behind";
}

// A relative DESTDIR is the folder of the install; its uninstall, run from anywhere, removes the
// stage's files, never files of the same relative names under the folder it is run from.
TEST_F(InstallTest, RelativeDestdirIsTakenFromTheFolderOfTheInstall)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString finalDir = prefix + QStringLiteral("/lib/orvane");
    const Ran install = Install(prefix, QStringLiteral("022"), QStringLiteral("stage"), base);
    ASSERT_EQ(install.code, 0) << install;
    EXPECT_TRUE(QFileInfo(stage + finalDir + QStringLiteral("/Orvane")).isExecutable());
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), finalDir);
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), finalDir + QStringLiteral("/libOrvaneLib64.so"));

    const QString elsewhere = base + QStringLiteral("/elsewhere");
    const QStringList decoys = {elsewhere + QStringLiteral("/stage") + finalDir + QStringLiteral("/Orvane"),
                                elsewhere + finalDir + QStringLiteral("/Orvane")};
    for (const QString &decoy : decoys) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(decoy).path()));
        QFile f(decoy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const Ran uninstall = Uninstall(prefix, elsewhere);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    for (const QString &decoy : decoys)
        EXPECT_TRUE(QFileInfo::exists(decoy)) << decoy;
    ExpectOnlyTheStagedRegistryLeft();
}

TEST_F(InstallTest, UninstallOfASecondInstallLeavesTheRegisteredOneAndTheExtension)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    const QString firstLib = first + QStringLiteral("/lib/orvane/libOrvaneLib64.so");
    // The second is installed first, so the entry is the first's when the second goes.
    for (const QString &prefix : {second, first}) {
        const Ran install = Install(prefix);
        ASSERT_EQ(install.code, 0) << install;
    }
    ASSERT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), firstLib);

    const Ran uninstall = Uninstall(second);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), firstLib);
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), first + QStringLiteral("/lib/orvane"));
    EXPECT_TRUE(QFileInfo(extension()).isFile()) << "the extension of the registered install went";
    EXPECT_TRUE(QFileInfo(stage + firstLib).isFile());
    EXPECT_FALSE(QFileInfo::exists(stage + second)) << "the second's folders are left behind";

    // `make uninstall` of a prefix with no install names the one that is registered.
    const Ran none = MakeUninstall(QStringLiteral("/opt/none"));
    EXPECT_EQ(none.code, 0) << none;
    EXPECT_TRUE(none.output.contains(QStringLiteral("nothing left to remove under ") + stage + QStringLiteral("/opt/none; the install registered in ") +
                                     stagedMachine() + QStringLiteral("/registry is the one in /opt/first/lib/orvane")))
        << none;

    // Removing the last install takes the extension; a second run finds nothing to do.
    Ran last = MakeUninstall(first);
    ASSERT_EQ(last.code, 0) << last;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kClass), std::nullopt);
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
    ExpectOnlyTheStagedRegistryLeft();
    last = MakeUninstall(first);
    EXPECT_EQ(last.code, 0) << last;
    EXPECT_TRUE(last.output.contains(QStringLiteral("nothing left to remove"))) << last;
}

// What an unprivileged user reads of the staged registry's InprocServer32 (run as that user when
// the test runs as root); empty when it cannot be read.
QString ServerSeenByOthers(const QString &regTool, const QString &machineDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), machineDir);
    const QStringList args = {QStringLiteral("query"), QStringLiteral("HKCR"), kServerKey, QString()};
    if (::geteuid() != 0)
        return RunProgram(regTool, args, env).output.trimmed();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(126);
    });
    p.start(regTool, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class InstallUmaskTest : public InstallTest, public ::testing::WithParamInterface<const char *> {};

// Every folder and file the install leaves, the staged machine registry and a machine store filled
// under the same umask included, is readable by every user and writable by its owner only.
TEST_P(InstallUmaskTest, FoldersAre0755AndFiles0644Or0755)
{
    const QString umask = QString::fromLatin1(GetParam());
    ASSERT_TRUE(QDir().mkpath(stage));
    ASSERT_TRUE(QFile::setPermissions(stage, QFileInfo(base).permissions()));
    const QString prefix = QStringLiteral("/opt/orvane");
    const Ran install = Install(prefix, umask);
    ASSERT_EQ(install.code, 0) << install;

    // A root certificate into the machine "Root" store of the stage, as root would add one.
    const QString cert = base + QStringLiteral("/root.pem");
    const Ran made = RunProgram(QStringLiteral("openssl"),
                                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), base + QStringLiteral("/root.key"),
                                 QStringLiteral("-out"), cert, QStringLiteral("-subj"), QStringLiteral("/CN=Orvane install test root"),
                                 QStringLiteral("-set_serial"), QStringLiteral("4242"), QStringLiteral("-days"), QStringLiteral("36500")},
                                QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(made.code, 0) << made;
    QProcessEnvironment env = Env(stage);
    env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), stagedMachine());
    const Ran imported = RunProgram(QStringLiteral("/bin/sh"),
                                    UnderUmask(umask, stage + prefix + QStringLiteral("/lib/orvane/certstore"),
                                               {QStringLiteral("import"), QStringLiteral("--machine"), QStringLiteral("Root"), cert}),
                                    env);
    ASSERT_EQ(imported.code, 0) << imported;

    QStringList wrong;
    QDirIterator it(stage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A lock file's mode is the locking's business, not the data's.
        if (path.endsWith(QLatin1String(".lock")))
            continue;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path;
        if (S_ISLNK(st.st_mode))
            continue;
        const mode_t mode = st.st_mode & 07777;
        const bool ok = S_ISDIR(st.st_mode) ? mode == 0755 : (mode == 0644 || mode == 0755);
        if (!ok)
            wrong.append(QString::number(mode, 8) + QLatin1Char(' ') + path.mid(stage.size()));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n'));
    EXPECT_TRUE(QFileInfo(stagedMachine() + QStringLiteral("/registry")).isDir());
    EXPECT_FALSE(FilesBelow(stagedMachine()).filter(QStringLiteral("Root"), Qt::CaseInsensitive).isEmpty())
        << FilesBelow(stagedMachine()).join(QLatin1Char(' '));

    // Another user still finds the entry.
    EXPECT_EQ(ServerSeenByOthers(stage + prefix + QStringLiteral("/lib/orvane/orvane-reg"), stagedMachine()),
              prefix + QStringLiteral("/lib/orvane/libOrvaneLib64.so"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, InstallUmaskTest, ::testing::Values("077", "027", "000"));

TEST_F(InstallTest, ProgramFolderLeftPrivateByAnEarlierInstallIsOpenedAgain)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString programDir = stage + prefix + QStringLiteral("/lib/orvane");
    ASSERT_TRUE(MakeFolder(programDir + QStringLiteral("/RootCA")));
    for (const QString &dir : {programDir, programDir + QStringLiteral("/RootCA")})
        ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const Ran install = Install(prefix);
    ASSERT_EQ(install.code, 0) << install;
    for (const QString &dir : {programDir, programDir + QStringLiteral("/RootCA")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
}

// A prefix of `parts` folders of `part` each under /, followed by /lib/orvane.
QString LongPrefix(const QString &part, int parts)
{
    QString prefix;
    for (int i = 0; i < parts; ++i)
        prefix += QLatin1Char('/') + part;
    return prefix;
}

// "InstallPath" holds at most 255 characters; the program folder is <prefix>/lib/orvane (11 more).
TEST_F(InstallTest, ProgramFolderOver255CharactersIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char *what;
        QString prefix;
        bool accepted;
    } cases[] = {
        // 4 × 61 = 244 + 11 = 255 characters.
        {"255 characters", LongPrefix(QString(60, QLatin1Char('a')), 4), true},
        {"256 characters", LongPrefix(QString(60, QLatin1Char('a')), 4) + QLatin1Char('b'), false},
        // 250 characters in 470 bytes: characters count, not bytes.
        {"255 Cyrillic", LongPrefix(QString(60, QChar(0x0436)), 4), true},
        // A character beyond the basic plane takes two of the 255.
        {"beyond the basic plane", LongPrefix(QString(60, QLatin1Char('a')), 4).chopped(1) + QString::fromUcs4(U"\U0001F600"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        const Ran install = Install(c.prefix);
        const QString programDir = c.prefix + QStringLiteral("/lib/orvane");
        if (c.accepted) {
            ASSERT_EQ(install.code, 0) << install;
            EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), programDir);
            continue;
        }
        EXPECT_NE(install.code, 0) << install;
        EXPECT_TRUE(install.output.contains(QStringLiteral("at most 255"))) << install;
        EXPECT_FALSE(QFileInfo::exists(stage)) << FilesBelow(stage).join(QLatin1Char(' '));
        EXPECT_FALSE(QFileInfo::exists(machine));
    }
}


// Folders of the destination another user could write into. The install writes nothing there
// and runs nothing from there: it stops before its first write, naming the folder and the reason.
TEST_F(InstallTest, DestinationOthersCouldWriteIsRefusedBeforeAnythingIsWritten)
{
    const QString prefix = QStringLiteral("/usr/local");
    const QString programDir = prefix + QStringLiteral("/lib/orvane");
    const QString shared = base + QStringLiteral("/shared"); // sticky and open to all, as /tmp
    const QString marker = base + QStringLiteral("/planted-ran");
    const struct {
        const char *what;
        bool needsRoot;
        QString destdir;
        std::function<void()> prepare;
        QString folder; // named in the refusal
        QString reason;
        QString wayOut = QStringLiteral("Choose another PREFIX (or DESTDIR), or take the write permission off that folder");
    } cases[] = {
        {"the stage writable by everyone", false, stage,
         [&] {
             ASSERT_TRUE(QDir().mkpath(stage));
             ASSERT_EQ(::chmod(QFile::encodeName(stage).constData(), 0777), 0);
         },
         stage, QStringLiteral("writable by others")},
        // Debian's old layout: /usr/local and below 2775 root:staff.
        {"staff may write /usr/local", true, stage,
         [&] {
             const struct group *staff = ::getgrnam("staff");
             ASSERT_NE(staff, nullptr);
             for (const QString &d : {QStringLiteral("/usr/local/lib"), QStringLiteral("/usr/local/bin")}) {
                 ASSERT_TRUE(MakeFolder(stage + d));
                 for (QString up = d; up != QLatin1String("/usr"); up = QFileInfo(up).path()) {
                     ASSERT_EQ(::chown(QFile::encodeName(stage + up).constData(), 0, staff->gr_gid), 0);
                     ASSERT_EQ(::chmod(QFile::encodeName(stage + up).constData(), 02775), 0);
                 }
             }
         },
         stage + QStringLiteral("/usr/local"), QStringLiteral("writable by its group")},
        // An access list that lets another user write: its mask shows as the group's bits.
        {"another user may write the stage through its access list", true, stage,
         [&] {
             ASSERT_TRUE(MakeFolder(stage));
             ASSERT_TRUE(GrantWriteByAccessList(stage, kNobody)) << std::strerror(errno);
         },
         stage, QStringLiteral("writable by user 65534 through its access list")},
        // Another user made the program folder first and put a registry tool and a library there
        // that root would run and load.
        {"another user's program folder", true, shared + QStringLiteral("/stage"),
         [&] {
             ASSERT_TRUE(QDir().mkpath(shared));
             ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
             const ChildOutcome planted = RunUnprivileged([&](QByteArray &) {
                 const QString dir = shared + QStringLiteral("/stage") + programDir;
                 QFile tool(dir + QStringLiteral("/orvane-reg"));
                 if (!QDir().mkpath(dir) || !tool.open(QIODevice::WriteOnly))
                     return 1;
                 tool.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
                 tool.close();
                 return tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ExeOther | QFileDevice::ReadOther)
                            && QFile::copy(QStringLiteral(QV_TEST_ORVANELIB), dir + QStringLiteral("/libOrvaneLib64.so"))
                        ? 0
                        : 1;
             });
             ASSERT_TRUE(planted.exited && planted.code == 0) << planted.code;
         },
         shared + QStringLiteral("/stage"), QStringLiteral("owned by uid 65534")},
        // Another user's program folder in a stage of ours: refused by the first look.
        {"another user's program folder", true, stage,
         [&] {
             ASSERT_TRUE(MakeFolder(stage + programDir));
             ASSERT_EQ(::chown(QFile::encodeName(stage + programDir).constData(), kNobody, kNobody), 0);
         },
         stage + programDir, QStringLiteral("owned by uid 65534")},
        // Another user's hives in the machine folder: mending their modes would not take them back.
        {"another user's registry", true, stage,
         [&] {
             const QString registry = stagedMachine() + QStringLiteral("/registry");
             ASSERT_TRUE(MakeFolder(registry));
             ASSERT_EQ(::chown(QFile::encodeName(registry).constData(), kNobody, kNobody), 0);
         },
         stagedMachine() + QStringLiteral("/registry"), QStringLiteral("owned by uid 65534"),
         QStringLiteral("must belong to root (or the user installing)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !CanDropPrivileges())
            continue;
        c.prepare();
        const QMap<QString, QString> before = Tree(base);
        const Ran install = Install(prefix, QStringLiteral("022"), c.destdir);
        EXPECT_NE(install.code, 0) << install;
        const QString said = install.output.simplified(); // CMake wraps its messages
        EXPECT_TRUE(said.contains(c.folder + QStringLiteral(": ") + c.reason)) << install;
        EXPECT_TRUE(said.contains(c.wayOut)) << "no way out given:\n" << install;
        EXPECT_EQ(Tree(base), before) << "the refused install wrote";
        EXPECT_FALSE(QFileInfo::exists(marker)) << "the planted tool ran";
        ASSERT_TRUE(ChownTree(base, ::geteuid(), ::getegid()));
        ASSERT_TRUE(QDir(stage).removeRecursively() && QDir(shared).removeRecursively());
    }
}

// A file already in place, dated like the build's, is written anew and never run.
TEST_F(InstallTest, FilesInThePlaceOfTheInstallsAreReplacedNotRun)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString programDir = stage + prefix + QStringLiteral("/lib/orvane");
    const QString marker = base + QStringLiteral("/old-tool-ran");
    const QString built = QFileInfo(QStringLiteral(QV_TEST_ORVANE_SHELL)).path() + QStringLiteral("/orvane-reg");
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << built;
    ASSERT_TRUE(MakeFolder(programDir));
    const QString old = programDir + QStringLiteral("/orvane-reg");
    {
        QFile tool(old);
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0755), 0);
    ASSERT_EQ(RunProgram(QStringLiteral("touch"), {QStringLiteral("-r"), built, old}, QProcessEnvironment::systemEnvironment()).code, 0);

    const Ran install = Install(prefix);
    ASSERT_EQ(install.code, 0) << install;
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the file found in place ran";
    QFile a(old), b(built);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll()) << "the file found in place was kept";
}

// Paths CMake would not keep as one absolute path are refused at once: no endless walk up a
// relative path, and no folder made before the refusal.
TEST_F(InstallTest, PathsCMakeCannotKeepAreRefusedLeavingNothing)
{
    const QString work = base + QStringLiteral("/work");
    const struct {
        const char *what;
        QString prefix;
        QString machineDir;
    } cases[] = {
        {"relative prefix", QStringLiteral("opt/orvane"), machine},
        {"\";\" in the prefix", QStringLiteral("/opt/a;b"), machine},
        {"backslash in the prefix", QStringLiteral("/opt/back\\slash"), machine},
        {"relative machine folder", QStringLiteral("/opt/orvane"), QStringLiteral("machine")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(work));
        QProcessEnvironment env = Env(stage);
        env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), c.machineDir);
        const Ran install = RunProgram(QStringLiteral(QV_TEST_CMAKE),
                                       {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), c.prefix},
                                       env, work);
        EXPECT_NE(install.code, 0) << install;
        EXPECT_TRUE(install.output.simplified().contains(QStringLiteral("Nothing was installed"))) << install;
        EXPECT_FALSE(QFileInfo::exists(stage)) << FilesBelow(stage).join(QLatin1Char(' '));
        EXPECT_TRUE(QDir(work).isEmpty()) << "folders made in the current folder";
        QDir(work).removeRecursively();
    }
}

// `make install` and `make uninstall` keep PREFIX as typed: blanks, quotes and back-quotes are
// part of the path, never shell syntax.
TEST_F(InstallTest, MakeTakesThePrefixAsItIs)
{
    const QString marker = base + QStringLiteral("/ran");
    const struct {
        const char *what;
        QString prefix, destdir;
    } cases[] = {
        {"blanks, quotes and back-quotes", QStringLiteral("/opt/my orvane 'q\" `touch ") + marker + QStringLiteral("`"), stage},
        // CMake keeps a list whole inside "[...]": an unclosed "[" would merge every name after it.
        {"an unclosed bracket", QStringLiteral("/opt/a[b"), base + QStringLiteral("/st[1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Ran install = MakeInstall(c.prefix, c.destdir);
        ASSERT_EQ(install.code, 0) << install;
        const QString dir = c.destdir + c.prefix + QStringLiteral("/lib/orvane");
        for (const QString &file : {QStringLiteral("Orvane"), QStringLiteral("libOrvaneLib64.so"), QStringLiteral("orvane-uninstall")})
            EXPECT_TRUE(QFileInfo(dir + QLatin1Char('/') + file).isFile()) << file;
        EXPECT_TRUE(QFileInfo(c.destdir + c.prefix + QStringLiteral("/bin/Orvane")).isSymLink());
        EXPECT_TRUE(QFileInfo(c.destdir + QStringLiteral(QV_TEST_NAUTILUS_EXTENSION_DIR "/liborvane-nautilus.so")).isFile());
        {
            const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(c.destdir + machine));
            EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), c.prefix + QStringLiteral("/lib/orvane"));
        }
        const Ran uninstall = MakeUninstall(c.prefix, c.destdir);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        for (const QString &f : FilesBelow(c.destdir))
            EXPECT_TRUE(QString(QLatin1Char('/') + f).startsWith(machine + QStringLiteral("/registry/"))) << f;
        EXPECT_FALSE(QFileInfo::exists(marker)) << "a back-quote in PREFIX ran";
    }

    // Refused by the install: no folder of it is left behind.
    const Ran refused = MakeInstall(QStringLiteral("/opt/back\\slash"));
    EXPECT_NE(refused.code, 0) << refused;
    ExpectOnlyTheStagedRegistryLeft();
    EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/opt"))) << FilesBelow(stage).join(QLatin1Char(' '));
}

// A registration that fails leaves an uninstall that undoes the install. While the class hive
// cannot be read, that uninstall removes nothing and says so once; it finishes once the hive is
// mended.
TEST_F(InstallTest, FailedRegistrationLeavesAWorkingUninstall)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString hive = stagedMachine() + QStringLiteral("/registry/HKEY_CLASSES_ROOT.reg");
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\n\"broken";
    ASSERT_TRUE(MakeFolder(QFileInfo(hive).path()));
    ASSERT_TRUE(WriteFile(hive, damaged));
    const Ran install = Install(prefix);
    ASSERT_NE(install.code, 0) << install;
    const QString script = stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall");
    EXPECT_TRUE(install.output.simplified().contains(script)) << install;
    EXPECT_FALSE(install.output.contains(QStringLiteral("as root"))) << "root was told to become root\n" << install;
    ASSERT_TRUE(QFileInfo(script).isExecutable());
    ASSERT_TRUE(QFileInfo(extension()).isFile());

    Ran uninstall = MakeUninstall(prefix);
    EXPECT_EQ(uninstall.code, 2) << uninstall; // make's own code for a failed recipe
    EXPECT_EQ(uninstall.output.count(hive), 1) << uninstall;
    EXPECT_TRUE(QFileInfo(script).isExecutable()) << uninstall;
    EXPECT_TRUE(QFileInfo(extension()).isFile()) << uninstall;
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), prefix + QStringLiteral("/lib/orvane"));

    ASSERT_TRUE(QFile::remove(hive));
    uninstall = MakeUninstall(prefix);
    EXPECT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_FALSE(uninstall.output.contains(QStringLiteral("nothing left"))) << uninstall;
    ExpectOnlyTheStagedRegistryLeft();
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
}

// A class hive that cannot be read names no install: the uninstall of the registered install and
// of another one both stop before anything goes, keep the shared extension, say once what cannot
// be read and what is left, exit 1, and finish when run again once the hive is mended.
TEST_F(InstallTest, UnreadableClassHiveStopsTheUninstallUntilItIsMended)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second"); // registered
    const QString hive = stagedMachine() + QStringLiteral("/registry/HKEY_CLASSES_ROOT.reg");
    const struct {
        const char *what;
        std::function<void(const QByteArray &)> spoil;
    } cases[] = {
        {"a stray line", [&](const QByteArray &good) { ASSERT_TRUE(WriteFile(hive, good + "stray\n")); }},
        {"cut short", [&](const QByteArray &good) { ASSERT_TRUE(WriteFile(hive, good.left(good.indexOf("InprocServer32") + 4))); }},
        {"a folder in its place",
         [&](const QByteArray &) { ASSERT_TRUE(QFile::remove(hive) && QDir().mkdir(hive)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        for (const QString &prefix : {first, second}) {
            const Ran install = Install(prefix);
            ASSERT_EQ(install.code, 0) << install;
        }
        QFile file(hive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();
        file.close();
        c.spoil(good);
        for (const QString &prefix : {first, second}) {
            SCOPED_TRACE(prefix.toStdString());
            const QString dir = stage + prefix + QStringLiteral("/lib/orvane");
            const Ran uninstall = Uninstall(prefix);
            EXPECT_EQ(uninstall.code, 1) << uninstall;
            EXPECT_EQ(uninstall.output.count(hive), 1) << uninstall;
            EXPECT_TRUE(uninstall.output.contains(QStringLiteral("What is left of the install stays in ") + dir)) << uninstall;
            EXPECT_TRUE(QFileInfo(extension()).isFile()) << "the shared extension went";
            EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/libOrvaneLib64.so")).isFile()) << "files went";
            EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/orvane-uninstall")).isFile()) << "it cannot be run again";
        }
        ASSERT_TRUE(QDir(hive).removeRecursively() || QFile::remove(hive) || !QFileInfo::exists(hive));
        ASSERT_TRUE(WriteFile(hive, good));
        for (const QString &prefix : {first, second}) {
            const Ran uninstall = Uninstall(prefix);
            ASSERT_EQ(uninstall.code, 0) << uninstall;
        }
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        ExpectOnlyTheStagedRegistryLeft();
    }
}

// A copy that fails part-way (here a file size limit, as a full disk) takes back what the run had
// written: no half install is left, and nothing claims to be installed.
TEST_F(InstallTest, FailedCopyTakesBackWhatTheRunWrote)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    // Half the largest file the build installs, whatever the build type: that copy fails for
    // certain, while the scratch registry (a few kilobytes) is written.
    qint64 largest = 0;
    const QString bin = QFileInfo(QStringLiteral(QV_TEST_ORVANE_SHELL)).path();
    for (const QString &name : {QStringLiteral("Orvane"), QStringLiteral("orvane-shell"), QStringLiteral("certstore"), QStringLiteral("orvane-reg")})
        largest = std::max(largest, QFileInfo(bin + QLatin1Char('/') + name).size());
    const qint64 blocks = largest / 2 / 512; // ulimit -f counts 512-byte blocks
    ASSERT_GT(blocks, 64) << "the programs are too small to fail the copy alone";
    const Ran install = RunProgram(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f \"$1\"; shift; exec \"$@\""), QStringLiteral("sh"),
                                    QString::number(blocks), QStringLiteral(QV_TEST_CMAKE), QStringLiteral("--install"),
                                    QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), prefix},
                                   Env(stage));
    EXPECT_NE(install.code, 0) << install;
    EXPECT_TRUE(install.output.simplified().contains(QStringLiteral("Nothing was installed"))) << install;
    ExpectOnlyTheStagedRegistryLeft();
    EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/opt"))) << FilesBelow(stage).join(QLatin1Char(' '));
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
}

// Machine data an older install left under another umask: what is open to other users' writes
// loses them and the install names the folders that were, and what is hidden from other users
// stays hidden, the install saying what would open it. Nothing gains a bit.
TEST_F(InstallTest, MachineDataOfAnOlderInstallGetsItsModesBack)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString registry = stagedMachine() + QStringLiteral("/registry");
    const QString certstore = stagedMachine() + QStringLiteral("/certstore");
    const QString store = certstore + QStringLiteral("/Root");
    const QString hive = registry + QStringLiteral("/HKEY_LOCAL_MACHINE.reg");
    const QString cert = store + QStringLiteral("/0A1B2C3D4E5F60718293A4B5C6D7E8F901234567.cer");
    const QString warned = QStringLiteral(" was open to other users' writes");
    const struct {
        const char *what;
        mode_t folders, files;
        mode_t foldersAfter, filesAfter;
        QStringList said; // fragments of the install's output
    } cases[] = {
        {"hidden from the users", 0700, 0600, 0700, 0600,
         {"-- Note: " + registry + " is 0700", "-- Note: " + certstore + " is 0700", "-- Note: " + store + " is 0700",
          "-- Note: " + hive + " is 0600", "-- Note: " + cert + " is 0600"}},
        {"open to everyone's writes", 0777, 0666, 0755, 0644,
         {"-- Mode of " + registry + ": 0777, now 0755", "-- Mode of " + hive + ": 0666, now 0644",
          "-- Mode of " + cert + ": 0666, now 0644", "-- Warning: " + registry + warned, "-- Warning: " + certstore + warned,
          "-- Warning: " + store + warned}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        ASSERT_TRUE(MakeFolder(registry) && MakeFolder(store));
        ASSERT_TRUE(WriteFile(hive, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"));
        for (const QString &f : {cert, hive + QStringLiteral(".lock")})
            ASSERT_TRUE(WriteFile(f, QByteArray()));
        for (const QString &d : {registry, certstore, store})
            ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), c.folders), 0);
        for (const QString &f : {hive, cert, hive + QStringLiteral(".lock")})
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), c.files), 0);

        const Ran install = Install(prefix);
        ASSERT_EQ(install.code, 0) << install;
        EXPECT_EQ(ModeOf(stagedMachine()), 0755u);
        for (const QString &d : {registry, certstore, store})
            EXPECT_EQ(ModeOf(d), c.foldersAfter) << d;
        for (const QString &f : {hive, cert})
            EXPECT_EQ(ModeOf(f), c.filesAfter) << f;
        EXPECT_EQ(ModeOf(hive + QStringLiteral(".lock")), 0200u);
        for (const QString &said : c.said)
            EXPECT_TRUE(install.output.contains(said)) << said << "\n" << install;
    }
}

// The machine folder itself is not the install's to change: a private one stays private (and the
// install says that users do not get the entry), and one other users share or may write is
// refused before anything of the install is written, with the way out of its own cause only.
TEST_F(InstallTest, MachineFolderKeepsItsModeOrIsRefused)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString ownershipRule = QStringLiteral("must belong to root (or the user installing)");
    const struct {
        const char *what;
        mode_t mode;
        QString said;
        bool installs;
        bool rule; // the refusal gives the ownership rule
    } cases[] = {
        {"private", 0700, QStringLiteral("-- Note: ") + stagedMachine() + QStringLiteral(" is 0700, so users other than its owner"), true, false},
        {"sticky and open to all, as /tmp", 01777, stagedMachine() + QStringLiteral(": a sticky folder other users share"), false, false},
        {"open to everyone's writes", 0777, stagedMachine() + QStringLiteral(": writable by others"), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        ASSERT_TRUE(MakeFolder(stagedMachine()));
        ASSERT_TRUE(WriteFile(stagedMachine() + QStringLiteral("/other-data"), "kept"));
        ASSERT_EQ(::chmod(QFile::encodeName(stagedMachine() + QStringLiteral("/other-data")).constData(), 0600), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(stagedMachine()).constData(), c.mode), 0);
        const QMap<QString, QString> before = Tree(stagedMachine());
        const Ran install = Install(prefix);
        EXPECT_EQ(install.code == 0, c.installs) << install;
        EXPECT_TRUE(install.output.simplified().contains(c.said)) << install;
        EXPECT_EQ(install.output.simplified().contains(ownershipRule), c.rule) << install;
        EXPECT_EQ(ModeOf(stagedMachine()), c.mode);
        EXPECT_EQ(ModeOf(stagedMachine() + QStringLiteral("/other-data")), 0600u);
        if (!c.installs) {
            EXPECT_EQ(Tree(stagedMachine()), before) << "the refused install wrote";
            EXPECT_FALSE(QFileInfo::exists(stage + prefix));
        }
    }
}

// Files removed by hand: the uninstall removes the registration's values without loading the
// library or running a tool of the install. A value it cannot delete stops it before any file
// goes: it says what is left, keeps itself, and finishes when run again.
TEST_F(InstallTest, UninstallFinishesOrCanBeRunAgainAfterFilesWentByHand)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString programDir = stage + prefix + QStringLiteral("/lib/orvane");
    const QString script = programDir + QStringLiteral("/orvane-uninstall");
    const QString classLock = stagedMachine() + QStringLiteral("/registry/HKEY_CLASSES_ROOT.reg.lock");
    const QString inTheWay = programDir + QStringLiteral("/orvane-reg");
    const struct {
        const char *what;
        const char *removed;
        std::function<void()> block, unblock; // a step the first run cannot take
    } cases[] = {
        {"the registry tool went", "orvane-reg", nullptr, nullptr},
        {"the host program went", "orvane-shell", nullptr, nullptr},
        {"the library went", "libOrvaneLib64.so", nullptr, nullptr},
        // A hive whose lock file is a folder can be read but not written.
        {"the class hive refuses writes", nullptr,
         [&] { ASSERT_TRUE(QFile::remove(classLock) && QDir().mkdir(classLock)); },
         [&] { ASSERT_TRUE(QDir().rmdir(classLock)); }},
        // A folder holding a file where a file of the install was cannot be removed as a file.
        {"a file cannot be removed", nullptr,
         [&] { ASSERT_TRUE(QFile::remove(inTheWay) && QDir().mkdir(inTheWay) && WriteFile(inTheWay + QStringLiteral("/x"), "x")); },
         [&] { ASSERT_TRUE(QDir(inTheWay).removeRecursively()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stage).removeRecursively();
        const Ran install = Install(prefix);
        ASSERT_EQ(install.code, 0) << install;
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(programDir + QLatin1Char('/') + QLatin1String(c.removed)));
        }
        if (c.block)
            c.block();

        Ran uninstall = Uninstall(prefix);
        if (c.block) {
            EXPECT_EQ(uninstall.code, 1) << uninstall;
            EXPECT_TRUE(uninstall.output.contains(QStringLiteral("What is left of the install stays in ") + programDir))
                << "what is left is not named:\n" << uninstall;
            EXPECT_TRUE(QFileInfo(script).isExecutable()) << "the uninstall cannot be run again";
            EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/orvane-uninstall.list")).isFile()) << "its record went";
            c.unblock();
            uninstall = Uninstall(prefix);
        }
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        for (const QString &kind : kHandlerKinds)
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), std::nullopt) << kind;
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        ExpectOnlyTheStagedRegistryLeft();
    }
    // While the registry refuses, no file goes before it.
    QDir(stage).removeRecursively();
    ASSERT_EQ(Install(prefix).code, 0);
    ASSERT_TRUE(QFile::remove(classLock) && QDir().mkdir(classLock));
    EXPECT_EQ(Uninstall(prefix).code, 1);
    EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/libOrvaneLib64.so")).isFile()) << "files went before the registry";
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
    ASSERT_TRUE(QDir().rmdir(classLock));

    // Without its uninstall, `make uninstall` undoes the install all the same: the build's own
    // worker does it from the record.
    ASSERT_TRUE(QFile::remove(script));
    const Ran uninstall = MakeUninstall(prefix);
    EXPECT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("removed the install in ") + programDir)) << uninstall;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
    ExpectOnlyTheStagedRegistryLeft();
}

// The install and the uninstall wait for one another: each holds the machine data's lock, a file
// only its owner may open, exclusively for its whole run; the install makes nothing before it
// holds it. Another user can open the machine folder, but that holds no one up.
TEST_F(InstallTest, InstallAndUninstallWaitForTheMachineLock)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString script = stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall");
    const QString lockFile = stagedMachine() + QStringLiteral("/registry/install.lock");
    ASSERT_TRUE(MakeFolder(QFileInfo(lockFile).path()));
    {
        QFile f(lockFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const bool installing : {true, false}) {
        SCOPED_TRACE(installing ? "install" : "uninstall");
        // A shared hold is enough to keep an exclusive locker waiting.
        const int held = ::open(QFile::encodeName(lockFile).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
        QProcess p;
        p.setProcessEnvironment(Env(stage));
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (installing)
            p.start(QStringLiteral(QV_TEST_CMAKE), {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        else
            p.start(script, {});
        QByteArray output;
        bool waited = false;
        for (int i = 0; i < 600 && !waited; ++i) {
            p.waitForReadyRead(100);
            output += p.readAll();
            waited = output.contains("Waiting for another install");
        }
        EXPECT_TRUE(waited) << output.toStdString();
        EXPECT_EQ(p.state(), QProcess::Running) << output.toStdString();
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")),
                  installing ? std::nullopt : std::optional<QString>(prefix + QStringLiteral("/lib/orvane")));
        if (installing) {
            EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/opt"))) << "the waiting install made its folders";
            EXPECT_FALSE(QFileInfo::exists(stagedMachine() + QStringLiteral("/installs"))) << "the waiting install made its folders";
        }
        ::close(held);
        ASSERT_TRUE(p.waitForFinished(120000));
        output += p.readAll();
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(QFileInfo::exists(script), installing);
    }

    // What another user can take, the machine folder and its lock file's name, keeps no one waiting.
    if (!CanDropPrivileges())
        return;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::alarm(120);
        if (!DropToUnprivileged())
            ::_exit(101);
        const int folder = ::open(QFile::encodeName(stagedMachine()).constData(), O_RDONLY | O_DIRECTORY);
        const int registry = ::open(QFile::encodeName(QFileInfo(lockFile).path()).constData(), O_RDONLY | O_DIRECTORY);
        const bool lockOpened = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY) >= 0 ||
                                ::open(QFile::encodeName(lockFile).constData(), O_WRONLY) >= 0;
        const char held = folder >= 0 && registry >= 0 && ::flock(folder, LOCK_EX) == 0 && ::flock(registry, LOCK_EX) == 0 && !lockOpened;
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    const Ran install = Install(prefix);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(held) << "uid 65534 could not hold the folders, or could open the lock file";
    EXPECT_EQ(install.code, 0) << install;
    EXPECT_FALSE(install.output.contains(QStringLiteral("Waiting"))) << install;
}

// Uninstalling the registered install of two hands the entry to the other one.
TEST_F(InstallTest, UninstallOfTheRegisteredInstallHandsTheEntryToTheOther)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    for (const QString &prefix : {first, second}) {
        const Ran install = Install(prefix);
        ASSERT_EQ(install.code, 0) << install;
    }
    ASSERT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), second + QStringLiteral("/lib/orvane/libOrvaneLib64.so"));
    const Ran uninstall = Uninstall(second);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), first + QStringLiteral("/lib/orvane/libOrvaneLib64.so"));
    EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), first + QStringLiteral("/lib/orvane"));
    for (const QString &kind : kHandlerKinds)
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), kClass) << kind;
    EXPECT_TRUE(QFileInfo(extension()).isFile()) << "the extension went";
    EXPECT_EQ(uninstall.output.trimmed(), QStringLiteral("orvane-uninstall: the context-menu entry now uses the install in ") + first +
                                              QStringLiteral("/lib/orvane\norvane-uninstall: removed the install in ") + stage + second +
                                              QStringLiteral("/lib/orvane; quit GNOME Files (nautilus -q) to see the change"));
    const QMap<QString, QByteArray> staged = Contents(stagedMachine());
    for (auto it = staged.begin(); it != staged.end(); ++it)
        EXPECT_FALSE(it.value().contains(second.toUtf8())) << it.key() << " names the removed install";
}

// With ORVANE_MACHINE_DIR unset, the staged machine folder is the default one in the stage.
TEST_F(InstallTest, InstallNamesTheRegistryItWrote)
{
    QProcessEnvironment env = Env(stage);
    env.remove(QStringLiteral("ORVANE_MACHINE_DIR"));
    const Ran install = RunProgram(QStringLiteral(QV_TEST_CMAKE),
                                   {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), QStringLiteral("/opt/orvane")},
                                   env);
    ASSERT_EQ(install.code, 0) << install;
    EXPECT_TRUE(install.output.contains(QStringLiteral("Registered: /opt/orvane/lib/orvane/libOrvaneLib64.so in ") + stage +
                                        QStringLiteral("/var/lib/orvane/registry\n")))
        << install;
    EXPECT_TRUE(QFileInfo(stage + QStringLiteral("/var/lib/orvane/registry/HKEY_LOCAL_MACHINE.reg")).isFile());
}

// A stage in a folder every user may write into, that another user makes while the install runs:
// the install makes it itself or refuses it, and never runs or ships what that user put there.
TEST_F(InstallTest, StageAnotherUserMakesWhileTheInstallRunsIsNeitherUsedNorRun)
{
    if (!CanDropPrivileges())
        GTEST_SKIP() << "another user plants the stage: needs root to drop to uid 65534";
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString shared = base + QStringLiteral("/shared"); // sticky and open to all, as /tmp
    const QString sharedStage = shared + QStringLiteral("/stage");
    const QString marker = base + QStringLiteral("/planted-ran");
    const QByteArray planted = "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n";
    // The other user waits for the install's first look at the stage to end, then makes it at once:
    // the moment when the stage was checked missing and not yet made.
    const auto firstLookRuns = [&] {
        const QByteArray wanted = QByteArray("folders").toHex();
        const QByteArray stageName = QFile::encodeName(sharedStage);
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!pid.front().isDigit() || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            // The worker's arguments are hex digits: "--hex", "folders", then the stage's paths.
            if (args.size() > 3 && args[0].endsWith("orvane-install") && args[1] == "--hex" && args[2] == wanted &&
                QByteArray::fromHex(args[3]).startsWith(stageName))
                return true;
        }
        return false;
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        Ran install;
        {
            const Saboteur other([&] {
                while (!firstLookRuns()) {
                }
                while (firstLookRuns()) {
                }
                const QString dir = sharedStage + prefix + QStringLiteral("/lib/orvane");
                for (;;) {
                    QDir().mkpath(dir);
                    ::chmod(QFile::encodeName(sharedStage).constData(), 0777);
                    for (const char *tool : {"orvane-reg", "orvane-shell"}) {
                        const QString path = dir + QLatin1Char('/') + QLatin1String(tool);
                        const QString mine = path + QStringLiteral(".new");
                        QFile f(mine);
                        if (f.open(QIODevice::WriteOnly)) {
                            f.write(planted);
                            f.close();
                            ::chmod(QFile::encodeName(mine).constData(), 0755);
                            ::rename(QFile::encodeName(mine).constData(), QFile::encodeName(path).constData());
                        }
                    }
                }
            });
            ASSERT_TRUE(other.started());
            install = Install(prefix, QStringLiteral("022"), sharedStage);
        }
        EXPECT_FALSE(QFileInfo::exists(marker)) << "a file the other user planted ran\n" << install;
        if (install.code == 0) {
            QStringList theirs;
            QDirIterator it(sharedStage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                struct stat st {};
                const QString path = it.next();
                if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid != ::geteuid())
                    theirs.append(path);
            }
            EXPECT_TRUE(theirs.isEmpty()) << "the install shipped another user's files: " << theirs.join(QLatin1Char(' '));
        } else {
            EXPECT_TRUE(install.output.contains(QStringLiteral("owned by uid 65534")) ||
                        install.output.contains(QStringLiteral("appeared while the install ran")) ||
                        install.output.contains(QStringLiteral("writable by others")))
                << install;
        }
        ASSERT_TRUE(ChownTree(base, ::geteuid(), ::getegid()));
        ASSERT_TRUE(QDir(shared).removeRecursively());
    }
}

// The mode repair of an older install's machine data never follows a link another user swaps in
// while it walks: it refuses, and changes nothing, neither there nor where the link points.
TEST_F(InstallTest, ModeRepairRefusesAnotherUsersEntriesAndFollowsNoSwappedLink)
{
    if (!CanDropPrivileges())
        GTEST_SKIP() << "another user swaps the entries: needs root to drop to uid 65534";
    const QString machineDir = base + QStringLiteral("/old-machine");
    const QString certstore = machineDir + QStringLiteral("/certstore");
    const QString secret = base + QStringLiteral("/secret");
    const QString secretFile = secret + QStringLiteral("/key");
    // Any name in certstore/ is a store's: both are looked at.
    const QString evil = certstore + QStringLiteral("/evil");
    const QString evilLink = certstore + QStringLiteral("/evil-link");
    ASSERT_TRUE(MakeFolder(certstore) && MakeFolder(secret));
    ASSERT_EQ(::chmod(QFile::encodeName(certstore).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    {
        QFile f(secretFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(secretFile).constData(), 0600), 0);
    const ChildOutcome made = RunUnprivileged([&](QByteArray &) {
        return QDir().mkdir(evil) && QDir().mkdir(evil + QStringLiteral("/sub")) &&
                       ::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(evilLink).constData()) == 0
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(made.exited && made.code == 0) << made.code;
    const Saboteur other([&] {
        const QByteArray a = QFile::encodeName(evil), b = QFile::encodeName(evilLink);
        for (;;)
            ::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), 2 /* RENAME_EXCHANGE */);
    });
    ASSERT_TRUE(other.started());
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const Ran repair = RunProgram(QStringLiteral(QV_TEST_INSTALL_WORKER), {QStringLiteral("modes"), machineDir},
                                      QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(repair.code, 1) << repair;
        EXPECT_TRUE(repair.output.contains(evil)) << repair; // evil or evil-link, whichever it met first
        EXPECT_FALSE(repair.output.contains(QStringLiteral("Mode of"))) << repair;
        ASSERT_EQ(ModeOf(secret), 0700u);
        ASSERT_EQ(ModeOf(secretFile), 0600u);
        ASSERT_EQ(ModeOf(certstore), 0777u);
    }
}

// The entry goes to another install only when that one is whole and passes the entry's rule;
// a note of an install that is gone or refused is dropped, and with none left the entry goes.
TEST_F(InstallTest, UninstallHandsTheEntryOnlyToAWholeTrustedInstall)
{
    const QString trial = QStringLiteral("/tmp/trial"); // a try-out under the stage's /tmp
    const QString second = QStringLiteral("/opt/second");
    const QString trialDir = stage + trial + QStringLiteral("/lib/orvane");
    const struct {
        const char *what;
        bool needsRoot;
        std::function<void()> spoil;
    } cases[] = {
        {"its library is gone", false, [&] { ASSERT_TRUE(QFile::remove(trialDir + QStringLiteral("/libOrvaneLib64.so"))); }},
        {"its program is gone", false, [&] { ASSERT_TRUE(QFile::remove(trialDir + QStringLiteral("/Orvane"))); }},
        {"its library may be written by others", false,
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(trialDir + QStringLiteral("/libOrvaneLib64.so")).constData(), 0666), 0); }},
        // Its record is one copied from another install, whose files are all there.
        {"its record is another install's", false,
         [&] {
             const QString record = trialDir + QStringLiteral("/orvane-uninstall.list");
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_TRUE(QFile::copy(stage + second + QStringLiteral("/lib/orvane/orvane-uninstall.list"), record));
         }},
        // /tmp was cleaned, and another user made the folder again with a library of their own.
        {"another user made its folder again", true,
         [&] {
             const QString copy = base + QStringLiteral("/trial-copy");
             ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), stage + trial, copy}, QProcessEnvironment::systemEnvironment()).code, 0);
             ASSERT_TRUE(QDir(stage + trial).removeRecursively());
             ASSERT_TRUE(ChownTree(copy, kNobody, kNobody));
             const ChildOutcome planted = RunUnprivileged([&](QByteArray &) {
                 return RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), copy, stage + trial}, QProcessEnvironment::systemEnvironment()).code;
             });
             ASSERT_TRUE(planted.exited && planted.code == 0) << planted.code;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !CanDropPrivileges())
            continue;
        QDir(stage).removeRecursively();
        QDir(base + QStringLiteral("/trial-copy")).removeRecursively();
        ASSERT_TRUE(MakeFolder(stage + QStringLiteral("/tmp")));
        ASSERT_EQ(::chmod(QFile::encodeName(stage + QStringLiteral("/tmp")).constData(), 01777), 0);
        for (const QString &prefix : {trial, second}) {
            const Ran install = Install(prefix);
            ASSERT_EQ(install.code, 0) << install;
        }
        c.spoil();
        const Ran uninstall = Uninstall(second);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_FALSE(uninstall.output.contains(QStringLiteral("now uses"))) << uninstall;
        EXPECT_TRUE(uninstall.output.contains(QStringLiteral("the install in ") + trial + QStringLiteral("/lib/orvane is gone or refused")))
            << uninstall;
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        for (const QString &kind : kHandlerKinds)
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(kind)), std::nullopt) << kind;
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        EXPECT_TRUE(QDir(stagedMachine() + QStringLiteral("/installs")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "the note of the refused install stayed";
        ASSERT_TRUE(ChownTree(base, ::geteuid(), ::getegid()));
    }
}

// `make uninstall` runs the build's own worker, never a file at the destination: a stage that
// was removed and made again holds nothing the uninstall would run. One another user made is
// refused, and their file stays where it is.
TEST_F(InstallTest, MakeUninstallRunsNothingOfTheDestination)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString marker = base + QStringLiteral("/planted-ran");
    const QByteArray planted = "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n";
    const QString shared = base + QStringLiteral("/shared"); // sticky and open to all, as /tmp
    const struct {
        const char *what;
        bool needsRoot;
        QString destdir;
        bool refused;
    } cases[] = {
        {"the stage removed and made again", false, stage, false},
        {"another user made the stage", true, shared + QStringLiteral("/stage"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !CanDropPrivileges())
            continue;
        const QString dir = c.destdir + prefix + QStringLiteral("/lib/orvane");
        const QString script = dir + QStringLiteral("/orvane-uninstall");
        ASSERT_EQ(Install(prefix, QStringLiteral("022"), stage).code, 0);
        ASSERT_TRUE(QDir(stage).removeRecursively());
        if (c.refused) {
            ASSERT_TRUE(QDir().mkpath(shared));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            const ChildOutcome made = RunUnprivileged([&](QByteArray &) {
                return QDir().mkpath(dir) && WriteFile(script, planted) && ::chmod(QFile::encodeName(script).constData(), 0755) == 0 ? 0 : 1;
            });
            ASSERT_TRUE(made.exited && made.code == 0) << made.code;
        } else {
            ASSERT_TRUE(MakeFolder(dir) && WriteFile(script, planted));
            ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
        }
        const Ran uninstall = MakeUninstall(prefix, c.destdir);
        EXPECT_FALSE(QFileInfo::exists(marker)) << "the file found in the program folder ran\n" << uninstall;
        if (c.refused) {
            EXPECT_NE(uninstall.code, 0) << uninstall;
            EXPECT_TRUE(uninstall.output.contains(QStringLiteral("owned by uid 65534"))) << uninstall;
            EXPECT_TRUE(QFileInfo(script).isFile()) << "another user's file was removed";
        } else {
            // Not what the build installs: it stays, named, and nothing was the install's.
            EXPECT_EQ(uninstall.code, 0) << uninstall;
            EXPECT_TRUE(QFileInfo(script).isFile()) << "a file the install did not write was removed";
            EXPECT_TRUE(uninstall.output.contains(script + QStringLiteral(" is left as it is: it is not what this build installs"))) << uninstall;
            EXPECT_TRUE(uninstall.output.contains(QStringLiteral("nothing of this build's install was found in ") + dir)) << uninstall;
        }
        ASSERT_TRUE(ChownTree(base, ::geteuid(), ::getegid()));
        ASSERT_TRUE(QDir(stage).removeRecursively() && QDir(shared).removeRecursively());
    }
}

// An install cut off part-way leaves scratch files and no record: the next install and
// `make uninstall` take them away, and `make uninstall` undoes such an install from what the
// build installs.
TEST_F(InstallTest, InterruptedInstallIsUndoneAndItsScratchFilesGo)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString dir = stage + prefix + QStringLiteral("/lib/orvane");
    const QStringList scratch = {dir + QStringLiteral("/.orvane-shell.0123456789abcdef"),
                                 dir + QStringLiteral("/.libOrvaneLib64.so.fedcba9876543210")};
    const QString kept = dir + QStringLiteral("/.orvane-shell.not-a-scratch"); // not of that shape
    // Outside the program folder a name proves nothing: a scratch link into it goes, a file of
    // that shape that is not the build's stays.
    const QString bin = stage + prefix + QStringLiteral("/bin");
    const QString scratchLink = bin + QStringLiteral("/.orvane-shell.0123456789abcdef");
    const QString foreign = bin + QStringLiteral("/.Orvane.0123456789abcdef");
    const auto interrupted = [&] {
        QDir(stage).removeRecursively();
        ASSERT_TRUE(MakeFolder(dir) && MakeFolder(bin));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_ORVANE_SHELL), dir + QStringLiteral("/orvane-shell")));
        for (const QString &f : scratch + QStringList{kept, foreign})
            ASSERT_TRUE(WriteFile(f, "half"));
        ASSERT_EQ(::symlink("../lib/orvane/orvane-shell", QFile::encodeName(scratchLink).constData()), 0);
    };

    interrupted();
    const Ran install = Install(prefix);
    ASSERT_EQ(install.code, 0) << install;
    for (const QString &f : scratch + QStringList{scratchLink})
        EXPECT_FALSE(QFileInfo(f).exists() || QFileInfo(f).isSymLink()) << f;
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(foreign)) << "another file of a scratch's shape went";
    ASSERT_TRUE(QFile::remove(foreign));
    ASSERT_TRUE(QFile::remove(kept));
    EXPECT_EQ(Uninstall(prefix).code, 0);
    EXPECT_FALSE(QFileInfo::exists(dir));

    interrupted();
    const Ran uninstall = MakeUninstall(prefix);
    EXPECT_EQ(uninstall.code, 0) << uninstall;
    for (const QString &f : scratch + QStringList{dir + QStringLiteral("/orvane-shell"), scratchLink})
        EXPECT_FALSE(QFileInfo(f).exists() || QFileInfo(f).isSymLink()) << f;
    EXPECT_TRUE(QFileInfo::exists(kept)) << "a file the install did not write went";
    EXPECT_TRUE(QFileInfo::exists(foreign)) << "another file of a scratch's shape went";
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("the folder stays"))) << uninstall;
}

// The uninstall works on the registry the install wrote, as its record names it, whatever
// ORVANE_MACHINE_DIR says when it runs (sudo drops it by default).
TEST_F(InstallTest, UninstallUsesTheMachineFolderTheInstallWrote)
{
    const QString prefix = QStringLiteral("/opt/orvane");
    for (const bool byMake : {false, true}) {
        SCOPED_TRACE(byMake ? "make uninstall" : "orvane-uninstall");
        QDir(stage).removeRecursively();
        ASSERT_EQ(Install(prefix).code, 0);
        QProcessEnvironment env = Env(stage);
        env.remove(QStringLiteral("ORVANE_MACHINE_DIR"));
        const Ran uninstall =
            byMake ? RunProgram(QStringLiteral("make"),
                                {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("build"), QStringLiteral("-C"),
                                 QStringLiteral(QV_TEST_SOURCE_DIR), QStringLiteral("uninstall"), QStringLiteral("BUILD=" QV_TEST_BUILD_DIR),
                                 QStringLiteral("PREFIX=") + prefix, QStringLiteral("DESTDIR=") + stage},
                                env)
                   : RunProgram(stage + prefix + QStringLiteral("/lib/orvane/orvane-uninstall"), {}, env);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_EQ(Staged(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        EXPECT_TRUE(QDir(stagedMachine() + QStringLiteral("/installs")).isEmpty()) << "its note stayed";
        EXPECT_FALSE(QFileInfo::exists(stage + QStringLiteral("/var/lib/orvane"))) << "the default machine folder was used";
    }
}

// After an uninstall that exits 0 no value names its program folder: a registration cut part-way
// leaves some of its values, with nothing registered or with another install registered.
TEST_F(InstallTest, UninstallLeavesNoValueNamingItsFolder)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    const QString firstLib = first + QStringLiteral("/lib/orvane/libOrvaneLib64.so");
    const QString typeLib = QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\1.0\\409\\win64");
    // Sets the entry's library back, as a registration of the second cut before it would leave it.
    const auto setServer = [&](const std::optional<QString> &library) {
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(stagedMachine()));
        reg::TRegistry r(reg::KEY_ALL_ACCESS);
        r.SetRootKey(reg::HKEY_CLASSES_ROOT);
        ASSERT_TRUE(r.OpenKey(kServerKey, false));
        if (library)
            r.WriteString(QString(), *library);
        else
            ASSERT_TRUE(r.DeleteValue(QString()));
        r.CloseKey();
        r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(kTolvex, false));
        if (library)
            r.WriteString(QStringLiteral("InstallPath"), first + QStringLiteral("/lib/orvane"));
    };
    for (const bool otherRegistered : {false, true}) {
        SCOPED_TRACE(otherRegistered ? "another install registered" : "nothing registered");
        QDir(stage).removeRecursively();
        if (otherRegistered) {
            ASSERT_EQ(Install(first).code, 0);
        }
        ASSERT_EQ(Install(second).code, 0);
        setServer(otherRegistered ? std::optional<QString>(firstLib) : std::nullopt);
        ASSERT_EQ(Staged(reg::HKEY_CLASSES_ROOT, typeLib), second + QStringLiteral("/lib/orvane/libOrvaneLib64.so"));

        const Ran uninstall = Uninstall(second);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        const QMap<QString, QByteArray> staged = Contents(stagedMachine());
        for (auto it = staged.begin(); it != staged.end(); ++it)
            EXPECT_FALSE(it.value().contains(second.toUtf8())) << it.key() << " names the removed install:\n" << it.value().toStdString();
        if (otherRegistered) {
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), firstLib);
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, typeLib), firstLib);
            EXPECT_TRUE(QFileInfo(extension()).isFile());
        } else {
            EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, HandlerKey(QStringLiteral("*"))), std::nullopt);
            EXPECT_FALSE(QFileInfo::exists(extension()));
        }
    }
}

// A user other than root is told what the install needs, not that a folder of the machine is at
// fault; nothing is written.
TEST_F(InstallTest, InstallByAnotherUserSaysItNeedsRoot)
{
    const QString own = base + QStringLiteral("/own");
    ASSERT_TRUE(MakeFolder(own));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DESTDIR"));
    env.remove(QStringLiteral("ORVANE_MACHINE_DIR"));
    const QStringList args = {QStringLiteral("--install"), QStringLiteral(QV_TEST_BUILD_DIR), QStringLiteral("--prefix"), own + QStringLiteral("/p")};
    if (::geteuid() == 0) {
        if (!CanDropPrivileges())
            GTEST_SKIP() << "needs a user other than root";
        ASSERT_TRUE(ChownTree(own, kNobody, kNobody));
    }
    const Ran install = RunAsOtherUser(QStringLiteral(QV_TEST_CMAKE), args, env);
    EXPECT_NE(install.code, 0) << install;
    EXPECT_TRUE(install.output.simplified().contains(QStringLiteral("The install needs root (sudo make install)"))) << install;
    EXPECT_FALSE(install.output.contains(QStringLiteral("must belong to root"))) << install;
    EXPECT_FALSE(QFileInfo::exists(own + QStringLiteral("/p"))) << "the refused install wrote";
}

// Records and notes are read only as what they are: regular files, of bounded size.
TEST_F(InstallTest, UninstallReadsOnlyBoundedRegularRecordsAndNotes)
{
    const QString first = QStringLiteral("/opt/first");
    const QString second = QStringLiteral("/opt/second");
    const QString installs = stagedMachine() + QStringLiteral("/installs");
    const QString firstNote = installs + QLatin1Char('/') +
                              QString::fromLatin1(QCryptographicHash::hash(QByteArray("/opt/first/lib/orvane"), QCryptographicHash::Md5).toHex());
    for (const QString &prefix : {first, second})
        ASSERT_EQ(Install(prefix).code, 0);
    ASSERT_TRUE(QFileInfo(firstNote).isFile());

    // A folder and a link among the notes are no notes: they stay, and the entry goes to the first.
    // Named to come first, before the first's note ends the search.
    const QString folder = installs + QStringLiteral("/00000000000000000000000000000000");
    const QString link = installs + QStringLiteral("/00000000000000000000000000000001");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::symlink(QFile::encodeName(firstNote).constData(), QFile::encodeName(link).constData()), 0);
    Ran uninstall = Uninstall(second);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("now uses the install in /opt/first/lib/orvane"))) << uninstall;
    EXPECT_FALSE(uninstall.output.contains(QStringLiteral("note"))) << uninstall;
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_TRUE(QDir().rmdir(folder) && QFile::remove(link)); // the install refuses links in the machine data

    // A note past its size is dropped, not read.
    ASSERT_EQ(Install(second).code, 0);
    ASSERT_TRUE(WriteFile(firstNote, QByteArray("/opt/first/lib/orvane") + QByteArray(5000, '\0')));
    uninstall = Uninstall(second);
    ASSERT_EQ(uninstall.code, 0) << uninstall;
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("larger than 4096 bytes"))) << uninstall;
    EXPECT_EQ(Staged(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);

    // A record past its size is not read: nothing is removed.
    const QString record = stage + first + QStringLiteral("/lib/orvane/orvane-uninstall.list");
    QFile grow(record);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    ASSERT_TRUE(grow.resize(16 * 1024 * 1024 + 1));
    grow.close();
    uninstall = Uninstall(first);
    EXPECT_EQ(uninstall.code, 1) << uninstall;
    EXPECT_TRUE(uninstall.output.contains(QStringLiteral("larger than 16777216 bytes"))) << uninstall;
    EXPECT_TRUE(QFileInfo(stage + first + QStringLiteral("/lib/orvane/libOrvaneLib64.so")).isFile());
}

// The worker driven directly, as CMake drives it but without a stage: straight into a prefix of
// its own, and into one reached through a link. The registry names the real folder, and the
// uninstall takes back every folder the install made.
TEST_F(InstallTest, WorkerInstallsWithoutAStageAndItsUninstallTakesBackWhatItMade)
{
    const QString real = base + QStringLiteral("/real");
    const QString link = base + QStringLiteral("/link");
    ASSERT_TRUE(MakeFolder(real));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    const struct {
        const char *what;
        QString prefix;  // as given
        QString made;    // the outermost folder the install made
        QString program; // the program folder the registry names
    } cases[] = {
        {"a prefix of its own", base + QStringLiteral("/direct/p"), base + QStringLiteral("/direct"), base + QStringLiteral("/direct/p/lib/orvane")},
        {"a prefix through a link", link + QStringLiteral("/p"), real + QStringLiteral("/p"), real + QStringLiteral("/p/lib/orvane")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = c.prefix + QStringLiteral("/lib/orvane");
        const QStringList args = WorkerArgs(QStringLiteral("install"), c.prefix, machine);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
        env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), base + QStringLiteral("/elsewhere")); // the settings name the machine folder
        const Ran install = RunProgram(QStringLiteral(QV_TEST_INSTALL_WORKER), args, env);
        ASSERT_EQ(install.code, 0) << install;
        const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(machine));
        EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), c.program);
        EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, kServerKey), c.program + QStringLiteral("/libOrvaneLib64.so"));
        EXPECT_TRUE(QFileInfo(c.prefix + QStringLiteral("/bin/lib")).isSymLink());

        const Ran uninstall = RunProgram(dir + QStringLiteral("/orvane-uninstall"), {}, env);
        ASSERT_EQ(uninstall.code, 0) << uninstall;
        EXPECT_FALSE(QFileInfo::exists(c.made)) << FilesBelow(c.made).join(QLatin1Char(' '));
        EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
        EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, kServerKey), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/elsewhere")));
    }
    EXPECT_TRUE(QFileInfo(real).isDir() && QFileInfo(link).isSymLink()) << "folders the install did not make went";
}

// A copy that fails part-way takes back only what the run added: a file that was there before
// stays, and so does its folder.
TEST_F(InstallTest, WorkerFailedCopyKeepsWhatWasThereBefore)
{
    const QString prefix = base + QStringLiteral("/p");
    const QString dir = prefix + QStringLiteral("/lib/orvane");
    const QString sources = base + QStringLiteral("/sources");
    ASSERT_TRUE(MakeFolder(dir) && MakeFolder(sources));
    ASSERT_TRUE(WriteFile(dir + QStringLiteral("/old"), "was there"));
    ASSERT_TRUE(WriteFile(sources + QStringLiteral("/small"), "small"));
    ASSERT_TRUE(WriteFile(sources + QStringLiteral("/big"), QByteArray(256 * 1024, 'x')));
    const QStringList args = {
        QStringLiteral("install"), QStringLiteral("--"), QStringLiteral("prefix"), prefix, QStringLiteral("machine"), machine,
        QStringLiteral("program-dir"), dir, QStringLiteral("library"), QStringLiteral("libOrvaneLib64.so"),
        QStringLiteral("class"), kClass, QStringLiteral("shell"), QStringLiteral(QV_TEST_ORVANE_SHELL),
        QStringLiteral("build-library"), QStringLiteral(QV_TEST_ORVANELIB),
        QStringLiteral("file"), sources + QStringLiteral("/small"), dir + QStringLiteral("/new"), QStringLiteral("644"),
        QStringLiteral("file"), sources + QStringLiteral("/small"), dir + QStringLiteral("/old"), QStringLiteral("644"),
        QStringLiteral("file"), sources + QStringLiteral("/big"), dir + QStringLiteral("/big"), QStringLiteral("644")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
    const ScopedEnv place("ORVANE_MACHINE_DIR", QFile::encodeName(machine));
    // 64 KiB: the big file fails, the scratch registry and the small files fit.
    const Ran install = RunProgram(QStringLiteral("/bin/sh"),
                                   QStringList{QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 128; exec \"$@\""),
                                               QStringLiteral("sh"), QStringLiteral(QV_TEST_INSTALL_WORKER)} + args,
                                   env);
    EXPECT_EQ(install.code, 1) << install;
    EXPECT_TRUE(install.output.contains(QStringLiteral("Nothing was installed"))) << install;
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/old")).isFile()) << "a file that was there before went";
    EXPECT_EQ(FilesBelow(prefix), QStringList{QStringLiteral("lib/orvane/old")});
    EXPECT_EQ(RegText(reg::HKEY_LOCAL_MACHINE, kTolvex, QStringLiteral("InstallPath")), std::nullopt);
}

// Another user who may write into a store renames root's private key to a certificate's name: the
// install takes that user's write away and names the store, and the key keeps 0600, never opened
// to the user who renamed it.
TEST_F(InstallTest, KeyRenamedByAnotherUserStaysPrivateThroughTheInstall)
{
    if (!CanDropPrivileges())
        GTEST_SKIP() << "another user renames the key: needs root to drop to uid 65534";
    const QString prefix = QStringLiteral("/opt/orvane");
    const QString store = stagedMachine() + QStringLiteral("/certstore/MY");
    const QByteArray key = QFile::encodeName(store + QStringLiteral("/0A1B2C3D4E5F60718293A4B5C6D7E8F901234567.key"));
    const QString renamed = store + QStringLiteral("/0000000000000000000000000000000000000000.cer");
    ASSERT_TRUE(MakeFolder(store));
    ASSERT_TRUE(WriteFile(QFile::decodeName(key), "-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_EQ(::chmod(key.constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0777), 0);
    const ChildOutcome moved = RunUnprivileged([&](QByteArray &) {
        return ::rename(key.constData(), QFile::encodeName(renamed).constData()) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(moved.exited && moved.code == 0) << moved.code;

    const Ran install = Install(prefix);
    ASSERT_EQ(install.code, 0) << install;
    EXPECT_EQ(ModeOf(renamed), 0600u);
    EXPECT_EQ(ModeOf(store), 0755u);
    EXPECT_TRUE(install.output.contains("-- Warning: " + store + " was open to other users' writes")) << install;
    const ChildOutcome read = RunUnprivileged([&](QByteArray &) {
        const int fd = ::open(QFile::encodeName(renamed).constData(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? 0 : 1;
    });
    EXPECT_TRUE(read.exited && read.code == 0) << "uid 65534 opened the key";
}

} // namespace
