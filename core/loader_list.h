// Look-ups in the loader's own list of the modules mapped into the process.
#ifndef QZ_LOADER_LIST_H
#define QZ_LOADER_LIST_H

#include <windows.h>

namespace qz {

// The module the loader lists under exactly this full path, or null.
HMODULE FindLoadedModule(const wchar_t* path);

// The module the loader lists under this file name (any folder), or null; with `path`
// (MAX_PATH characters) its full name, when it fits.
HMODULE FindLoadedModuleByName(const wchar_t* name, wchar_t* path);

}  // namespace qz

#endif
