// Loading of the system libraries the trust check calls into.
#include "system_library.h"

#include <cwchar>

namespace qz {

// By its full path in the system directory: a load by base name would hand back any
// module of that name already loaded in the process, wherever it came from.
UniqueModule LoadSystemLibrary(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 1 + std::wcslen(name) >= MAX_PATH) throw QZSECURITY_E_UNAVAILABLE;
    lstrcatW(path, L"\\");
    lstrcatW(path, name);
    UniqueModule module(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module) throw QZSECURITY_E_UNAVAILABLE;
    return module;
}

}  // namespace qz
