#pragma once
// GNOME Files without GNOME Files: loads a built extension module through its module entry
// points, makes its menu provider, and hands it file-manager items made by a small GObject that
// implements the file-info interface (the extension library's own constructors need the running
// file manager).
// GLib first (its headers use names that Qt defines as macros); the extension API header does
// not give its module entry points C linkage itself.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace harness {

// The first type the module lists, instantiated; null (with the reason) when the module cannot
// be loaded. The module stays loaded for the process.
GObject *LoadMenuProvider(const QString &modulePath, QString *error);

// An item of the file manager for a location (a path, or a URI with "uri:" in front).
struct FileInfoDeleter {
    void operator()(NautilusFileInfo *p) const { g_object_unref(p); }
};
using FileInfoPtr = std::unique_ptr<NautilusFileInfo, FileInfoDeleter>;
FileInfoPtr MakeFileInfo(const QByteArray &nativePath, bool isDirectory);
FileInfoPtr MakeFileInfoForUri(const char *uri, bool isDirectory);

// Menu items a provider returned; freed (with what they hold) with the object.
class Items {
public:
    explicit Items(GList *list = nullptr) : m_list(list) {}
    ~Items() { g_list_free_full(m_list, g_object_unref); }
    Items(Items &&o) noexcept : m_list(std::exchange(o.m_list, nullptr)) {}
    Items(const Items &) = delete;
    Items &operator=(const Items &) = delete;

    QStringList labels() const;
    QStringList names() const;
    int size() const { return static_cast<int>(g_list_length(m_list)); }
    NautilusMenuItem *at(int i) const { return NAUTILUS_MENU_ITEM(g_list_nth_data(m_list, static_cast<guint>(i))); }

private:
    GList *m_list;
};

Items FileItems(GObject *provider, const std::vector<NautilusFileInfo *> &files);
Items BackgroundItems(GObject *provider, NautilusFileInfo *folder);

} // namespace harness
