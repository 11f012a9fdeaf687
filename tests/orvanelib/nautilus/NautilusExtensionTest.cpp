// The GNOME Files extension loaded as the file manager loads it (module entry points, menu
// provider through GObject), with handlers registered in temporary hives.
#include "NautilusHarness.h"

#include "platform/com/InprocExports.h"
#include "platform/registry/TRegistry.h"
#include "platform/registry/TempHives.h"
#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>

// Texts in failure messages.
inline std::ostream &operator<<(std::ostream &os, const QString &s)
{
    return os << s.toStdString();
}

namespace reg = qv::reg;
using namespace harness;

namespace {

const QString kTestServerClass = QStringLiteral("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E5F}");
const QString kThrowingClass = QStringLiteral("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E60}");
const QString kCrowdedClass = QStringLiteral("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E63}");
const QString kOtherClass = QStringLiteral("{0D5B2E31-7C44-4A8F-9B1D-2E3F4A5B6C7D}");

void WriteText(const QString &key, const QString &name, const QString &value)
{
    reg::TRegistry r;
    r.SetRootKey(reg::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKey(key, true)) << key;
    r.WriteString(name, value);
}

// A handler key for the kind ("*", "Directory", "Directory\Background") naming a class served
// by a library file.
void RegisterHandler(const QString &kind, const QString &handlerName, const QString &clsid, const QString &library)
{
    WriteText(kind + QStringLiteral("\\ShellEx\\ContextMenuHandlers\\") + handlerName, QString(), clsid);
    if (!library.isNull())
        WriteText(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"), QString(), library);
}

// The label the file manager gets for a caption: "_" doubled, so that it shows as written.
QString Label(QString caption)
{
    return caption.replace(QLatin1Char('_'), QStringLiteral("__"));
}

class NautilusExtensionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!s_provider)
            s_provider = LoadMenuProvider(QStringLiteral(QV_TEST_NAUTILUS_MODULE), &s_error);
    }
    void SetUp() override { ASSERT_NE(s_provider, nullptr) << s_error; }

    QString dir() const { return QDir(work.path()).canonicalPath(); }
    QString makeFile(const QString &name)
    {
        const QString path = dir() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path;
        return path;
    }
    QString makeDir(const QString &name)
    {
        const QString path = dir() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    Items fileItems(const QString &path, bool isDir = false)
    {
        FileInfoPtr info = MakeFileInfo(QFile::encodeName(path), isDir);
        return FileItems(s_provider, {info.get()});
    }

    static inline GObject *s_provider = nullptr;
    static inline QString s_error;
    TempHives hives;
    // No "_" in the folder's name (Qt's default one has it): the file manager's marker in a
    // label is the caption test's alone, and the other tests check which path reaches the handler.
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/orvane-nautilus-XXXXXX")};
};

TEST_F(NautilusExtensionTest, ModuleExportsOnlyItsEntryPointsAndNoWindowOrCryptoLibrary)
{
    EXPECT_EQ(ExportedNames(QStringLiteral(QV_TEST_NAUTILUS_MODULE)), (QStringList{QStringLiteral("nautilus_module_initialize"), QStringLiteral("nautilus_module_list_types"),
                                  QStringLiteral("nautilus_module_shutdown")}));

    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(QV_TEST_NAUTILUS_MODULE)});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString dynamic = QString::fromLatin1(readelf.readAllStandardOutput());
    EXPECT_TRUE(dynamic.contains(QLatin1String("libnautilus-extension.so"))) << dynamic;
    EXPECT_TRUE(dynamic.contains(QLatin1String("libQt6Core.so"))) << dynamic;
    for (const char *lib : {"libQt6Widgets", "libQt6Gui", "libssl", "libcrypto", "libgtk"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(lib))) << lib;
}

