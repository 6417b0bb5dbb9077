// Look-ups in the loader's own list of the modules mapped into the process.
#ifndef QZ_LOADER_LIST_H
#define QZ_LOADER_LIST_H

#include <windows.h>

#include <string>
#include <vector>

namespace qz {

// The module the loader lists under exactly this full path, or null.
HMODULE FindLoadedModule(const wchar_t* path);

// The module the loader lists under this file name (any folder), or null; with `path`
// (MAX_PATH characters) its full name, when it fits.
HMODULE FindLoadedModuleByName(const wchar_t* name, wchar_t* path);

// One module of the loader's list: where it is mapped and the full name the loader keeps.
struct LoadedModule {
    HMODULE base;
    std::wstring path;
};

// Every module the loader lists, in its load order. False when the list cannot be read.
// May throw std::bad_alloc.
bool ListLoadedModules(std::vector<LoadedModule>& modules);

}  // namespace qz

#endif
