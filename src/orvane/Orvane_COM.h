#pragma once
// The program's own COM class: a context-menu handler for every file, served by the program from
// its class table, and the registration switches of its COM server.
#include "platform/com/ComServer.h"
#include "platform/com/ShellExt.h"

#include <QString>

#include <optional>

// The class's own dual interface; it has no members of its own.
struct IOrvane : qv::com::IDispatch {
    static constexpr qv::com::IID iid = qv::com::MakeGuid("{40759D4A-ABDE-4AA6-8D4A-8BAFAE75A808}");
    using Base = qv::com::IDispatch;
};

inline constexpr qv::com::GUID LIBID_OrvaneCom = qv::com::MakeGuid("{D600B0D5-57E4-4B89-8482-0A17035DA7A7}");
inline constexpr qv::com::CLSID CLASS_Orvane = qv::com::MakeGuid("{E0A7F7B1-6AE6-4D84-A6B3-30102AEB9FEA}");

// The handler key under HKEY_CLASSES_ROOT that names the class for all files.
inline constexpr const char16_t *kContextMenuHandlerKey = u"*\\ShellEx\\ContextMenuHandlers\\Quillon";
// The App Paths key under HKEY_LOCAL_MACHINE; the program's entry is named after its file name.
inline constexpr const char16_t *kAppPathsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
inline constexpr const char16_t *kAppExeName = u"Orvane";

// The menu captions in menu order; the first stands for the separator.
inline constexpr const char16_t *MenuCaptions[4] = {u"", u"&Tarvisk Web Upload", u"&Tarvisk FTPClient",
                                                     u"&Tarvisk Setup"};

class TContextMenu : public qv::com::ComObject<qv::com::IContextMenu, qv::com::IShellExtInit, IOrvane> {
public:
    using HRESULT = qv::com::HRESULT;
    using UINT = qv::com::UINT;

    TContextMenu() = default;

    HRESULT IShellExtInit_Initialize(qv::com::PCIDLIST_ABSOLUTE pidlFolder, qv::com::IDataObject *lpdobj,
                                     qv::reg::HKEY hKeyProgID);
    HRESULT Initialize(qv::com::PCIDLIST_ABSOLUTE pidlFolder, qv::com::IDataObject *lpdobj,
                       qv::reg::HKEY hKeyProgID) override
    {
        return IShellExtInit_Initialize(pidlFolder, lpdobj, hKeyProgID);
    }
    HRESULT QueryContextMenu(qv::com::HMENU Menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                             UINT uFlags) override;
    HRESULT InvokeCommand(qv::com::CMINVOKECOMMANDINFO *lpici) override;
    HRESULT GetCommandString(qv::com::UINT_PTR idCmd, UINT uType, UINT *pwReserved, char *pszName,
                             UINT cchMax) override;

protected:
    // The selected file's full name, whole; empty until a selection was taken.
    QString szFile;
};

class TContextMenuFactory : public qv::com::TComObjectFactory {
public:
    using TComObjectFactory::TComObjectFactory;
    void UpdateRegistry(bool doRegister) override;
};

// Inserts the separator and the three entries at IndexMenu of Menu (a new popup menu when Menu is
// null), numbering them from CmdID on; CmdID ends past the last one. Returns the menu.
qv::com::HMENU BuildContextMenu(qv::com::HMENU Menu, qv::com::UINT IndexMenu, qv::com::UINT &CmdID);

// The program's App Paths entry: its default value, or "" when the App Paths key is missing or the
// entry cannot be opened with full access. A value that is not text raises ERegistryException.
QString GetAppExePath();

// Module start-up (the type library and the class factory in the program's COM server) and
// shut-down. Start-up again after shut-down is allowed.
void Orvane_COMInitialize();
void Orvane_COMFinalize();

// The COM server's switches of the command line (program name first). A registration switch
// registers or unregisters the class and gives the exit status: 0, or 1 with a message on
// standard error. Any other run gives nothing and goes on.
std::optional<int> RunComServerSwitches(const QStringList &arguments);
