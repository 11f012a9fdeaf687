/*
 * Hosts context-menu handlers outside the file manager. MenuEntries reads the class IDs under the
 * target's handler keys and loads each class's server library. It creates the handler, initializes
 * it with the selected paths and lets it fill a private menu. Each usable item is kept as an Entry
 * that holds the handler and the item's offset. InvokeEntry later sends that offset back to the
 * same handler. Libraries stay loaded for the life of the process, shared behind one lock.
 */
#include "orvanelib/nautilus/ShellMenuHost.h"

#include "platform/com/ComServer.h"
#include "platform/com/Guid.h"
#include "platform/com/InprocServer.h"
#include "platform/registry/TRegistry.h"
#include "platform/shell/qvTrustedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace qv::shellmenu {

using namespace qv::com;

namespace {

constexpr UINT kFirstId = 1;
// Handlers are offered identifiers kFirstId through kLastId, and entry offsets are counted from
// kFirstId.
constexpr UINT kLastId = 0x7fff;

// The class IDs registered under the target's handler keys, each once, in stored order.
QList<CLSID> HandlerClasses(Target target)
{
    QList<CLSID> classes;
    const QString base = HandlerClassKey(target) + QStringLiteral("\\ShellEx\\ContextMenuHandlers");
    reg::TRegistry r(reg::KEY_READ);
    r.SetRootKey(reg::HKEY_CLASSES_ROOT);
    if (!r.OpenKeyReadOnly(base))
        return classes;
    const QStringList names = r.GetKeyNames();
    for (const QString &name : names) {
        QString text;
        reg::TRegistry key(reg::KEY_READ);
        key.SetRootKey(reg::HKEY_CLASSES_ROOT);
        if (key.OpenKeyReadOnly(base + QLatin1Char('\\') + name)) {
            try {
                text = key.ReadString(QString());
            } catch (const std::exception &) {
                // a value that is no text names no class
            }
        }
        // A handler key may also be named by the class ID itself.
        std::optional<GUID> clsid = GuidFromString(text.trimmed());
        if (!clsid)
            clsid = GuidFromString(name);
        // A class listed under two keys is queried only once.
        if (clsid && !classes.contains(*clsid))
            classes.append(*clsid);
    }
    return classes;
}

// Libraries stay loaded once loaded: the handler objects they made may outlive any one menu.
PFN_DllGetClassObject ClassObjectEntry(const QString &file)
{
    static std::mutex lock;
    static QHash<QString, void *> loaded;
    std::lock_guard<std::mutex> guard(lock);
    // The table is keyed by file name, so classes served by the same library share a single load.
    void *handle = loaded.value(file);
    if (!handle) {
        // Never searched for along the library path, and never a file someone else could have
        // written: it would run as the user who opened the menu.
        if (!shell::IsTrustedFile(file))
            return nullptr;
        // RTLD_NOW resolves every symbol at load, so a library with missing symbols fails here
        // rather than later. RTLD_LOCAL keeps its symbols out of other libraries' lookups.
        handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        loaded.insert(file, handle);
    }
    // The result is null when the library exports no DllGetClassObject; the library stays loaded
    // either way.
    return reinterpret_cast<PFN_DllGetClassObject>(::dlsym(handle, "DllGetClassObject"));
}

// Owns the item lists and menu of one request.
struct Pidl {
    // The destructors free the item list and the menu on every early return of AddHandlerEntries.
    PIDLIST_ABSOLUTE p = nullptr;
    ~Pidl() { ILFree(p); }
};
struct Menu {
    HMENU m = CreatePopupMenu();
    ~Menu() { DestroyMenu(m); }
};

void AddHandlerEntries(const CLSID &clsid, Target target, const QStringList &paths, std::vector<Entry> *out)
{
    const QString file = ClassServerFileName(clsid);
    if (file.isEmpty())
        return;
    const PFN_DllGetClassObject getClassObject = ClassObjectEntry(file);
    if (!getClassObject)
        return;

    ComPtr<IClassFactory> factory;
    // A call that reports success but yields no factory also counts as a failure.
    if (FAILED(getClassObject(clsid, IClassFactory::iid, factory.ReleaseAndGetVoidAddress())) || !factory)
        return;
    ComPtr<IShellExtInit> init;
    if (FAILED(factory->CreateInstance(nullptr, IShellExtInit::iid, init.ReleaseAndGetVoidAddress())) || !init)
        return;

    Pidl folder;
    ComPtr<IDataObject> data;
    if (target == Target::Background) {
        // For a background, the path itself is the folder and no data object is passed. For files,
        // the folder is the first path's parent ("/home/u/a.txt" gives "/home/u") and every path
        // goes into the data object.
        folder.p = ILCreateFromPath(paths.first());
    } else {
        folder.p = ILCreateFromPath(QFileInfo(paths.first()).absolutePath());
        data = MakeComObject<FileListDataObject>(paths);
    }
    if (FAILED(init->Initialize(folder.p, data.Get(), nullptr)))
        return;

    ComPtr<IContextMenu> menu;
    if (FAILED(init.As(&menu)) || !menu)
        return;
    Menu popup;
    const HRESULT hr = menu->QueryContextMenu(popup.m, 0, kFirstId, kLastId, CMF_NORMAL);
    if (FAILED(hr))
        return;
    // The result's code is the number of identifiers the handler used. TOrvaneLib reports 2, so
    // ids 1 and 2 map to offsets 0 and 1.
    const UINT used = HResultCode(hr);
    for (const MenuItem &item : popup.m->items) {
        // Separators, submenus and disabled items never become entries.
        if ((item.type & MFT_SEPARATOR) || item.subMenu || (item.state & MFS_DISABLED))
            continue;
        if (item.id < kFirstId || item.id - kFirstId >= used)
            continue; // not one of the identifiers the handler says it used
        const QString caption = StripMnemonic(item.caption);
        if (caption.trimmed().isEmpty())
            continue;
        // The entry holds the handler's IContextMenu, which keeps the handler object available for
        // InvokeEntry. For TOrvaneLib, id 2 becomes offset 1, the one its InvokeCommand accepts.
        out->push_back(Entry{caption, item.id - kFirstId, menu, GuidToString(clsid)});
    }
}

} // namespace

