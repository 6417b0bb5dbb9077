// The loader's list, read under the loader's lock: asking the loader by name would have
// it open and map the file first, which costs as much as a good part of the verification.
#include "loader_list.h"

#include <winternl.h>

namespace qz {
namespace {

// Which name of a list entry a look-up compares.
enum class NameKind { Full, Base };

bool SameName(const UNICODE_STRING& name, NameKind kind, const wchar_t* wanted, int length) {
    if (name.Buffer == nullptr) return false;
    const wchar_t* text = name.Buffer;
    int count = name.Length / sizeof(wchar_t);
    if (kind == NameKind::Base) {
        // The base name is what follows the last separator of the full name.
        for (int i = count; i > 0; --i) {
            if (name.Buffer[i - 1] == L'\\' || name.Buffer[i - 1] == L'/') {
                text = name.Buffer + i;
                count -= i;
                break;
            }
        }
    }
    // Ordinal, as the loader's own list is compared: no locale folds two names into one.
    return count == length && CompareStringOrdinal(text, count, wanted, length, TRUE) == CSTR_EQUAL;
}

// The loader's lock, taken for as long as it lives; false when it could not be.
class LoaderLock {
public:
    LoaderLock() {
        static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        static const auto lock =
            reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        unlock_ = reinterpret_cast<UnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
        held_ = lock != nullptr && unlock_ != nullptr && lock(0, nullptr, &cookie_) >= 0;
    }
    ~LoaderLock() {
        if (held_) unlock_(0, cookie_);
    }
    LoaderLock(const LoaderLock&) = delete;
    LoaderLock& operator=(const LoaderLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
    using UnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
    UnlockLoaderLock unlock_ = nullptr;
    ULONG_PTR cookie_ = 0;
    bool held_ = false;
};

// The head of the loader's list. The process block straight from the thread block: the
// header's segment read warns in an optimising build as an access beyond an array.
const LIST_ENTRY* ModuleListHead() {
    const PEB* peb = nullptr;
#ifdef _WIN64
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
    return &peb->Ldr->InMemoryOrderModuleList;
}

HMODULE Find(const wchar_t* wanted, NameKind kind, wchar_t* path) {
    const LoaderLock lock;
    if (!lock) {
        // Without the lock the list cannot be read safely; the loader's own answer will do.
        HMODULE loaded = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wanted, &loaded)) return nullptr;
        if (path != nullptr && GetModuleFileNameW(loaded, path, MAX_PATH) >= MAX_PATH) path[0] = L'\0';
        return loaded;
    }
    const int length = lstrlenW(wanted);
    const LIST_ENTRY* const head = ModuleListHead();
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const UNICODE_STRING& name = entry->FullDllName;
        if (!SameName(name, kind, wanted, length)) continue;
        if (path != nullptr) {
            const size_t count = name.Length / sizeof(wchar_t);
            if (count < MAX_PATH) {
                CopyMemory(path, name.Buffer, count * sizeof(wchar_t));
                path[count] = L'\0';
            } else {
                path[0] = L'\0';
            }
        }
        return static_cast<HMODULE>(entry->DllBase);
    }
    return nullptr;
}

}  // namespace

HMODULE FindLoadedModule(const wchar_t* path) { return Find(path, NameKind::Full, nullptr); }

HMODULE FindLoadedModuleByName(const wchar_t* name, wchar_t* path) { return Find(name, NameKind::Base, path); }

bool ListLoadedModules(std::vector<LoadedModule>& modules) {
    modules.clear();
    const LoaderLock lock;
    if (!lock) return false;
    const LIST_ENTRY* const head = ModuleListHead();
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const UNICODE_STRING& name = entry->FullDllName;
        modules.push_back(LoadedModule{static_cast<HMODULE>(entry->DllBase),
                                       name.Buffer == nullptr ? std::wstring()
                                                              : std::wstring(name.Buffer, name.Length / sizeof(wchar_t))});
    }
    return true;
}

}  // namespace qz
