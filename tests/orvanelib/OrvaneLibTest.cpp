// The context-menu library driven as the file manager drives it: dlopen of each built variant
// and its exports only.
#include "OrvaneLibTestSupport.h"

#include "platform/com/InprocExports.h"
#include "platform/com/InprocServer.h"
#include "platform/com/ShellExt.h"

#include "qvGtestPrint.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace qv::com;
namespace reg = qv::reg;

namespace {

// The class identifier the tests hand to DllGetClassObject. kClassText and kClassKey spell the
// same identifier as text and as its key under the classes root, so the three must change
// together.
constexpr CLSID kClass = MakeGuid("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
constexpr IID kIOrvaneLib = MakeGuid("{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}");
const QString kClassText = QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
const QString kClassKey = QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
// Caption the menu entry must carry. The same text given as a verb to InvokeCommand must be
// refused.
const QString kEntry = QStringLiteral("&Проверка подписей");

QString handlerKey(const QString &classKey)
{
    return classKey + QStringLiteral("\\ShellEx\\ContextMenuHandlers\\Orvane");
}

// One build of the library.
struct Build {
    const char *name;
    const char *file;
    // True for the build that must carry the output and trace classes and write a log header on
    // each load.
    bool traced;
};
const Build kTraced{"traced", QV_ORVANELIB_TRACED, true};
const Build kPlain{"plain", QV_ORVANELIB_PLAIN, false};
// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Build &b, std::ostream *os)
{
    *os << b.name;
}

// One load of a library: its exports, and the unload at the end.
class Loaded {
public:
    // Opens with RTLD_NOW, so a missing symbol makes dlopen fail here rather than at the first
    // call. When the open fails, every export pointer stays null, ok() is false and SetUp prints
    // dlerror(). RTLD_LOCAL keeps this build's symbols out of the global scope.
    explicit Loaded(const char *file)
    {
        m_handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        // All five entry points come from the opened handle, never from symbols already in this
        // process.
        const InprocServerEntries e = FindInprocServerEntries(m_handle);
        getClassObject = e.DllGetClassObject;
        canUnloadNow = e.DllCanUnloadNow;
        registerServer = e.DllRegisterServer;
        unregisterServer = e.DllUnregisterServer;
        install = e.DllInstall;
    }
    ~Loaded() { unload(); }
    // Copying is deleted because two copies would both dlclose the same handle on destruction.
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    // A load counts only when the handle and all five exports were found; one missing export makes
    // the whole load unusable.
    bool ok() const { return m_handle && getClassObject && canUnloadNow && registerServer && unregisterServer && install; }
    // Nulling the handle after dlclose means the destructor does nothing after an explicit unload,
    // so the handle is closed at most once.
    void unload()
    {
        if (m_handle)
            ::dlclose(m_handle);
        m_handle = nullptr;
    }

    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
    PFN_DllRegisterServer registerServer = nullptr;
    PFN_DllUnregisterServer unregisterServer = nullptr;
    PFN_DllInstall install = nullptr;

private:
    void *m_handle = nullptr;
};

// Every TEST_P of this fixture runs once per build, each time with the library freshly loaded in
// this process.
class OrvaneLibTest : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // SetUp runs after all members are constructed, so TMPDIR and the temporary hives are
        // already in place when the library loads.
        lib = std::make_unique<Loaded>(GetParam().file);
        ASSERT_TRUE(lib->ok()) << ::dlerror();
    }
    // The library may report it can unload only when the test has released every object and
    // factory it got. A test that still holds a ComPtr at its end fails here, not silently.
    void TearDown() override
    {
        if (lib && lib->ok()) {
            EXPECT_EQ(lib->canUnloadNow(), S_OK);
        }
        // The library is closed here, while the temporary folder, TMPDIR and the hives still
        // exist.
        lib.reset();
    }

    QString tempFolder() const { return m_temp.path() + QStringLiteral("/tmp"); }
    QString logFile() const { return tempFolder() + QStringLiteral("/OrvaneLib.log"); }

