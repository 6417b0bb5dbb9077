// Loading of the system libraries the trust check calls into.
#include "system_library.h"

#include <cwchar>

namespace qz {
namespace {

// By its full path in the system directory: a load by base name would hand back any
// module of that name already loaded in the process, wherever it came from.
HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 1 + std::wcslen(name) >= MAX_PATH) throw QZSECURITY_E_UNAVAILABLE;
    lstrcatW(path, L"\\");
    lstrcatW(path, name);
    const HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) throw QZSECURITY_E_UNAVAILABLE;
    return module;
}

}  // namespace

// A static initialised by a call that throws is initialised again on the next call.
HMODULE TrustServiceLibrary() {
    static const HMODULE module = LoadSystemLibrary(L"wintrust.dll");
    return module;
}

HMODULE CertificateLibrary() {
    static const HMODULE module = LoadSystemLibrary(L"crypt32.dll");
    return module;
}

}  // namespace qz
