#pragma once
// An in-process server: a shared library (built with orvane_inproc_server in CMake) that puts
// QV_COM_INPROC_SERVER_EXPORTS() in one of its sources exports exactly DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer and DllInstall, served by its own
// ComServer(). No exception leaves an export.
#include "platform/com/ComServer.h"

namespace qv::com {

using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void **);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
// install: register (true) or unregister; cmdLine "user" (any case) registers per user.
using PFN_DllInstall = HRESULT (*)(BOOL install, const char16_t *cmdLine);

// The five exports of a loaded server (a dlopen handle); null where one is missing.
struct InprocServerEntries {
    PFN_DllGetClassObject DllGetClassObject = nullptr;
    PFN_DllCanUnloadNow DllCanUnloadNow = nullptr;
    PFN_DllRegisterServer DllRegisterServer = nullptr;
    PFN_DllUnregisterServer DllUnregisterServer = nullptr;
    PFN_DllInstall DllInstall = nullptr;
    bool complete() const
    {
        return DllGetClassObject && DllCanUnloadNow && DllRegisterServer && DllUnregisterServer && DllInstall;
    }
};
InprocServerEntries FindInprocServerEntries(void *handle);

// Marks this module's server as in process (done by the exports' static set-up).
bool MarkInprocServer();

HRESULT InprocGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) noexcept;
HRESULT InprocCanUnloadNow() noexcept;
// E_FAIL when a key cannot be written (keys written before stay).
HRESULT InprocRegisterServer() noexcept;
HRESULT InprocUnregisterServer() noexcept;
// A failed installation is followed by an unregistration.
HRESULT InprocInstall(BOOL install, const char16_t *cmdLine) noexcept;

} // namespace qv::com

#define QV_COM_INPROC_EXPORT extern "C" __attribute__((visibility("default")))

#define QV_COM_INPROC_SERVER_EXPORTS()                                                                  \
    static const bool qvInprocServerMarked = ::qv::com::MarkInprocServer();                            \
    QV_COM_INPROC_EXPORT ::qv::com::HRESULT DllGetClassObject(::qv::com::REFCLSID clsid,               \
                                                              ::qv::com::REFIID riid, void **ppv)       \
    {                                                                                                   \
        (void)qvInprocServerMarked;                                                                     \
        return ::qv::com::InprocGetClassObject(clsid, riid, ppv);                                       \
    }                                                                                                   \
    QV_COM_INPROC_EXPORT ::qv::com::HRESULT DllCanUnloadNow() { return ::qv::com::InprocCanUnloadNow(); } \
    QV_COM_INPROC_EXPORT ::qv::com::HRESULT DllRegisterServer() { return ::qv::com::InprocRegisterServer(); } \
    QV_COM_INPROC_EXPORT ::qv::com::HRESULT DllUnregisterServer()                                       \
    {                                                                                                   \
        return ::qv::com::InprocUnregisterServer();                                                     \
    }                                                                                                   \
    QV_COM_INPROC_EXPORT ::qv::com::HRESULT DllInstall(::qv::com::BOOL install, const char16_t *cmdLine) \
    {                                                                                                   \
        return ::qv::com::InprocInstall(install, cmdLine);                                              \
    }