    // A new handler object, asked for IShellExtInit.
    ComPtr<IShellExtInit> newHandler()
    {
        // EXPECT rather than ASSERT because ASSERT cannot return a value. On failure the returned
        // pointer is empty and the caller's ASSERT_TRUE or first call stops the test.
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(lib->getClassObject(kClass, IClassFactory::iid, factory.ReleaseAndGetVoidAddress()), S_OK);
        ComPtr<IShellExtInit> init;
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IShellExtInit::iid, init.ReleaseAndGetVoidAddress()), S_OK);
        }
        return init;
    }
    // Hands the handler the paths as a file-list data object with no folder item list, the way a
    // selection of files arrives.
    static HRESULT select(IShellExtInit *init, const QStringList &files)
    {
        ComPtr<IDataObject> data = MakeComObject<FileListDataObject>(files);
        return init->Initialize(nullptr, data.Get(), nullptr);
    }
    // The verb is either an offset made by MakeVerbOffset or a text verb. The status of
    // InvokeCommand is returned unchanged for the test to compare.
    static HRESULT invoke(IShellExtInit *init, const char *verb)
    {
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(init->QueryInterface(IContextMenu::iid, menu.ReleaseAndGetVoidAddress()), S_OK);
        CMINVOKECOMMANDINFO info;
        info.hwnd = GetDesktopWindow();
        info.lpVerb = verb;
        return menu->InvokeCommand(&info);
    }
    // No child of this process is left, running or ended.
    static bool noChildren()
    {
        int status = 0;
        errno = 0;
        return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
    }

    // Declared first because the next members are initialized from its path, and members
    // initialize in declaration order.
    QTemporaryDir m_temp;
    // The temporary folder the library sees (its log goes there).
    ScopedEnv m_tmpdir{"TMPDIR", QFile::encodeName(m_temp.path() + QStringLiteral("/tmp"))};
    // Creates the folder TMPDIR names during construction, before SetUp loads the library.
    bool m_made = QDir().mkpath(m_temp.path() + QStringLiteral("/tmp"));
    TempHives hives;
    RecordingProgram program;
    // Declared last, so it is destroyed before the hives, the environment and the folder even if
    // TearDown did not run.
    std::unique_ptr<Loaded> lib;
};

// The name lambda gives each instance the suffix "traced" or "plain" in place of an index.
INSTANTIATE_TEST_SUITE_P(Builds, OrvaneLibTest, ::testing::Values(kTraced, kPlain),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OrvaneLibTest, ExportsTheFiveEntriesOnly)
{
    // Compares the whole export list, so an extra exported symbol fails as much as a missing one.
    EXPECT_EQ(ExportedNames(QString::fromUtf8(GetParam().file)), kInprocServerExports);
}

// The library stands on QtCore and the C and C++ run time only (no widgets, no OpenSSL), and
// the plain build carries no output sink or trace at all.
TEST_P(OrvaneLibTest, NeedsQtCoreOnlyAndThePlainBuildNoTrace)
{
    // readelf -d prints the dynamic section. Each NEEDED line ends with the library name in
    // brackets, which the expression captures: "(NEEDED) Shared library: [libc.so.6]" yields
    // libc.so.6.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QString::fromUtf8(GetParam().file)});
    // False both on a timeout of 30 seconds and when the tool cannot be started, so a missing
    // readelf fails the test instead of passing with an empty list.
    ASSERT_TRUE(readelf.waitForFinished(30000));
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    QStringList libraries;
    for (const QString &line : QString::fromUtf8(readelf.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = needed.match(line); m.hasMatch())
            libraries.append(m.captured(1));
    // Sorted because readelf prints in link order. QString sorts by code unit, so "ld-linux"
    // precedes "libQt6Core" ('d' before 'i') and "libQt6Core" precedes "libc" (upper-case 'Q'
    // before lower-case 'c').
    libraries.sort();
    EXPECT_EQ(libraries, (QStringList{QStringLiteral("ld-linux-x86-64.so.2"), QStringLiteral("libQt6Core.so.6"),
                                      QStringLiteral("libc.so.6"), QStringLiteral("libgcc_s.so.1"), QStringLiteral("libm.so.6"),
                                      QStringLiteral("libstdc++.so.6")}));

    QProcess nm;
    // -C demangles, so class-qualified names such as qv::TqvTrace:: can be found as plain text.
    // The traced build must contain both classes and the plain build neither.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-C"), QString::fromUtf8(GetParam().file)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
    EXPECT_EQ(symbols.contains(QStringLiteral("qv::TqvOutput::")), GetParam().traced);
    EXPECT_EQ(symbols.contains(QStringLiteral("qv::TqvTrace::")), GetParam().traced);
}

TEST_P(OrvaneLibTest, CreatesTheHandlerWithItsInterfacesAndLetsGoOfTheLibrary)
{
    // Before any object exists the library must be unloadable. An unknown class, here an interface
    // identifier passed as the class, must give CLASS_E_CLASSNOTAVAILABLE and no factory.
    EXPECT_EQ(lib->canUnloadNow(), S_OK);
    ComPtr<IClassFactory> none;
    EXPECT_EQ(lib->getClassObject(IClassFactory::iid, IClassFactory::iid, none.ReleaseAndGetVoidAddress()),
              CLASS_E_CLASSNOTAVAILABLE);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(lib->getClassObject(kClass, IClassFactory::iid, factory.ReleaseAndGetVoidAddress()), S_OK);
    // A live factory alone is enough to keep the library loaded.
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE);
    ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, object.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IUnknown> second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, second.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_NE(object.Get(), second.Get()); // one object per request
    // With the factory released, the two objects still hold the library, so the count must come
    // from objects as well as factories.
    factory.Reset();
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE); // the objects hold it

    // Each of the three interfaces must be reachable from the IUnknown the factory returned.
    for (const IID &iid : {IContextMenu::iid, IShellExtInit::iid, kIOrvaneLib}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(object->QueryInterface(iid, p.ReleaseAndGetVoidAddress()), S_OK) << GuidToString(iid).toStdString();
    }
    ComPtr<IUnknown> other;
    // Reusing `other` is fine because ReleaseAndGetVoidAddress releases whatever it held before
    // the call.
    EXPECT_EQ(object->QueryInterface(IClassFactory::iid, other.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
    EXPECT_EQ(object->QueryInterface(IDataObject::iid, other.ReleaseAndGetVoidAddress()), E_NOINTERFACE);

    // Releasing one of two objects is not enough; S_OK must come only after the last one goes.
    object.Reset();
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE);
    second.Reset();
    EXPECT_EQ(lib->canUnloadNow(), S_OK);
}

