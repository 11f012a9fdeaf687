#pragma once
// The class library's COM server: the class factories of a module (a program, or a shared
// library loaded in process), their class objects, and the registration of the classes and the
// type library. The module's classes are reached in process only: there is no out-of-process COM.
#include "platform/base/qvException.h"
#include "platform/com/ComPtr.h"
#include "platform/registry/Registry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qv::com {

using qv::Exception;
// A registry key of a registration cannot be written: "Error creating system registry entry".
QV_DECLARE_EXCEPTION(EOleRegistrationError, Exception)

struct IClassFactory : IUnknown {
    static constexpr IID iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

enum class TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };
enum class TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth, tmNeutral };
// "Apartment", "Free", "Both", "Neutral"; empty for tmSingle (no value is written).
QString ThreadingModelName(TThreadingModel model);

enum class TSysKind { Win32, Win64 };

struct TypeLibInterface {
    QString name;
    IID iid;
    QString helpString;
};

struct TypeLibClass {
    QString name;
    CLSID clsid;
    QString helpString;
};

// What the registration of a type library needs to know of it.
struct TypeLibInfo {
    QString name;
    GUID libid;
    unsigned short majorVersion = 1;
    unsigned short minorVersion = 0;
    unsigned lcid = 0;
    TSysKind sysKind = sizeof(void *) == 8 ? TSysKind::Win64 : TSysKind::Win32;
    QString helpString;
    std::vector<TypeLibInterface> interfaces;
    std::vector<TypeLibClass> classes;
};

enum class ServerKind { InProcess, LocalServer };

class TComServer;

// Registry helpers of the class library. CreateRegKey sets a text value (valueName "" is the
// default value), creating the key; it raises EOleRegistrationError when it cannot. DeleteRegKey
// deletes a key that has no subkeys; a missing key is no error.
void CreateRegKey(const QString &key, const QString &valueName, const QString &value,
                  reg::HKEY rootKey = reg::HKEY_CLASSES_ROOT);
void DeleteRegKey(const QString &key, reg::HKEY rootKey = reg::HKEY_CLASSES_ROOT);
// The default value of a key as text; "" when the key or value is absent or not text.
QString GetRegStringValue(const QString &key, const QString &valueName = QString(),
                          reg::HKEY rootKey = reg::HKEY_CLASSES_ROOT);

// The file registered as a class's server, looked up as the merged classes view does: the user's
// "Software\Classes" first, then HKEY_CLASSES_ROOT. Empty when neither has it.
QString ClassServerFileName(REFCLSID clsid, const QString &serverKey = QStringLiteral("InprocServer32"));

// One creatable class. The factory enters its server's table when constructed; the server owns
// it from then on and frees it at ReleaseFactories or its own end.
class TComObjectFactory : public IClassFactory {
public:
    // Makes a new object (no reference held yet), or null.
    using Creator = std::function<IUnknown *()>;

    TComObjectFactory(TComServer &server, Creator creator, const CLSID &classId, const QString &className,
                      const QString &description, TClassInstancing instancing,
                      TThreadingModel threadingModel = TThreadingModel::tmSingle);
    virtual ~TComObjectFactory();
    TComObjectFactory(const TComObjectFactory &) = delete;
    TComObjectFactory &operator=(const TComObjectFactory &) = delete;

    // Class object references count for DllCanUnloadNow; the server's own does not.
    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override;
    HRESULT LockServer(BOOL lock) override;

    TComServer &ComServer() const { return m_server; }
    const CLSID &ClassID() const { return m_classId; }
    QString ClassName() const { return m_className; }
    QString Description() const { return m_description; }
    TClassInstancing Instancing() const { return m_instancing; }
    TThreadingModel ThreadingModel() const { return m_threadingModel; }
    // "<server name>.<class name>"; empty without a class name.
    QString ProgID() const;

