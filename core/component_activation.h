// Activation of a component from its module file, with or without a check of the file:
// one resolved path, opened once, checked through the open handle, loaded from the same
// path while the handle is held.
#ifndef QZ_COMPONENT_ACTIVATION_H
#define QZ_COMPONENT_ACTIVATION_H

#include "handles.h"
#include "qzframework.h"

namespace qz {

// Judges a module file before it is loaded, through a handle that keeps it from being
// written, renamed or deleted meanwhile; `path` names the same file. True lets it load.
using ModuleFileCheck = bool (*)(HANDLE file, const wchar_t* path, DWORD flags, void* context);

struct FileCheck {
    ModuleFileCheck check;
    DWORD flags;    // handed to the check unchanged
    void* context;  // the same
};

// Why an activation did not load a module although its path resolved.
enum class Refusal {
    None,
    ModuleMissing,  // no file at the resolved path
    NotAdmitted,    // the check refused the file, or a module of that path is loaded
                    // that no checked activation loaded from a checked file
};

// The module file of a component, open for reading and shared for reading only.
struct CheckedModuleFile {
    wchar_t path[MAX_PATH];
    UniqueFile file;
};

// Resolves the component's module, opens it and checks it. QZ_S_OK with the file held;
// a resolution code; or QZ_E_LOADLIBRARY with `refusal` saying why.
tagQZINTRFCRESULT OpenCheckedModule(REFCLSID clsid, const wchar_t* directory, const FileCheck& check,
                                    CheckedModuleFile& module, Refusal& refusal);

// The activation of QZCreateInstance: with `check`, only from a file that passed it. On
// QZ_S_OK the object is in *ppv and the module listed; on failure *ppv is null unless a
// failing CreateInstance left something there, and `refusal` (may be null) says why a
// resolved module was not loaded.
tagQZINTRFCRESULT ActivateComponent(REFCLSID clsid, const wchar_t* directory, const FileCheck* check,
                                    LPUNKNOWN outer, REFIID riid, LPVOID* ppv, Refusal* refusal);

}  // namespace qz

#endif
