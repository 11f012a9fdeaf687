/*
 * Implements the shell context-menu COM object of the program and its registration.
 * Orvane_COMInitialize gives the COM server the type-library description and creates the single
 * factory kept in s_factory. The factory's UpdateRegistry adds the context-menu handler key and
 * threading model. Per click, the shell calls IShellExtInit_Initialize, which keeps the single
 * selected file, then QueryContextMenu, which inserts the items, then InvokeCommand, which starts
 * the program registered under App Paths with arguments chosen by the item. RunComServerSwitches
 * handles registration switches on the command line, starting and stopping the module around them
 * when it is not running.
 */
#include "orvane/Orvane_COM.h"

#include "platform/base/qvLastError.h"
#include "platform/registry/TRegistry.h"
#include "platform/shell/qvStartProgram.h"

#include <cstdio>
#include <string>

using namespace qv::com;

namespace {

// The one factory: null before Orvane_COMInitialize and after Orvane_COMFinalize.
TContextMenuFactory *s_factory = nullptr;

QString appPathsEntry(const QString &name)
{
    // A registry path below the App Paths key, joined with a backslash.
    return QString::fromUtf16(kAppPathsKey) + QLatin1Char('\\') + name;
}

// The file-name part of a path: the text after its last "/".
QString fileNamePart(const QString &path)
{
    // E.g. "/opt/orvane/orvane" gives "orvane". With no "/", lastIndexOf gives -1, so the whole
    // string is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Opens a bare program name as the desktop shell does: the file its App Paths entry names, else
// the name searched on PATH; only a file no one but root or the user could have written, as the
// context-menu library starts the program. False when nothing was started.
bool shellOpenProgram(const QString &name, const QStringList &arguments)
{
    if (name.isEmpty())
        return false;
    // Reads the default value of the name's App Paths entry in HKLM. When that is empty, the bare
    // name is started instead.
    const QString registered = GetRegStringValue(appPathsEntry(name), QString(), qv::reg::HKEY_LOCAL_MACHINE);
    return qv::shell::StartTrustedProgram(registered.isEmpty() ? name : registered, arguments);
}

} // namespace

// --- handler ------------------------------------------------------------------------------

HRESULT TContextMenu::IShellExtInit_Initialize(PCIDLIST_ABSOLUTE, IDataObject *lpdobj, qv::reg::HKEY)
{
    // A click on a folder's background brings no selection: not handled.
    if (!lpdobj)
        return E_FAIL;
    // Asks the data object for the selection as a file list (HDROP) in global memory.
    FORMATETC format;
    format.cfFormat = CF_HDROP;
    format.dwAspect = DVASPECT_CONTENT;
    format.lindex = -1;
    format.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium;
    HRESULT hr = lpdobj->GetData(&format, &medium);
    if (FAILED(hr))
        return hr;
    const HDROP drop = static_cast<HDROP>(medium.hGlobal);
    // Only a selection of exactly one file is handled. With none or several, szFile is not set and
    // E_FAIL is returned.
    if (DragQueryFile(drop, DRAGQUERY_COUNT, nullptr, 0) == 1) {
        szFile = DragQueryFileName(drop, 0);
        hr = S_OK;
    } else {
        hr = E_FAIL;
    }
    // The medium is released on both paths; the name was already copied into szFile.
    ReleaseStgMedium(&medium);
    return hr;
}

HRESULT TContextMenu::QueryContextMenu(HMENU Menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT)
{
    UINT cmdId = idCmdFirst;
    BuildContextMenu(Menu, indexMenu, cmdId);
    // The code part of the result tells the shell how many ids were used: with idCmdFirst 100,
    // cmdId ends at 104, giving 4.
    return MakeHResult(0, 0, cmdId - idCmdFirst);
}

HRESULT TContextMenu::InvokeCommand(CMINVOKECOMMANDINFO *lpici)
{
    // Verbs given as text are refused; only numeric offsets are handled.
    if (!lpici || IsVerbText(lpici->lpVerb))
        return E_FAIL;
    QStringList parameters;
    // Offsets 1 to 3 are the three string items that BuildContextMenu adds after its separator,
    // counted from the first id. Item 2 starts the program with no argument.
    switch (VerbOffset(lpici->lpVerb)) {
    case 1:
        // Direct"<file>": the quotes only group, so the program gets one argument.
        parameters << QStringLiteral("Direct") + szFile;
        break;
    case 2:
        break;
    case 3:
        parameters << QStringLiteral("Path");
        break;
    default:
        return E_FAIL;
    }
    try {
        // Only the file name of the registered path is passed on, and shellOpenProgram resolves it
        // again through App Paths. E.g. "/opt/orvane/orvane" is looked up as App Paths\orvane.
        return shellOpenProgram(fileNamePart(GetAppExePath()), parameters) ? S_OK : E_FAIL;
    } catch (const qv::Exception &) {
        // No exception leaves the interface; the entry's value is unusable.
        return E_FAIL;
    }
}

HRESULT TContextMenu::GetCommandString(UINT_PTR, UINT, UINT *, char *, UINT)
{
    return S_OK;
}

// --- module routines ----------------------------------------------------------------------

HMENU BuildContextMenu(HMENU Menu, UINT IndexMenu, UINT &CmdID)
{
    // With no menu given, a new popup menu is created, and the caller gets it back as the return
    // value.
    if (!Menu)
        Menu = CreatePopupMenu();
    // A separator, then three strings, the first of which is the default item. Each item takes one
    // id, and CmdID ends past them: 100 becomes 104.
    for (UINT i = 0; i < 4; ++i) {
        MENUITEMINFO info;
        info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA;
        info.fType = i == 0 ? MFT_SEPARATOR : MFT_STRING;
        info.fState = i == 1 ? MFS_DEFAULT : 0;
        info.wID = CmdID;
        info.hSubMenu = nullptr;
        info.hbmpChecked = nullptr;
        info.hbmpUnchecked = nullptr;
        info.dwItemData = 0;
        info.dwTypeData = MenuCaptions[i];
        // The caption length is counted in UTF-16 units.
        info.cch = UINT(std::char_traits<char16_t>::length(MenuCaptions[i]));
        // Inserted by position (1), at IndexMenu through IndexMenu+3.
        InsertMenuItem(Menu, IndexMenu + i, 1, &info);
        ++CmdID;
    }
    return Menu;
}

QString GetAppExePath()
{
    qv::reg::TRegistry reg; // full access
    reg.SetRootKey(qv::reg::HKEY_LOCAL_MACHINE);
    QString result;
    // Empty when either the App Paths key or the program's entry under it is missing. Otherwise
    // the entry's default value is used.
    if (reg.KeyExists(QString::fromUtf16(kAppPathsKey))) {
        if (reg.OpenKey(appPathsEntry(QString::fromUtf16(kAppExeName)), false)) {
            result = reg.ReadString(QString());
            reg.CloseKey();
        }
    }
    return result;
}

void TContextMenuFactory::UpdateRegistry(bool doRegister)
{
    // The base factory writes its own class keys first; the handler's keys follow.
    TComObjectFactory::UpdateRegistry(doRegister);
    const QString handlerKey = QString::fromUtf16(kContextMenuHandlerKey);
    if (doRegister) {
        const QString classId = GuidToString(ClassID());
        // The handler key's default value is the class id in GUID text.
        CreateRegKey(handlerKey, QString(), classId);
        // The threading model is written under the class's server key.
        CreateRegKey(QStringLiteral("CLSID\\") + classId + QLatin1Char('\\') + ComServer().ServerKey(),
                     QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
    } else {
        // Only the handler key is removed here; the base call has handled its own keys.
        DeleteRegKey(handlerKey);
    }
}

// --- module start-up ----------------------------------------------------------------------

void Orvane_COMInitialize()
{
    TComServer &server = qv::com::ComServer();
    TypeLibInfo lib;
    lib.name = QStringLiteral("OrvaneCom");
    lib.libid = LIBID_OrvaneCom;
    lib.majorVersion = 1;
    lib.minorVersion = 0;
    lib.lcid = 0x409;
    lib.sysKind = TSysKind::Win32;
    lib.interfaces.push_back({QStringLiteral("IOrvane"), IOrvane::iid,
                              QStringLiteral("Dispatch interface for ContextMenu Object")});
    lib.classes.push_back({QStringLiteral("Orvane"), CLASS_Orvane, QStringLiteral("ContextMenu Object")});
    server.SetTypeLib(lib);
    // Guarded, so calling this again keeps the existing factory.
    if (!s_factory)
        s_factory = new TContextMenuFactory(server, CreatorOf<TContextMenu>(), CLASS_Orvane,
                                            QStringLiteral("ContextMenu"), QStringLiteral("Pelloran"),
                                            TClassInstancing::ciMultiInstance, TThreadingModel::tmSingle);
}

void Orvane_COMFinalize()
{
    // The server frees what is still in its table at its own end.
    if (s_factory && qv::com::ComServer().FindFactory(CLASS_Orvane) == s_factory)
        delete s_factory;
    // Cleared in both cases, so a later Orvane_COMInitialize creates a new factory.
    s_factory = nullptr;
}

std::optional<int> RunComServerSwitches(const QStringList &arguments)
{
    // The switches are searched after the program's name.
    const ServerSwitch sw = FindServerSwitch(arguments.mid(1));
    switch (sw) {
    // With no switch, or with the automation or embedding switch, the normal run goes on.
    case ServerSwitch::None:
    case ServerSwitch::Automation:
    case ServerSwitch::Embedding:
        return std::nullopt;
    default:
        break;
    }
    // A module that was already running is left running afterwards.
    const bool started = s_factory != nullptr;
    if (!started)
        Orvane_COMInitialize();
    QString error;
    const bool ok = RunServerSwitch(qv::com::ComServer(), sw, &error);
    // The last error is read right after the switch runs, before Orvane_COMFinalize can change it.
    const QString reason = qv::GetLastErrorSlot().text;
    if (!started)
        Orvane_COMFinalize();
    if (ok)
        return 0;
    if (!reason.isEmpty())
        error += QStringLiteral(" (") + reason + QLatin1Char(')');
    // The error goes out in the local 8-bit encoding, and the exit code is 1.
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return 1;
}
