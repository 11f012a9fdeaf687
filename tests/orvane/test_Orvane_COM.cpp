// The program's context-menu class: its registration through the program's switches (the built
// program run against temporary hives), and the handler reached through the program's class table.
#include "orvane/Orvane_COM.h"

#include "platform/base/qvLastError.h"
#include "platform/registry/TempHives.h"
#include "qvForkedChild.h"
#include "qvGtestPrint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::com;
namespace reg = qv::reg;

namespace {

// The class id the program registers, compared character for character in key names and values, so
// it must match the program's own id exactly.
const QString kClassId = QStringLiteral("{E0A7F7B1-6AE6-4D84-A6B3-30102AEB9FEA}");
const QString kLibId = QStringLiteral("{D600B0D5-57E4-4B89-8482-0A17035DA7A7}");
const QString kIntfId = QStringLiteral("{40759D4A-ABDE-4AA6-8D4A-8BAFAE75A808}");
const QString kProxy = QStringLiteral("{00020424-0000-0000-C000-000000000046}");
// The handler key sits under "*" and its default value is the class id; the machine's classes
// always get this key, even from the per-user switch.
const QString kHandler = QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\Quillon");
// The handler looks up its program under this key in the machine hive, using the default value of
// a subkey named after the program.
const QString kAppPaths = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths");

// Every key of a hive below `key` as "key" lines and every value as "key [name]=data" lines.
void dumpKey(reg::HKEY root, const QString &key, QStringList *out)
{
    // The key is opened read-only, so a missing hive or key just returns and an untouched hive
    // dumps as an empty list.
    reg::TRegistry r(reg::KEY_READ);
    r.SetRootKey(root);
    // A leading backslash makes the path absolute from the root; an empty key opens the root
    // itself.
    if (!r.OpenKeyReadOnly(key.isEmpty() ? QStringLiteral("\\") : QStringLiteral("\\") + key))
        return;
    // The root is not listed itself, so a hive with nothing in it dumps as nothing rather than one
    // empty line.
    if (!key.isEmpty())
        out->append(key);
    for (const QString &name : r.GetValueNames())
        out->append(key + QStringLiteral(" [") + name + QStringLiteral("]=") + r.ReadString(name));
    const QStringList subKeys = r.GetKeyNames();
    // Subkey names are taken before closing, and the key is closed before recursing, so only one
    // key is open at any depth.
    r.CloseKey();
    for (const QString &sub : subKeys)
        dumpKey(root, key.isEmpty() ? sub : key + QLatin1Char('\\') + sub, out);
}

QStringList dump(reg::HKEY root)
{
    QStringList out;
    dumpKey(root, QString(), &out);
    // Sorting makes the comparison independent of the order in which the registry enumerates keys
    // and values.
    out.sort();
    return out;
}

// Takes the list by value, so callers can sort a temporary list without touching the one they pass
// in.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

QString programPath()
{
    // The canonical path is expected in LocalServer32 and the win32 type-library value, so a
    // relative or linked build path still compares equal.
    return QFileInfo(QStringLiteral(QV_ORVANE_PROGRAM)).canonicalFilePath();
}

// The keys of the class library (under `p`) for the program's class and type library.
QStringList classLibraryKeys(const QString &p, bool threadingModel)
{
    // `p` is either empty (the machine's classes) or "Software\\Classes\\"; it ends in a backslash
    // so that plain concatenation forms the paths.
    const QString cls = p + QStringLiteral("CLSID\\") + kClassId;
    const QString lib = p + QStringLiteral("TypeLib\\") + kLibId;
    const QString intf = p + QStringLiteral("Interface\\") + kIntfId;
    const QString progId = p + QStringLiteral("OrvaneCom.ContextMenu");
    // Key lines and value lines are mixed in dumpKey's format; the order here does not matter
    // because callers sort the list before comparing.
    QStringList keys{
        p + QStringLiteral("CLSID"),
        cls,
        cls + QStringLiteral(" []=Pelloran"),
        cls + QStringLiteral("\\LocalServer32"),
        cls + QStringLiteral("\\LocalServer32 []=") + programPath(),
        cls + QStringLiteral("\\ProgID"),
        cls + QStringLiteral("\\ProgID []=OrvaneCom.ContextMenu"),
        progId,
        progId + QStringLiteral(" []=Pelloran"),
        progId + QStringLiteral("\\Clsid"),
        progId + QStringLiteral("\\Clsid []=") + kClassId,
        p + QStringLiteral("TypeLib"),
        lib,
        lib + QStringLiteral("\\1.0"),
        lib + QStringLiteral("\\1.0 []=OrvaneCom"),
        lib + QStringLiteral("\\1.0\\FLAGS"),
        lib + QStringLiteral("\\1.0\\FLAGS []=0"),
        lib + QStringLiteral("\\1.0\\HELPDIR"),
        lib + QStringLiteral("\\1.0\\HELPDIR []=") + QFileInfo(programPath()).absolutePath(),
        lib + QStringLiteral("\\1.0\\409"),
        lib + QStringLiteral("\\1.0\\409\\win32"),
        lib + QStringLiteral("\\1.0\\409\\win32 []=") + programPath(),
        p + QStringLiteral("Interface"),
        intf,
        intf + QStringLiteral(" []=IOrvane"),
        intf + QStringLiteral("\\ProxyStubClsid"),
        intf + QStringLiteral("\\ProxyStubClsid []=") + kProxy,
        intf + QStringLiteral("\\ProxyStubClsid32"),
        intf + QStringLiteral("\\ProxyStubClsid32 []=") + kProxy,
        intf + QStringLiteral("\\TypeLib"),
        intf + QStringLiteral("\\TypeLib []=") + kLibId,
        intf + QStringLiteral("\\TypeLib [Version]=1.0"),
    };
    // Only machine-wide registration puts ThreadingModel under this class's own LocalServer32; the
    // per-user test expects it in the machine's classes instead.
    if (threadingModel)
        keys << cls + QStringLiteral("\\LocalServer32 [ThreadingModel]=Apartment");
    // With a prefix, the two parent keys also appear in the user hive's dump, because dumpKey
    // lists every key on the way down.
    if (!p.isEmpty())
        keys << QStringLiteral("Software") << QStringLiteral("Software\\Classes");
    return keys;
}

// The handler keys, including the "*" parents, that registration leaves in the machine's classes
// in both the machine and the per-user case.
const QStringList kHandlerKeys{
    QStringLiteral("*"),
    QStringLiteral("*\\ShellEx"),
    QStringLiteral("*\\ShellEx\\ContextMenuHandlers"),
    kHandler,
    kHandler + QStringLiteral(" []=") + kClassId,
};

// --- the program's switches ---------------------------------------------------------------------

class ProgramRun : public ::testing::Test {
protected:
    // exitCode stays -1 when the process crashed or did not finish, so a crash never passes as a
    // success.
    struct Result {
        int exitCode = -1;
        QString err;
    };
    // Runs the built program. With a platform that cannot exist, a run that reached any window
    // (or the application object) fails.
    Result run(const QStringList &args, bool gui = false)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A platform that does not exist makes creating the application object fail, so a switch
        // run that exits 0 shows that the program stopped before any GUI; gui runs use offscreen
        // instead.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), gui ? QStringLiteral("offscreen") : QStringLiteral("no-such-platform"));
        // All hives, settings and data are sent under `base`, so each test writes only into its
        // own temporary folder.
        env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), base + QStringLiteral("/machine"));
        env.insert(QStringLiteral("ORVANE_USER_DIR"), base + QStringLiteral("/user"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
        if (gui)
            env.insert(QStringLiteral("ORVANE_SCREENSHOT"), base + QStringLiteral("/shot.png"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QV_ORVANE_PROGRAM), args);
        // Waits up to 60 seconds; the arguments are printed if the run hangs.
        EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
        Result r;
        // A crash maps to -1 rather than whatever code QProcess reports.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    // XDG_CONFIG_HOME points at base/config, so that folder's absence shows that the run created
    // no settings.
    bool noSettingsWritten() const { return !QFileInfo::exists(base + QStringLiteral("/config")); }

    // Declared before `base`, which is initialised from it; members are constructed in declaration
    // order, so moving this line below `base` would read an unbuilt object.
    TempHives hives;
    // The folder of the run's hives, settings and screenshot.
    QString base = hives.tmp.path();
};

TEST_F(ProgramRun, RegistrationSwitchesWriteAndRemoveExactlyTheClassKeys)
{
    // Each pass registers and then unregisters; the second pair shows that the single-dash
    // switches are matched regardless of letter case.
    for (const auto &[reg1, unreg] : {std::pair{"-regserver", "-unregserver"}, std::pair{"-REGSERVER", "-UnRegServer"}}) {
        SCOPED_TRACE(reg1);
        Result r = run({QString::fromLatin1(reg1)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Machine-wide registration writes everything into the machine's classes and nothing into
        // the user or machine hives.
        EXPECT_EQ(dump(reg::HKEY_CLASSES_ROOT), sorted(classLibraryKeys(QString(), true) + kHandlerKeys));
        EXPECT_EQ(dump(reg::HKEY_CURRENT_USER), QStringList());
        EXPECT_EQ(dump(reg::HKEY_LOCAL_MACHINE), QStringList());

        // Unregistering in the same hives checks that the register/unregister cycle can be
        // repeated by the loop's next pass.
        r = run({QString::fromLatin1(unreg)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Only the emptied parent keys are left.
        EXPECT_EQ(dump(reg::HKEY_CLASSES_ROOT),
                  sorted({QStringLiteral("*"), QStringLiteral("*\\ShellEx"), QStringLiteral("*\\ShellEx\\ContextMenuHandlers"),
                          QStringLiteral("CLSID"), QStringLiteral("Interface"), QStringLiteral("TypeLib")}));
        // Neither switch writes any settings.
        EXPECT_TRUE(noSettingsWritten());
    }
}

TEST_F(ProgramRun, UnregisteringRemovesOnlyThisClassesHandlerKey)
{
    // Checks for the built program first, so a missing build shows as a clear failure instead of
    // as registry mismatches.
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(QV_ORVANE_PROGRAM)));
    reg::TRegistry r;
    r.SetRootKey(reg::HKEY_CLASSES_ROOT);
    // Creates a sibling handler that the program's unregistering must leave in place.
    ASSERT_TRUE(r.OpenKey(QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\Other"), true));
    r.WriteString(QString(), QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    r.CloseKey();
    EXPECT_EQ(run({QStringLiteral("-regserver")}).exitCode, 0);
    EXPECT_EQ(run({QStringLiteral("-unregserver")}).exitCode, 0);
    // This class's handler key has no default text left, while the sibling key is untouched.
    EXPECT_FALSE(RegText(reg::HKEY_CLASSES_ROOT, kHandler));
    EXPECT_EQ(RegText(reg::HKEY_CLASSES_ROOT, QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\Other")),
              QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
}

TEST_F(ProgramRun, PerUserSwitchesPutTheClassLibraryKeysUnderTheUser)
{
    // Per-user registration puts the class library under the user's Software\\Classes and leaves
    // ThreadingModel out of it.
    Result r = run({QStringLiteral("-RegServerPerUser")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dump(reg::HKEY_CURRENT_USER), sorted(classLibraryKeys(QStringLiteral("Software\\Classes\\"), false)));
    // The per-user run still writes ThreadingModel under the class's LocalServer32 in the
    // machine's classes; these are the only machine class keys expected besides the handler.
    const QString machineServerKey = QStringLiteral("CLSID\\") + kClassId + QStringLiteral("\\LocalServer32");
    const QStringList machineKeys{
        QStringLiteral("CLSID"),
        QStringLiteral("CLSID\\") + kClassId,
        machineServerKey,
        machineServerKey + QStringLiteral(" [ThreadingModel]=Apartment"),
    };
    EXPECT_EQ(dump(reg::HKEY_CLASSES_ROOT), sorted(kHandlerKeys + machineKeys));

    // A lower-case spelling of the per-user unregister switch is accepted.
    r = run({QStringLiteral("-unregserverperuser")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Only the emptied parents of the class library stay in the user hive.
    EXPECT_EQ(dump(reg::HKEY_CURRENT_USER),
              sorted({QStringLiteral("Software"), QStringLiteral("Software\\Classes"), QStringLiteral("Software\\Classes\\CLSID"),
                      QStringLiteral("Software\\Classes\\Interface"), QStringLiteral("Software\\Classes\\TypeLib")}));
    // Unregistering removes the handler key and nothing else of the machine's classes.
    EXPECT_EQ(dump(reg::HKEY_CLASSES_ROOT),
              sorted(machineKeys + QStringList{QStringLiteral("*"), QStringLiteral("*\\ShellEx"),
                                               QStringLiteral("*\\ShellEx\\ContextMenuHandlers")}));
    EXPECT_TRUE(noSettingsWritten());
}

TEST_F(ProgramRun, UnwritableHiveGivesTheRegistrationErrorAndAFailingStatus)
{
    // A file where a registry folder belongs stops root too.
    struct Case {
        // Which hive folder, machine or user, gets a plain file named "registry" where the hive is
        // stored.
        const char *blocked;
        const char *sw;
    } cases[] = {
        {"machine", "-regserver"},
        {"machine", "-REGSERVERPERUSER"}, // the handler key still goes to the machine's classes
        {"user", "-regserverperuser"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.blocked) + " " + c.sw);
        // Each case gets its own subfolder (0, 1, 2) as `base`, so an earlier case's blocker does
        // not affect the next; run() reads `base` for its environment.
        base = hives.tmp.path() + QLatin1Char('/') + QString::number(&c - cases);
        const QString place = base + QLatin1Char('/') + QLatin1String(c.blocked);
        ASSERT_TRUE(QDir().mkpath(place));
        // The file stops the hive from being created even for root, because file permissions play
        // no part.
        QFile blocker(place + QStringLiteral("/registry"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Result r = run({QString::fromLatin1(c.sw)});
        // Any nonzero status counts, as long as stderr carries the registration error.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Error creating system registry entry"))) << r.err.toStdString();
        EXPECT_TRUE(noSettingsWritten());
    }
}

TEST_F(ProgramRun, NormalRunWritesNoRegistryKey)
{
    // The control: this platform stops any run that gets as far as a window.
    EXPECT_NE(run({}).exitCode, 0);

    // The gui run opens the temporary folder offscreen, writes the screenshot and exits 0; `base`
    // is still the plain temporary path here.
    const Result r = run({hives.tmp.path()}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(hives.tmp.path() + QStringLiteral("/shot.png")));
    // Neither hive's storage exists after a normal run.
    EXPECT_FALSE(QFileInfo::exists(hives.tmp.path() + QStringLiteral("/machine/registry")));
    EXPECT_FALSE(QFileInfo::exists(hives.tmp.path() + QStringLiteral("/user/registry")));
}

TEST(ComServerSwitches, OtherRunsGoOnWithTheClassInTheTableAndWriteNothing)
{
    TempHives hives;
    // Argument lists that must not be taken as registration switches; plain paths, -Embedding and
    // -automation all fall through.
    const QStringList others[] = {
        {},
        {QStringLiteral("/tmp/regserver")},
        {QStringLiteral("/tmp/file"), QStringLiteral("-Embedding")},
        {QStringLiteral("-automation")},
        // A double dash names no switch: a path like any other.
        {QStringLiteral("--regserver")},
        {QStringLiteral("--REGSERVER")},
        {QStringLiteral("--unregserverperuser")},
    };
    for (const QStringList &args : others)
        EXPECT_EQ(RunComServerSwitches(QStringList{QStringLiteral("Orvane")} + args), std::nullopt) << args.join(' ').toStdString();
    // The hive folders do not exist, so none of these runs touched the registry.
    EXPECT_FALSE(QFileInfo::exists(hives.machineDir()));
    EXPECT_FALSE(QFileInfo::exists(hives.userDir()));

    // The class is offered while the module runs, and only then.
    CoInitialize();
    IUnknown *object = nullptr;
    // The class is in the process's class table, so creation succeeds without any registry entry.
    EXPECT_EQ(CoCreateInstance(CLASS_Orvane, nullptr, 0, IUnknown::iid, reinterpret_cast<void **>(&object)), S_OK);
    if (object)
        object->Release();
    // Finalize takes the class out of the table, so creation then reports it as not registered;
    // Initialize puts it back and creation works again.
    Orvane_COMFinalize();
    EXPECT_EQ(CoCreateInstance(CLASS_Orvane, nullptr, 0, IUnknown::iid, reinterpret_cast<void **>(&object)), REGDB_E_CLASSNOTREG);
    Orvane_COMInitialize();
    EXPECT_EQ(CoCreateInstance(CLASS_Orvane, nullptr, 0, IUnknown::iid, reinterpret_cast<void **>(&object)), S_OK);
    if (object)
        object->Release();
    CoUninitialize();
}

// --- the handler through the program's class table ----------------------------------------------

constexpr QFile::Permissions kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                             | QFile::ExeOther;

class ContextMenuClass : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The class table is used only between CoInitialize and the matching CoUninitialize in
        // TearDown.
        CoInitialize();
        recordDir = hives.tmp.path() + QStringLiteral("/records");
        ASSERT_TRUE(QDir().mkpath(recordDir));
        ASSERT_TRUE(QDir().mkpath(hives.tmp.path() + QStringLiteral("/bin")));
        // Only the user may write where a program is started from, whatever the umask.
        ASSERT_TRUE(QFile::setPermissions(hives.tmp.path() + QStringLiteral("/bin"), kPrivateFolder));
        recorder = hives.tmp.path() + QStringLiteral("/bin/Orvane");
        writeRecorder(recorder);
        // Both pointers come from one object: the context menu, and its IShellExtInit through
        // QueryInterface.
        ASSERT_EQ(CoCreateInstance(CLASS_Orvane, nullptr, 0, IContextMenu::iid, reinterpret_cast<void **>(&menu)), S_OK);
        ASSERT_EQ(menu->QueryInterface(IShellExtInit::iid, reinterpret_cast<void **>(&init)), S_OK);
    }
    void TearDown() override
    {
        // Null checks are needed because an ASSERT in SetUp can return before either pointer is
        // set.
        if (init)
            init->Release();
        if (menu)
            menu->Release();
        CoUninitialize();
    }

    // A program that records its arguments (argv[0] first), NUL-separated, one file per run.
    void writeRecorder(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes each argument plus a NUL to a hidden ".r<pid>" file and renames it to
        // "r<pid>", so records() sees a run only once its file is complete; "$0" is the path it
        // was started as.
        f.write("#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + QFile::encodeName(recordDir) + "/.r'$$ && mv '"
                + QFile::encodeName(recordDir) + "/.r'$$ '" + QFile::encodeName(recordDir) + "/r'$$\n");
        f.close();
        // The file is 0755, writable only by its owner, as the handler requires.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther));
    }
    static void setAppPath(const QString &name, const QString &value)
    {
        reg::TRegistry r;
        r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(kAppPaths + QLatin1Char('\\') + name, true));
        // The path goes in the key's default value, which is the value the handler reads.
        r.WriteString(QString(), value);
    }
    HRESULT select(const QStringList &files)
    {
        ComPtr<IDataObject> data(new FileListDataObject(files));
        // The data object is held by the ComPtr for the duration of the call.
        return init->Initialize(nullptr, data.Get(), nullptr);
    }
    HRESULT invoke(const char *verb)
    {
        CMINVOKECOMMANDINFO info;
        info.lpVerb = verb;
        return menu->InvokeCommand(&info);
    }
    // Only finished "r" files match; the hidden ".r" files that are still being written do not.
    QStringList records() const { return QDir(recordDir).entryList({QStringLiteral("r*")}, QDir::Files); }
    // The arguments of the one run recorded (argv[0] first); waits for it.
    QStringList waitForRun()
    {
        QElapsedTimer t;
        t.start();
        // Polls every 20 ms for up to 10 seconds and stops at the first record.
        while (records().isEmpty() && t.elapsed() < 10000)
            QThread::msleep(20);
        const QStringList found = records();
        // More than one record means an extra launch; none means the launch never happened or
        // timed out.
        if (found.size() != 1) {
            ADD_FAILURE() << "runs recorded: " << found.size();
            return {};
        }
        QFile f(recordDir + QLatin1Char('/') + found.first());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArray data = f.readAll();
        f.close();
        // The record is removed so that the next waitForRun sees only the next run.
        f.remove();
        // Drops the final NUL so that split gives no empty last element: "a\0b\0" becomes "a\0b",
        // which gives [a, b].
        data.chop(1);
        QStringList args;
        for (const QByteArray &a : data.split('\0'))
            args << QFile::decodeName(a);
        return args;
    }

    TempHives hives;
    QString recordDir;
    QString recorder;
    IContextMenu *menu = nullptr;
    IShellExtInit *init = nullptr;
};

TEST_F(ContextMenuClass, SelectionIsOneFileKeptWhole)
{
    // A null data object, two files or no file all fail.
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(select({QStringLiteral("/a/one"), QStringLiteral("/a/two")}), E_FAIL);
    EXPECT_EQ(select({}), E_FAIL);
    // An error from the data object itself is passed back unchanged.
    ComPtr<IDataObject> failing(new FileListDataObject(DV_E_FORMATETC));
    EXPECT_EQ(init->Initialize(nullptr, failing.Get(), nullptr), DV_E_FORMATETC);

    // The object is also the class's dual interface, and IDispatch through it.
    IUnknown *dual = nullptr;
    ASSERT_EQ(menu->QueryInterface(IOrvane::iid, reinterpret_cast<void **>(&dual)), S_OK);
    dual->Release();
    ASSERT_EQ(menu->QueryInterface(IDispatch::iid, reinterpret_cast<void **>(&dual)), S_OK);
    dual->Release();

    setAppPath(QStringLiteral("Orvane"), recorder);
    // A failed selection keeps the earlier one; a path far past 260 characters stays whole.
    const QString longPath = QStringLiteral("/tmp/") + QString(300, QLatin1Char('d')) + QStringLiteral("/file name.txt");
    EXPECT_EQ(select({longPath}), S_OK);
    EXPECT_EQ(select({QStringLiteral("/a/one"), QStringLiteral("/a/two")}), E_FAIL);
    // Offset 1 starts the program with one argument: "Direct" joined to the earlier path, with no
    // space in between.
    EXPECT_EQ(invoke(MakeVerbOffset(1)), S_OK);
    EXPECT_EQ(waitForRun(), QStringList({recorder, QStringLiteral("Direct") + longPath}));
}

TEST_F(ContextMenuClass, MenuGetsTheSeparatorAndThreeEntriesAtTheIndex)
{
    HMENU popup = CreatePopupMenu();
    MENUITEMINFO before;
    before.fMask = MIIM_ID | MIIM_TYPE;
    before.dwTypeData = u"Open";
    before.wID = 1;
    // The menu starts as Open (id 1) and Delete (id 2); the handler inserts at index 1, between
    // them.
    InsertMenuItem(popup, 0, 1, &before);
    before.dwTypeData = u"Delete";
    before.wID = 2;
    InsertMenuItem(popup, 1, 1, &before);

    // The handler uses ids 100 to 103, the separator included, and returns that count, 4, as the
    // code of a success HRESULT.
    EXPECT_EQ(menu->QueryContextMenu(popup, 1, 100, 200, CMF_NORMAL), MakeHResult(0, 0, 4));
    struct Expected {
        UINT id;
        UINT type;
        UINT state;
        const char *caption;
    } expected[] = {
        {1, MFT_STRING, 0, "Open"},
        {100, MFT_SEPARATOR, 0, ""},
        {101, MFT_STRING, MFS_DEFAULT, "&Tarvisk Web Upload"},
        {102, MFT_STRING, 0, "&Tarvisk FTPClient"},
        {103, MFT_STRING, 0, "&Tarvisk Setup"},
        {2, MFT_STRING, 0, "Delete"},
    };
    // Delete moves to the end and Open stays first; only the first entry is the default.
    ASSERT_EQ(popup->items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(popup->items[i].id, expected[i].id);
        EXPECT_EQ(popup->items[i].type, expected[i].type);
        EXPECT_EQ(popup->items[i].state, expected[i].state);
        EXPECT_EQ(popup->items[i].caption, QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(popup->items[i].subMenu, nullptr);
        EXPECT_EQ(popup->items[i].itemData, 0u);
    }
    DestroyMenu(popup);

    char name[16] = "untouched";
    // S_OK with the buffer left as it was: no help text is written for any entry.
    EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "untouched");

    // Without a menu a new one is made.
    UINT id = 7;
    // The id is in/out: starting at 7, four ids (7, 8, 9 and 10) are used, so it comes back as 11,
    // with the separator and three entries.
    HMENU made = BuildContextMenu(nullptr, 0, id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(id, 11u);
    EXPECT_EQ(GetMenuItemCount(made), 4);
    DestroyMenu(made);
}

TEST_F(ContextMenuClass, EntriesStartTheRegisteredProgramWithTheirArguments)
{
    setAppPath(QStringLiteral("Orvane"), recorder);
    // Offset 1 before any selection: the empty quotes group nothing.
    EXPECT_EQ(invoke(MakeVerbOffset(1)), S_OK);
    // argv[0] is the recorder's path as given in App Paths.
    EXPECT_EQ(waitForRun(), QStringList({recorder, QStringLiteral("Direct")}));

    // Spaces and embedded quotes must reach the program as one argument after "Direct".
    const QString spaced = QStringLiteral("/home/user/My documents/report \"final\".txt");
    ASSERT_EQ(select({spaced}), S_OK);
    struct Case {
        UINT offset;
        QStringList args;
    } cases[] = {
        {1, {QStringLiteral("Direct") + spaced}},
        {2, {}},
        {3, {QStringLiteral("Path")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(invoke(MakeVerbOffset(c.offset)), S_OK);
        // Offset 2 passes no arguments and offset 3 passes only "Path".
        EXPECT_EQ(waitForRun(), QStringList{recorder} + c.args);
    }
}

TEST_F(ContextMenuClass, TheFolderOfTheEntryIsDroppedAndTheNameOpenedAsTheShellWould)
{
    // The entry names a folder where nothing is: the bare name is found on PATH.
    setAppPath(QStringLiteral("Orvane"), QStringLiteral("/nonexistent/folder/orvane-recorder"));
    // The folder on PATH must be private too, or the handler would refuse the copy that it finds
    // there.
    const QString pathDir = hives.tmp.path() + QStringLiteral("/onpath");
    ASSERT_TRUE(QDir().mkpath(pathDir));
    ASSERT_TRUE(QFile::setPermissions(pathDir, kPrivateFolder));
    ASSERT_TRUE(QFile::copy(recorder, pathDir + QStringLiteral("/orvane-recorder")));
    // The new folder is put first on PATH, before the inherited entries.
    ScopedEnv path("PATH", QFile::encodeName(pathDir) + ':' + qgetenv("PATH"));
    EXPECT_EQ(invoke(MakeVerbOffset(3)), S_OK);
    // A script sees the file its name was found as.
    EXPECT_EQ(waitForRun(), QStringList({pathDir + QStringLiteral("/orvane-recorder"), QStringLiteral("Path")}));

    // The bare name's own App Paths entry wins over PATH.
    setAppPath(QStringLiteral("orvane-recorder"), recorder);
    EXPECT_EQ(invoke(MakeVerbOffset(2)), S_OK);
    EXPECT_EQ(waitForRun(), QStringList({recorder}));
}

TEST_F(ContextMenuClass, OtherVerbsAndFailedLaunchesGiveFailAndStartNothing)
{
    setAppPath(QStringLiteral("Orvane"), recorder);
    // String verbs, offsets outside 1 to 3, and a null info all fail.
    EXPECT_EQ(invoke("open"), E_FAIL);
    EXPECT_EQ(invoke(MakeVerbOffset(0)), E_FAIL);
    EXPECT_EQ(invoke(MakeVerbOffset(4)), E_FAIL);
    EXPECT_EQ(menu->InvokeCommand(nullptr), E_FAIL);
    // A run after them is the only one recorded.
    EXPECT_EQ(invoke(MakeVerbOffset(2)), S_OK);
    EXPECT_EQ(waitForRun(), QStringList({recorder}));
    // The pause gives any late launch from the failed verbs time to leave a record.
    QThread::msleep(300);
    EXPECT_EQ(records(), QStringList());

    // Launches that cannot happen: a program that is nowhere, no entry, no App Paths key.
    setAppPath(QStringLiteral("Orvane"), QStringLiteral("/nowhere/orvane-no-such-program"));
    EXPECT_EQ(invoke(MakeVerbOffset(3)), E_FAIL);
    reg::TRegistry r;
    r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.DeleteKey(QStringLiteral("\\") + kAppPaths + QStringLiteral("\\Orvane")));
    // A missing program key reads as an empty path, not as an error.
    EXPECT_EQ(GetAppExePath(), QString());
    EXPECT_EQ(invoke(MakeVerbOffset(3)), E_FAIL);
    // With the App Paths key itself gone, the read still gives an empty path without throwing.
    ASSERT_TRUE(r.DeleteKey(QStringLiteral("\\") + kAppPaths));
    EXPECT_EQ(GetAppExePath(), QString());
    EXPECT_EQ(invoke(MakeVerbOffset(1)), E_FAIL);

    // A value that is not text: the registry's data-type error, and no launch.
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\") + kAppPaths + QStringLiteral("\\Orvane"), true));
    // An integer in the default value makes the read throw, while InvokeCommand returns E_FAIL
    // instead of letting the exception out.
    r.WriteInteger(QString(), 5);
    r.CloseKey();
    try {
        GetAppExePath();
        ADD_FAILURE() << "a number read as the program's path";
    } catch (const reg::ERegistryException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for ''"));
    }
    EXPECT_EQ(invoke(MakeVerbOffset(2)), E_FAIL);
    QThread::msleep(300);
    EXPECT_EQ(records(), QStringList());
}

// The class starts only a program that no one but root and the user could have written, as the
// context-menu library does; a bare name is held to that as the file PATH gives for it.
TEST_F(ContextMenuClass, ProgramsOthersCouldHaveWrittenAreNotStarted)
{
    const QString base = hives.tmp.path();
    // 0777: group and others may write too.
    const QFile::Permissions anyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                                      | QFile::ExeOther;
    QFile script(recorder);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QByteArray program = script.readAll();
    script.close();
    // A folder anyone may write to without the sticky bit, and a program anyone may write.
    const QString open = base + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QFile::copy(recorder, open + QStringLiteral("/Orvane")));
    // Permissions are set after the copy, so the folder is still writable by the test while it is
    // being filled.
    ASSERT_TRUE(QFile::setPermissions(open, anyone));
    const QString writable = base + QStringLiteral("/bin/writable");
    ASSERT_TRUE(QFile::copy(recorder, writable));
    ASSERT_TRUE(QFile::setPermissions(writable, anyone));
    // The bare name: a copy in the open folder comes first on PATH, a sound one after it.
    const QString trusted = base + QStringLiteral("/trusted");
    ASSERT_TRUE(QDir().mkpath(trusted));
    ASSERT_TRUE(QFile::setPermissions(trusted, kPrivateFolder));
    // The same program in both folders; the open folder comes first on PATH, and the first match
    // decides, so the sound copy later on PATH is not used.
    for (const QString &folder : {open, trusted})
        ASSERT_TRUE(QFile::copy(recorder, folder + QStringLiteral("/orvane-planted")));
    ScopedEnv path("PATH", QFile::encodeName(open + QLatin1Char(':') + trusted) + ':' + qgetenv("PATH"));
    // A shared folder with the sticky bit (as /tmp), where another user left a program.
    const QString shared = base + QStringLiteral("/shared");
    const QString planted = shared + QStringLiteral("/Orvane");
    ASSERT_TRUE(QDir().mkpath(shared));
    // 01777 is world-writable with the sticky bit set.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    if (CanDropPrivileges()) {
        // The unprivileged child must be able to pass through `base` to reach `shared`.
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0711), 0);
        // A different user writes the planted program, mode 0755, so it has an owner other than
        // root and the test user.
        const ChildOutcome other = RunUnprivileged([&](QByteArray &) {
            QFile f(planted);
            return f.open(QIODevice::WriteOnly) && f.write(program) == program.size()
                           && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               | QFile::ReadOther | QFile::ExeOther)
                       ? 0
                       : 1;
        });
        ASSERT_TRUE(other.exited && other.code == 0) << other.code;
    }

    const struct {
        const char *what;
        QString entry;
    } cases[] = {
        {"in a folder anyone may write to", open + QStringLiteral("/Orvane")},
        {"anyone may write the program", writable},
        {"the first on PATH lies where anyone may write", QStringLiteral("/nonexistent/folder/orvane-planted")},
        {"another user's program in a shared folder", CanDropPrivileges() ? planted : QString()},
    };
    for (const auto &c : cases) {
        // Without dropping privileges the fourth case has no entry and is skipped.
        if (c.entry.isEmpty())
            continue; // another user's file needs root to make
        SCOPED_TRACE(c.what);
        setAppPath(QStringLiteral("Orvane"), c.entry);
        // The error slot is cleared so that the EACCES checked next comes from this invoke.
        qv::ClearLastError();
        EXPECT_EQ(invoke(MakeVerbOffset(3)), E_FAIL);
        EXPECT_EQ(qv::GetLastErrorSlot().code, EACCES);
        EXPECT_FALSE(qv::GetLastErrorSlot().text.isEmpty());
    }
    QThread::msleep(300);
    EXPECT_EQ(records(), QStringList());
    // The same launch of a program only the user could have written goes ahead.
    setAppPath(QStringLiteral("Orvane"), recorder);
    // The same verb with the private recorder works, which shows that the failures came from the
    // permission checks alone.
    EXPECT_EQ(invoke(MakeVerbOffset(3)), S_OK);
    EXPECT_EQ(waitForRun(), QStringList({recorder, QStringLiteral("Path")}));
}

TEST_F(ContextMenuClass, EntryThatCannotBeOpenedWithFullAccessReadsEmpty)
{
    setAppPath(QStringLiteral("Orvane"), recorder);
    // Before the permissions change, the entry reads normally.
    EXPECT_EQ(GetAppExePath(), recorder);
    // The machine's hive can be read but not written, as for a user who is no administrator.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                        | QFile::ReadOther | QFile::ExeOther;
    for (const QString &dir : {hives.tmp.path(), hives.machineDir()})
        ASSERT_TRUE(QFile::setPermissions(dir, readOnly | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(hives.machineDir() + QStringLiteral("registry"), readOnly));
    const QString entry = kAppPaths + QStringLiteral("\\Orvane");
    // Both readings are joined with "|" into one string so that a child process can send them back
    // through its report.
    auto look = [&] {
        return GetAppExePath() + QLatin1Char('|') + GetRegStringValue(entry, QString(), reg::HKEY_LOCAL_MACHINE);
    };
    QString seen;
    // Root ignores permission bits, so for root the look-up runs in an unprivileged child.
    if (::geteuid() != 0) {
        seen = look();
    } else {
        // Root may write anything: the look-up runs as an unprivileged user.
        const ChildOutcome child = RunUnprivileged([&](QByteArray &report) {
            report = look().toUtf8();
            return 0;
        });
        ASSERT_TRUE(child.exited && child.code == 0) << child.code;
        seen = QString::fromUtf8(child.report);
    }
    // The owner gets write access back on the hive file once the readings are taken.
    QFile::setPermissions(hives.machineDir() + QStringLiteral("registry"), readOnly | QFile::WriteOwner);
    // Read access still finds the entry; full access does not open it.
    EXPECT_EQ(seen, QLatin1Char('|') + recorder);
}

} // namespace