// The test server's one entry shows the path it was given; its caption keeps what the handler
// wrote apart from the mnemonic markers, and the file manager, which takes "_" as its own
// marker, gets every "_" doubled so that it shows as written.
TEST_F(NautilusExtensionTest, EntryCaptionLosesItsMnemonicMarkersAndShowsUnderscores)
{
    RegisterHandler(QStringLiteral("*"), QStringLiteral("TestServer"), kTestServerClass, QStringLiteral(QV_TEST_INPROC_SERVER));
    const QString file = makeFile(QStringLiteral("a&&b&c_d.txt"));
    const Items items = fileItems(file);
    EXPECT_EQ(items.labels(), QStringList{Label(QStringLiteral("Path: ") + dir() + QStringLiteral("/a&bc_d.txt"))});
}

TEST_F(NautilusExtensionTest, SeveralSelectedItemsHandTheFirstToTheHandler)
{
    RegisterHandler(QStringLiteral("*"), QStringLiteral("TestServer"), kTestServerClass, QStringLiteral(QV_TEST_INPROC_SERVER));
    const QString first = makeFile(QStringLiteral("first.txt"));
    const QString second = makeFile(QStringLiteral("second.txt"));
    FileInfoPtr a = MakeFileInfo(QFile::encodeName(first), false);
    FileInfoPtr b = MakeFileInfo(QFile::encodeName(second), false);
    EXPECT_EQ(FileItems(s_provider, {a.get(), b.get()}).labels(), QStringList{Label(QStringLiteral("Path: ") + first)});
    EXPECT_EQ(FileItems(s_provider, {b.get(), a.get()}).labels(), QStringList{Label(QStringLiteral("Path: ") + second)});
}

// Of a menu that holds a disabled entry, a submenu, a separator and entries outside the identifiers
// the handler said it used, only the enabled text entry within them shows.
TEST_F(NautilusExtensionTest, OnlyEnabledTextEntriesWithinTheHandlersRangeShow)
{
    RegisterHandler(QStringLiteral("*"), QStringLiteral("Crowded"), kCrowdedClass, QStringLiteral(QV_TEST_INPROC_SERVER));
    EXPECT_EQ(fileItems(makeFile(QStringLiteral("file.txt"))).labels(), QStringList{QStringLiteral("Shown")});
}

// Each kind of selection reads its own handler key only.
TEST_F(NautilusExtensionTest, EachKindReadsItsOwnHandlerKey)
{
    const QString folder = makeDir(QStringLiteral("folder"));
    const QString file = makeFile(QStringLiteral("file.txt"));
    RegisterHandler(QStringLiteral("Directory\\Background"), QStringLiteral("TestServer"), kTestServerClass,
                    QStringLiteral(QV_TEST_INPROC_SERVER));
    EXPECT_EQ(fileItems(file).size(), 0);
    EXPECT_EQ(fileItems(folder, true).size(), 0);
    FileInfoPtr bg = MakeFileInfo(QFile::encodeName(folder), true);
    EXPECT_EQ(BackgroundItems(s_provider, bg.get()).labels(), QStringList{Label(QStringLiteral("Path: ") + folder)});

    RegisterHandler(QStringLiteral("Directory"), QStringLiteral("TestServer"), kTestServerClass, QString());
    EXPECT_EQ(fileItems(folder, true).labels(), QStringList{Label(QStringLiteral("Path: ") + folder)});
    EXPECT_EQ(fileItems(file).size(), 0);
}

// The file manager holds the selection's items and the background's items at once, keyed by
// name: the same handler's entry in both must not share a name, or choosing it on a file would
// run the background's entry (the folder instead of the file).
TEST_F(NautilusExtensionTest, SelectionAndBackgroundItemsHaveNamesOfTheirOwn)
{
    for (const QString &kind : {QStringLiteral("*"), QStringLiteral("Directory"), QStringLiteral("Directory\\Background")})
        RegisterHandler(kind, QStringLiteral("TestServer"), kTestServerClass, QStringLiteral(QV_TEST_INPROC_SERVER));
    const QString folder = makeDir(QStringLiteral("folder"));
    FileInfoPtr bg = MakeFileInfo(QFile::encodeName(dir()), true);
    const QStringList names = fileItems(makeFile(QStringLiteral("file.txt"))).names() + fileItems(folder, true).names() +
                              BackgroundItems(s_provider, bg.get()).names();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << names.join(QLatin1Char(' '));
}

