// Activation of a component from its module file: resolution, the optional check through
// a held handle, loading, the class factory and the loaded-library list.
#include "component_activation.h"

#include "loaded_libraries.h"
#include "loader_list.h"
#include "module_path.h"

namespace qz {
namespace {

bool IsMissingFileCode(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Whether the loader took the module from this very path: a module it found loaded under
// another name (the same file reached by another path) was not mapped from the file held.
bool LoadedFromPath(HMODULE module, const wchar_t* path) {
    wchar_t loaded[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, loaded, MAX_PATH);
    // Ordinal, as the loader's own list is compared: no locale folds two names into one.
    return length > 0 && length < MAX_PATH &&
           CompareStringOrdinal(loaded, static_cast<int>(length), path, -1, TRUE) == CSTR_EQUAL;
}

void Refuse(Refusal* refusal, Refusal why) {
    if (refusal != nullptr) *refusal = why;
}

}  // namespace

tagQZINTRFCRESULT OpenCheckedModule(REFCLSID clsid, const wchar_t* directory, const FileCheck& check,
                                    CheckedModuleFile& module, Refusal& refusal) {
    refusal = Refusal::None;
    const tagQZINTRFCRESULT resolved = ResolveModulePath(clsid, directory, module.path);
    if (resolved != QZ_S_OK) return resolved;
    // From here on the path is the final one: the one spelling the loader records, with
    // no link that could be retargeted between the check and the load.
    switch (PinModuleFile(module.path, module.file, module.folders)) {
        case PinResult::Pinned: break;
        case PinResult::Missing: refusal = Refusal::ModuleMissing; return QZ_E_LOADLIBRARY;
        case PinResult::Refused: refusal = Refusal::NotAdmitted; return QZ_E_LOADLIBRARY;
    }
    // A module loaded under this path before the check stands for whatever file was
    // there then; only one loaded from a checked file is the file now checked.
    const HMODULE loaded = FindLoadedModule(module.path);
    if (loaded != nullptr && !g_loadedLibraries.HoldsVerified(loaded)) {
        refusal = Refusal::NotAdmitted;
        return QZ_E_LOADLIBRARY;
    }
    if (!check.check(module.file.get(), module.path, check.flags, check.context)) {
        refusal = Refusal::NotAdmitted;
        return QZ_E_LOADLIBRARY;
    }
    // A module already mapped maps nothing more when it is loaded again; any other brings
    // its imports with it.
    if (loaded == nullptr && !module.imports.Admit(module.file.get(), module.path, check)) {
        refusal = Refusal::ImportNotAdmitted;
        return QZ_E_LOADLIBRARY;
    }
    return QZ_S_OK;
}

tagQZINTRFCRESULT ActivateComponent(REFCLSID clsid, const wchar_t* directory, const FileCheck* check,
                                    LPUNKNOWN outer, REFIID riid, LPVOID* ppv, Refusal* refusal) {
    *ppv = nullptr;
    Refuse(refusal, Refusal::None);

    CheckedModuleFile file;
    if (check != nullptr) {
        Refusal why = Refusal::None;
        const tagQZINTRFCRESULT opened = OpenCheckedModule(clsid, directory, *check, file, why);
        Refuse(refusal, why);
        if (opened != QZ_S_OK) return opened;
    } else {
        const tagQZINTRFCRESULT resolved = ResolveModulePath(clsid, directory, file.path);
        if (resolved != QZ_S_OK) return resolved;
    }

    // Every return below that leaves `module` owned gives its reference back.
    UniqueModule module(LoadLibraryExW(file.path, nullptr, kModuleSearchFlags));
    if (!module) {
        if (GetFileAttributesW(file.path) == INVALID_FILE_ATTRIBUTES && IsMissingFileCode(GetLastError())) {
            Refuse(refusal, Refusal::ModuleMissing);
        }
        return QZ_E_LOADLIBRARY;
    }
    if (check != nullptr && !LoadedFromPath(module.get(), file.path)) {
        Refuse(refusal, Refusal::NotAdmitted);
        return QZ_E_LOADLIBRARY;
    }
    // The image and its imports are mapped now; they are what was checked, whatever
    // happens to the files.
    file.Release();

    const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    if (getClassObject == nullptr) return QZ_E_NOCLASSOBJECTENTRY;

    IClassFactory* factory = nullptr;
    // A success without a factory would leave nothing to create the object with.
    if (FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || factory == nullptr) {
        return QZ_E_GETCLASSOBJECT;
    }
    const HRESULT created = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    // The pointer stays as CreateInstance left it: null under the rules of COM.
    if (FAILED(created)) return QZ_E_CREATEINSTANCE;

    if (!g_loadedLibraries.Append(module.get(), check != nullptr)) {
        // Without an entry the module's reference would never be given back, so the
        // object goes before its module does.
        if (*ppv != nullptr) static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
        return QZ_E_CREATEINSTANCE;
    }
    static_cast<void>(module.release());  // now held by the list entry
    return QZ_S_OK;
}

}  // namespace qz
