// The process-wide list of modules that successful activations loaded, one entry per
// loader reference, oldest first.
#ifndef QZ_LOADED_LIBRARIES_H
#define QZ_LOADED_LIBRARIES_H

#include <windows.h>

#include <vector>

namespace qz {

// Components may call back into the framework from DllCanUnloadNow, DllGetClassObject or
// CreateInstance (a family member that activated parts of its own frees them when asked
// to go). The list stays whole through that: entries are only marked released during a
// pass and unlinked when the outermost pass ends, an entry whose module is being asked or
// freed is passed over by a nested pass, and appends always go to the end.
class LoadedLibraryList {
public:
    constexpr LoadedLibraryList() = default;
    // Dropped with the module: listed modules keep their references and stay loaded,
    // since their code may still be running in objects the process holds.
    ~LoadedLibraryList();
    LoadedLibraryList(const LoadedLibraryList&) = delete;
    LoadedLibraryList& operator=(const LoadedLibraryList&) = delete;

    // Takes over one reference on the module; `verified` when a trust-checked activation
    // loaded it from the file it verified. `companions` (may be empty) are references on
    // the modules its forwarders resolve in, taken over too and given back after the
    // module's own: the loader keeps none for a forwarder bound to a module already
    // loaded. False when no entry could be allocated; nothing is taken over then.
    bool Append(HMODULE module, bool verified, std::vector<HMODULE> companions = {});
    // Whether a listed, unreleased entry of this module was loaded from a verified file.
    bool HoldsVerified(HMODULE module) const;
    // One pass, oldest first: each entry whose module answers DllCanUnloadNow with S_OK
    // gives up its reference and leaves the list.
    void ReleaseUnused();

private:
    struct Entry {
        HMODULE module;
        std::vector<HMODULE> companions;
        Entry* next;
        bool verified;
        bool busy;      // its module is being asked or freed by a pass further up the stack
        bool released;  // its reference is given back; unlinked when no pass runs
    };
    void UnlinkReleased();
    void GiveBackCompanions(Entry& released);

    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    int passes_ = 0;  // passes running on this thread's stack
};

// The one list of the process, constant-initialised before any export can run.
extern LoadedLibraryList g_loadedLibraries;

}  // namespace qz

#endif