TEST_P(OrvaneLibTest, MenuIsASeparatorAndTheDefaultEntryWhateverTheFlags)
{
    ComPtr<IShellExtInit> init = newHandler();
    ASSERT_TRUE(init);
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(init.As(&menu), S_OK);

    struct Case {
        UINT indexMenu, idCmdFirst, idCmdLast, uFlags;
    };
    // idCmdLast and uFlags vary, including ranges too small or reversed, yet the expected menu is
    // the same in every case. Index 9 lies past the three existing items.
    const Case cases[] = {
        {0, 1, 0x7FFF, CMF_NORMAL},
        {2, 100, 200, CMF_EXPLORE | CMF_CANRENAME},
        {1, 7, 7, CMF_DEFAULTONLY},          // room for one identifier only
        {3, 50, 10, CMF_VERBSONLY | CMF_NOVERBS}, // no room at all
        {9, 0, 0, CMF_EXTENDEDVERBS},       // past the end: appended
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "indexMenu " << c.indexMenu << " idCmdFirst " << c.idCmdFirst << " flags " << c.uFlags);
        // Each case starts from a fresh menu holding three items of its own, so positions can be
        // checked relative to them.
        HMENU popup = CreatePopupMenu();
        for (const char16_t *own : {u"Открыть", u"Вырезать", u"Свойства"}) {
            MENUITEMINFO info;
            info.fMask = MIIM_TYPE | MIIM_ID;
            info.wID = 0x9000;
            info.dwTypeData = own;
            InsertMenuItem(popup, 0xFFFF, true, &info);
        }
        // MakeHResult(0, 0, 2) is a success code whose low word, 2, is the number of identifiers
        // used: the separator and the entry. It is expected even when idCmdLast leaves no room, as
        // in {3, 50, 10}.
        EXPECT_EQ(menu->QueryContextMenu(popup, c.indexMenu, c.idCmdFirst, c.idCmdLast, c.uFlags), MakeHResult(0, 0, 2));
        ASSERT_EQ(GetMenuItemCount(popup), 5);
        // With three items present, an index past the end appends. For indexMenu 9, at is 3: the
        // separator lands at [3] and the entry at [4]. For indexMenu 2 the order is own, own,
        // separator, entry, own.
        const std::size_t at = std::min<std::size_t>(c.indexMenu, 3);
        const MenuItem &separator = popup->items[at];
        // The separator takes idCmdFirst and the entry idCmdFirst + 1. For {3, 50, 10} these are
        // 50 and 51, above idCmdLast.
        EXPECT_EQ(separator.id, c.idCmdFirst);
        EXPECT_TRUE(separator.type & MFT_SEPARATOR);
        EXPECT_EQ(separator.state, 0u);
        const MenuItem &entry = popup->items[at + 1];
        EXPECT_EQ(entry.id, c.idCmdFirst + 1);
        EXPECT_EQ(entry.type, MFT_STRING);
        EXPECT_EQ(entry.state, MFS_DEFAULT);
        EXPECT_EQ(entry.caption, kEntry);
        EXPECT_EQ(entry.subMenu, nullptr);
        EXPECT_EQ(entry.itemData, 0u);
        // Inserted by position at indexMenu and the one after.
        ASSERT_EQ(popup->insertions.size(), 5u);
        EXPECT_EQ(popup->insertions[3].position, c.indexMenu);
        EXPECT_EQ(popup->insertions[4].position, c.indexMenu + 1);
        EXPECT_TRUE(popup->insertions[3].byPosition && popup->insertions[4].byPosition);
        DestroyMenu(popup);
    }
    // Without a menu the items go into one made for the purpose; the count is the same.
    EXPECT_EQ(menu->QueryContextMenu(nullptr, 0, 1, 2, CMF_NORMAL), MakeHResult(0, 0, 2));
}

