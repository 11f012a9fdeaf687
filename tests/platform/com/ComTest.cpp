/*
 * Tests for the COM emulation: GUID text parsing and formatting, QueryInterface and reference
 * counting in ComObject, ComPtr ownership, class factories and the server's unload count,
 * command-line server switches, registration into temporary registry hives, and shell helpers for
 * drop data, ID lists, menus and verbs. Small test interfaces declare their own iid, and an
 * optional Base alias makes ComObject answer for the parent interface too. The registration tests
 * share a fixture that sets up a type library, a server file name and one factory on a TComServer
 * over TempHives, then read back the keys that were written. Tests that use the process-wide
 * ComServer() release its factories at the end.
 */
#include "platform/com/ComPtr.h"
#include "platform/com/ComServer.h"
#include "platform/com/Guid.h"
#include "platform/com/ShellExt.h"
#include "platform/registry/TRegistry.h"

#include "platform/registry/TempHives.h"
#include "qvGtestPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>

namespace qv::com {
// Failure output in the registry's form and by name, not as bytes.
void PrintTo(const GUID &g, std::ostream *os) { *os << GuidToString(g).toStdString(); }
// Names follow the enumerators' order from None to Embedding; a value past the table prints "?".
void PrintTo(ServerSwitch s, std::ostream *os)
{
    static const char *const names[] = {"None", "RegServer", "UnregServer", "RegServerPerUser", "UnregServerPerUser",
                                        "Automation", "Embedding"};
    *os << (size_t(s) < std::size(names) ? names[size_t(s)] : "?");
}
} // namespace qv::com

using namespace qv::com;
namespace reg = qv::reg;

