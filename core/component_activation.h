// Activation of a component from its module file, with or without a check of the file:
// one final path, the file and its folders held, checked through the open handle, loaded
// from the same path while everything is held.
#ifndef QZ_COMPONENT_ACTIVATION_H
#define QZ_COMPONENT_ACTIVATION_H

#include "checked_imports.h"
#include "handles.h"
#include "pinned_module.h"
#include "refusal.h"
#include "qzframework.h"

#include <string>

namespace qz {

// Judges a module file before it is loaded, through a handle that keeps it from being
// written, renamed or deleted meanwhile; `path` names the same file. True lets it load.
using ModuleFileCheck = bool (*)(HANDLE file, const wchar_t* path, DWORD flags, void* context);

struct FileCheck {
    ModuleFileCheck check;
    DWORD flags;                   // handed to the check unchanged
    void* context;                 // the same, for the module itself
    void* importContext = nullptr; // the same, for each file beside it
};

// The loader searches a module's imports in its own folder and the system folder only:
// never the current directory, the program's folder or PATH.
constexpr DWORD kModuleSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The module file of a component, open for reading and shared for reading only, with the
// folders of its final path and the files of its imports held.
struct CheckedModuleFile {
    std::wstring path;  // the resolved path; the final path once the file is pinned
    UniqueFile file;
    PinnedFolders folders;
    HeldImports imports;
    void Release() {
        imports.Release();
        file.reset();
        folders.Release();
    }
};

// Resolves the component's module, pins it under its final path, checks it and its
// imports and forwarders. QZ_S_OK with everything held; a resolution code (with
// Refusal::PathTooLong for a "File" value too long to be a path); or QZ_E_LOADLIBRARY with
// `refusal` saying why.
tagQZINTRFCRESULT OpenCheckedModule(REFCLSID clsid, const wchar_t* directory, const FileCheck& check,
                                    CheckedModuleFile& module, RefusalCause& refusal);

// The activation of QZCreateInstance: with `check`, only from a file that passed it. On
// QZ_S_OK the object is in *ppv and the module listed; on failure *ppv is null unless a
// failing CreateInstance left something there, and `refusal` (may be null) says why a
// resolved module was not loaded. Checked, the module's imports are bound to the modules
// admitted, its entry points are resolved while all is held, and the activation is
// refused if the load mapped anything that was not admitted.
tagQZINTRFCRESULT ActivateComponent(REFCLSID clsid, const wchar_t* directory, const FileCheck* check,
                                    LPUNKNOWN outer, REFIID riid, LPVOID* ppv, RefusalCause* refusal);

}  // namespace qz

#endif