TEST_P(OrvaneLibTest, CommandStringLeavesTheBufferAlone)
{
    ComPtr<IShellExtInit> init = newHandler();
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(init.As(&menu), S_OK);
    // Identifiers 0, 1 and 2 cover the separator, the entry and one past them, crossed with all
    // six request types. The buffer is filled with '#' so any byte written would show.
    for (UINT_PTR id : {0u, 1u, 2u})
        for (UINT type : {GCS_VERBA, GCS_HELPTEXTA, GCS_VALIDATEA, GCS_VERBW, GCS_HELPTEXTW, GCS_VALIDATEW}) {
            char buffer[64];
            std::fill(std::begin(buffer), std::end(buffer), '#');
            EXPECT_EQ(menu->GetCommandString(id, type, nullptr, buffer, sizeof buffer), S_OK);
            EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](char c) { return c == '#'; }));
        }
}

TEST_P(OrvaneLibTest, OnlyTheEntryStartsTheProgramWithTheFirstSelectedPath)
{
    // Points the install-path setting at the recording program's folder, so a launch is recorded
    // instead of run.
    SetInstallPath(program.installDir());
    ComPtr<IShellExtInit> init = newHandler();
    const QString dir = m_temp.path();
    ASSERT_EQ(select(init.Get(), {dir + QStringLiteral("/first.txt"), dir + QStringLiteral("/second.txt"),
                                  dir + QStringLiteral("/third")}),
              S_OK);
    // Offset 0 is the separator and offset 2 is past the entry. Text verbs are refused, the
    // entry's own caption included; only offset 1 launches.
    EXPECT_EQ(invoke(init.Get(), MakeVerbOffset(0)), E_FAIL); // the separator
    EXPECT_EQ(invoke(init.Get(), MakeVerbOffset(2)), E_FAIL);
    EXPECT_EQ(invoke(init.Get(), "open"), E_FAIL);
    EXPECT_EQ(invoke(init.Get(), kEntry.toUtf8().constData()), E_FAIL);
    EXPECT_EQ(invoke(init.Get(), MakeVerbOffset(1)), S_OK);
    const auto runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u); // the refused verbs started nothing
    // argv[0] is the install folder plus the program name, and only the first of the three
    // selected paths is passed.
    EXPECT_EQ(runs[0], (QStringList{program.installDir() + QStringLiteral("/Orvane"), dir + QStringLiteral("/first.txt")}));
    EXPECT_TRUE(noChildren());
}

TEST_P(OrvaneLibTest, PathReachesTheProgramWholeAsOneArgument)
{
    SetInstallPath(program.installDir());
    // Two components of 120 characters plus the temporary path and the last name push the first
    // path past 300 characters, which the ASSERT_GT below checks.
    const QString deep = m_temp.path() + QLatin1Char('/') + QString(120, QLatin1Char('d')) + QLatin1Char('/') +
                         QString(120, QLatin1Char('e'));
    // Quotes, apostrophes, $, backquotes, ';' and blanks would be split or expanded by a shell;
    // "-n" and "--help" look like options. Each must arrive unchanged as one argument.
    const QStringList paths = {
        deep + QStringLiteral("/-папка с \"кавычками\" и 'апострофами'/ $HOME `x` ; файл.txt"), // > 260 characters
        QStringLiteral("-n"),
        QStringLiteral("--help"),
        QStringLiteral("  blanks at both ends  "),
    };
    ASSERT_GT(paths[0].size(), 300);
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Cleared per path so runs(1) sees only this path's launch.
        program.clear();
        ComPtr<IShellExtInit> init = newHandler();
        ASSERT_EQ(select(init.Get(), {path}), S_OK);
        ASSERT_EQ(invoke(init.Get(), MakeVerbOffset(1)), S_OK);
        const auto runs = program.runs(1);
        ASSERT_EQ(runs.size(), 1u);
        // mid(1) drops argv[0], so exactly one argument, the path itself, must follow it.
        EXPECT_EQ(runs[0].mid(1), QStringList{path});
    }
}

