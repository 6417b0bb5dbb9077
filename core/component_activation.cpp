// Activation of a component from its module file: resolution, the optional check through
// a held handle, loading, the class factory and the loaded-library list.
#include "component_activation.h"

#include "loaded_libraries.h"
#include "module_path.h"

#include <winternl.h>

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

// The module loaded under exactly this path, or null. Read from the loader's own list
// under the loader's lock: asking the loader by path would have it open and map the file
// first, which costs as much as a good part of the verification.
HMODULE FindLoadedModule(const wchar_t* path) {
    using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
    using UnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto lock =
        reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    static const auto unlock =
        reinterpret_cast<UnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (lock == nullptr || unlock == nullptr || lock(0, nullptr, &cookie) < 0) {
        // Without the lock the list cannot be read safely; the loader's own answer will do.
        HMODULE loaded = nullptr;
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path, &loaded) ? loaded : nullptr;
    }
    const int length = lstrlenW(path);
    HMODULE found = nullptr;
    // The process block straight from the thread block: the header's segment read warns
    // in an optimising build as an access beyond an array.
    const PEB* peb = nullptr;
#ifdef _WIN64
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
    const LIST_ENTRY* const head = &peb->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head && found == nullptr; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const UNICODE_STRING& name = entry->FullDllName;
        if (name.Buffer != nullptr && name.Length / sizeof(wchar_t) == static_cast<unsigned>(length) &&
            CompareStringOrdinal(name.Buffer, length, path, length, TRUE) == CSTR_EQUAL) {
            found = static_cast<HMODULE>(entry->DllBase);
        }
    }
    unlock(0, cookie);
    return found;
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
    // Shared for reading only: while the handle is held nobody can write, rename or
    // delete the file, so the file checked is the file the loader maps.
    module.file.reset(CreateFileW(module.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!module.file) {
        refusal = IsMissingFileCode(GetLastError()) ? Refusal::ModuleMissing : Refusal::NotAdmitted;
        return QZ_E_LOADLIBRARY;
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
    UniqueModule module(LoadLibraryExW(file.path, nullptr, 0));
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
    // The image is mapped now; it is what was checked, whatever happens to the file.
    file.file.reset();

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
