/*
 * Loads the extension module the way the file manager does and builds the file-info objects it is
 * handed. LoadMenuProvider opens the library, checks its three entry points, runs initialization
 * against a module object whose load always succeeds, and creates the first listed type as the
 * menu provider. MakeFileInfo and MakeFileInfoForUri wrap a GFile in a GObject that answers every
 * file-info query from that location alone. FileItems and BackgroundItems pass these to the
 * provider, and Items reads the label or name property of each entry it returns.
 */
#include "NautilusHarness.h"

#include <QFile>

#include <dlfcn.h>

// A GObject that carries a location and says whether it is a folder.
struct HarnessFileInfo {
    // The parent must come first so that the plain casts in self() and finalize land on this
    // struct.
    GObject parent;
    // Owned by the object: Make stores the new GFile without adding a reference, and finalize
    // releases it.
    GFile *location;
    gboolean directory;
};
struct HarnessFileInfoClass {
    GObjectClass parent_class;
};

static void harness_file_info_iface_init(NautilusFileInfoInterface *iface);
G_DEFINE_TYPE_WITH_CODE(HarnessFileInfo, harness_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, harness_file_info_iface_init))

static void harness_file_info_finalize(GObject *object)
{
    g_clear_object(&reinterpret_cast<HarnessFileInfo *>(object)->location);
    G_OBJECT_CLASS(harness_file_info_parent_class)->finalize(object);
}
static void harness_file_info_class_init(HarnessFileInfoClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = harness_file_info_finalize;
}
static void harness_file_info_init(HarnessFileInfo *) {}

static HarnessFileInfo *self(NautilusFileInfo *info)
{
    return reinterpret_cast<HarnessFileInfo *>(info);
}
static GFile *harness_get_location(NautilusFileInfo *info)
{
    // Adds a reference, so the caller owns the returned GFile while the info keeps its own.
    return G_FILE(g_object_ref(self(info)->location));
}
static gboolean harness_is_directory(NautilusFileInfo *info)
{
    return self(info)->directory;
}
static GFileType harness_get_file_type(NautilusFileInfo *info)
{
    return self(info)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
}
static char *harness_get_uri(NautilusFileInfo *info)
{
    return g_file_get_uri(self(info)->location);
}
static char *harness_get_name(NautilusFileInfo *info)
{
    return g_file_get_basename(self(info)->location);
}
static char *harness_get_uri_scheme(NautilusFileInfo *info)
{
    return g_file_get_uri_scheme(self(info)->location);
}
// No item is ever reported as deleted.
static gboolean harness_is_gone(NautilusFileInfo *)
{
    return FALSE;
}

static void harness_file_info_iface_init(NautilusFileInfoInterface *iface)
{
    iface->get_location = harness_get_location;
    iface->is_directory = harness_is_directory;
    iface->get_file_type = harness_get_file_type;
    iface->get_uri = harness_get_uri;
    // Activation and plain URI are the same here, so the extension sees one path either way.
    iface->get_activation_uri = harness_get_uri;
    iface->get_name = harness_get_name;
    iface->get_uri_scheme = harness_get_uri_scheme;
    iface->is_gone = harness_is_gone;
}

// The file manager's module object: loading succeeds, the code is already in memory.
struct HarnessModule {
    GTypeModule parent;
};
struct HarnessModuleClass {
    GTypeModuleClass parent_class;
};
G_DEFINE_TYPE(HarnessModule, harness_module, G_TYPE_TYPE_MODULE)
static gboolean harness_module_load(GTypeModule *)
{
    // g_type_module_use calls this; the library is already open through dlopen, so there is
    // nothing to load.
    return TRUE;
}
static void harness_module_unload(GTypeModule *) {}
static void harness_module_class_init(HarnessModuleClass *klass)
{
    G_TYPE_MODULE_CLASS(klass)->load = harness_module_load;
    G_TYPE_MODULE_CLASS(klass)->unload = harness_module_unload;
}
static void harness_module_init(HarnessModule *) {}

namespace harness {

GObject *LoadMenuProvider(const QString &modulePath, QString *error)
{
    // RTLD_NOW resolves every symbol at once, so an unresolved dependency fails here with
    // dlerror's text rather than at a later call.
    void *handle = ::dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    using Init = void (*)(GTypeModule *);
    using List = void (*)(const GType **, int *);
    auto init = reinterpret_cast<Init>(::dlsym(handle, "nautilus_module_initialize"));
    auto list = reinterpret_cast<List>(::dlsym(handle, "nautilus_module_list_types"));
    // Shutdown is only checked for presence and is never called.
    if (!init || !list || !::dlsym(handle, "nautilus_module_shutdown")) {
        *error = QStringLiteral("module entry points missing");
        return nullptr;
    }
    GTypeModule *module = G_TYPE_MODULE(g_object_new(harness_module_get_type(), nullptr));
    // The module is used once and never released, so the types initialization registers stay
    // valid; the dlopen handle is likewise never closed.
    g_type_module_use(module);
    g_type_module_set_name(module, "orvane-under-test");
    init(module);
    const GType *types = nullptr;
    int count = 0;
    list(&types, &count);
    // Only the first listed type counts: with two types whose first is not a menu provider,
    // loading fails.
    if (count < 1 || !g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER)) {
        *error = QStringLiteral("the module lists no menu provider");
        return nullptr;
    }
    // Each call creates a new provider instance.
    return G_OBJECT(g_object_new(types[0], nullptr));
}

static FileInfoPtr Make(GFile *location, bool isDirectory)
{
    auto *info = static_cast<HarnessFileInfo *>(g_object_new(harness_file_info_get_type(), nullptr));
    info->location = location;
    info->directory = isDirectory;
    return FileInfoPtr(NAUTILUS_FILE_INFO(info));
}

FileInfoPtr MakeFileInfo(const QByteArray &nativePath, bool isDirectory)
{
    return Make(g_file_new_for_path(nativePath.constData()), isDirectory);
}

FileInfoPtr MakeFileInfoForUri(const char *uri, bool isDirectory)
{
    return Make(g_file_new_for_uri(uri), isDirectory);
}

static QStringList TextProperty(GList *list, const char *property)
{
    QStringList out;
    for (GList *l = list; l; l = l->next) {
        char *text = nullptr;
        // g_object_get returns a copy of the string, freed right after it is converted.
        g_object_get(l->data, property, &text, nullptr);
        out.append(QString::fromUtf8(text));
        g_free(text);
    }
    return out;
}

QStringList Items::labels() const
{
    return TextProperty(m_list, "label");
}

QStringList Items::names() const
{
    return TextProperty(m_list, "name");
}

Items FileItems(GObject *provider, const std::vector<NautilusFileInfo *> &files)
{
    GList *list = nullptr;
    for (NautilusFileInfo *f : files)
        list = g_list_append(list, f);
    GList *items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), list);
    // Frees only the list cells; the file infos stay the caller's.
    g_list_free(list);
    return Items(items);
}

Items BackgroundItems(GObject *provider, NautilusFileInfo *folder)
{
    return Items(nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), folder));
}

} // namespace harness