namespace {

// --- GUIDs ---------------------------------------------------------------------------------

TEST(GuidTest, RegistryFormRoundTrip)
{
    // MakeGuid is constexpr, so the static_asserts below check the parsed fields at compile time.
    constexpr GUID g = MakeGuid("{677db9b0-1e6f-45f0-86b7-cd64b9bc64b3}");
    static_assert(g.Data1 == 0x677DB9B0u && g.Data2 == 0x1E6F && g.Data3 == 0x45F0);
    static_assert(g.Data4[0] == 0x86 && g.Data4[1] == 0xB7 && g.Data4[7] == 0xB3);
    // Formatting always gives upper-case hex inside braces, whatever case the input used.
    EXPECT_EQ(GuidToString(g), QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}"));
    EXPECT_EQ(GuidFromString(QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}")), g);
    EXPECT_EQ(GuidToString(GUID_NULL), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    EXPECT_FALSE(g == GUID_NULL);

    // Each string is wrong in exactly one way, and each must make GuidFromString return a result
    // that tests false.
    const char *bad[] = {
        "677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3",     // no braces
        "{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B}",    // short
        "{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3 }",  // long
        "{677DB9B0+1E6F-45F0-86B7-CD64B9BC64B3}",   // separator
        "{677DB9B0-1E6F-45F0-86B7-CD64B9BC64BG}",   // digit
        "{677DB9B0-1E6F-45F086B7--CD64B9BC64B3}",   // dash misplaced
    };
    for (const char *text : bad)
        EXPECT_FALSE(GuidFromString(QString::fromLatin1(text))) << text;
    // A non-Latin letter in the last digit position is rejected as well.
    EXPECT_FALSE(GuidFromString(QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64Bз}")));
}

// --- objects and references ----------------------------------------------------------------

struct IFirst : IUnknown {
    // QueryInterface matches on these iid values, so each must be distinct.
    static constexpr IID iid = MakeGuid("{11111111-0000-0000-0000-000000000001}");
    virtual int First() = 0;
};
struct IBase : IUnknown {
    static constexpr IID iid = MakeGuid("{11111111-0000-0000-0000-000000000002}");
};
struct IDerived : IBase {
    using Base = IBase;
    static constexpr IID iid = MakeGuid("{11111111-0000-0000-0000-000000000003}");
    virtual int Second() = 0;
};
// Deriving from IDispatch with Base set lets a query for IDispatch return this same interface
// pointer.
struct IDual : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = MakeGuid("{11111111-0000-0000-0000-000000000005}");
};
// Only First is written here; GetTypeInfoCount comes from the template and reports 0.
class DualObject : public ComObject<IFirst, IDual> {
public:
    int First() override { return 1; }
};

// Nothing implements this interface, so it serves for failed queries and as an unknown class ID.
struct INotThere : IUnknown {
    static constexpr IID iid = MakeGuid("{11111111-0000-0000-0000-000000000004}");
};

// The destructor sets *m_destroyed, so a test can see exactly when the last reference frees the
// object.
class Probe : public ComObject<IFirst, IDerived> {
public:
    explicit Probe(bool *destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    // This flag must outlive the Probe that writes it.
    bool *m_destroyed;
};

TEST(ComObjectTest, QueryInterfaceFindsEachInterfaceAndOneIdentity)
{
    bool destroyed = false;
    // MakeComObject hands back the object with a count of 1, held by first.
    ComPtr<IFirst> first = MakeComObject<Probe>(&destroyed);
    ASSERT_EQ(static_cast<Probe *>(first.Get())->RefCount(), 1u);

    ComPtr<IDerived> derived;
    ASSERT_EQ(first.As(&derived), S_OK);
    EXPECT_EQ(derived->Second(), 2);
    ComPtr<IBase> base; // through the interface that extends it
    ASSERT_EQ(derived.As(&base), S_OK);
    // IBase is the base subobject of IDerived, so both queries return the same address.
    EXPECT_EQ(static_cast<IBase *>(derived.Get()), base.Get());

    // IUnknown asked through either interface is the same pointer.
    ComPtr<IUnknown> u1, u2;
    ASSERT_EQ(first.As(&u1), S_OK);
    ASSERT_EQ(derived.As(&u2), S_OK);
    // Asking for IUnknown through any interface must return the same pointer, since that pointer
    // is the object's identity.
    EXPECT_EQ(u1.Get(), u2.Get());

    ComPtr<INotThere> none;
    // raw starts out non-null to prove that a failed query clears the out pointer.
    void *raw = reinterpret_cast<void *>(1);
    EXPECT_EQ(first->QueryInterface(INotThere::iid, &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(first.As(&none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(first->QueryInterface(IFirst::iid, nullptr), E_POINTER);

    // Each successful As adds one reference; the failed queries added none.
    EXPECT_EQ(static_cast<Probe *>(first.Get())->RefCount(), 5u); // first, derived, base, u1, u2
    u1.Reset();
    u2.Reset();
    base.Reset();
    derived.Reset();
    EXPECT_FALSE(destroyed);
    // Reset returns the count that remains; 0 means this release freed the object.
    EXPECT_EQ(first.Reset(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(ComObjectTest, DualInterfaceAnswersForIDispatch)
{
    ComPtr<IFirst> object = MakeComObject<DualObject>();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(object.As(&dispatch), S_OK);
    ComPtr<IDual> dual;
    ASSERT_EQ(object.As(&dual), S_OK);
    EXPECT_EQ(static_cast<IDispatch *>(dual.Get()), dispatch.Get());
    // count starts at 7 to prove that the call writes it.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(ComObjectTest, ComPtrKeepsCountsRight)
{
    bool destroyed = false;
    const long before = ServerObjectCount();
    {
        Probe *p = new Probe(&destroyed);
        // The server count rises when the object is constructed, before any reference is taken.
        EXPECT_EQ(ServerObjectCount(), before + 1);
        // Taking a raw pointer adds a reference: new leaves the count at 0, so a alone makes it 1
        // and the copy below makes it 2.
        ComPtr<IFirst> a(p);
        ComPtr<IFirst> b = a;           // copy: 2
        ComPtr<IFirst> c = std::move(b); // move: still 2
        EXPECT_FALSE(b);
        EXPECT_EQ(p->RefCount(), 2u);
        b = c; // 3
        b = b; // self-assignment keeps it
        EXPECT_EQ(p->RefCount(), 3u);
        IFirst *raw = nullptr;
        // CopyTo adds a reference for the caller, bringing the count to 4.
        ASSERT_EQ(a.CopyTo(&raw), S_OK); // 4
        ComPtr<IFirst> d;
        d.Attach(raw); // takes that reference
        EXPECT_EQ(p->RefCount(), 4u);
        // Detach gives up ownership without releasing, so the manual Release that follows returns
        // 3 (a, b and c).
        IFirst *detached = d.Detach();
        EXPECT_EQ(p->RefCount(), 4u);
        EXPECT_EQ(detached->Release(), 3u);
        // The temporary adds one and is released at the end of the statement, while widened keeps
        // its own reference: 3 + 1 = 4.
        ComPtr<IUnknown> widened = ComPtr<IFirst>(a); // converting copy
        EXPECT_EQ(p->RefCount(), 4u);
    }
    // Leaving the block releases every ComPtr, which frees the object and brings the server count
    // back to where it started.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ServerObjectCount(), before);
}

// --- factories and the server --------------------------------------------------------------

constexpr CLSID kProbeClass = MakeGuid("{22222222-0000-0000-0000-000000000001}");
// A global flag is needed because the factory builds objects through DefaultProbe's constructor,
// which takes no arguments.
bool g_probeDestroyed = false;

class DefaultProbe : public Probe {
public:
    DefaultProbe() : Probe(&g_probeDestroyed) {}
};

TEST(ComServerTest, ClassObjectsCreateAndCountForUnloading)
{
    TComServer server(ServerKind::InProcess);
    // The new factory is not kept in a variable; the server's list reaches it, and
    // ReleaseFactories at the end empties that list.
    new TComObjectFactory(server, CreatorOf<DefaultProbe>(), kProbeClass, QStringLiteral("Probe"),
                          QStringLiteral("Probe"), TClassInstancing::ciMultiInstance);
    // No class object has been handed out yet, so the server may unload.
    EXPECT_EQ(server.CanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    // A known class asked for anything other than IClassFactory gives E_NOINTERFACE, and an
    // unknown class gives CLASS_E_CLASSNOTAVAILABLE. ReleaseAndGetVoidAddress releases what
    // factory held before it passes the out address.
    EXPECT_EQ(server.GetClassObject(kProbeClass, IFirst::iid, factory.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
    EXPECT_EQ(server.GetClassObject(INotThere::iid, IClassFactory::iid, factory.ReleaseAndGetVoidAddress()),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(server.GetClassObject(kProbeClass, IClassFactory::iid, factory.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE); // a class object is held

    ComPtr<IFirst> object;
    ComPtr<IUnknown> outer(factory.Get());
    // Any non-null outer object is refused, because aggregation is not supported.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IFirst::iid, object.ReleaseAndGetVoidAddress()), CLASS_E_NOAGGREGATION);
    outer.Reset();
    g_probeDestroyed = false;
    // The object is built first and freed when the interface query on it fails.
    EXPECT_EQ(factory->CreateInstance(nullptr, INotThere::iid, object.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
    EXPECT_TRUE(g_probeDestroyed); // the object made for nothing is freed
    g_probeDestroyed = false;
    ASSERT_EQ(factory->CreateInstance(nullptr, IFirst::iid, object.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(object->First(), 1);
    factory.Reset();
    // The factory is gone, but the live object alone still blocks unloading.
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE); // an object is alive
    object.Reset();
    EXPECT_TRUE(g_probeDestroyed);
    EXPECT_EQ(server.CanUnloadNow(), S_OK);

    ASSERT_EQ(server.GetClassObject(kProbeClass, IClassFactory::iid, factory.ReleaseAndGetVoidAddress()), S_OK);
    // LockServer blocks unloading even when nobody holds a reference; FindFactory reaches the same
    // factory again to unlock it.
    factory->LockServer(true);
    factory.Reset();
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE); // locked
    server.FindFactory(kProbeClass)->LockServer(false);
    EXPECT_EQ(server.CanUnloadNow(), S_OK);

    server.ReleaseFactories();
    EXPECT_TRUE(server.Factories().empty());
}

TEST(ComServerTest, InProcessCreationNeedsTheApartment)
{
    // This registers with the process-wide server, which CoCreateInstance consults.
    new TComObjectFactory(ComServer(), CreatorOf<DefaultProbe>(), kProbeClass, QString(), QString(),
                          TClassInstancing::ciMultiInstance);
    ComPtr<IFirst> object;
    // Creation fails until the apartment is initialised.
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, 1, IFirst::iid, object.ReleaseAndGetVoidAddress()), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(), S_OK);
    // A second CoInitialize returns S_FALSE and still needs its own CoUninitialize, hence the two
    // calls below.
    EXPECT_EQ(CoInitialize(), S_FALSE);
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, 1, IFirst::iid, object.ReleaseAndGetVoidAddress()), S_OK);
    // An unknown class here gives REGDB_E_CLASSNOTREG, not the code that GetClassObject returns.
    EXPECT_EQ(CoCreateInstance(INotThere::iid, nullptr, 1, IFirst::iid, object.ReleaseAndGetVoidAddress()), REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();
    EXPECT_FALSE(CoIsInitialized());
    ComServer().ReleaseFactories();
}

TEST(ComServerTest, ServerSwitches)
{
    // A switch is "-" plus an exact name in any letter case, and it may appear anywhere in the
    // list. A leading "/" counts as a path, extra dashes or letters give None, and a later valid
    // switch still wins after an invalid one.
    const struct {
        QStringList args;
        ServerSwitch expected;
    } cases[] = {
        {{QStringLiteral("-regserver")}, ServerSwitch::RegServer},
        {{QStringLiteral("-REGSERVER")}, ServerSwitch::RegServer},
        {{QStringLiteral("-RegServerPerUser")}, ServerSwitch::RegServerPerUser},
        {{QStringLiteral("/home/a/file.txt"), QStringLiteral("-unregserver")}, ServerSwitch::UnregServer},
        {{QStringLiteral("-unregserverperuser")}, ServerSwitch::UnregServerPerUser},
        {{QStringLiteral("-Automation")}, ServerSwitch::Automation},
        {{QStringLiteral("-embedding")}, ServerSwitch::Embedding},
        {{QStringLiteral("/regserver")}, ServerSwitch::None}, // a path here
        {{QStringLiteral("--regserver")}, ServerSwitch::None}, // "-" and the name, nothing else
        {{QStringLiteral("--REGSERVER"), QStringLiteral("-unregserver")}, ServerSwitch::UnregServer},
        {{QStringLiteral("--embedding")}, ServerSwitch::None},
        {{QStringLiteral("regserver")}, ServerSwitch::None},
        {{QStringLiteral("---regserver")}, ServerSwitch::None},
        {{QStringLiteral("-regserverx")}, ServerSwitch::None},
        {{}, ServerSwitch::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindServerSwitch(c.args), c.expected) << c.args.join(QLatin1Char(' ')).toStdString();
}

// --- registration --------------------------------------------------------------------------

constexpr CLSID kClass = MakeGuid("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
constexpr GUID kLib = MakeGuid("{2124A028-4D81-4403-916F-3503B3EA1312}");
constexpr IID kIntf = MakeGuid("{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}");

class RegistrationTest : public ::testing::Test {
protected:
    // The type library name combines with the factory's class name to give the program ID
    // "OrvaneLib.ContextMenu".
    RegistrationTest()
    {
        TypeLibInfo lib;
        lib.name = QStringLiteral("OrvaneLib");
        lib.libid = kLib;
        lib.lcid = 0x409;
        lib.sysKind = TSysKind::Win64;
        lib.interfaces.push_back({QStringLiteral("IOrvaneLib"), kIntf, QStringLiteral("Interface for OrvaneLib Object")});
        server.SetTypeLib(lib);
        // The path contains a space and a directory part; the directory becomes HELPDIR in the
        // type library key.
        server.SetServerFileName(QStringLiteral("/opt/orvane lib/libOrvaneLib.so"));
        // tmApartment is written as the ThreadingModel value "Apartment", and "Orvane" becomes the
        // class's description.
        new TComObjectFactory(server, CreatorOf<DefaultProbe>(), kClass, QStringLiteral("ContextMenu"),
                              QStringLiteral("Orvane"), TClassInstancing::ciMultiInstance, TThreadingModel::tmApartment);
    }

    // The result is a std::optional, so a missing value compares unequal to any expected text.
    static std::optional<QString> value(reg::HKEY root, const QString &key, const QString &name = QString())
    {
        return RegText(root, key, name);
    }
    static bool exists(reg::HKEY root, const QString &key)
    {
        reg::TRegistry r(reg::KEY_READ);
        r.SetRootKey(root);
        return r.KeyExists(key);
    }
    // p is the prefix under root: empty for HKEY_CLASSES_ROOT and "Software\\Classes\\" for the
    // current user. The same layout is expected under both.
    void expectRegistered(reg::HKEY root, const QString &p)
    {
        const QString cls = p + QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");
        EXPECT_EQ(value(root, cls), QStringLiteral("Orvane"));
        EXPECT_EQ(value(root, cls + QStringLiteral("\\InprocServer32")), QStringLiteral("/opt/orvane lib/libOrvaneLib.so"));
        EXPECT_EQ(value(root, cls + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")), QStringLiteral("Apartment"));
        EXPECT_EQ(value(root, cls + QStringLiteral("\\ProgID")), QStringLiteral("OrvaneLib.ContextMenu"));
        EXPECT_EQ(value(root, p + QStringLiteral("OrvaneLib.ContextMenu")), QStringLiteral("Orvane"));
        EXPECT_EQ(value(root, p + QStringLiteral("OrvaneLib.ContextMenu\\Clsid")), QStringLiteral("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}"));
        const QString lib = p + QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\1.0");
        EXPECT_EQ(value(root, lib), QStringLiteral("OrvaneLib"));
        EXPECT_EQ(value(root, lib + QStringLiteral("\\409\\win64")), QStringLiteral("/opt/orvane lib/libOrvaneLib.so"));
        EXPECT_EQ(value(root, lib + QStringLiteral("\\FLAGS")), QStringLiteral("0"));
        EXPECT_EQ(value(root, lib + QStringLiteral("\\HELPDIR")), QStringLiteral("/opt/orvane lib"));
        const QString intf = p + QStringLiteral("Interface\\{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}");
        EXPECT_EQ(value(root, intf), QStringLiteral("IOrvaneLib"));
        EXPECT_EQ(value(root, intf + QStringLiteral("\\TypeLib")), QStringLiteral("{2124A028-4D81-4403-916F-3503B3EA1312}"));
        EXPECT_EQ(value(root, intf + QStringLiteral("\\TypeLib"), QStringLiteral("Version")), QStringLiteral("1.0"));
        EXPECT_EQ(value(root, intf + QStringLiteral("\\ProxyStubClsid32")), QStringLiteral("{00020424-0000-0000-C000-000000000046}"));
    }
    // Parent keys such as CLSID may stay behind but must have no subkeys left, and the program ID
    // key must be gone entirely. A key that cannot be opened leaves names empty, which passes.
    void expectNothingUnder(reg::HKEY root, const QString &p)
    {
        for (const char *key : {"CLSID", "OrvaneLib.ContextMenu", "TypeLib", "Interface"}) {
            QStringList names;
            reg::TRegistry r(reg::KEY_READ);
            r.SetRootKey(root);
            if (r.OpenKeyReadOnly(p + QLatin1String(key)))
                names = r.GetKeyNames();
            if (QLatin1String(key) == QLatin1String("OrvaneLib.ContextMenu"))
                EXPECT_FALSE(exists(root, p + QLatin1String(key)));
            else
                EXPECT_EQ(names, QStringList()) << key;
        }
    }

    // Declared before server, so the temporary hives are built first and outlive the server.
    TempHives hives;
    TComServer server{ServerKind::InProcess};
};

TEST_F(RegistrationTest, ClassAndTypeLibraryKeysComeAndGo)
{
    ASSERT_NO_THROW(server.UpdateRegistry(true));
    expectRegistered(reg::HKEY_CLASSES_ROOT, QString());
    // Registering for the machine must not create the current user's hive file.
    EXPECT_FALSE(QFile::exists(reg::HiveFilePath(reg::HKEY_CURRENT_USER)));

    // Another class of the same type library keeps the library's key parent.
    reg::HKEY other = nullptr;
    // A second version of the same library under the library's key, which unregistering must leave
    // alone.
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\2.0"),
                                  reg::KEY_ALL_ACCESS, &other), reg::ERROR_SUCCESS);
    reg::RegCloseKey(other);
    ASSERT_NO_THROW(server.UpdateRegistry(false));
    EXPECT_FALSE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}")));
    EXPECT_FALSE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("OrvaneLib.ContextMenu")));
    EXPECT_FALSE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("Interface\\{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}")));
    EXPECT_FALSE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\1.0")));
    // Only version 1.0 was removed; the 2.0 key and its parent remain.
    EXPECT_TRUE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("TypeLib\\{2124A028-4D81-4403-916F-3503B3EA1312}\\2.0")));

    // Unregistering what is not there raises nothing.
    EXPECT_NO_THROW(server.UpdateRegistry(false));
}

TEST_F(RegistrationTest, PerUserRegistrationGoesUnderTheUsersClasses)
{
    QString error;
    // RunServerSwitch reports failure through its return value and the error text instead of
    // raising.
    ASSERT_TRUE(RunServerSwitch(server, ServerSwitch::RegServerPerUser, &error)) << error.toStdString();
    expectRegistered(reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\"));
    EXPECT_FALSE(exists(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID")));
    // The per-user mode applies to that one call and is reset afterwards.
    EXPECT_FALSE(server.PerUserRegistration()); // for that call only
    // ClassServerFileName reads the class's server file back from the registry.
    EXPECT_EQ(ClassServerFileName(kClass), QStringLiteral("/opt/orvane lib/libOrvaneLib.so"));

    // The user's registration wins over the machine's.
    server.SetServerFileName(QStringLiteral("/usr/lib/libOrvaneLib.so"));
    ASSERT_TRUE(RunServerSwitch(server, ServerSwitch::RegServer, &error));
    // The machine entry now names /usr/lib, but the per-user path is still the one returned.
    EXPECT_EQ(ClassServerFileName(kClass), QStringLiteral("/opt/orvane lib/libOrvaneLib.so"));
    // The machine entry is removed here, so that after the per-user removal below no path is left
    // at all.
    ASSERT_TRUE(RunServerSwitch(server, ServerSwitch::UnregServer, &error));

    ASSERT_TRUE(RunServerSwitch(server, ServerSwitch::UnregServerPerUser, &error));
    expectNothingUnder(reg::HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\"));
    EXPECT_EQ(ClassServerFileName(kClass), QString());
}

TEST_F(RegistrationTest, LocalServerKeyHasNoThreadingModelWhenSingle)
{
    // A local server registers LocalServer32 instead of InprocServer32.
    TComServer program(ServerKind::LocalServer);
    new TComObjectFactory(program, CreatorOf<DefaultProbe>(), kClass, QStringLiteral("ContextMenu"),
                          QStringLiteral("Pelloran"), TClassInstancing::ciMultiInstance);
    ASSERT_TRUE(RunServerSwitch(program, ServerSwitch::RegServer));
    const QString key = QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\\LocalServer32");
    // The running program's own file.
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, key), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    reg::TRegistry r(reg::KEY_READ);
    r.SetRootKey(reg::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKeyReadOnly(key));
    // Only the default value exists, so no ThreadingModel value was written.
    EXPECT_EQ(r.GetValueNames(), QStringList{QString()});
    // Without a type library the program ID takes the file's name.
    const QString progId = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName() + QStringLiteral(".ContextMenu");
    EXPECT_EQ(value(reg::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}\\ProgID")), progId);
}

TEST_F(RegistrationTest, UnwritableHiveRaisesTheRegistrationError)
{
    // A file where the registry folder belongs stops root too.
    ASSERT_TRUE(QDir().mkpath(hives.tmp.path() + QStringLiteral("/machine")));
    // A plain file where the registry directory should be makes every write to the machine's hive
    // fail.
    QFile blocker(hives.tmp.path() + QStringLiteral("/machine/registry"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        server.UpdateRegistry(true);
        ADD_FAILURE() << "registration into an unwritable hive succeeded";
    } catch (const EOleRegistrationError &e) {
        // UpdateRegistry raises EOleRegistrationError, and RunServerSwitch turns the same error
        // into a false return with this same text.
        EXPECT_EQ(e.message(), QStringLiteral("Error creating system registry entry"));
    }
    QString error;
    EXPECT_FALSE(RunServerSwitch(server, ServerSwitch::RegServer, &error));
    EXPECT_EQ(error, QStringLiteral("Error creating system registry entry"));
    EXPECT_THROW(CreateRegKey(QStringLiteral("A"), QString(), QStringLiteral("x")), EOleRegistrationError);
    // Per user still works: only the machine's hives are blocked.
    EXPECT_TRUE(RunServerSwitch(server, ServerSwitch::RegServerPerUser));
}

// --- shell pieces --------------------------------------------------------------------------

TEST(ShellTest, DataObjectOffersTheDroppedFileListOrFails)
{
    // 300 Cyrillic characters plus a space and quotes: the name is longer than MAX_PATH and not
    // ASCII, so lengths and cutting are counted in UTF-16 units.
    const QString longName = QStringLiteral("/tmp/") + QString(300, QChar(0x0416)) + QStringLiteral(" \"x\".txt");
    ComPtr<IDataObject> data = MakeComObject<FileListDataObject>(QStringList{longName, QStringLiteral("/b")});
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium;
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    const HDROP drop = static_cast<HDROP>(medium.hGlobal);
    EXPECT_EQ(DragQueryFile(drop, DRAGQUERY_COUNT, nullptr, 0), 2u);
    // With no buffer the call returns the name's full length, without a terminator.
    EXPECT_EQ(DragQueryFile(drop, 0, nullptr, 0), UINT(longName.size()));
    EXPECT_EQ(DragQueryFileName(drop, 0), longName);
    char16_t buf[MAX_PATH + 1];
    // The buffer form copies at most MAX_PATH characters and keeps the last slot for the
    // terminator.
    EXPECT_EQ(DragQueryFile(drop, 0, buf, MAX_PATH + 1), MAX_PATH); // the buffer form cuts
    EXPECT_EQ(QString::fromUtf16(buf), longName.left(MAX_PATH));
    // An index past the last file gives empty text.
    EXPECT_EQ(DragQueryFileName(drop, 2), QString());
    ReleaseStgMedium(&medium);
    // ReleaseStgMedium frees the memory and clears hGlobal.
    EXPECT_EQ(medium.hGlobal, nullptr);

    FORMATETC text = format;
    text.cfFormat = 1;
    // The format and the medium type are checked separately, and each mismatch has its own error
    // code.
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    FORMATETC stream = format;
    stream.tymed = 4;
    EXPECT_EQ(data->GetData(&stream, &medium), DV_E_TYMED);

    // An object built from an error code returns that code for a request that is otherwise valid
    // and leaves hGlobal null.
    ComPtr<IDataObject> failing = MakeComObject<FileListDataObject>(DV_E_FORMATETC);
    EXPECT_EQ(failing->GetData(&format, &medium), DV_E_FORMATETC);
    EXPECT_EQ(medium.hGlobal, nullptr);
}

TEST(ShellTest, FolderItemListResolvesToItsPathOrNot)
{
    QString path;
    // A path with spaces and Cyrillic letters survives the round trip unchanged.
    PIDLIST_ABSOLUTE folder = ILCreateFromPath(QStringLiteral("/home/user/Папка с пробелом"));
    EXPECT_TRUE(SHGetPathFromIDList(folder, &path));
    EXPECT_EQ(path, QStringLiteral("/home/user/Папка с пробелом"));
    ILFree(folder);
    PIDLIST_ABSOLUTE trash = ILCreateVirtual(QStringLiteral("Trash"));
    // A virtual item has no file path; the call returns false and clears path.
    EXPECT_FALSE(SHGetPathFromIDList(trash, &path));
    EXPECT_EQ(path, QString());
    ILFree(trash);
    EXPECT_FALSE(SHGetPathFromIDList(nullptr, &path));
}

TEST(ShellTest, MenuRecordsInsertedItems)
{
    HMENU menu = CreatePopupMenu();
    MENUITEMINFO open;
    open.fMask = MIIM_TYPE | MIIM_ID;
    open.wID = 1;
    open.dwTypeData = u"Open";
    // true means by position: the item goes in at index 0.
    ASSERT_TRUE(InsertMenuItem(menu, 0, true, &open));
    MENUITEMINFO last = open;
    last.wID = 2;
    last.dwTypeData = u"Properties";
    ASSERT_TRUE(InsertMenuItem(menu, 99, true, &last)); // past the end: appended

    MENUITEMINFO separator;
    // Every mask bit is set, yet the separator's caption is still dropped, as the check on
    // items[1] shows.
    separator.fMask = MIIM_TYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA;
    separator.fType = MFT_SEPARATOR;
    separator.wID = 100;
    separator.dwTypeData = u"ignored";
    ASSERT_TRUE(InsertMenuItem(menu, 1, true, &separator));
    MENUITEMINFO entry = separator;
    entry.fType = MFT_STRING;
    entry.fState = MFS_DEFAULT;
    entry.wID = 101;
    entry.dwTypeData = u"&Проверка подписей";
    ASSERT_TRUE(InsertMenuItem(menu, 2, true, &entry));
    MENUITEMINFO before = open;
    before.wID = 3;
    before.dwTypeData = u"Before properties";
    // false means by command: the new item goes before the item whose identifier is 2.
    ASSERT_TRUE(InsertMenuItem(menu, 2, false, &before)); // by command: before identifier 2
    // An identifier that is not in the menu fails, and the failed call is not recorded in
    // insertions.
    EXPECT_FALSE(InsertMenuItem(menu, 77, false, &before));

    ASSERT_EQ(GetMenuItemCount(menu), 5);
    const auto &items = menu->items;
    EXPECT_EQ(items[0].caption, QStringLiteral("Open"));
    EXPECT_EQ(items[1].type, MFT_SEPARATOR);
    EXPECT_EQ(items[1].caption, QString());
    EXPECT_EQ(items[1].id, 100u);
    EXPECT_EQ(items[2].caption, QStringLiteral("&Проверка подписей"));
    EXPECT_EQ(items[2].state, MFS_DEFAULT);
    EXPECT_EQ(items[2].id, 101u);
    EXPECT_EQ(items[3].caption, QStringLiteral("Before properties"));
    EXPECT_EQ(items[4].caption, QStringLiteral("Properties"));
    // Each successful call is recorded in call order, with its position as given and whether it
    // was by position.
    ASSERT_EQ(menu->insertions.size(), 5u);
    EXPECT_EQ(menu->insertions[1].position, 99u);
    EXPECT_EQ(menu->insertions[3].position, 2u);
    EXPECT_TRUE(menu->insertions[3].byPosition);
    EXPECT_FALSE(menu->insertions[4].byPosition);
    EXPECT_TRUE(DestroyMenu(menu));
}

TEST(ShellTest, VerbIsTextOrOffset)
{
    const char *text = "open";
    EXPECT_TRUE(IsVerbText(text));
    // An offset verb tests as not text, and so does null.
    EXPECT_FALSE(IsVerbText(MakeVerbOffset(1)));
    EXPECT_FALSE(IsVerbText(nullptr));
    EXPECT_EQ(VerbOffset(MakeVerbOffset(1)), 1u);
    // 0xffff, the largest 16-bit value, survives the round trip.
    EXPECT_EQ(VerbOffset(MakeVerbOffset(0xffff)), 0xffffu);
}

} // namespace