// A handler that cannot be loaded, created or asked gives no item, and the file manager goes on;
// a working handler registered beside it still gives its own.
TEST_F(NautilusExtensionTest, BrokenHandlerGivesNoItemAndLeavesTheOthers)
{
    const QString notElf = makeFile(QStringLiteral("garbage.so"));
    {
        QFile f(notElf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x7f" "ELF this is no library");
    }
    // A working handler library that any local user could have replaced.
    const QString open = makeDir(QStringLiteral("open"));
    const QString planted = open + QStringLiteral("/server.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_INPROC_SERVER), planted));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::WriteGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    const struct {
        const char *what;
        QString clsid;
        QString library; // null: no class key at all
        QString handlerText;
    } cases[] = {
        {"library file missing", kOtherClass, dir() + QStringLiteral("/missing.so"), kOtherClass},
        {"library not loadable", kOtherClass, notElf, kOtherClass},
        {"no DllGetClassObject", kOtherClass, QStringLiteral(QV_TEST_NAUTILUS_MODULE), kOtherClass},
        {"relative library name", kOtherClass, QStringLiteral("libc.so.6"), kOtherClass},
        {"library in a folder others may write", kTestServerClass, planted, kTestServerClass},
        {"class creation throws", kThrowingClass, QStringLiteral(QV_TEST_INPROC_SERVER), kThrowingClass},
        {"class not served by the library", kOtherClass, QStringLiteral(QV_TEST_INPROC_SERVER), kOtherClass},
        {"class not registered", kOtherClass, QString(), kOtherClass},
        {"handler names no class", kOtherClass, QString(), QStringLiteral("not a class id")},
    };
    const QString file = makeFile(QStringLiteral("file.txt"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempHives fresh;
        RegisterHandler(QStringLiteral("*"), QStringLiteral("Broken"), c.handlerText, c.library);
        EXPECT_EQ(fileItems(file).size(), 0);

        RegisterHandler(QStringLiteral("*"), QStringLiteral("TestServer"), kTestServerClass, QStringLiteral(QV_TEST_INPROC_SERVER));
        EXPECT_EQ(fileItems(file).labels(), QStringList{Label(QStringLiteral("Path: ") + file)});
    }
}

// Items whose path cannot reach a handler whole give no entry rather than a wrong path.
TEST_F(NautilusExtensionTest, ItemWithoutAWholeLocalPathGivesNoItem)
{
    RegisterHandler(QStringLiteral("*"), QStringLiteral("TestServer"), kTestServerClass, QStringLiteral(QV_TEST_INPROC_SERVER));
    RegisterHandler(QStringLiteral("Directory\\Background"), QStringLiteral("TestServer"), kTestServerClass, QString());

    FileInfoPtr remote = MakeFileInfoForUri("sftp://example.invalid/home/file.txt", false);
    EXPECT_EQ(FileItems(s_provider, {remote.get()}).size(), 0);
    FileInfoPtr remoteFolder = MakeFileInfoForUri("sftp://example.invalid/home", true);
    EXPECT_EQ(BackgroundItems(s_provider, remoteFolder.get()).size(), 0);

    FileInfoPtr latin1 = MakeFileInfo(QFile::encodeName(dir()) + "/caf\xe9.txt", false);
    EXPECT_EQ(FileItems(s_provider, {latin1.get()}).size(), 0);

    EXPECT_EQ(FileItems(s_provider, {}).size(), 0);
    EXPECT_EQ(BackgroundItems(s_provider, nullptr).size(), 0);
}

// The context-menu library registered by its host program, "InstallPath" naming a folder whose
// "Orvane" records the arguments it is started with.
class OrvaneEntryTest : public NautilusExtensionTest {
protected:
    void SetUp() override
    {
        NautilusExtensionTest::SetUp();
        QProcess shell;
        shell.start(QStringLiteral(QV_TEST_ORVANE_SHELL), {QStringLiteral("regsvr"), QStringLiteral(QV_TEST_ORVANELIB)});
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();

        installDir = makeDir(QStringLiteral("install"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_RECORDER), installDir + QStringLiteral("/Orvane")));
        reg::TRegistry r;
        r.SetRootKey(reg::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(QStringLiteral("SOFTWARE\\Tolvex"), true));
        r.WriteString(QStringLiteral("InstallPath"), installDir);
    }

    // Activates the one item and returns the arguments the program got (its name left out).
    QStringList activate(const Items &items)
    {
        const QString records = makeDir(QStringLiteral("records-%1").arg(++m_runs));
        ScopedEnv env("ORVANE_RECORD_DIR", QFile::encodeName(records));
        EXPECT_EQ(items.size(), 1);
        if (items.size() != 1)
            return {QStringLiteral("<no single item>")};
        nautilus_menu_item_activate(items.at(0));
        QDeadlineTimer deadline(20000);
        QStringList runs;
        while ((runs = QDir(records).entryList({QStringLiteral("run.*")}, QDir::Files)).isEmpty() && !deadline.hasExpired())
            QThread::msleep(20);
        if (runs.size() != 1)
            return {QStringLiteral("<started %1 times>").arg(runs.size())};
        QFile f(records + QLatin1Char('/') + runs.first());
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<unreadable record>")};
        QStringList args;
        for (const QByteArray &a : f.readAll().split('\0'))
            args.append(QFile::decodeName(a));
        args.removeLast();  // after the last terminator
        args.removeFirst(); // the program's name
        return args;
    }

    int m_runs = 0;
    QString installDir;
};

TEST_F(OrvaneEntryTest, EntryStartsTheProgramOnTheWholePath)
{
    const QString longName = QString(120, QChar(u'я')) + QStringLiteral(".txt");
    const QString deep = makeDir(QString(100, QLatin1Char('d')) + QLatin1Char('/') + QString(100, QLatin1Char('e')));
    const struct {
        const char *what;
        QString path;
        bool folder;
        bool background;
    } cases[] = {
        {"file with blanks, quotes, Cyrillic, leading dash", makeFile(QStringLiteral("-x \"Проверка\" 'q' $HOME;.txt")), false, false},
        {"path longer than 260 characters", deep + QLatin1Char('/') + longName, false, false},
        {"folder", makeDir(QStringLiteral("папка с пробелом")), true, false},
        {"folder background", makeDir(QStringLiteral("фон")), true, true},
    };
    QFile(deep + QLatin1Char('/') + longName).open(QIODevice::WriteOnly);
    ASSERT_GT(cases[1].path.size(), 260);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileInfoPtr info = MakeFileInfo(QFile::encodeName(c.path), c.folder);
        const Items items = c.background ? BackgroundItems(s_provider, info.get()) : FileItems(s_provider, {info.get()});
        EXPECT_EQ(items.labels(), QStringList{QStringLiteral("Проверка подписей")});
        EXPECT_EQ(activate(items), QStringList{c.path});
    }
}

TEST_F(OrvaneEntryTest, ProgramThatCannotStartLeavesTheFileManagerRunning)
{
    ASSERT_TRUE(QFile::remove(installDir + QStringLiteral("/Orvane")));
    const QString file = makeFile(QStringLiteral("file.txt"));
    const Items items = fileItems(file);
    ASSERT_EQ(items.size(), 1);
    nautilus_menu_item_activate(items.at(0)); // E_FAIL inside; nothing reaches the caller
    EXPECT_EQ(fileItems(file).size(), 1);
}

TEST_F(OrvaneEntryTest, UnregisteredLibraryGivesNoItem)
{
    QProcess shell;
    shell.start(QStringLiteral(QV_TEST_ORVANE_SHELL), {QStringLiteral("unregsvr"), QStringLiteral(QV_TEST_ORVANELIB)});
    ASSERT_TRUE(shell.waitForFinished(30000));
    ASSERT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(fileItems(makeFile(QStringLiteral("file.txt"))).size(), 0);
}

} // namespace
