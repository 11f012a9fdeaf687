/*
 * Implements the shell handles a context-menu handler uses (dropped-file lists, item lists and
 * popup menus) as plain heap objects. A FileListDataObject hands its names out by putting a newly
 * created drop list in a medium. ReleaseStgMedium frees that list unless the medium names an owner
 * to release. DragQueryFile and DragQueryFileName read the list. Menus keep their items in order
 * and log every successful insertion; DestroyMenu deletes submenus recursively, so a submenu may
 * belong to one menu only.
 */
#include "platform/com/ShellExt.h"

#include <algorithm>

struct qv::com::DROPFILES {
    QStringList files;
};

struct qv::com::ITEMIDLIST {
    QString path;
    bool fileSystem = false;
};

namespace qv::com {

HWND GetDesktopWindow()
{
    // The address of a function-local static gives a stable, non-null handle that nothing is ever
    // stored through.
    static int desktop;
    return &desktop;
}

HDROP CreateDropFiles(const QStringList &files)
{
    return new DROPFILES{files};
}

void FreeDropFiles(HDROP drop)
{
    delete drop;
}

void ReleaseStgMedium(STGMEDIUM *medium)
{
    if (!medium)
        return;
    // When an owner is named, it holds the data, so it is released instead of the list being
    // freed.
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL)
        FreeDropFiles(static_cast<HDROP>(medium->hGlobal));
    *medium = STGMEDIUM();
}

UINT DragQueryFile(HDROP drop, UINT iFile, char16_t *buffer, UINT cch)
{
    if (!drop)
        return 0;
    if (iFile == DRAGQUERY_COUNT)
        return UINT(drop->files.size());
    // An index past the end returns 0 and, when there is room, leaves an empty string in the
    // buffer.
    if (iFile >= UINT(drop->files.size())) {
        if (buffer && cch)
            buffer[0] = 0;
        return 0;
    }
    const QString &name = drop->files[iFile];
    // With no buffer, the result is the name's length in UTF-16 units without the terminator,
    // which is what a caller needs to size a buffer.
    if (!buffer)
        return UINT(name.size());
    // With cch 0 there is no room even for the terminator, and cch - 1 below would wrap around.
    if (cch == 0)
        return 0;
    // Example: a 10-unit name with cch 5 copies 4 units, writes the terminator at buffer[4] and
    // returns 4.
    const UINT n = std::min<UINT>(UINT(name.size()), cch - 1);
    std::copy_n(reinterpret_cast<const char16_t *>(name.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

QString DragQueryFileName(HDROP drop, UINT iFile)
{
    return drop && iFile < UINT(drop->files.size()) ? drop->files[iFile] : QString();
}

HRESULT FileListDataObject::GetData(const FORMATETC *format, STGMEDIUM *medium)
{
    if (!format || !medium)
        return E_INVALIDARG;
    *medium = STGMEDIUM();
    // The failure status is checked before the format, so a failing object refuses every request,
    // including one for an unsupported format.
    if (FAILED(m_failure))
        return m_failure;
    if (format->cfFormat != CF_HDROP)
        return DV_E_FORMATETC;
    if (format->dwAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    // tymed is a bit set, so a request that accepts HGLOBAL among other media is still served.
    if (!(format->tymed & TYMED_HGLOBAL))
        return DV_E_TYMED;
    medium->tymed = TYMED_HGLOBAL;
    // pUnkForRelease stays null, so the caller owns this list and frees it through
    // ReleaseStgMedium.
    medium->hGlobal = CreateDropFiles(m_files);
    return S_OK;
}

PIDLIST_ABSOLUTE ILCreateFromPath(const QString &path)
{
    return new ITEMIDLIST{path, true};
}

PIDLIST_ABSOLUTE ILCreateVirtual(const QString &displayName)
{
    return new ITEMIDLIST{displayName, false};
}

void ILFree(PIDLIST_ABSOLUTE pidl)
{
    delete pidl;
}

bool SHGetPathFromIDList(PCIDLIST_ABSOLUTE pidl, QString *path)
{
    // A virtual item has no path, and neither does a file-system item with an empty path. The
    // output is cleared in both cases so that no stale text is read.
    if (!pidl || !pidl->fileSystem || pidl->path.isEmpty()) {
        if (path)
            path->clear();
        return false;
    }
    if (path)
        *path = pidl->path;
    return true;
}

HMENU CreatePopupMenu()
{
    return new MENU;
}

bool DestroyMenu(HMENU menu)
{
    if (!menu)
        return false;
    for (const MenuItem &item : menu->items)
        DestroyMenu(item.subMenu);
    delete menu;
    return true;
}

bool InsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFO *info)
{
    if (!menu || !info)
        return false;
    MenuItem m;
    const UINT mask = info->fMask;
    if (mask & (MIIM_TYPE | MIIM_FTYPE))
        m.type = info->fType;
    if ((mask & (MIIM_TYPE | MIIM_STRING)) && !(m.type & MFT_SEPARATOR) && info->dwTypeData)
        m.caption = QString::fromUtf16(info->dwTypeData);
    if (mask & MIIM_STATE)
        m.state = info->fState;
    if (mask & MIIM_ID)
        m.id = info->wID;
    if (mask & MIIM_SUBMENU)
        m.subMenu = info->hSubMenu;
    if (mask & MIIM_DATA)
        m.itemData = info->dwItemData;

    auto &items = menu->items;
    std::size_t at = items.size();
    if (byPosition) {
        // A position past the end appends: with 3 items, position 7 inserts at index 3.
        at = std::min<std::size_t>(item, items.size());
    } else {
        auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem &i) { return i.id == item; });
        if (it == items.end())
            return false;
        at = std::size_t(it - items.begin());
    }
    // The call is recorded with its raw item argument, and only once the anchor has been found.
    menu->insertions.push_back(MenuInsertion{item, byPosition != 0, m});
    items.insert(items.begin() + std::ptrdiff_t(at), m);
    return true;
}

int GetMenuItemCount(HMENU menu)
{
    return menu ? int(menu->items.size()) : -1;
}

} // namespace qv::com
