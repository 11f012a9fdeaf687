// Drives a built in-process server through dlopen and its exports only, as the file manager's
// host does.
#include "platform/com/InprocServer.h"
#include "platform/com/ShellExt.h"
#include "platform/registry/TRegistry.h"

#include "platform/com/InprocExports.h"
#include "platform/registry/TempHives.h"
#include "qvGtestPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace qv::com;
namespace reg = qv::reg;

namespace {

// These must match the identifiers and key names the test server defines for its handler and
// throwing classes.
constexpr CLSID kHandlerClass = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E5F}");
constexpr CLSID kThrowingClass = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E60}");
const QString kClassKey = QStringLiteral("CLSID\\{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E5F}");
const QString kHandlerKey = QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\TestServer");

class InprocServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps
        // the library's symbols out of the global lookup.
        m_lib = ::dlopen(QV_TEST_INPROC_SERVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << ::dlerror();
        getClassObject = reinterpret_cast<PFN_DllGetClassObject>(::dlsym(m_lib, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(::dlsym(m_lib, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<PFN_DllRegisterServer>(::dlsym(m_lib, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(::dlsym(m_lib, "DllUnregisterServer"));
        install = reinterpret_cast<PFN_DllInstall>(::dlsym(m_lib, "DllInstall"));
        // Each test may call any of the five entries, so all must resolve before it runs.
        ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer && install);
    }
    void TearDown() override
    {
        if (m_lib) {
            // Every test must release all objects it got from the library before this point, since
            // dlclose follows.
            EXPECT_EQ(canUnloadNow(), S_OK);
            ::dlclose(m_lib);
        }
    }

    // Returns the named value's text, or nullopt when the key or value is absent; an empty name
    // reads the key's default value.
    static std::optional<QString> value(reg::HKEY root, const QString &key, const QString &name = QString())
    {
        return RegText(root, key, name);
    }

    ComPtr<IClassFactory> classObject(REFCLSID clsid)
    {
        ComPtr<IClassFactory> f;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; on failure the caller gets an empty pointer and checks it.
        EXPECT_EQ(getClassObject(clsid, IClassFactory::iid, f.ReleaseAndGetVoidAddress()), S_OK);
        return f;
    }

    TempHives hives;
    void *m_lib = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
    PFN_DllRegisterServer registerServer = nullptr;
    PFN_DllUnregisterServer unregisterServer = nullptr;
    PFN_DllInstall install = nullptr;
};

TEST_F(InprocServerTest, ExportsTheFiveEntriesAndNothingElse)
{
    EXPECT_EQ(ExportedNames(QStringLiteral(QV_TEST_INPROC_SERVER)), kInprocServerExports);
    // The layer inside is the library's own: this program's server saw none of its classes.
    EXPECT_EQ(ComServer().FindFactory(kHandlerClass), nullptr);
    // The mangled name of qv::com::ComServer() must not be reachable through the library's handle,
    // so the layer inside the library is not exported.
    EXPECT_EQ(::dlsym(m_lib, "_ZN2qv3com9ComServerEv"), nullptr);
}

TEST_F(InprocServerTest, RegistersItselfUnderItsFullFileName)
{
    ASSERT_EQ(registerServer(), S_OK);
    const QString file = QFileInfo(QStringLiteral(QV_TEST_INPROC_SERVER)).absoluteFilePath();
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey), QStringLiteral("Test handler"));
    // QV_TEST_INPROC_SERVER may be relative, but the registered path is expected to be absolute.
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey + QStringLiteral("\\InprocServer32")), file);
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
              QStringLiteral("Apartment"));
    // The ProgID pairs the type library's name with the class name ContextMenu that was given to
    // the handler's factory.
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey + QStringLiteral("\\ProgID")), QStringLiteral("TestServer.ContextMenu"));
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kHandlerKey), QStringLiteral("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E5F}"));
    // The type library key is built from its libid, version 1.0 and locale 409 under win64, and it
    // points at the same file.
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, QStringLiteral("TypeLib\\{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E61}\\1.0\\409\\win64")), file);

    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey), std::nullopt);
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kHandlerKey), std::nullopt);
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, QStringLiteral("TestServer.ContextMenu")), std::nullopt);
    EXPECT_EQ(unregisterServer(), S_OK); // again: nothing to delete is no error
}

