// The loaded-library list: appended by activation, pruned by QZFreeUnusedLibraries.
#include "loaded_libraries.h"

#include <objbase.h>

#include <new>

namespace qz {

LoadedLibraryList g_loadedLibraries;

LoadedLibraryList::~LoadedLibraryList() {
    while (head_ != nullptr) {
        Entry* next = head_->next;
        delete head_;
        head_ = next;
    }
    tail_ = nullptr;
}

bool LoadedLibraryList::Append(HMODULE module) {
    Entry* entry = new (std::nothrow) Entry{module, nullptr};
    if (entry == nullptr) return false;
    if (tail_ == nullptr) {
        head_ = entry;
    } else {
        tail_->next = entry;
    }
    tail_ = entry;
    return true;
}

void LoadedLibraryList::ReleaseUnused() {
    Entry* previous = nullptr;
    Entry* entry = head_;
    while (entry != nullptr) {
        const auto canUnloadNow =
            reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(entry->module, "DllCanUnloadNow")));
        // A module without the export never says it may go.
        const bool released = canUnloadNow != nullptr && canUnloadNow() == S_OK && FreeLibrary(entry->module);
        // Read only now: a module's code may have activated something meanwhile.
        Entry* const next = entry->next;
        if (!released) {
            previous = entry;
            entry = next;
            continue;
        }
        if (previous == nullptr) {
            head_ = next;
        } else {
            previous->next = next;
        }
        if (tail_ == entry) tail_ = previous;
        delete entry;
        entry = next;
    }
}

}  // namespace qz