    // The class library's registration of the class: the class ID key with the description, the
    // server key with the server's file name (and the threading model), the program ID. Keys go
    // under HKEY_CLASSES_ROOT, or HKEY_CURRENT_USER\Software\Classes for a per-user registration.
    // Unregistering deletes them; missing keys are no error. Overrides call this first.
    virtual void UpdateRegistry(bool doRegister);

private:
    TComServer &m_server;
    Creator m_creator;
    CLSID m_classId;
    QString m_className;
    QString m_description;
    TClassInstancing m_instancing;
    TThreadingModel m_threadingModel;
    std::atomic<ULONG> m_refs{0};
};

// The creator of a ComObject class T that has a default constructor.
template <class T>
TComObjectFactory::Creator CreatorOf()
{
    return []() -> IUnknown * { return (new T)->GetUnknown(); };
}

class TComServer {
public:
    explicit TComServer(ServerKind kind = ServerKind::LocalServer);
    ~TComServer();
    TComServer(const TComServer &) = delete;
    TComServer &operator=(const TComServer &) = delete;

    ServerKind Kind() const { return m_kind; }
    void SetKind(ServerKind kind) { m_kind = kind; }
    // "InprocServer32" or "LocalServer32".
    QString ServerKey() const;
    // The library's (in process) or the program's full file name.
    QString ServerFileName() const;
    void SetServerFileName(const QString &path) { m_fileName = path; } // a seam for tests
    // The type library's name, or the file's base name without one.
    QString ServerName() const;

    void SetTypeLib(const TypeLibInfo &info);
    const TypeLibInfo *TypeLib() const { return m_typeLib ? m_typeLib.get() : nullptr; }

    // The class library's own entries go per user (HKEY_CURRENT_USER\Software\Classes).
    bool PerUserRegistration() const { return m_perUser; }
    void SetPerUserRegistration(bool perUser) { m_perUser = perUser; }
    reg::HKEY ClassesRootKey() const;
    QString ClassesKeyPrefix() const;

    const std::vector<TComObjectFactory *> &Factories() const { return m_factories; }
    TComObjectFactory *FindFactory(REFCLSID clsid) const;
    // Frees every factory (the module's shut-down).
    void ReleaseFactories();

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void **ppv);
    HRESULT CreateInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **ppv);
    // S_OK when no object, class object reference or lock is left; S_FALSE otherwise.
    HRESULT CanUnloadNow() const;
    long ObjectCount() const;
    long FactoryCount() const { return m_factoryRefs; }
    long LockCount() const { return m_locks; }

    // Registers (or unregisters) the type library, then each factory in creation order.
    // Raises EOleRegistrationError on the first key that cannot be written.
    void UpdateRegistry(bool doRegister);
    void RegisterTypeLib();
    void UnregisterTypeLib();

private:
    friend class TComObjectFactory;
    void add(TComObjectFactory *f);
    void remove(TComObjectFactory *f);

    ServerKind m_kind;
    QString m_fileName;
    std::unique_ptr<TypeLibInfo> m_typeLib;
    bool m_perUser = false;
    std::vector<TComObjectFactory *> m_factories;
    std::atomic<long> m_factoryRefs{0};
    std::atomic<long> m_locks{0};
};

// The module's one server (each shared library has its own).
TComServer &ComServer();

// The class library's server switches on a command line ("-" and the name, in any case).
enum class ServerSwitch { None, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser, Automation, Embedding };
// The first switch among the arguments (program name excluded).
ServerSwitch FindServerSwitch(const QStringList &arguments);
// Runs a registration switch on the server; false with the error's text when a key cannot be
// written. Other switches do nothing and return true.
bool RunServerSwitch(TComServer &server, ServerSwitch sw, QString *error = nullptr);

// Apartment set-up of the calling thread: S_OK the first time, S_FALSE when already done.
HRESULT CoInitialize(void *reserved = nullptr);
void CoUninitialize();
bool CoIsInitialized();
// Creates a class of this module's server (in process only).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD clsContext, REFIID riid, void **ppv);

} // namespace qv::com
