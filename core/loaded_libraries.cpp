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

bool LoadedLibraryList::Append(HMODULE module, bool verified, std::vector<HMODULE> companions) {
    Entry* entry = new (std::nothrow) Entry{module, std::move(companions), nullptr, verified, false, false};
    if (entry == nullptr) return false;
    if (tail_ == nullptr) {
        head_ = entry;
    } else {
        tail_->next = entry;
    }
    tail_ = entry;
    return true;
}

bool LoadedLibraryList::HoldsVerified(HMODULE module) const {
    for (const Entry* entry = head_; entry != nullptr; entry = entry->next) {
        if (entry->module == module && entry->verified && !entry->released) return true;
    }
    return false;
}

void LoadedLibraryList::ReleaseUnused() {
    ++passes_;
    // No entry is deleted while a pass runs, so `next` stays valid whatever the module's
    // code does; entries appended meanwhile are visited too.
    for (Entry* entry = head_; entry != nullptr; entry = entry->next) {
        if (entry->released || entry->busy) continue;
        const auto canUnloadNow =
            reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(entry->module, "DllCanUnloadNow")));
        // A module without the export never says it may go.
        if (canUnloadNow == nullptr) continue;
        entry->busy = true;
        if (canUnloadNow() == S_OK && FreeLibrary(entry->module)) {
            entry->released = true;
            GiveBackCompanions(*entry);
        }
        entry->busy = false;
    }
    if (--passes_ == 0) UnlinkReleased();
}

void LoadedLibraryList::GiveBackCompanions(Entry& released) {
    // Another entry of the same module still holds it: the companions stay with that one.
    for (Entry* other = head_; other != nullptr; other = other->next) {
        if (other == &released || other->module != released.module || other->released) continue;
        try {
            other->companions.insert(other->companions.end(), released.companions.begin(),
                                     released.companions.end());
        } catch (const std::bad_alloc&) {
            // Kept loaded for good rather than freed under a module that may still call them.
        }
        released.companions.clear();
        return;
    }
    for (const HMODULE companion : released.companions) FreeLibrary(companion);
    released.companions.clear();
}

void LoadedLibraryList::UnlinkReleased() {
    Entry* previous = nullptr;
    Entry* entry = head_;
    while (entry != nullptr) {
        Entry* const next = entry->next;
        if (!entry->released) {
            previous = entry;
        } else {
            if (previous == nullptr) {
                head_ = next;
            } else {
                previous->next = next;
            }
            delete entry;
        }
        entry = next;
    }
    tail_ = previous;
}

}  // namespace qz
