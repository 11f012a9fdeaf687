/*
 * Implements the bodies behind the exported in-process entry points. Each delegates to the
 * module's ComServer() and turns exceptions into status codes, so no exception crosses an export.
 */
#include "platform/com/InprocServer.h"

#include <dlfcn.h>

namespace qv::com {

// Looks up each export by name with dlsym; a null handle, or a missing symbol, leaves that pointer
// null.
InprocServerEntries FindInprocServerEntries(void *handle)
{
    InprocServerEntries e;
    if (!handle)
        return e;
    e.DllGetClassObject = reinterpret_cast<PFN_DllGetClassObject>(::dlsym(handle, "DllGetClassObject"));
    e.DllCanUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(::dlsym(handle, "DllCanUnloadNow"));
    e.DllRegisterServer = reinterpret_cast<PFN_DllRegisterServer>(::dlsym(handle, "DllRegisterServer"));
    e.DllUnregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(::dlsym(handle, "DllUnregisterServer"));
    e.DllInstall = reinterpret_cast<PFN_DllInstall>(::dlsym(handle, "DllInstall"));
    return e;
}

bool MarkInprocServer()
{
    ComServer().SetKind(ServerKind::InProcess);
    // Returning a value lets the call initialize a static bool, so it runs during the module's
    // static set-up.
    return true;
}

HRESULT InprocGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) noexcept
{
    try {
        return ComServer().GetClassObject(clsid, riid, ppv);
    } catch (...) {
        // The out pointer is cleared so the caller is not left holding an old value after the
        // failure.
        if (ppv)
            *ppv = nullptr;
        return E_UNEXPECTED;
    }
}

HRESULT InprocCanUnloadNow() noexcept
{
    return ComServer().CanUnloadNow();
}

namespace {

HRESULT update(bool doRegister) noexcept
{
    try {
        ComServer().UpdateRegistry(doRegister);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace

HRESULT InprocRegisterServer() noexcept
{
    return update(true);
}

HRESULT InprocUnregisterServer() noexcept
{
    return update(false);
}

HRESULT InprocInstall(BOOL install, const char16_t *cmdLine) noexcept
{
    TComServer &server = ComServer();
    const bool saved = server.PerUserRegistration();
    // A null command line, or any text other than "user", gives a machine-wide registration.
    const bool perUser = cmdLine && QString::fromUtf16(cmdLine).compare(QLatin1String("user"), Qt::CaseInsensitive) == 0;
    server.SetPerUserRegistration(perUser);
    HRESULT hr;
    if (install) {
        hr = update(true);
        if (hr == E_FAIL)
            update(false);
    } else {
        hr = update(false);
    }
    // The saved flag is restored on both paths, and update never throws, so the server's per-user
    // setting is always put back as it was before the call.
    server.SetPerUserRegistration(saved);
    return hr;
}

} // namespace qv::com
