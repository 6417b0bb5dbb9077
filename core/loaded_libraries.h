// The process-wide list of modules that successful activations loaded, one entry per
// LoadLibraryA reference, oldest first.
#ifndef QZ_LOADED_LIBRARIES_H
#define QZ_LOADED_LIBRARIES_H

#include <windows.h>

namespace qz {

class LoadedLibraryList {
public:
    constexpr LoadedLibraryList() = default;
    // Dropped with the module: listed modules keep their references and stay loaded,
    // since their code may still be running in objects the process holds.
    ~LoadedLibraryList();
    LoadedLibraryList(const LoadedLibraryList&) = delete;
    LoadedLibraryList& operator=(const LoadedLibraryList&) = delete;

    // Takes over one reference on the module; false when no entry could be allocated.
    bool Append(HMODULE module);
    // One pass, oldest first: each entry whose module answers DllCanUnloadNow with S_OK
    // gives up its reference and leaves the list.
    void ReleaseUnused();

private:
    struct Entry {
        HMODULE module;
        Entry* next;
    };
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
};

// The one list of the process, constant-initialised before any export can run.
extern LoadedLibraryList g_loadedLibraries;

}  // namespace qz

#endif
