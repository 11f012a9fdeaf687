/*
 * Emulates a COM server inside the process: it keeps a live-object count, registry helpers, and
 * class factories that join a TComServer when constructed and leave it when destroyed. The server
 * finds factories by class ID to hand out class objects or create instances. It writes or removes
 * the type-library and class registry keys under either the machine classes root or the per-user
 * one. Command-line switches choose registration, and a per-thread CoInitialize count must be
 * nonzero before CoCreateInstance creates anything. CanUnloadNow combines the object count, the
 * outstanding factory references and the lock count.
 */
#include "platform/com/ComServer.h"


#include <QFileInfo>

#include <algorithm>
#include <dlfcn.h>
#include <unistd.h>

namespace qv::com {

namespace {

// Atomic, because objects may be created and destroyed on any thread; CanUnloadNow reads it.
std::atomic<long> s_objects{0};

const QString kRegistrationError = QStringLiteral("Error creating system registry entry");
const QString kAutomationProxy = QStringLiteral("{00020424-0000-0000-C000-000000000046}");

// readlink does not add a terminating NUL, so the length n is used. A result that fills the whole
// buffer may be truncated, so it gives an empty name.
QString programFileName()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? QFile::decodeName(QByteArray(buf, n)) : QString();
}

// dladdr on the address of a function in this code returns the file that contains it, which is the
// shared library when the layer is built as one.
QString libraryFileName()
{
    Dl_info info{};
    // An address inside this copy of the layer: the library that carries it.
    if (::dladdr(reinterpret_cast<void *>(&libraryFileName), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

// Major 1, minor 0 gives "1.0".
QString versionText(const TypeLibInfo &t)
{
    return QStringLiteral("%1.%2").arg(t.majorVersion).arg(t.minorVersion);
}

} // namespace

long ServerObjectCount()
{
    return s_objects;
}

void ServerObjectCreated()
{
    ++s_objects;
}

void ServerObjectDestroyed()
{
    --s_objects;
}

// tmSingle maps to an empty name, and UpdateRegistry writes no ThreadingModel value for it. The
// final return covers values outside the enum.
QString ThreadingModelName(TThreadingModel model)
{
    switch (model) {
    case TThreadingModel::tmSingle: return QString();
    case TThreadingModel::tmApartment: return QStringLiteral("Apartment");
    case TThreadingModel::tmFree: return QStringLiteral("Free");
    case TThreadingModel::tmBoth: return QStringLiteral("Both");
    case TThreadingModel::tmNeutral: return QStringLiteral("Neutral");
    }
    return QString();
}

// Creates or opens the key and writes the value as REG_SZ. A failure in either step throws
// EOleRegistrationError with one fixed text; the handle is closed before the throw.
void CreateRegKey(const QString &key, const QString &valueName, const QString &value, reg::HKEY rootKey)
{
    reg::HKEY handle = nullptr;
    reg::LONG status = reg::RegCreateKeyEx(rootKey, key, reg::KEY_ALL_ACCESS, &handle);
    if (status == reg::ERROR_SUCCESS) {
        const QByteArray data = reg::StringToRegData(value);
        status = reg::RegSetValueEx(handle, valueName, reg::REG_SZ, data.constData(), reg::DWORD(data.size()));
        reg::RegCloseKey(handle);
    }
    if (status != reg::ERROR_SUCCESS)
        throw EOleRegistrationError(kRegistrationError);
}

void DeleteRegKey(const QString &key, reg::HKEY rootKey)
{
    // The status is ignored, so unregistration continues past keys that are already missing.
    reg::RegDeleteKey(rootKey, key);
}

// Returns an empty string for a missing key, a missing value or a non-string type, which looks the
// same as an empty stored value.
QString GetRegStringValue(const QString &key, const QString &valueName, reg::HKEY rootKey)
{
    reg::HKEY handle = nullptr;
    if (reg::RegOpenKeyEx(rootKey, key, 0, reg::KEY_READ, &handle) != reg::ERROR_SUCCESS)
        return QString();
    reg::DWORD type = 0;
    QByteArray data;
    const bool ok = reg::RegQueryValue(handle, valueName, &type, &data) == reg::ERROR_SUCCESS
                    && (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ);
    reg::RegCloseKey(handle);
    return ok ? reg::RegDataToString(data) : QString();
}

// The per-user entry under HKEY_CURRENT_USER\Software\Classes wins; the lookup under
// GetRegStringValue's default root runs only when the per-user entry is empty.
QString ClassServerFileName(REFCLSID clsid, const QString &serverKey)
{
    const QString key = QStringLiteral("CLSID\\") + GuidToString(clsid) + QLatin1Char('\\') + serverKey;
    const QString perUser = GetRegStringValue(QStringLiteral("Software\\Classes\\") + key, QString(), reg::HKEY_CURRENT_USER);
    return perUser.isEmpty() ? GetRegStringValue(key) : perUser;
}

// --- factory -------------------------------------------------------------------------------

TComObjectFactory::TComObjectFactory(TComServer &server, Creator creator, const CLSID &classId,
                                     const QString &className, const QString &description,
                                     TClassInstancing instancing, TThreadingModel threadingModel)
    : m_server(server), m_creator(std::move(creator)), m_classId(classId), m_className(className),
      m_description(description), m_instancing(instancing), m_threadingModel(threadingModel)
{
    // Joining the server here, and leaving it in the destructor, keeps the server's list equal to
    // the set of living factories.
    m_server.add(this);
}

TComObjectFactory::~TComObjectFactory()
{
    m_server.remove(this);
}

HRESULT TComObjectFactory::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // Only IUnknown and IClassFactory are answered. The AddRef also raises the server's factory
    // count.
    if (riid == IUnknown::iid || riid == IClassFactory::iid) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TComObjectFactory::AddRef()
{
    // m_factoryRefs counts outstanding references to all factories together, for CanUnloadNow.
    ++m_server.m_factoryRefs;
    return ++m_refs;
}

ULONG TComObjectFactory::Release()
{
    --m_server.m_factoryRefs;
    return --m_refs; // the server owns the factory
}

// Aggregation is refused. A missing creator, or a creator that returns null, gives E_OUTOFMEMORY.
// Exceptions become HRESULTs, so none leaves through the interface.
HRESULT TComObjectFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        IUnknown *object = m_creator ? m_creator() : nullptr;
        if (!object)
            return E_OUTOFMEMORY;
        ComPtr<IUnknown> hold(object); // frees an object that has not the interface asked for
        return object->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The lock count feeds CanUnloadNow.
HRESULT TComObjectFactory::LockServer(BOOL lock)
{
    if (lock)
        ++m_server.m_locks;
    else
        --m_server.m_locks;
    return S_OK;
}

QString TComObjectFactory::ProgID() const
{
    // Server "Lib" and class "Signer" give "Lib.Signer". An empty class name gives no ProgID, and
    // then no ProgID keys are written or deleted.
    return m_className.isEmpty() ? QString() : m_server.ServerName() + QLatin1Char('.') + m_className;
}

void TComObjectFactory::UpdateRegistry(bool doRegister)
{
    const reg::HKEY root = m_server.ClassesRootKey();
    const QString prefix = m_server.ClassesKeyPrefix();
    const QString classId = GuidToString(m_classId);
    const QString classKey = prefix + QStringLiteral("CLSID\\") + classId;
    const QString serverKey = classKey + QLatin1Char('\\') + m_server.ServerKey();
    const QString progId = ProgID();
    // Registration stops at the first CreateRegKey that throws, and keys already written stay.
    // Unregistration deletes subkeys before the keys that contain them.
    if (doRegister) {
        CreateRegKey(classKey, QString(), m_description, root);
        CreateRegKey(serverKey, QString(), m_server.ServerFileName(), root);
        if (m_threadingModel != TThreadingModel::tmSingle)
            CreateRegKey(serverKey, QStringLiteral("ThreadingModel"), ThreadingModelName(m_threadingModel), root);
        if (!progId.isEmpty()) {
            CreateRegKey(prefix + progId, QString(), m_description, root);
            CreateRegKey(prefix + progId + QStringLiteral("\\Clsid"), QString(), classId, root);
            CreateRegKey(classKey + QStringLiteral("\\ProgID"), QString(), progId, root);
        }
    } else {
        if (!progId.isEmpty()) {
            DeleteRegKey(prefix + progId + QStringLiteral("\\Clsid"), root);
            DeleteRegKey(prefix + progId, root);
            DeleteRegKey(classKey + QStringLiteral("\\ProgID"), root);
        }
        DeleteRegKey(serverKey, root);
        DeleteRegKey(classKey, root);
    }
}

// --- server --------------------------------------------------------------------------------

TComServer::TComServer(ServerKind kind) : m_kind(kind) {}

TComServer::~TComServer()
{
    ReleaseFactories();
}

void TComServer::add(TComObjectFactory *f)
{
    m_factories.push_back(f);
}

void TComServer::remove(TComObjectFactory *f)
{
    m_factories.erase(std::remove(m_factories.begin(), m_factories.end(), f), m_factories.end());
}

void TComServer::ReleaseFactories()
{
    // Deleting a factory runs its destructor, which calls remove and shrinks the vector; without
    // that self-removal this loop would not end.
    while (!m_factories.empty())
        delete m_factories.back(); // removes itself
}

QString TComServer::ServerKey() const
{
    return m_kind == ServerKind::InProcess ? QStringLiteral("InprocServer32") : QStringLiteral("LocalServer32");
}

QString TComServer::ServerFileName() const
{
    // A file name set on the server overrides the one looked up from the running library or
    // program.
    if (!m_fileName.isEmpty())
        return m_fileName;
    return m_kind == ServerKind::InProcess ? libraryFileName() : programFileName();
}

QString TComServer::ServerName() const
{
    // The type library's name wins. Otherwise the file name is cut at its first dot:
    // "libsign.so.1" gives "libsign", and a name that starts with a dot is kept whole.
    if (m_typeLib)
        return m_typeLib->name;
    QString base = QFileInfo(ServerFileName()).fileName();
    const qsizetype dot = base.indexOf(QLatin1Char('.'));
    return dot > 0 ? base.left(dot) : base;
}

void TComServer::SetTypeLib(const TypeLibInfo &info)
{
    m_typeLib = std::make_unique<TypeLibInfo>(info);
}

// Per user, keys go under HKEY_CURRENT_USER with the "Software\Classes\" prefix; otherwise under
// HKEY_CLASSES_ROOT with no prefix. Every registry path built in this file is the prefix plus a
// path under this root.
reg::HKEY TComServer::ClassesRootKey() const
{
    return m_perUser ? reg::HKEY_CURRENT_USER : reg::HKEY_CLASSES_ROOT;
}

QString TComServer::ClassesKeyPrefix() const
{
    return m_perUser ? QStringLiteral("Software\\Classes\\") : QString();
}

TComObjectFactory *TComServer::FindFactory(REFCLSID clsid) const
{
    // A linear search in which the first factory with a matching class ID wins.
    for (TComObjectFactory *f : m_factories)
        if (f->ClassID() == clsid)
            return f;
    return nullptr;
}

HRESULT TComServer::GetClassObject(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComObjectFactory *f = FindFactory(clsid);
    // ciInternal classes are hidden from GetClassObject, although CreateInstance still finds them.
    if (!f || f->Instancing() == TClassInstancing::ciInternal)
        return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(riid, ppv);
}

HRESULT TComServer::CreateInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComObjectFactory *f = FindFactory(clsid);
    // An unknown class gives REGDB_E_CLASSNOTREG here, while GetClassObject gives
    // CLASS_E_CLASSNOTAVAILABLE.
    if (!f)
        return REGDB_E_CLASSNOTREG;
    return f->CreateInstance(outer, riid, ppv);
}

long TComServer::ObjectCount() const
{
    return ServerObjectCount();
}

HRESULT TComServer::CanUnloadNow() const
{
    // S_OK only when there are no live objects, no factory references and no locks.
    return ObjectCount() == 0 && m_factoryRefs == 0 && m_locks == 0 ? S_OK : S_FALSE;
}

// Writes TypeLib\{libid}\major.minor with the help string, or the name when that is empty. It also
// writes FLAGS "0", HELPDIR holding the file's directory, and the file under the LCID in hex plus
// win32 or win64: LCID 0x409 gives "409\win32". Each interface gets its name, the proxy/stub class
// and its TypeLib link with Version.
void TComServer::RegisterTypeLib()
{
    if (!m_typeLib)
        return;
    const TypeLibInfo &t = *m_typeLib;
    const reg::HKEY root = ClassesRootKey();
    const QString prefix = ClassesKeyPrefix();
    const QString libid = GuidToString(t.libid);
    const QString libKey = prefix + QStringLiteral("TypeLib\\") + libid + QLatin1Char('\\') + versionText(t);
    const QString file = ServerFileName();
    CreateRegKey(libKey, QString(), t.helpString.isEmpty() ? t.name : t.helpString, root);
    CreateRegKey(libKey + QStringLiteral("\\FLAGS"), QString(), QStringLiteral("0"), root);
    CreateRegKey(libKey + QStringLiteral("\\HELPDIR"), QString(), QFileInfo(file).absolutePath(), root);
    CreateRegKey(libKey + QLatin1Char('\\') + QString::number(t.lcid, 16)
                     + (t.sysKind == TSysKind::Win64 ? QStringLiteral("\\win64") : QStringLiteral("\\win32")),
                 QString(), file, root);
    for (const TypeLibInterface &i : t.interfaces) {
        const QString key = prefix + QStringLiteral("Interface\\") + GuidToString(i.iid);
        CreateRegKey(key, QString(), i.name, root);
        CreateRegKey(key + QStringLiteral("\\ProxyStubClsid"), QString(), kAutomationProxy, root);
        CreateRegKey(key + QStringLiteral("\\ProxyStubClsid32"), QString(), kAutomationProxy, root);
        CreateRegKey(key + QStringLiteral("\\TypeLib"), QString(), libid, root);
        CreateRegKey(key + QStringLiteral("\\TypeLib"), QStringLiteral("Version"), versionText(t), root);
    }
}

void TComServer::UnregisterTypeLib()
{
    if (!m_typeLib)
        return;
    const TypeLibInfo &t = *m_typeLib;
    const reg::HKEY root = ClassesRootKey();
    const QString prefix = ClassesKeyPrefix();
    for (const TypeLibInterface &i : t.interfaces)
        reg::RegDeleteTree(root, prefix + QStringLiteral("Interface\\") + GuidToString(i.iid));
    const QString libKey = prefix + QStringLiteral("TypeLib\\") + GuidToString(t.libid);
    // Only this version's subtree is removed; other versions under the same libid stay.
    reg::RegDeleteTree(root, libKey + QLatin1Char('\\') + versionText(t));
    DeleteRegKey(libKey, root); // only when no other version is left
}

void TComServer::UpdateRegistry(bool doRegister)
{
    // The type library is handled before the classes, both when registering and when
    // unregistering.
    if (doRegister)
        RegisterTypeLib();
    else
        UnregisterTypeLib();
    // Iterates over a copy, so the loop does not depend on m_factories staying the same while
    // factories run.
    const std::vector<TComObjectFactory *> factories = m_factories;
    for (TComObjectFactory *f : factories)
        f->UpdateRegistry(doRegister);
}

TComServer &ComServer()
{
    // One process-wide server, created on the first call; factories and CoCreateInstance use it.
    static TComServer server;
    return server;
}

// --- switches ------------------------------------------------------------------------------

ServerSwitch FindServerSwitch(const QStringList &arguments)
{
    // Switch names match case-insensitively, and the first matching argument wins: "-RegServer"
    // gives RegServer, while "/regserver" is skipped.
    static const struct {
        const char *name;
        ServerSwitch sw;
    } switches[] = {
        {"regserver", ServerSwitch::RegServer},
        {"unregserver", ServerSwitch::UnregServer},
        {"regserverperuser", ServerSwitch::RegServerPerUser},
        {"unregserverperuser", ServerSwitch::UnregServerPerUser},
        {"automation", ServerSwitch::Automation},
        {"embedding", ServerSwitch::Embedding},
    };
    for (const QString &arg : arguments) {
        // One "-" only: "/" starts every absolute path, and "--regserver" names nothing.
        if (!arg.startsWith(QLatin1Char('-')))
            continue;
        const QStringView name = QStringView(arg).mid(1);
        for (const auto &s : switches)
            if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0)
                return s.sw;
    }
    return ServerSwitch::None;
}

// Switches other than the four registration ones return true and do nothing. The per-user setting
// applies only for this call and is restored after a qv::Exception too. The error text is stored
// only when error is non-null.
bool RunServerSwitch(TComServer &server, ServerSwitch sw, QString *error)
{
    bool doRegister = false;
    bool perUser = false;
    switch (sw) {
    case ServerSwitch::RegServer: doRegister = true; break;
    case ServerSwitch::UnregServer: break;
    case ServerSwitch::RegServerPerUser: doRegister = true; perUser = true; break;
    case ServerSwitch::UnregServerPerUser: perUser = true; break;
    default: return true;
    }
    const bool saved = server.PerUserRegistration();
    server.SetPerUserRegistration(perUser);
    bool ok = true;
    try {
        server.UpdateRegistry(doRegister);
    } catch (const qv::Exception &e) {
        ok = false;
        if (error)
            *error = e.message();
    }
    server.SetPerUserRegistration(saved);
    return ok;
}

// --- apartment -----------------------------------------------------------------------------

namespace {
// Per-thread nesting count of CoInitialize calls.
thread_local int t_comInits = 0;
}

HRESULT CoInitialize(void *)
{
    // The first call on a thread gives S_OK and later calls give S_FALSE.
    return t_comInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // Extra CoUninitialize calls never make the count negative.
    if (t_comInits > 0)
        --t_comInits;
}

bool CoIsInitialized()
{
    return t_comInits > 0;
}

// The context argument is ignored. A thread without CoInitialize gets CO_E_NOTINITIALIZED and a
// null *ppv.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID riid, void **ppv)
{
    if (!CoIsInitialized()) {
        if (ppv)
            *ppv = nullptr;
        return CO_E_NOTINITIALIZED;
    }
    return ComServer().CreateInstance(clsid, outer, riid, ppv);
}

} // namespace qv::com