TEST_F(InprocServerTest, InstallForTheUserPutsClassKeysUnderTheUser)
{
    // The command line is matched without regard to case: User here and user below both mean the
    // current user.
    ASSERT_EQ(install(true, u"User"), S_OK);
    EXPECT_TRUE(value(reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\") + kClassKey + QStringLiteral("\\InprocServer32")));
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kClassKey), std::nullopt);
    EXPECT_TRUE(value(reg::HKEY_CLASSES_ROOT, kHandlerKey)); // the factory's own key stays machine-wide
    // Uninstalling with user removes both the class keys under the user and the handler key the
    // factory wrote.
    ASSERT_EQ(install(false, u"user"), S_OK);
    EXPECT_EQ(value(reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\") + kClassKey), std::nullopt);
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, kHandlerKey), std::nullopt);

    // Without "user" the next call registers machine-wide again.
    ASSERT_EQ(install(true, nullptr), S_OK);
    EXPECT_TRUE(value(reg::HKEY_CLASSES_ROOT, kClassKey));
    ASSERT_EQ(install(false, nullptr), S_OK);
}

TEST_F(InprocServerTest, FailedInstallIsUndone)
{
    // The classes hive cannot be written (a folder where its lock file belongs, root included);
    // the user's hive can.
    ASSERT_TRUE(QDir().mkpath(reg::HiveFilePath(reg::HKEY_CLASSES_ROOT) + QStringLiteral(".lock")));
    // The class keys go under the user first; writing the factory's handler key into the classes
    // hive then fails.
    EXPECT_EQ(install(true, u"user"), E_FAIL);
    // The class keys written before the failure were removed again.
    EXPECT_EQ(value(reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\") + kClassKey), std::nullopt);
    // Plain registration writes only to the classes hive, so it fails too.
    EXPECT_EQ(registerServer(), E_FAIL);
}

TEST_F(InprocServerTest, ObjectsWorkAcrossTheBoundaryAndHoldTheLibrary)
{
    EXPECT_EQ(canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = classObject(kHandlerClass);
    ASSERT_TRUE(factory);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ComPtr<IClassFactory> none;
    // An unknown class, here the null GUID, is refused with the standard error.
    EXPECT_EQ(getClassObject(GUID_NULL, IClassFactory::iid, none.ReleaseAndGetVoidAddress()), CLASS_E_CLASSNOTAVAILABLE);

    ComPtr<IShellExtInit> init;
    ASSERT_EQ(factory->CreateInstance(nullptr, IShellExtInit::iid, init.ReleaseAndGetVoidAddress()), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE); // the object holds it

    // Cyrillic letters, spaces and quotes check that the name passes through the drop list
    // unchanged; only the first of the two files appears in the menu.
    const QString picked = QStringLiteral("/home/u/Папка с пробелом/\"файл\".txt");
    ComPtr<IDataObject> selection = MakeComObject<FileListDataObject>(QStringList{picked, QStringLiteral("/second")});
    ASSERT_EQ(init->Initialize(nullptr, selection.Get(), nullptr), S_OK);
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(init.As(&menu), S_OK);
    HMENU popup = CreatePopupMenu();
    // A success code whose code part is 1 tells the caller that one command identifier was used,
    // starting at idCmdFirst 100.
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 100, 100, CMF_DEFAULTONLY), MakeHResult(0, 0, 1));
    ASSERT_EQ(GetMenuItemCount(popup), 1);
    EXPECT_EQ(popup->items[0].caption, QStringLiteral("Path: ") + picked);
    EXPECT_EQ(popup->items[0].id, 100u);
    DestroyMenu(popup);

    // A data object built with an error makes Initialize return that same error.
    ComPtr<IDataObject> noList = MakeComObject<FileListDataObject>(DV_E_FORMATETC);
    EXPECT_EQ(init->Initialize(nullptr, noList.Get(), nullptr), DV_E_FORMATETC);
    PIDLIST_ABSOLUTE folder = ILCreateFromPath(QStringLiteral("/srv/share"));
    // Without data, the path comes from the folder's item list; a virtual item with no file path
    // fails.
    EXPECT_EQ(init->Initialize(folder, nullptr, nullptr), S_OK);
    ILFree(folder);
    PIDLIST_ABSOLUTE virt = ILCreateVirtual(QStringLiteral("Network"));
    EXPECT_EQ(init->Initialize(virt, nullptr, nullptr), E_FAIL);
    ILFree(virt);

    CMINVOKECOMMANDINFO invoke;
    // Only the numeric verb at offset 0, the one command added, is accepted; a text verb fails.
    invoke.lpVerb = MakeVerbOffset(0);
    EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);
    invoke.lpVerb = "open";
    EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);

    init.Reset();
    menu.Reset();
    // With the last objects released, the library may be unloaded again, which TearDown also
    // checks.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(InprocServerTest, ExceptionInsideTheLibraryStaysThere)
{
    ComPtr<IClassFactory> factory = classObject(kThrowingClass);
    ASSERT_TRUE(factory);
    ComPtr<IUnknown> object;
    // The creator's exception is caught inside the library and turned into E_UNEXPECTED, with no
    // object returned.
    EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, object.ReleaseAndGetVoidAddress()), E_UNEXPECTED);
    EXPECT_FALSE(object);
}

} // namespace