TEST_P(OrvaneLibTest, FolderBackgroundPassesTheFolder)
{
    SetInstallPath(program.installDir());
    ComPtr<IShellExtInit> init = newHandler();
    const QString folder = m_temp.path() + QStringLiteral("/Папка");
    // An absolute item list with no data object is how a folder's background is offered; the
    // folder's path is taken from it.
    PIDLIST_ABSOLUTE pidl = ILCreateFromPath(folder);
    EXPECT_EQ(init->Initialize(pidl, nullptr, nullptr), S_OK);
    ILFree(pidl);

    // An item list without a path, or none, fails and keeps the path taken before.
    PIDLIST_ABSOLUTE virt = ILCreateVirtual(QStringLiteral("Сеть"));
    EXPECT_EQ(init->Initialize(virt, nullptr, nullptr), E_FAIL);
    ILFree(virt);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL);
    // So does a data object without a file list, with its own status.
    ComPtr<IDataObject> noList = MakeComObject<FileListDataObject>(DV_E_FORMATETC);
    EXPECT_EQ(init->Initialize(nullptr, noList.Get(), nullptr), DV_E_FORMATETC);

    ASSERT_EQ(invoke(init.Get(), MakeVerbOffset(1)), S_OK);
    const auto runs = program.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mid(1), QStringList{folder});
}

TEST_P(OrvaneLibTest, ProgramFileFollowsInstallPath)
{
    // The bare name is looked up in PATH: a folder of PATH holds a stand-in too.
    const QString pathDir = m_temp.path() + QStringLiteral("/path-bin");
    ASSERT_TRUE(QDir().mkpath(pathDir));
    ASSERT_TRUE(QFile::link(QStringLiteral(QV_ORVANE_RECORDER), pathDir + QStringLiteral("/Orvane")));
    ScopedEnv path("PATH", QFile::encodeName(pathDir) + ":/usr/bin:/bin");
    const QString install = program.installDir();
    // Found here, not by exec, so that the file checked is the file started.
    const QString viaPath = pathDir + QStringLiteral("/Orvane");

    struct Case {
        const char *name;
        std::function<void()> set;
        QString argv0;
    };
    // Each case sets or damages the install setting, then expects argv[0]. Cases run in order on
    // the same registry, each setting only what it needs.
    const std::vector<Case> cases = {
        {"plain folder", [&] { SetInstallPath(install); }, install + QStringLiteral("/Orvane")},
        {"trailing slash", [&] { SetInstallPath(install + QLatin1Char('/')); }, install + QStringLiteral("/Orvane")},
        {"empty", [&] { SetInstallPath(QString()); }, viaPath},
        {"255 characters", [&] { SetInstallPath(install + QLatin1Char('/') + QString(254 - install.size(), QLatin1Char('/'))); },
         install + QLatin1Char('/') + QString(254 - install.size(), QLatin1Char('/')) + QStringLiteral("Orvane")},
        {"256 characters", [&] { SetInstallPath(install + QLatin1Char('/') + QString(255 - install.size(), QLatin1Char('/'))); }, viaPath},
        {"not text", [&] {
             reg::TRegistry r;
             r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
             r.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), true);
             r.WriteInteger(QStringLiteral("InstallPath"), 1);
         }, viaPath},
        {"value absent", [&] {
             reg::TRegistry r;
             r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
             r.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), true);
             r.DeleteValue(QStringLiteral("InstallPath"));
         }, viaPath},
        {"key absent", [&] {
             reg::TRegistry r;
             r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
             r.DeleteKey(QStringLiteral("SOFTWARE\\Tolvex"));
         }, viaPath},
    };
    const QString selected = m_temp.path() + QStringLiteral("/a.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        program.clear();
        c.set();
        ComPtr<IShellExtInit> init = newHandler();
        ASSERT_EQ(select(init.Get(), {selected}), S_OK);
        ASSERT_EQ(invoke(init.Get(), MakeVerbOffset(1)), S_OK);
        const auto runs = program.runs(1);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], (QStringList{c.argv0, selected}));
    }
    // Every recorded launch has been reaped, so no child of this process remains after the whole
    // loop.
    EXPECT_TRUE(noChildren());
}