QString HandlerClassKey(Target target)
{
    switch (target) {
    case Target::File:
        return QStringLiteral("*");
    case Target::Directory:
        return QStringLiteral("Directory");
    case Target::Background:
        return QStringLiteral("Directory\\Background");
    }
    // A value outside the three cases gives an empty key.
    return QString();
}

QString StripMnemonic(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&&" becomes a single "&", and a lone "&" is dropped: "&Save && Exit" becomes "Save &
        // Exit", and a trailing "&" disappears.
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                shown += caption[++i];
            continue;
        }
        shown += caption[i];
    }
    return shown;
}

std::vector<Entry> MenuEntries(Target target, const QStringList &paths)
{
    std::vector<Entry> entries;
    if (paths.isEmpty())
        return entries;
    try {
        for (const CLSID &clsid : HandlerClasses(target)) {
            try {
                AddHandlerEntries(clsid, target, paths, &entries);
            } catch (...) {
                // this handler gives no entry; the others still do
            }
        }
    } catch (...) {
        // A failure outside any single handler, such as reading the registry, drops every entry
        // instead of returning a partial list.
        entries.clear();
    }
    return entries;
}

HRESULT InvokeEntry(const Entry &entry)
{
    // An entry without a handler is refused before any call is made.
    if (!entry.handler)
        return E_FAIL;
    try {
        CMINVOKECOMMANDINFO info;
        info.hwnd = GetDesktopWindow();
        // The verb is passed as the stored offset, not as text, because TOrvaneLib's InvokeCommand
        // refuses text verbs.
        info.lpVerb = MakeVerbOffset(entry.offset);
        info.nShow = SW_SHOWNORMAL;
        return entry.handler->InvokeCommand(&info);
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace qv::shellmenu
