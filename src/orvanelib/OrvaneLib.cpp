// The context-menu library: its exports and its start-up and shut-down at load and unload.
#include "orvanelib/OrvaneLibCom.h"
#include "orvanelib/OrvaneLibEntry.h"
#include "platform/com/InprocServer.h"
#include "support/qvCommon.h"
#ifdef QV_ORVANELIB_TRACE
#include "support/qvRegistryReader.h"
#include "support/qvTrace.h"
#endif

// Nothing raised here may leave the load: the library then works with what did start.
void OrvaneLibStartUp() noexcept
{
    try {
        qv::qvCommonInit();
#ifdef QV_ORVANELIB_TRACE
        qv::InstallRegistryLayerReader();
#endif
    } catch (...) {
    }
#ifdef QV_ORVANELIB_TRACE
    try {
        qv::qvTraceInit();
    } catch (...) {
    }
#endif
    try {
        OrvaneLibComInit();
    } catch (...) {
    }
    qv::com::CoInitialize();
}

void OrvaneLibShutDown() noexcept
{
    qv::com::CoUninitialize();
    try {
        OrvaneLibComDone();
    } catch (...) {
    }
#ifdef QV_ORVANELIB_TRACE
    try {
        qv::qvTraceDone();
    } catch (...) {
    }
#endif
    try {
        qv::qvCommonDone();
    } catch (...) {
    }
}

QV_COM_INPROC_SERVER_EXPORTS()
