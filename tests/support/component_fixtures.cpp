// Fixture module helpers and the one-shot allocation failure.
#include "component_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qztest {
namespace {

using MallocFunction = void*(__cdecl*)(size_t);

// Locates fixture modules, reads the record each exposes through FixtureState, and makes one
// module's malloc fail on demand. MallocFailure finds the module's import slot for malloc and
// points it at FailingMalloc; its destructor writes the old pointer back. The real pointer, the
// armed flag and the failure count are globals because the replacement must keep malloc's
// signature and so receives no object. Every installation therefore shares them and resets the
// flag and the count.
MallocFunction g_realMalloc = nullptr;
volatile LONG g_armed = 0;
volatile LONG g_failures = 0;

void* __cdecl FailingMalloc(size_t size) {
    // Testing and clearing the flag is one atomic step, so one Arm() fails one call even when
    // several threads allocate at once.
    if (InterlockedExchange(&g_armed, 0) != 0) {
        InterlockedIncrement(&g_failures);
        return nullptr;
    }
    return g_realMalloc(size);
}

// The import address slot through which `module` calls `function` of `library`.
void** FindImportSlot(HMODULE module, const char* library, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0;
         ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), library) != 0) continue;
        // Two parallel arrays: the loader overwrites the slots with addresses while the names stay
        // readable, so the position of a name gives the slot to patch.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

bool WriteSlot(void** slot, void* value) {
    DWORD protection = 0;
    // The import table may be mapped read-only, so the page is made writable for the store and
    // then gets its former protection back.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

}  // namespace

std::string FixturePath(const char* name) { return ExecutableDirectory() + "\\" + name + ".dll"; }

FixtureCalls* LoadedFixtureState(const std::string& path) {
    // GetModuleHandleA adds no reference, so the returned record is usable only while someone else
    // keeps the module loaded.
    HMODULE module = GetModuleHandleA(path.c_str());
    if (module == nullptr) return nullptr;
    auto state = reinterpret_cast<FixtureStateFunction>(reinterpret_cast<void*>(GetProcAddress(module, "FixtureState")));
    return state != nullptr ? state() : nullptr;
}

bool IsModuleLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

HeldFixture::HeldFixture(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
    EXPECT_TRUE(module_) << "cannot load " << path;
    if (module_) calls_ = LoadedFixtureState(path);
    EXPECT_NE(nullptr, calls_) << path << " has no FixtureState";
}

bool HeldFixture::Release() {
    // Cleared before the reference goes, since the record may vanish with the module.
    calls_ = nullptr;
    return module_ && FreeLibrary(module_.release()) != FALSE;
}

MallocFailure::MallocFailure(HMODULE module) {
    void** slot = FindImportSlot(module, "msvcrt.dll", "malloc");
    EXPECT_NE(nullptr, slot) << "the module does not import malloc from msvcrt.dll";
    if (slot == nullptr) return;
    // Must be read before the slot is overwritten, as FailingMalloc forwards to it.
    g_realMalloc = reinterpret_cast<MallocFunction>(*slot);
    g_armed = 0;
    g_failures = 0;
    if (WriteSlot(slot, reinterpret_cast<void*>(&FailingMalloc))) {
        // Set only after a successful write, so the destructor restores only what was really
        // replaced.
        slot_ = slot;
        original_ = reinterpret_cast<void*>(g_realMalloc);
    }
    EXPECT_NE(nullptr, slot_) << "cannot replace the malloc import";
}

MallocFailure::~MallocFailure() {
    g_armed = 0;
    if (slot_ != nullptr) {
        EXPECT_TRUE(WriteSlot(slot_, original_));
    }
}

void __cdecl MallocFailure::Arm() { InterlockedExchange(&g_armed, 1); }

LONG MallocFailure::failures() { return g_failures; }

}  // namespace qztest
