// A small in-process server for the COM layer's tests: one handler class with the shell
// interfaces, one whose menu holds more than text entries in its range, one class whose creation
// throws, a type library, and a factory that writes a
// handler key of its own after the class library's registration.
#include "platform/com/InprocServer.h"
#include "platform/com/ShellExt.h"

#include <stdexcept>

using namespace qv::com;

namespace {

// These identifiers must match the test's; kLibId and kTestIid feed the type library, and
// kCrowdedClass registers the crowded menu.
constexpr CLSID kHandlerClass = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E5F}");
constexpr CLSID kThrowingClass = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E60}");
constexpr GUID kLibId = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E61}");
constexpr IID kTestIid = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E62}");
constexpr CLSID kCrowdedClass = MakeGuid("{3F1C2A77-5B0E-4D6B-9E55-0A1B2C3D4E63}");

class Handler : public ComObject<IContextMenu, IShellExtInit> {
public:
    // Without a data object the path comes from the folder's item list; otherwise it takes the
    // first file of the CF_HDROP list.
    HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject *data, qv::reg::HKEY) override
    {
        if (!data)
            return SHGetPathFromIDList(folder, &m_path) ? S_OK : E_FAIL;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium;
        const HRESULT hr = data->GetData(&format, &medium);
        if (FAILED(hr))
            return hr;
        // Index 0 only: with several files selected, the menu shows just the first.
        m_path = DragQueryFileName(static_cast<HDROP>(medium.hGlobal), 0);
        ReleaseStgMedium(&medium);
        return S_OK;
    }
    // Adds one default string entry at indexMenu with identifier idCmdFirst; the returned code
    // part 1 says one identifier was used.
    HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT) override
    {
        const std::u16string caption = u"Path: " + m_path.toStdU16String();
        MENUITEMINFO info;
        info.fMask = MIIM_TYPE | MIIM_ID | MIIM_STATE;
        info.fType = MFT_STRING;
        info.fState = MFS_DEFAULT;
        info.wID = idCmdFirst;
        // The caption points into the local string, which lives until InsertMenuItem returns.
        info.dwTypeData = caption.c_str();
        InsertMenuItem(menu, indexMenu, true, &info);
        return MakeHResult(0, 0, 1);
    }
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO *info) override
    {
        // Accepts only a numeric verb whose offset is 0, the single entry added; any text verb
        // fails.
        return !IsVerbText(info->lpVerb) && VerbOffset(info->lpVerb) == 0 ? S_OK : E_FAIL;
    }
    // Writes nothing to the buffer, yet reports success.
    HRESULT GetCommandString(UINT_PTR, UINT, UINT *, char *, UINT) override { return S_OK; }

private:
    QString m_path;
};

// Says it used four identifiers and adds, besides one text entry within them, a disabled entry, a
// submenu, a separator, and text entries just before and just past them.
class CrowdedHandler : public Handler {
public:
    HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT) override
    {
        HMENU inside = CreatePopupMenu();
        // The submenu's entry reuses idCmdFirst + 2, which is also the separator's identifier.
        add(inside, 0, MFT_STRING, 0, idCmdFirst + 2, u"Inside the submenu");
        add(menu, indexMenu, MFT_STRING, MFS_DISABLED, idCmdFirst, u"Disabled");
        add(menu, indexMenu + 1, MFT_STRING, 0, idCmdFirst + 1, u"Submenu", inside);
        add(menu, indexMenu + 2, MFT_SEPARATOR, 0, idCmdFirst + 2, u"Separator");
        add(menu, indexMenu + 3, MFT_STRING, 0, idCmdFirst + 3, u"&Shown");
        add(menu, indexMenu + 4, MFT_STRING, 0, idCmdFirst + 4, u"Past the range");
        // Skipped at 0, where idCmdFirst - 1 would wrap around as an unsigned value.
        if (idCmdFirst > 0)
            add(menu, indexMenu + 5, MFT_STRING, 0, idCmdFirst - 1, u"Before the range");
        // Claims identifiers idCmdFirst to idCmdFirst + 3; the entry at idCmdFirst + 4 lies past
        // them.
        return MakeHResult(0, 0, 4);
    }

private:
    static void add(HMENU menu, UINT at, UINT type, UINT state, UINT id, const char16_t *caption, HMENU sub = nullptr)
    {
        MENUITEMINFO info;
        info.fMask = MIIM_TYPE | MIIM_ID | MIIM_STATE | (sub ? MIIM_SUBMENU : 0);
        info.fType = type;
        info.fState = state;
        info.wID = id;
        info.hSubMenu = sub;
        info.dwTypeData = caption;
        InsertMenuItem(menu, at, true, &info);
    }
};

class HandlerFactory : public TComObjectFactory {
public:
    using TComObjectFactory::TComObjectFactory;
    // Runs the base registration first, then writes or deletes the context menu handler key, whose
    // default value is the class's GUID string; the test finds this key in the classes hive even
    // for a per-user install.
    void UpdateRegistry(bool doRegister) override
    {
        TComObjectFactory::UpdateRegistry(doRegister);
        if (doRegister)
            CreateRegKey(QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\TestServer"), QString(), GuidToString(ClassID()));
        else
            DeleteRegKey(QStringLiteral("*\\ShellEx\\ContextMenuHandlers\\TestServer"));
    }
};

// The module's start-up.
const bool started = [] {
    // Runs once while the library loads, so the type library and all three factories are
    // registered with this module's server before any export is called.
    TypeLibInfo lib;
    lib.name = QStringLiteral("TestServer");
    lib.libid = kLibId;
    // Locale 0x409 appears as the 409 key of the registered type library path.
    lib.lcid = 0x409;
    lib.interfaces.push_back({QStringLiteral("ITestServer"), kTestIid, QStringLiteral("Interface for TestServer Object")});
    lib.classes.push_back({QStringLiteral("TestServer"), kHandlerClass, QStringLiteral("TestServer")});
    ComServer().SetTypeLib(lib);
    // The class name ContextMenu becomes the second half of the ProgID the test expects.
    new HandlerFactory(ComServer(), CreatorOf<Handler>(), kHandlerClass, QStringLiteral("ContextMenu"),
                       QStringLiteral("Test handler"), TClassInstancing::ciMultiInstance, TThreadingModel::tmApartment);
    new TComObjectFactory(ComServer(), CreatorOf<CrowdedHandler>(), kCrowdedClass, QString(), QStringLiteral("Crowded menu"),
                          TClassInstancing::ciMultiInstance, TThreadingModel::tmApartment);
    // This creator throws instead of returning an object; the test expects E_UNEXPECTED from
    // CreateInstance.
    new TComObjectFactory(ComServer(), []() -> IUnknown * { throw std::runtime_error("no"); }, kThrowingClass,
                          QString(), QStringLiteral("Throws"), TClassInstancing::ciMultiInstance);
    return true;
}();

} // namespace

// Defines the exported entry points the test looks up with dlsym.
QV_COM_INPROC_SERVER_EXPORTS()
