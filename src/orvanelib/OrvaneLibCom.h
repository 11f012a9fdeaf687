#pragma once
// The file manager's context-menu handler: one entry below a separator on files, folders and
// folder backgrounds, which starts the desktop program on the selected path; its class factory
// with the handler keys; the module's start-up and shut-down.
#include "platform/com/ComServer.h"
#include "platform/com/ShellExt.h"

#include <QString>

#include <array>

inline constexpr qv::com::GUID LIBID_OrvaneLib = qv::com::MakeGuid("{2124A028-4D81-4403-916F-3503B3EA1312}");
inline constexpr qv::com::IID IID_IOrvaneLib = qv::com::MakeGuid("{AD62C4B6-E57C-4BC3-BE98-8970A3CD4524}");
inline constexpr qv::com::CLSID CLASS_OrvaneLib = qv::com::MakeGuid("{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}");

// The type library's interface; no members of its own.
struct IOrvaneLib : qv::com::IUnknown {
    static constexpr qv::com::IID iid = IID_IOrvaneLib;
};

// Index 0: the separator (no text); index 1: the entry.
extern const std::array<const char16_t *, 2> MenuCaptions;

class TOrvaneLib : public qv::com::ComObject<qv::com::IContextMenu, qv::com::IShellExtInit, IOrvaneLib> {
public:
    using HRESULT = qv::com::HRESULT;
    using UINT = qv::com::UINT;

    TOrvaneLib() = default;

    // IShellExtInit
    HRESULT Initialize(qv::com::PCIDLIST_ABSOLUTE pidlFolder, qv::com::IDataObject *lpdobj,
                       qv::reg::HKEY hKeyProgID) override;
    // IContextMenu
    HRESULT QueryContextMenu(qv::com::HMENU Menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                             UINT uFlags) override;
    HRESULT InvokeCommand(qv::com::CMINVOKECOMMANDINFO *lpici) override;
    HRESULT GetCommandString(qv::com::UINT_PTR idCmd, UINT uType, UINT *pwReserved, char *pszName,
                             UINT cchMax) override;

protected:
    // Inserts the two items from IndexMenu on (into a new menu when Menu is none) with the
    // identifiers CmdID and CmdID + 1, advancing CmdID; returns the menu that got them.
    qv::com::HMENU BuildMenu(qv::com::HMENU Menu, UINT IndexMenu, UINT &CmdID);

    // The path handed to the desktop program.
    QString LastPathName;
};

class TContextMenuFactory : public qv::com::TComObjectFactory {
public:
    using TComObjectFactory::TComObjectFactory;
    // Adds the handler keys for files, folders and folder backgrounds (and removes them).
    void UpdateRegistry(bool doRegister) override;
};

// The module's start-up (the trace header in the traced build, the type library, the class
// factory) and its shut-down.
void OrvaneLibComInit();
void OrvaneLibComDone();
