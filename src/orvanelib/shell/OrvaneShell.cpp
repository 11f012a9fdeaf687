/*
 * Runs the command-line host for context-menu handlers: RunOrvaneShell picks the command and
 * passes the other arguments either to registration or to menuCommand. menuCommand turns its
 * options into a Selection and has a Host read the handler class IDs for the selection's kind. The
 * Host loads each library once and creates and initializes every handler, collecting their items
 * in one popup menu where each handler holds its own block of identifiers. The menu is then
 * printed and, for invoke, one item or verb is routed back to its handler. registration loads one
 * library and calls one of its registration exports.
 */
#include "orvanelib/shell/OrvaneShell.h"

#include "orvanelib/OrvaneLaunch.h"
#include "platform/com/InprocServer.h"
#include "platform/com/ShellExt.h"
#include "platform/registry/Registry.h"
#include "platform/shell/qvTrustedFile.h"

#include <QFileInfo>

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <vector>

using namespace qv::com;
namespace reg = qv::reg;

namespace {

const char kUsage[] =
    "Usage: orvane-shell COMMAND [ARGUMENTS]\n"
    "\n"
    "Plays the file manager for context-menu handlers: reads the handlers registered under\n"
    "HKEY_CLASSES_ROOT for the kind of selection (\"*\" for files, \"Directory\" for a folder,\n"
    "\"Directory\\Background\" for a click on a folder's background), loads the library named\n"
    "under each class's InprocServer32 key, creates the class through DllGetClassObject,\n"
    "hands it the selection and prints the menu it built.\n"
    "\n"
    "Commands:\n"
    "  menu PATH...                  the menu for the selected files or folder (the first\n"
    "                                path decides the kind; every path is passed)\n"
    "  menu --background FOLDER      the menu for a click on the background of FOLDER\n"
    "  invoke [CHOICE] PATH...       the menu, then the command of one of its items\n"
    "  invoke [CHOICE] --background FOLDER\n"
    "      CHOICE: --item N (the item at position N of the printed menu; default: the\n"
    "              first handler item marked default), or --verb TEXT (the verb as text,\n"
    "              handed to the first handler)\n"
    "  regsvr LIBRARY                register a library (DllRegisterServer)\n"
    "  unregsvr LIBRARY              unregister it (DllUnregisterServer)\n"
    "  install LIBRARY [user]        DllInstall(TRUE, cmdline): \"user\" registers the\n"
    "                                class per user (HKEY_CURRENT_USER\\Software\\Classes)\n"
    "  uninstall LIBRARY [user]      DllInstall(FALSE, cmdline)\n"
    "  --help                        this text\n"
    "\n"
    "regsvr and install refuse a library that the menu would refuse to load: one that someone\n"
    "other than root and you could have written, or in a folder they could write.\n"
    "\n"
    "The registry hives live under $ORVANE_MACHINE_DIR (default /var/lib/orvane) and\n"
    "$ORVANE_USER_DIR (default ~/.local/share/orvane).\n"
    "\n"
    "Exit status: 0 success, 1 wrong use, 2 the library or a call failed.\n";

// The identifier range handed to handlers: the first handler starts at 1, and every later one
// starts just after the identifiers the earlier ones took, all below this upper bound.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;

void out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// stdout is flushed first so that, on a shared terminal, an error appears after the menu lines
// already printed and not before them.
void err(const QString &text)
{
    std::fflush(stdout);
    std::fputs(("orvane-shell: " + text).toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// A status in the table reads as its name and code, for example "E_FAIL (0x…)". Any other status
// reads as its code alone. The cast to quint32 keeps a failing (negative) HRESULT from printing
// with a minus sign, and the code is padded to eight hex digits.
QString statusText(HRESULT hr)
{
    struct Name {
        HRESULT hr;
        const char *name;
    };
    static const Name names[] = {
        {S_OK, "S_OK"},           {S_FALSE, "S_FALSE"},           {E_FAIL, "E_FAIL"},
        {E_NOTIMPL, "E_NOTIMPL"}, {E_NOINTERFACE, "E_NOINTERFACE"}, {E_INVALIDARG, "E_INVALIDARG"},
        {E_UNEXPECTED, "E_UNEXPECTED"}, {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"}, {DV_E_FORMATETC, "DV_E_FORMATETC"},
    };
    const QString code = QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
    for (const Name &n : names)
        if (n.hr == hr)
            return QString::fromLatin1(n.name) + QStringLiteral(" (") + code + QLatin1Char(')');
    return code;
}

// A loaded library; unloaded at the end when it says it may be.
class Library {
public:
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here and
    // is reported, not later in a call. RTLD_LOCAL keeps its symbols from resolving other
    // libraries' references. Any of the exports found may be null, and every caller checks the one
    // it calls.
    static std::unique_ptr<Library> load(const QString &file)
    {
        void *handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            err(QStringLiteral("cannot load %1: %2").arg(file, QString::fromLocal8Bit(::dlerror())));
            return nullptr;
        }
        std::unique_ptr<Library> lib(new Library(file, handle));
        lib->entries = FindInprocServerEntries(handle);
        return lib;
    }
    ~Library()
    {
        // A library without DllCanUnloadNow is always closed. One that has it stays loaded unless
        // it answers S_OK.
        if (!entries.DllCanUnloadNow || entries.DllCanUnloadNow() == S_OK)
            ::dlclose(m_handle);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const QString &file() const { return m_file; }

    InprocServerEntries entries;

private:
    Library(QString file, void *handle) : m_file(std::move(file)), m_handle(handle) {}
    QString m_file;
    void *m_handle;
};

// --- registration ------------------------------------------------------------------------------

int registration(const QString &command, const QStringList &args)
{
    // Only install and uninstall (both end in "install") take the second argument, the command
    // line for DllInstall. Every command needs the library argument.
    if (args.isEmpty() || args.size() > 2 || (args.size() == 2 && !command.endsWith(QLatin1String("install")))) {
        err(QStringLiteral("%1: wrong arguments (see --help)").arg(command));
        return 1;
    }
    const QString file = QFileInfo(args[0]).absoluteFilePath();
    // A registration the entry would refuse to load gives no menu, only a silent failure later. A
    // missing file is left to the load, which says so.
    QString why;
    // Only regsvr and install are checked, and only for a file that exists. Unregistering a
    // library that fails the check is still allowed.
    const bool registering = command == QLatin1String("regsvr") || command == QLatin1String("install");
    if (registering && QFileInfo::exists(file) && !qv::shell::IsTrustedFile(file, &why)) {
        err(QStringLiteral("refusing to register %1: %2.\n"
                           "The entry loads a library only when no one but root and the user who opens the menu could\n"
                           "have written it or a folder above it: make the file and folders named writable by their\n"
                           "owner alone (chmod go-w), owned by root or you, or install the library elsewhere.")
                .arg(file, why));
        return 2;
    }
    std::unique_ptr<Library> lib = Library::load(file);
    if (!lib)
        return 2;
    const InprocServerEntries &e = lib->entries;
    const bool install = command.endsWith(QLatin1String("install"));
    const char *entry = install ? "DllInstall"
                        : command == QLatin1String("regsvr") ? "DllRegisterServer"
                                                             : "DllUnregisterServer";
    // Each command needs its own export, for example regsvr needs DllRegisterServer; a missing one
    // is a failure of the library (2), not wrong use.
    if (install ? !e.DllInstall : command == QLatin1String("regsvr") ? !e.DllRegisterServer : !e.DllUnregisterServer) {
        err(QStringLiteral("%1 has no %2").arg(file, QLatin1String(entry)));
        return 2;
    }
    HRESULT hr;
    if (install) {
        const std::u16string cmdLine = args.value(1).toStdU16String();
        // install passes TRUE and uninstall FALSE. The command line is null when no second
        // argument was given, and cmdLine outlives the call, so the pointer stays valid.
        hr = e.DllInstall(command == QLatin1String("install"), args.size() == 2 ? cmdLine.c_str() : nullptr);
    } else {
        hr = command == QLatin1String("regsvr") ? e.DllRegisterServer() : e.DllUnregisterServer();
    }
    out(QStringLiteral("%1 in %2: %3").arg(QLatin1String(entry), file, statusText(hr)));
    return SUCCEEDED(hr) ? 0 : 2;
}

// --- menus ---------------------------------------------------------------------------------------

struct Selection {
    bool background = false;
    QStringList paths; // the folder for a background click
};

// One handler that took part in the menu.
struct Handler {
    QString name;
    CLSID clsid{};
    Library *lib = nullptr;
    ComPtr<IContextMenu> menu;
    UINT idCmdFirst = 0;
    // The number of identifiers the handler took from idCmdFirst on. Together with idCmdFirst it
    // decides which handler owns an item.
    UINT used = 0;
};

class Host {
public:
    ~Host()
    {
        if (m_menu)
            DestroyMenu(m_menu);
        m_handlers.clear(); // releases every object before its library goes
        m_libraries.clear();
    }

    bool build(const Selection &selection)
    {
        // Only the first path decides the kind: a folder first gives "Directory" even when files
        // follow it.
        const QString classKey = selection.background
                                     ? QStringLiteral("Directory\\Background")
                                     : (QFileInfo(selection.paths.first()).isDir() ? QStringLiteral("Directory")
                                                                                  : QStringLiteral("*"));
        out(QStringLiteral("Handlers of \"%1\":").arg(classKey));
        m_menu = CreatePopupMenu();
        UINT next = kFirstCommand;
        for (const auto &[name, clsid] : handlersOf(classKey)) {
            Handler h;
            h.name = name;
            h.clsid = clsid;
            // A handler that cannot be created is left out, but its line was already printed by
            // create.
            if (!create(selection, &h))
                continue;
            h.idCmdFirst = next;
            // Each handler inserts at the current end of the menu and gets `next` as its first
            // identifier. For example, if the first handler adds three items from 1, it returns 3
            // and the next handler starts at 4.
            const HRESULT hr = h.menu->QueryContextMenu(m_menu, UINT(GetMenuItemCount(m_menu)), next, kLastCommand, CMF_NORMAL);
            if (FAILED(hr)) {
                err(QStringLiteral("%1: QueryContextMenu: %2").arg(name, statusText(hr)));
                continue;
            }
            // By the IContextMenu convention a successful QueryContextMenu returns the count of
            // identifiers used in the code part of its status.
            h.used = HResultCode(hr);
            next += h.used;
            m_handlers.push_back(std::move(h));
        }
        if (m_handlers.empty()) {
            out(QStringLiteral("  none"));
            return false;
        }
        return true;
    }

    void print() const
    {
        out(QStringLiteral("Menu:"));
        for (int i = 0; i < GetMenuItemCount(m_menu); ++i) {
            const MenuItem &item = m_menu->items[std::size_t(i)];
            QString line = QStringLiteral("  [%1] id %2 ").arg(i).arg(item.id);
            if (item.type & MFT_SEPARATOR)
                line += QStringLiteral("separator");
            else
                line += QLatin1Char('"') + item.caption + QLatin1Char('"');
            if (item.state & MFS_DEFAULT)
                line += QStringLiteral(" default");
            // Items whose identifier lies in no handler's block show no handler name.
            if (const Handler *h = owner(item.id))
                line += QStringLiteral(" (") + h->name + QLatin1Char(')');
            out(line);
        }
    }

    // item: a position, or -1 for the first default item of a handler.
    int invokeItem(int item)
    {
        const int count = GetMenuItemCount(m_menu);
        // The search stops at the first item that is marked default and owned by a handler.
        // Finding none fails with 2, while a position the user gave that is out of range or
        // unowned fails with 1 (wrong use).
        if (item < 0) {
            for (int i = 0; i < count && item < 0; ++i)
                if ((m_menu->items[std::size_t(i)].state & MFS_DEFAULT) && owner(m_menu->items[std::size_t(i)].id))
                    item = i;
            if (item < 0) {
                err(QStringLiteral("no default item"));
                return 2;
            }
        }
        if (item >= count) {
            err(QStringLiteral("no item at position %1").arg(item));
            return 1;
        }
        const UINT id = m_menu->items[std::size_t(item)].id;
        Handler *h = owner(id);
        if (!h) {
            err(QStringLiteral("item %1 is no handler's").arg(item));
            return 1;
        }
        CMINVOKECOMMANDINFO info;
        info.hwnd = GetDesktopWindow();
        // The handler is invoked with the offset within its own block. For example, identifier 5
        // in a block starting at 4 is offset 1.
        info.lpVerb = MakeVerbOffset(id - h->idCmdFirst);
        info.nShow = SW_SHOWNORMAL;
        return report(QStringLiteral("item %1, offset %2").arg(item).arg(id - h->idCmdFirst), h->menu->InvokeCommand(&info));
    }

    int invokeVerb(const QString &verb)
    {
        const QByteArray text = verb.toUtf8();
        CMINVOKECOMMANDINFO info;
        info.hwnd = GetDesktopWindow();
        info.lpVerb = text.constData();
        info.nShow = SW_SHOWNORMAL;
        // build returned true, so there is at least one handler; the verb goes to the first one
        // only. `text` lives until InvokeCommand returns.
        return report(QStringLiteral("verb \"%1\"").arg(verb), m_handlers.front().menu->InvokeCommand(&info));
    }

private:
    static int report(const QString &what, HRESULT hr)
    {
        out(QStringLiteral("InvokeCommand (%1): %2").arg(what, statusText(hr)));
        if (FAILED(hr)) {
            // The library says only E_FAIL; the program it would start may be why.
            QString why;
            // TrustedOrvaneProgram giving an empty name is taken as the reason, and `why` says why
            // it was refused. A non-empty name adds nothing to the failure.
            if (TrustedOrvaneProgram(&why).isEmpty())
                err(QStringLiteral("the program is not started: %1").arg(why));
        }
        return SUCCEEDED(hr) ? 0 : 2;
    }

    Handler *owner(UINT id)
    {
        // The first handler whose half-open range [idCmdFirst, idCmdFirst + used) holds the
        // identifier wins; a handler that used 0 owns none.
        for (Handler &h : m_handlers)
            if (id >= h.idCmdFirst && id < h.idCmdFirst + h.used)
                return &h;
        return nullptr;
    }
    const Handler *owner(UINT id) const { return const_cast<Host *>(this)->owner(id); }

    // The handlers registered for a class of items: the subkeys of its ContextMenuHandlers key,
    // each naming its class ID in its default value (or in its own name).
    static std::vector<std::pair<QString, CLSID>> handlersOf(const QString &classKey)
    {
        std::vector<std::pair<QString, CLSID>> result;
        reg::HKEY key = nullptr;
        // A class without the key has no handlers; build then prints "none" and the command exits
        // with 2.
        if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, classKey + QStringLiteral("\\ShellEx\\ContextMenuHandlers"), 0,
                              reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
            return result;
        QStringList names;
        reg::RegEnumKeys(key, &names);
        for (const QString &name : names) {
            // The default value names the class ID. If it is empty, the subkey's own name is
            // tried. Text that is not a GUID is reported and skipped.
            QString text = GetRegStringValue(name, QString(), key);
            if (text.isEmpty())
                text = name;
            if (const std::optional<CLSID> clsid = GuidFromString(text))
                result.emplace_back(name, *clsid);
            else
                err(QStringLiteral("%1: no class ID (\"%2\")").arg(name, text));
        }
        reg::RegCloseKey(key);
        return result;
    }

    Library *library(const QString &file)
    {
        // Handlers served by the same file share one loaded library, so it is checked and loaded
        // once.
        for (const auto &lib : m_libraries)
            if (lib->file() == file)
                return lib.get();
        // The registry's word alone does not make a file safe to run as this user.
        if (!QFileInfo(file).isAbsolute()) {
            err(QStringLiteral("refusing to load %1: a relative library name would be searched for").arg(file));
            return nullptr;
        }
        QString why;
        if (!qv::shell::IsTrustedFile(file, &why)) {
            err(QStringLiteral("refusing to load %1: %2").arg(file, why));
            return nullptr;
        }
        std::unique_ptr<Library> lib = Library::load(file);
        if (!lib)
            return nullptr;
        m_libraries.push_back(std::move(lib));
        return m_libraries.back().get();
    }

    bool create(const Selection &selection, Handler *h)
    {
        // An empty file name means no server is registered for the class ID, and the line printed
        // says so.
        const QString file = ClassServerFileName(h->clsid);
        out(QStringLiteral("  %1 %2 %3").arg(h->name, GuidToString(h->clsid), file.isEmpty() ? QStringLiteral("(not registered)") : file));
        if (file.isEmpty())
            return false;
        h->lib = library(file);
        if (!h->lib || !h->lib->entries.DllGetClassObject) {
            if (h->lib)
                err(QStringLiteral("%1 has no DllGetClassObject").arg(file));
            return false;
        }
        ComPtr<IClassFactory> factory;
        HRESULT hr = h->lib->entries.DllGetClassObject(h->clsid, IClassFactory::iid, factory.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) {
            err(QStringLiteral("%1: DllGetClassObject: %2").arg(h->name, statusText(hr)));
            return false;
        }
        ComPtr<IShellExtInit> init;
        hr = factory->CreateInstance(nullptr, IShellExtInit::iid, init.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) {
            err(QStringLiteral("%1: CreateInstance: %2").arg(h->name, statusText(hr)));
            return false;
        }
        // A background handler gets only the folder as an ID list, freed right after Initialize. A
        // selection handler gets a data object holding every path.
        if (selection.background) {
            PIDLIST_ABSOLUTE folder = ILCreateFromPath(selection.paths.first());
            hr = init->Initialize(folder, nullptr, nullptr);
            ILFree(folder);
        } else {
            ComPtr<IDataObject> data = MakeComObject<FileListDataObject>(selection.paths);
            hr = init->Initialize(nullptr, data.Get(), nullptr);
        }
        if (FAILED(hr)) {
            err(QStringLiteral("%1: Initialize: %2").arg(h->name, statusText(hr)));
            return false;
        }
        // The handler has to support IContextMenu beside IShellExtInit, or it adds no items.
        hr = init.As(&h->menu);
        if (FAILED(hr)) {
            err(QStringLiteral("%1: no IContextMenu: %2").arg(h->name, statusText(hr)));
            return false;
        }
        return true;
    }

    HMENU m_menu = nullptr;
    std::vector<std::unique_ptr<Library>> m_libraries;
    std::vector<Handler> m_handlers;
};

int menuCommand(bool invoke, QStringList args)
{
    int item = -1;
    QString verb;
    bool haveVerb = false;
    Selection selection;
    // Options come first; "--" ends them so that a path beginning with "--" can follow. --item and
    // --verb are accepted only for invoke, and one given as the last argument with no value is
    // treated as unknown. If both are given, the verb is used.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--")) {
            break;
        } else if (option == QLatin1String("--background")) {
            selection.background = true;
        } else if (invoke && option == QLatin1String("--item") && !args.isEmpty()) {
            bool ok = false;
            item = args.takeFirst().toInt(&ok);
            // A position must be a non-negative integer, because -1 inside the code stands for
            // "the first default item".
            if (!ok || item < 0) {
                err(QStringLiteral("--item takes a position"));
                return 1;
            }
        } else if (invoke && option == QLatin1String("--verb") && !args.isEmpty()) {
            verb = args.takeFirst();
            haveVerb = true;
        } else {
            err(QStringLiteral("unknown option %1").arg(option));
            std::fputs(kUsage, stderr);
            return 1;
        }
    }
    // A background click takes exactly one folder; any other selection takes one or more paths.
    if (args.isEmpty() || (selection.background && args.size() != 1)) {
        err(QStringLiteral("wrong arguments (see --help)"));
        return 1;
    }
    // The file manager hands over full paths.
    for (const QString &path : std::as_const(args))
        selection.paths.append(QFileInfo(path).absoluteFilePath());

    Host host;
    if (!host.build(selection))
        return 2;
    host.print();
    if (!invoke)
        return 0;
    // Flushed so the printed menu comes before anything the invoked handler writes.
    std::fflush(stdout);
    return haveVerb ? host.invokeVerb(verb) : host.invokeItem(item);
}

} // namespace

int RunOrvaneShell(const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    // "--help", "-h" and "help" all print the usage to stdout and succeed. An unknown command
    // prints it to stderr and exits with 1.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == QLatin1String("menu") || command == QLatin1String("invoke"))
        return menuCommand(command == QLatin1String("invoke"), rest);
    if (command == QLatin1String("regsvr") || command == QLatin1String("unregsvr") ||
        command == QLatin1String("install") || command == QLatin1String("uninstall"))
        return registration(command, rest);
    err(QStringLiteral("unknown command %1").arg(command));
    std::fputs(kUsage, stderr);
    return 1;
}
