// The GNOME Files extension: a menu provider that offers the entries of the context-menu handlers
// registered for files, folders and folder backgrounds, as the handlers' own host does. Only the
// three module entry points are exported; nothing raised below them reaches the file manager.

// GLib first (its headers use names that Qt defines as macros); the extension API header does
// not give its module entry points C linkage itself.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include "orvanelib/nautilus/ShellMenuHost.h"

#include <QFile>

using namespace qv::shellmenu;

#define ORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct OrvaneMenuProvider {
    GObject parent;
};
struct OrvaneMenuProviderClass {
    GObjectClass parent_class;
};

GType g_providerType = 0;

// The local path of a file-manager item; empty when it has none, or when its name is not valid
// UTF-8 text (it could not reach the handler whole).
QString LocalPath(NautilusFileInfo *info)
{
    if (!info)
        return QString();
    GFile *location = nautilus_file_info_get_location(info);
    if (!location)
        return QString();
    char *raw = g_file_get_path(location);
    g_object_unref(location);
    if (!raw)
        return QString();
    const QByteArray bytes(raw);
    g_free(raw);
    const QString path = QString::fromUtf8(bytes);
    return path.toUtf8() == bytes && QFile::encodeName(path) == bytes ? path : QString();
}

// GNOME Files shows item labels with "_" as a mnemonic marker: doubled, it shows as itself.
QByteArray MenuLabel(const QString &caption)
{
    QString label = caption;
    return label.replace(QLatin1Char('_'), QStringLiteral("__")).toUtf8();
}

void ActivateEntry(NautilusMenuItem *, gpointer data)
{
    InvokeEntry(*static_cast<const Entry *>(data));
}

void FreeEntry(gpointer data, GClosure *)
{
    try {
        delete static_cast<Entry *>(data);
    } catch (...) {
    }
}

GList *ItemsFor(Target target, const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    GList *items = nullptr;
    try {
        const std::vector<Entry> entries = MenuEntries(target, {path});
        // The file manager keeps the items of the selection's menu and of the background's menu
        // side by side and tells them apart by name only.
        const QString kind = target == Target::Background ? QStringLiteral("background")
                           : target == Target::Directory  ? QStringLiteral("directory")
                                                          : QStringLiteral("file");
        int n = 0;
        for (const Entry &entry : entries) {
            const QByteArray name = QStringLiteral("Orvane::%1::%2::%3::%4")
                                        .arg(kind, entry.handlerClass).arg(entry.offset).arg(n++).toUtf8();
            const QByteArray label = MenuLabel(entry.caption);
            NautilusMenuItem *item = nautilus_menu_item_new(name.constData(), label.constData(), nullptr, nullptr);
            auto *held = new Entry(entry);
            g_signal_connect_data(item, "activate", G_CALLBACK(ActivateEntry), held, FreeEntry, GConnectFlags(0));
            items = g_list_append(items, item);
        }
    } catch (...) {
        // whatever was built stays; nothing reaches the file manager
    }
    return items;
}

GList *GetFileItems(NautilusMenuProvider *, GList *files)
{
    if (!files || !files->data)
        return nullptr;
    auto *first = static_cast<NautilusFileInfo *>(files->data);
    const Target target = nautilus_file_info_is_directory(first) ? Target::Directory : Target::File;
    return ItemsFor(target, LocalPath(first));
}

GList *GetBackgroundItems(NautilusMenuProvider *, NautilusFileInfo *folder)
{
    return ItemsFor(Target::Background, LocalPath(folder));
}

void MenuProviderInit(gpointer iface, gpointer)
{
    auto *menu = static_cast<NautilusMenuProviderInterface *>(iface);
    menu->get_file_items = GetFileItems;
    menu->get_background_items = GetBackgroundItems;
}

void RegisterTypes(GTypeModule *module)
{
    const GTypeInfo info = {
        sizeof(OrvaneMenuProviderClass), nullptr, nullptr, nullptr, nullptr, nullptr,
        sizeof(OrvaneMenuProvider), 0, nullptr, nullptr,
    };
    g_providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "OrvaneMenuProvider", &info, GTypeFlags(0));
    const GInterfaceInfo menu = {MenuProviderInit, nullptr, nullptr};
    g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menu);
}

} // namespace

ORVANE_EXPORT void nautilus_module_initialize(GTypeModule *module)
{
    RegisterTypes(module);
}

ORVANE_EXPORT void nautilus_module_shutdown(void)
{
}

ORVANE_EXPORT void nautilus_module_list_types(const GType **types, int *num_types)
{
    static GType list[1];
    list[0] = g_providerType;
    *types = list;
    *num_types = 1;
}