TEST_P(OrvaneLibTest, FailedLaunchIsReportedAndLeavesNoChild)
{
    const QString selected = m_temp.path() + QStringLiteral("/a.txt");
    // PATH names a folder that does not exist, so the empty install path finds no program.
    ScopedEnv path("PATH", QFile::encodeName(m_temp.path() + QStringLiteral("/nowhere")));
    const QString notExecutable = m_temp.path() + QStringLiteral("/plain");
    ASSERT_TRUE(QDir().mkpath(notExecutable));
    QFile file(notExecutable + QStringLiteral("/Orvane"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // Owner read and write only. Without any execute bit even root cannot exec it, so the case
    // fails the same way under any user.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)); // no execute bit: root cannot run it either
    const QString folderNamed = m_temp.path() + QStringLiteral("/dirs");
    // A folder with the program's name, so the name exists but is not a file.
    ASSERT_TRUE(QDir().mkpath(folderNamed + QStringLiteral("/Orvane")));
    // A working program that someone besides root and the user could have put there.
    const QString shared = m_temp.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_ORVANE_RECORDER), shared + QStringLiteral("/Orvane")));
    // The folder is writable by others. The working copy inside must still be refused, so E_FAIL
    // shows the launch checks the folder's permissions, not only the file.
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::WriteOther | QFile::ExeOther));
    // A relative path to a working install; it must be refused like the others.
    const QString relative = QDir(QDir::currentPath()).relativeFilePath(program.installDir());

    for (const QString &installPath : {m_temp.path() + QStringLiteral("/missing"), notExecutable, folderNamed, QString(),
                                       shared, relative}) {
        SCOPED_TRACE(installPath.toStdString());
        SetInstallPath(installPath);
        ComPtr<IShellExtInit> init = newHandler();
        ASSERT_EQ(select(init.Get(), {selected}), S_OK);
        EXPECT_EQ(invoke(init.Get(), MakeVerbOffset(1)), E_FAIL);
        // After each refusal no child exists, running or ended.
        EXPECT_TRUE(noChildren());
    }
}

// --- registration --------------------------------------------------------------------------------

std::optional<QString> text(reg::HKEY root, const QString &key, const QString &name = QString())
{
    // Empty name reads the key's default value. std::nullopt means the key or value is absent,
    // which the tests use to prove removal.
    return RegText(root, key, name);
}

