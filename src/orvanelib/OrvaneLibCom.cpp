/*
 * Implements the context-menu handler. Initialize records one path: the first file of the data
 * object, or the folder named by pidlFolder when there is no data object. QueryContextMenu adds a
 * separator and the entry. InvokeCommand starts the desktop program on the recorded path, and only
 * when the entry (offset 1) is chosen. The factory adds or removes the handler keys, and
 * OrvaneLibComInit sets up the type library and creates the factory when the library loads.
 */
#include "orvanelib/OrvaneLibCom.h"

#include "orvanelib/OrvaneLaunch.h"
#include "support/qvCommon.h"
#ifdef QV_ORVANELIB_TRACE
#include "support/qvTrace.h"
#endif

#include <new>
#include <string>

using namespace qv::com;

// An item's index here is also its verb offset: InvokeCommand accepts only offset 1.
const std::array<const char16_t *, 2> MenuCaptions = {u"", u"&Проверка подписей"};

namespace {

QString handlerKey(const QString &classKey)
{
    // For example, "*" gives "*\ShellEx\ContextMenuHandlers\Orvane".
    return classKey + QStringLiteral("\\ShellEx\\ContextMenuHandlers\\Orvane");
}

} // namespace

// --- handler ---------------------------------------------------------------------------------

HRESULT TOrvaneLib::Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject *lpdobj, qv::reg::HKEY)
{
    // Every failure is returned as an HRESULT: a failed allocation gives E_OUTOFMEMORY and
    // anything else gives E_UNEXPECTED.
    try {
        // With no data object, the path comes from pidlFolder instead.
        if (lpdobj) {
            FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM medium;
            const HRESULT hr = lpdobj->GetData(&format, &medium);
            if (FAILED(hr))
                return hr;
            // The first name whole, however long; the others are not used.
            LastPathName = DragQueryFileName(static_cast<HDROP>(medium.hGlobal), 0);
            // The medium is released only after the name has been copied into LastPathName.
            ReleaseStgMedium(&medium);
            return S_OK;
        }
        QString path;
        if (!SHGetPathFromIDList(pidlFolder, &path))
            return E_FAIL;
        LastPathName = path;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HMENU TOrvaneLib::BuildMenu(HMENU Menu, UINT IndexMenu, UINT &CmdID)
{
    if (!Menu)
        Menu = CreatePopupMenu();
    // Each pass uses one identifier. If CmdID is 100 on entry, the separator gets 100 and the
    // entry 101, and CmdID leaves as 102.
    for (UINT i = 0; i < MenuCaptions.size(); ++i) {
        MENUITEMINFO info;
        info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA;
        info.fType = i == 0 ? MFT_SEPARATOR : MFT_STRING;
        info.fState = i == 0 ? 0 : MFS_DEFAULT;
        info.wID = CmdID;
        info.dwTypeData = MenuCaptions[i];
        // The length counts char16_t units without the terminator, so the separator's empty
        // caption gives 0.
        info.cch = UINT(std::char_traits<char16_t>::length(MenuCaptions[i]));
        InsertMenuItem(Menu, IndexMenu + i, true, &info);
        ++CmdID;
    }
    return Menu;
}

HRESULT TOrvaneLib::QueryContextMenu(HMENU Menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT)
{
    try {
        UINT CmdID = idCmdFirst;
        HMENU built = BuildMenu(Menu, indexMenu, CmdID);
        if (built != Menu)
            DestroyMenu(built); // made here for want of a menu: nobody else holds it
        // With severity and facility 0, this is a success result whose code is the number of
        // identifiers used, here 2.
        return MakeHResult(0, 0, CmdID - idCmdFirst);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT TOrvaneLib::InvokeCommand(CMINVOKECOMMANDINFO *lpici)
{
    if (!lpici)
        return E_INVALIDARG;
    // A text verb, or any offset other than the entry's 1 (such as the separator's 0), is refused.
    if (IsVerbText(lpici->lpVerb) || VerbOffset(lpici->lpVerb) != 1)
        return E_FAIL;
    try {
        // StartOrvane reads the installation folder again on every call, so a changed registry
        // value takes effect without reloading the library.
        return StartOrvane(LastPathName) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// Supplies no help text or verb name: it reports success and leaves pszName untouched.
HRESULT TOrvaneLib::GetCommandString(UINT_PTR, UINT, UINT *, char *, UINT)
{
    return S_OK;
}

// --- factory ---------------------------------------------------------------------------------

void TContextMenuFactory::UpdateRegistry(bool doRegister)
{
    // The base class registration runs first, then the handler keys are written or deleted.
    TComObjectFactory::UpdateRegistry(doRegister);
    if (doRegister) {
        const QString classId = GuidToString(ClassID());
        // The handler key's default value is the class ID as text, which is what HandlerClasses in
        // the menu host reads back.
        CreateRegKey(handlerKey(QStringLiteral("*")), QString(), classId);
        CreateRegKey(handlerKey(QStringLiteral("Directory")), QString(), classId);
        CreateRegKey(handlerKey(QStringLiteral("Directory\\Background")), QString(), classId);
        // Apartment here matches the TThreadingModel::tmApartment given to the factory in
        // OrvaneLibComInit.
        CreateRegKey(QStringLiteral("CLSID\\") + classId + QLatin1Char('\\') + ComServer().ServerKey(),
                     QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
    } else {
        // Removal also deletes the "Folder" and "AllFilesystemObjects" handler keys, which
        // registration here does not write.
        DeleteRegKey(handlerKey(QStringLiteral("*")));
        DeleteRegKey(handlerKey(QStringLiteral("Folder")));
        DeleteRegKey(handlerKey(QStringLiteral("AllFilesystemObjects")));
        DeleteRegKey(handlerKey(QStringLiteral("Directory")));
        DeleteRegKey(handlerKey(QStringLiteral("Directory\\Background")));
    }
}

// --- start-up and shut-down --------------------------------------------------------------------

#ifdef QV_ORVANELIB_TRACE
namespace {

// The header block of this load. A log that cannot be written leaves the library without a
// trace: nothing raised here may leave the library's load.
void startTrace()
{
    using qv::GlobalTrace;
    // The trace object is created before anything that can throw, so the catch has an object to
    // free.
    GlobalTrace = new qv::TqvTrace();
    try {
        GlobalTrace->SetFileName(qv::IncludeTrailingChar(qv::GetTempFolder(), QLatin1Char('/')) +
                                 QStringLiteral("OrvaneLib.log"));
        GlobalTrace->PrintHeader();
        GlobalTrace->SetMode(qv::tmTraceAll);
        GlobalTrace->SetCanDeleteFile(false);
    } catch (...) {
        GlobalTrace->SetCanDeleteFile(false);
        // This leaves GlobalTrace null, which is the case OrvaneLibComDone tests for.
        qv::FreeObjectAndNil(GlobalTrace);
    }
}

} // namespace
#endif

void OrvaneLibComInit()
{
#ifdef QV_ORVANELIB_TRACE
    startTrace();
    constexpr TSysKind sysKind = TSysKind::Win32;
#else
    constexpr TSysKind sysKind = TSysKind::Win64;
#endif
    TypeLibInfo lib;
    lib.name = QStringLiteral("OrvaneLib");
    lib.libid = LIBID_OrvaneLib;
    lib.majorVersion = 1;
    lib.minorVersion = 0;
    lib.lcid = 0x409;
    lib.sysKind = sysKind;
    lib.interfaces.push_back({QStringLiteral("IOrvaneLib"), IID_IOrvaneLib, QStringLiteral("Interface for OrvaneLib Object")});
    lib.classes.push_back({QStringLiteral("OrvaneLib"), CLASS_OrvaneLib, QStringLiteral("OrvaneLib")});
    ComServer().SetTypeLib(lib);
    // The object created here is not kept in this function; the server is passed to it on
    // construction.
    new TContextMenuFactory(ComServer(), CreatorOf<TOrvaneLib>(), CLASS_OrvaneLib, QStringLiteral("ContextMenu"),
                            QStringLiteral("Orvane"), TClassInstancing::ciMultiInstance,
                            TThreadingModel::tmApartment);
}

void OrvaneLibComDone()
{
#ifdef QV_ORVANELIB_TRACE
    // GlobalTrace is null when tracing could not start, so there is nothing to close.
    if (qv::GlobalTrace)
        qv::GlobalTrace->LeaveAll();
#endif
}
