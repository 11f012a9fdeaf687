#pragma once
// What a context-menu handler of the file manager deals with: the selection's data object with
// its dropped-file list, the folder's item list, the popup menu it extends, the invoke record,
// and the two shell interfaces IShellExtInit and IContextMenu.
#include "platform/com/Unknown.h"
#include "platform/registry/Registry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qv::com {

using HWND = void *;
using CLIPFORMAT = unsigned short;
inline constexpr UINT MAX_PATH = 260;

// The owner window that stands for the desktop.
HWND GetDesktopWindow();

// --- data object ------------------------------------------------------------------------------

inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
    CLIPFORMAT cfFormat = 0;
    void *ptd = nullptr;
    DWORD dwAspect = DVASPECT_CONTENT;
    long lindex = -1;
    DWORD tymed = TYMED_HGLOBAL;
};

struct DROPFILES; // a list of full file names
using HDROP = DROPFILES *;

struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    void *hGlobal = nullptr; // an HDROP for CF_HDROP
    IUnknown *pUnkForRelease = nullptr;
};

HDROP CreateDropFiles(const QStringList &files);
void FreeDropFiles(HDROP drop);
// Frees what the medium holds (or releases its owner) and empties it.
void ReleaseStgMedium(STGMEDIUM *medium);

inline constexpr UINT DRAGQUERY_COUNT = 0xFFFFFFFFu;
// iFile DRAGQUERY_COUNT: the number of names. Otherwise the length of name iFile (0 when there is
// none); with a buffer, copies at most cch - 1 characters and a terminator.
UINT DragQueryFile(HDROP drop, UINT iFile, char16_t *buffer, UINT cch);
// The whole name iFile; empty when there is none.
QString DragQueryFileName(HDROP drop, UINT iFile);

struct IDataObject : IUnknown {
    static constexpr IID iid = MakeGuid("{0000010E-0000-0000-C000-000000000046}");
    virtual HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) = 0;
};

// A selection as the file manager hands it over: offers its names as a dropped-file list, or
// fails every request with a given status.
class FileListDataObject : public ComObject<IDataObject> {
public:
    explicit FileListDataObject(QStringList files) : m_files(std::move(files)) {}
    explicit FileListDataObject(HRESULT failure) : m_failure(failure) {}

    HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) override;

private:
    QStringList m_files;
    HRESULT m_failure = S_OK;
};

// --- item lists ---------------------------------------------------------------------------

struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST *;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST *;

// The item list of a folder of the file system.
PIDLIST_ABSOLUTE ILCreateFromPath(const QString &path);
// The item list of something that is no folder of the file system (it has no path).
PIDLIST_ABSOLUTE ILCreateVirtual(const QString &displayName);
void ILFree(PIDLIST_ABSOLUTE pidl);
// The whole path of an item list; false when it has none.
bool SHGetPathFromIDList(PCIDLIST_ABSOLUTE pidl, QString *path);

// --- menus ----------------------------------------------------------------------------------

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIIM_FTYPE = 0x0100;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_DISABLED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_DEFAULT = 0x1000;

struct MENU;
using HMENU = MENU *;

struct MENUITEMINFO {
    UINT cbSize = sizeof(MENUITEMINFO);
    UINT fMask = 0;
    UINT fType = MFT_STRING;
    UINT fState = 0;
    UINT wID = 0;
    HMENU hSubMenu = nullptr;
    void *hbmpChecked = nullptr;
    void *hbmpUnchecked = nullptr;
    UINT_PTR dwItemData = 0;
    const char16_t *dwTypeData = nullptr;
    UINT cch = 0;
    void *hbmpItem = nullptr;
};

struct MenuItem {
    UINT id = 0;
    UINT type = MFT_STRING;
    UINT state = 0;
    QString caption;
    HMENU subMenu = nullptr;
    UINT_PTR itemData = 0;
};

// One InsertMenuItem call as it was made.
struct MenuInsertion {
    UINT position = 0;   // the item argument
    bool byPosition = true;
    MenuItem item;
};

// A popup menu: its items in order, and the insertions it received.
struct MENU {
    std::vector<MenuItem> items;
    std::vector<MenuInsertion> insertions;
};

HMENU CreatePopupMenu();
// Frees the menu and its submenus.
bool DestroyMenu(HMENU menu);
// By position: before item `item` (past the end appends). By command: before the item with that
// identifier (false when there is none).
bool InsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFO *info);
int GetMenuItemCount(HMENU menu);

// --- shell interfaces -------------------------------------------------------------------------

inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
inline constexpr UINT CMF_VERBSONLY = 0x0002;
inline constexpr UINT CMF_EXPLORE = 0x0004;
inline constexpr UINT CMF_NOVERBS = 0x0008;
inline constexpr UINT CMF_CANRENAME = 0x0010;
inline constexpr UINT CMF_EXTENDEDVERBS = 0x0100;

inline constexpr UINT GCS_VERBA = 0x0000;
inline constexpr UINT GCS_HELPTEXTA = 0x0001;
inline constexpr UINT GCS_VALIDATEA = 0x0002;
inline constexpr UINT GCS_VERBW = 0x0004;
inline constexpr UINT GCS_HELPTEXTW = 0x0005;
inline constexpr UINT GCS_VALIDATEW = 0x0006;

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

struct CMINVOKECOMMANDINFO {
    DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
    DWORD fMask = 0;
    HWND hwnd = nullptr;
    const char *lpVerb = nullptr; // a verb text, or an identifier offset (MakeVerbOffset)
    const char *lpParameters = nullptr;
    const char *lpDirectory = nullptr;
    int nShow = SW_SHOWNORMAL;
    DWORD dwHotKey = 0;
    void *hIcon = nullptr;
};

inline const char *MakeVerbOffset(UINT offset)
{
    return reinterpret_cast<const char *>(static_cast<std::uintptr_t>(offset & 0xffffu));
}
// A verb given as text: bits above the low 16 are set.
inline bool IsVerbText(const char *verb)
{
    return (reinterpret_cast<std::uintptr_t>(verb) >> 16) != 0;
}
inline UINT VerbOffset(const char *verb)
{
    return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(verb) & 0xffffu);
}

struct IShellExtInit : IUnknown {
    static constexpr IID iid = MakeGuid("{000214E8-0000-0000-C000-000000000046}");
    // pidlFolder: the folder (for a click on its background); dataObject: the selection, or none.
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject *dataObject, reg::HKEY hkeyProgID) = 0;
};

struct IContextMenu : IUnknown {
    static constexpr IID iid = MakeGuid("{000214E4-0000-0000-C000-000000000046}");
    // Success with the number of identifiers used as its code (MakeHResult(0, 0, n)).
    virtual HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO *info) = 0;
    virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT *reserved, char *name, UINT cchMax) = 0;
};

} // namespace qv::com