TEST_P(OrvaneLibTest, RegistrationRoundTrip)
{
    // Registration records the absolute path of the loaded file, so the comparison uses the
    // absolute path too.
    const QString file = QFileInfo(QString::fromUtf8(GetParam().file)).absoluteFilePath();
    const reg::HKEY cr = reg::HKEY_CLASSES_ROOT;
    ASSERT_EQ(lib->registerServer(), S_OK);

    EXPECT_EQ(text(cr, kClassKey), QStringLiteral("Orvane"));
    EXPECT_EQ(text(cr, kClassKey + QStringLiteral("\\InprocServer32")), file);
    EXPECT_EQ(text(cr, kClassKey + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")), QStringLiteral("Apartment"));
    EXPECT_EQ(text(cr, kClassKey + QStringLiteral("\\ProgID")), QStringLiteral("OrvaneLib.ContextMenu"));
    EXPECT_EQ(text(cr, QStringLiteral("OrvaneLib.ContextMenu")), QStringLiteral("Orvane"));
    EXPECT_EQ(text(cr, QStringLiteral("OrvaneLib.ContextMenu\\Clsid")), kClassText);
    for (const QString &cls : {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")})
        EXPECT_EQ(text(cr, handlerKey(cls)), kClassText) << cls.toStdString();
    // The type library: version 1.0, locale 409, the build's system kind.
    const QString libKey = QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\1.0");
    // The traced build registers its type library under the win32 kind and the plain build under
    // win64. The other kind must be absent.
    EXPECT_EQ(text(cr, libKey + (GetParam().traced ? QStringLiteral("\\409\\win32") : QStringLiteral("\\409\\win64"))), file);
    EXPECT_EQ(text(cr, libKey + (GetParam().traced ? QStringLiteral("\\409\\win64") : QStringLiteral("\\409\\win32"))), std::nullopt);
    EXPECT_EQ(text(cr, QStringLiteral("Interface\\{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}")), QStringLiteral("IOrvaneLib"));
    EXPECT_EQ(text(cr, QStringLiteral("Interface\\{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}\\TypeLib")),
              QStringLiteral("{2124A028-4D81-4403-916F-3503B3EA1312}"));
    // The handler keys were made in order: "*" before "Directory" (which holds "Background").
    {
        reg::TRegistry r(reg::KEY_READ);
        r.SetRootKey(cr);
        ASSERT_TRUE(r.OpenKeyReadOnly(QString()));
        const QStringList top = r.GetKeyNames();
        // "*" must sit before "Directory" in the classes root's key list. Without the EXPECT_GE
        // below, an absent "*" (index −1) would pass this check.
        EXPECT_LT(top.indexOf(QStringLiteral("*")), top.indexOf(QStringLiteral("Directory"))) << top.join(u' ').toStdString();
        EXPECT_GE(top.indexOf(QStringLiteral("*")), 0);
    }
    // Registered again over itself: nothing changes, nothing fails.
    ASSERT_EQ(lib->registerServer(), S_OK);

    // Keys some earlier version wrote are removed too; the folders above them stay.
    for (const QString &cls : {QStringLiteral("Folder"), QStringLiteral("AllFilesystemObjects")}) {
        reg::TRegistry r;
        r.SetRootKey(cr);
        r.OpenKey(handlerKey(cls), true);
        r.WriteString(QString(), kClassText);
    }
    ASSERT_EQ(lib->unregisterServer(), S_OK);
    for (const QString &cls : {QStringLiteral("*"), QStringLiteral("Folder"), QStringLiteral("AllFilesystemObjects"),
                               QStringLiteral("Directory"), QStringLiteral("Directory\\Background")})
        EXPECT_EQ(text(cr, handlerKey(cls)), std::nullopt) << cls.toStdString();
    // The parent ContextMenuHandlers key under Folder must survive, so the optional holds a value
    // (its default text) rather than std::nullopt.
    EXPECT_TRUE(text(cr, QStringLiteral("Folder\\ShellEx\\ContextMenuHandlers")));
    EXPECT_EQ(text(cr, kClassKey), std::nullopt);
    EXPECT_EQ(text(cr, QStringLiteral("OrvaneLib.ContextMenu")), std::nullopt);
    EXPECT_EQ(text(cr, libKey), std::nullopt);
    // Nothing left to delete is no error.
    EXPECT_EQ(lib->unregisterServer(), S_OK);
}

TEST_P(OrvaneLibTest, PerUserInstallKeepsTheHandlerKeysMachineWide)
{
    const QString file = QFileInfo(QString::fromUtf8(GetParam().file)).absoluteFilePath();
    const QString userClasses = QStringLiteral("Software\\Classes\\");
    // The per-user install writes the class and its ProgID under the current user's
    // Software\Classes, while the handler keys go to the machine-wide classes root.
    ASSERT_EQ(lib->install(true, u"USER"), S_OK);
    EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + kClassKey), QStringLiteral("Orvane"));
    EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + kClassKey + QStringLiteral("\\InprocServer32")), file);
    EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + QStringLiteral("OrvaneLib.ContextMenu\\Clsid")), kClassText);
    // The class resolves to this file through the per-user registration.
    EXPECT_EQ(ClassServerFileName(kClass), file);
    for (const QString &cls : {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")}) {
        EXPECT_EQ(text(reg::HKEY_CLASSES_ROOT, handlerKey(cls)), kClassText) << cls.toStdString();
        EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + handlerKey(cls)), std::nullopt);
    }
    // The handler's own threading-model value goes under HKEY_CLASSES_ROOT, the class's key
    // there holding nothing else.
    EXPECT_EQ(text(reg::HKEY_CLASSES_ROOT, kClassKey + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
              QStringLiteral("Apartment"));
    // The machine-wide InprocServer32 key holds an empty default value: present, but naming no
    // file.
    EXPECT_EQ(text(reg::HKEY_CLASSES_ROOT, kClassKey + QStringLiteral("\\InprocServer32")), QString());

    // "USER" and "user" both select the per-user mode, so the argument is matched without regard
    // to case.
    ASSERT_EQ(lib->install(false, u"user"), S_OK);
    EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + kClassKey), std::nullopt);
    EXPECT_EQ(text(reg::HKEY_CURRENT_USER, userClasses + QStringLiteral("OrvaneLib.ContextMenu")), std::nullopt);
    for (const QString &cls : {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")})
        EXPECT_EQ(text(reg::HKEY_CLASSES_ROOT, handlerKey(cls)), std::nullopt);
}

TEST_P(OrvaneLibTest, RegistrationThatCannotWriteFails)
{
    // A folder where the classes hive's lock file belongs: no write gets through, root included.
    ASSERT_TRUE(QDir().mkpath(reg::HiveFilePath(reg::HKEY_CLASSES_ROOT) + QStringLiteral(".lock")));
    EXPECT_EQ(lib->registerServer(), E_FAIL);
    EXPECT_EQ(lib->install(true, nullptr), E_FAIL);
    EXPECT_EQ(text(reg::HKEY_CLASSES_ROOT, handlerKey(QStringLiteral("*"))), std::nullopt);
}

// --- start-up and the trace log -----------------------------------------------------------------
// Each load runs in a process of its own (orvane-shell): a library that has run is kept loaded
// by its thread-local data until the process ends.

QString readAll(const QString &path)
{
    QFile f(path);
    // An unreadable or missing file reads as empty text, so a missing log shows up as a count of
    // zero.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class OrvaneLibLoadTest : public ::testing::Test {
protected:
    QString tempFolder() const { return m_temp.path() + QStringLiteral("/tmp"); }
    QString logFile() const { return tempFolder() + QStringLiteral("/OrvaneLib.log"); }
    // The temporary folder is passed to each run, which the child uses as the folder for its log.
    ShellRun shell(const QStringList &arguments) const { return RunShell(arguments, tempFolder()); }

    QTemporaryDir m_temp;
    // Constructed after m_temp, whose path it needs.
    bool m_made = QDir().mkpath(m_temp.path() + QStringLiteral("/tmp"));
    TempHives hives;
};

TEST_F(OrvaneLibLoadTest, TracedBuildAppendsOneHeaderPerLoadAndPlainWritesNone)
{
    // Values the header reads from the registry.
    {
        reg::TRegistry r;
        r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
        // The header reads these two values from the registry and must print them.
        r.OpenKey(QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"), true);
        r.WriteString(QStringLiteral("Version"), QStringLiteral("2.81.1117.0"));
        // The leading backslash opens the path from the root key, not beneath the key opened just
        // before.
        r.OpenKey(QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\MapInfow.exe"), true);
        r.WriteString(QString(), QStringLiteral("/opt/mapinfo/MapInfow"));
    }
    for (int i = 0; i < 2; ++i) {
        // Two loads of the plain build, after which the temporary folder must be empty: no log and
        // no hidden file.
        const ShellRun r = shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_PLAIN)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    EXPECT_EQ(QDir(tempFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Two loads of the traced build; each appends one header, so every header line counts 2.
    for (int i = 0; i < 2; ++i) {
        const ShellRun r = shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_TRACED)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const QString log = readAll(logFile());
    const QString library = QFileInfo(QStringLiteral(QV_ORVANELIB_TRACED)).absoluteFilePath();
    EXPECT_EQ(log.count(QStringLiteral("Program Folder: ")), 2) << log.toStdString();
    // The folder line carries the absolute path of the loaded library.
    EXPECT_EQ(log.count(QStringLiteral("Program Folder: ") + library + QStringLiteral("\n")), 2);
    EXPECT_EQ(log.count(QStringLiteral(": 64bit: False\n")), 2);
    // The header reads the registry through the registry layer.
    EXPECT_EQ(log.count(QStringLiteral(": MDAC Version: (2.81.1117.0)\n")), 2);
    EXPECT_EQ(log.count(QStringLiteral(": MapInfo Folder: /opt/mapinfo/MapInfow\n")), 2);
    // Nothing but the header blocks: no level lines.
    EXPECT_FALSE(log.contains(QStringLiteral("Enter:")));
    EXPECT_FALSE(log.contains(QStringLiteral("Leave:")));
    // Only the user may read it.
    EXPECT_EQ(QFileInfo(logFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(OrvaneLibLoadTest, LogThatCannotBeWrittenLeavesTheLibraryWorking)
{
    RecordingProgram program;
    SetInstallPath(program.installDir());
    // Registered first, so a later invoke in a new process can find the class.
    ASSERT_EQ(shell({QStringLiteral("regsvr"), QStringLiteral(QV_ORVANELIB_TRACED)}).exitCode, 0);
    const QString outside = m_temp.path() + QStringLiteral("/outside.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not the log\n");
    }
    const QString picked = m_temp.path() + QStringLiteral("/a.txt");
    struct Case {
        const char *name;
        std::function<bool()> make;
    };
    // A folder or a symbolic link where the log file belongs: opening the log must fail without
    // stopping the handler.
    const std::vector<Case> cases = {
        {"a folder at the name", [&] { return QDir().mkpath(logFile()); }},
        {"a link at the name", [&] { return QFile::link(outside, logFile()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both removals run before every case because the previous case left either a folder or a
        // link at the name.
        QDir(logFile()).removeRecursively();
        QFile::remove(logFile());
        ASSERT_TRUE(c.make());
        program.clear();
        const ShellRun r = shell({QStringLiteral("invoke"), picked});
        // The run must still succeed and launch the program with the picked path despite the
        // failed log.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
        const auto runs = program.runs(1);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].mid(1), QStringList{picked});
    }
    // The file the link pointed to still holds only its own line, so the library wrote nothing
    // through the link.
    EXPECT_EQ(readAll(outside), QStringLiteral("not the log\n")); // the link was not followed
}

} // namespace
