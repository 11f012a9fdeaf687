#pragma once
// The file manager's side of the context-menu handlers registered in the registry: the handler
// keys of a selection's kind are read, each handler's library (the file under InprocServer32) is
// loaded in process, given the selection and asked for its menu; the text entries it adds are
// offered, and choosing one invokes it. A handler that cannot be loaded, created or asked gives
// no entry: nothing it does wrong is passed on to the caller.
#include "platform/com/ComPtr.h"
#include "platform/com/ShellExt.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qv::shellmenu {

// Where the menu was asked for: a selection of files, a selected folder, or the background of
// the folder window.
enum class Target { File, Directory, Background };

// The registry key whose ContextMenuHandlers apply to a target: "*", "Directory" or
// "Directory\Background".
QString HandlerClassKey(Target target);

// One text entry of a handler's menu.
struct Entry {
    QString caption;         // as shown: mnemonic markers removed
    com::UINT offset = 0;    // identifier offset to invoke it with
    com::ComPtr<com::IContextMenu> handler;
    QString handlerClass;    // the class ID in registry form
};

// The caption without its mnemonic markers: "&" goes, "&&" stands for one "&".
QString StripMnemonic(const QString &caption);

// The entries of every handler registered for the target. `paths`: the selection (the first item
// is what handlers take), or for Background the folder alone. Paths are absolute.
std::vector<Entry> MenuEntries(Target target, const QStringList &paths);

// Invokes an entry by its identifier offset; the handler's status.
com::HRESULT InvokeEntry(const Entry &entry);

} // namespace qv::shellmenu
