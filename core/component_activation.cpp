// Activation of a component from its module file: resolution, the optional check through
// a held handle, loading, the class factory and the loaded-library list.
#include "component_activation.h"

#include "com_pointer.h"
#include "loaded_libraries.h"
#include "loader_list.h"
#include "module_path.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace qz {
namespace {

bool IsMissingFileCode(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool SameText(const std::wstring& first, const std::wstring& second) {
    // Ordinal, as the loader's own list is compared: no locale folds two names into one.
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

// The name the loader keeps for a module, without a long path's prefix.
std::wstring LoadedName(HMODULE module) {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::wstring();
        if (length < name.size()) break;
        name.resize(name.size() * 2);
    }
    std::wstring plain;
    return StripFinalPathPrefix(name.data(), plain) ? plain : std::wstring(name.data());
}

// Whether the loader took the module from this very path: a module it found loaded under
// another name (the same file reached by another path) was not mapped from the file held.
bool LoadedFromPath(HMODULE module, const std::wstring& path) { return SameText(LoadedName(module), path); }

// The module path, resolved into a buffer on the heap.
tagQZINTRFCRESULT ResolvePath(REFCLSID clsid, const wchar_t* directory, std::wstring& path, bool* tooLong) {
    const std::unique_ptr<wchar_t[][MAX_PATH]> resolved(new (std::nothrow) wchar_t[1][MAX_PATH]);
    if (!resolved) return QZ_E_LOADLIBRARY;
    const tagQZINTRFCRESULT result = ResolveModulePath(clsid, directory, resolved[0], tooLong);
    if (result == QZ_S_OK) path = resolved[0];
    return result;
}

void Refuse(RefusalCause* refusal, Refusal why, const wchar_t* module = nullptr) {
    if (refusal != nullptr) refusal->Set(why, module);
}

// A module the loader mapped that was not there before, and that nothing admitted: its
// full name, or empty when every new module was admitted.
std::wstring UnadmittedModule(const std::vector<LoadedModule>& before, const std::vector<LoadedModule>& after,
                              const HeldImports& admitted) {
    for (const LoadedModule& module : after) {
        const bool known = std::any_of(before.begin(), before.end(),
                                       [&](const LoadedModule& old) { return old.base == module.base; });
        if (!known && !admitted.Admits(module.path)) return module.path.empty() ? L"?" : module.path;
    }
    return std::wstring();
}

// The entry points, resolved while whatever they forward to is still bound.
struct EntryPoints {
    LPFNGETCLASSOBJECT getClassObject = nullptr;
};

EntryPoints ResolveEntryPoints(HMODULE module) {
    EntryPoints entries;
    entries.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    // Asked for now so that a forwarder of it is resolved now; the list asks again.
    static_cast<void>(GetProcAddress(module, "DllCanUnloadNow"));
    return entries;
}

// Loads the checked module from its final path with its imports bound, resolves its entry
// points and makes sure nothing else was mapped. Null with `refusal` set otherwise.
UniqueModule LoadChecked(CheckedModuleFile& file, EntryPoints& entries, RefusalCause* refusal) {
    RefusalCause cause;
    std::vector<LoadedModule> before, after;
    if (!ListLoadedModules(before) || !file.imports.Bind(cause)) {
        if (cause.reason == Refusal::None) cause.Set(Refusal::UnadmittedMapped);
        Refuse(refusal, cause.reason, cause.module);
        return UniqueModule();
    }
    UniqueModule module(LoadLibraryExW(OpenableForm(file.path).c_str(), nullptr, kModuleSearchFlags));
    if (!module) return module;
    if (!LoadedFromPath(module.get(), file.path)) {
        Refuse(refusal, Refusal::UnadmittedMapped, file.path.c_str());
        return UniqueModule();
    }
    entries = ResolveEntryPoints(module.get());
    const std::wstring unadmitted = ListLoadedModules(after) ? UnadmittedModule(before, after, file.imports) : L"?";
    if (!unadmitted.empty()) {
        Refuse(refusal, Refusal::UnadmittedMapped, unadmitted.c_str());
        return UniqueModule();
    }
    return module;
}

tagQZINTRFCRESULT OpenChecked(REFCLSID clsid, const wchar_t* directory, const FileCheck& check,
                              CheckedModuleFile& module, RefusalCause& refusal) {
    bool tooLong = false;
    const tagQZINTRFCRESULT resolved = ResolvePath(clsid, directory, module.path, &tooLong);
    if (resolved != QZ_S_OK) {
        if (tooLong) refusal.Set(Refusal::PathTooLong);
        return resolved;
    }
    // From here on the path is the final one: the one spelling the loader records, with
    // no link that could be retargeted between the check and the load.
    const Refusal pinned = PinModuleFile(module.path, module.file, module.folders);
    if (pinned != Refusal::None) {
        refusal.Set(pinned);
        return QZ_E_LOADLIBRARY;
    }
    // A module loaded under this path before the check stands for whatever file was
    // there then; only one loaded from a checked file is the file now checked.
    const HMODULE loaded = FindLoadedModule(module.path.c_str());
    if (loaded != nullptr && !g_loadedLibraries.HoldsVerified(loaded)) {
        refusal.Set(Refusal::LoadedUnchecked);
        return QZ_E_LOADLIBRARY;
    }
    if (!check.check(module.file.get(), module.path.c_str(), check.flags, check.context)) {
        refusal.Set(Refusal::CheckRefused);
        return QZ_E_LOADLIBRARY;
    }
    // A module already mapped maps nothing more when it is loaded again; any other brings
    // its imports and forwarders with it.
    if (loaded == nullptr && !module.imports.Admit(module.file.get(), module.path, check, refusal)) {
        return QZ_E_LOADLIBRARY;
    }
    return QZ_S_OK;
}

}  // namespace

tagQZINTRFCRESULT OpenCheckedModule(REFCLSID clsid, const wchar_t* directory, const FileCheck& check,
                                    CheckedModuleFile& module, RefusalCause& refusal) {
    refusal.Set(Refusal::None);
    try {
        return OpenChecked(clsid, directory, check, module, refusal);
    } catch (const std::bad_alloc&) {
        // Nothing is admitted that could not be looked at whole.
        module.Release();
        return QZ_E_LOADLIBRARY;
    }
}

tagQZINTRFCRESULT ActivateComponent(REFCLSID clsid, const wchar_t* directory, const FileCheck* check,
                                    LPUNKNOWN outer, REFIID riid, LPVOID* ppv, RefusalCause* refusal) {
    *ppv = nullptr;
    Refuse(refusal, Refusal::None);

    // Every return below that leaves `module` owned gives its reference back, and then
    // those on its forwarders' targets.
    std::vector<UniqueModule> forwardTargets;
    UniqueModule module;
    EntryPoints entries;
    try {
        CheckedModuleFile file;
        if (check != nullptr) {
            RefusalCause why;
            const tagQZINTRFCRESULT opened = OpenCheckedModule(clsid, directory, *check, file, why);
            if (refusal != nullptr) *refusal = why;
            if (opened != QZ_S_OK) return opened;
            module = LoadChecked(file, entries, refusal);
            if (!module && refusal != nullptr && refusal->reason != Refusal::None) return QZ_E_LOADLIBRARY;
            forwardTargets = file.imports.TakeForwardTargets();
        } else {
            const tagQZINTRFCRESULT resolved = ResolvePath(clsid, directory, file.path, nullptr);
            if (resolved != QZ_S_OK) return resolved;
            module.reset(LoadLibraryExW(file.path.c_str(), nullptr, kModuleSearchFlags));
            if (module) entries = ResolveEntryPoints(module.get());
        }
        if (!module) {
            if (GetFileAttributesW(OpenableForm(file.path).c_str()) == INVALID_FILE_ATTRIBUTES &&
                IsMissingFileCode(GetLastError())) {
                Refuse(refusal, Refusal::ModuleMissing);
            }
            return QZ_E_LOADLIBRARY;
        }
        // The image and what it brings in are mapped now, and the entry points resolved:
        // they are what was checked, whatever happens to the files.
    } catch (const std::bad_alloc&) {
        return QZ_E_LOADLIBRARY;
    }

    if (entries.getClassObject == nullptr) return QZ_E_NOCLASSOBJECTENTRY;
    HRESULT created = E_FAIL;
    {
        ComPointer<IClassFactory> factory;
        if (FAILED(entries.getClassObject(clsid, IID_IClassFactory, factory.put()))) {
            factory.forget();  // a failed call hands over no reference
            return QZ_E_GETCLASSOBJECT;
        }
        // A success without a factory would leave nothing to create the object with.
        if (!factory) return QZ_E_GETCLASSOBJECT;
        created = factory->CreateInstance(outer, riid, ppv);
    }
    // The pointer stays as CreateInstance left it: null under the rules of COM.
    if (FAILED(created)) return QZ_E_CREATEINSTANCE;

    std::vector<HMODULE> companions;
    try {
        for (const UniqueModule& target : forwardTargets) companions.push_back(target.get());
    } catch (const std::bad_alloc&) {
        companions.clear();
    }
    if (companions.size() != forwardTargets.size() ||
        !g_loadedLibraries.Append(module.get(), check != nullptr, std::move(companions))) {
        // Without an entry the module's reference would never be given back, so the
        // object goes before its module does.
        if (*ppv != nullptr) static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
        return QZ_E_CREATEINSTANCE;
    }
    static_cast<void>(module.release());  // now held by the list entry, with its forwarders' targets
    for (UniqueModule& target : forwardTargets) static_cast<void>(target.release());
    return QZ_S_OK;
}

}  // namespace qz
