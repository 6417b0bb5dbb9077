// The system folders of the process and the classification of a module's path by them.
#include "system_modules.h"

#include <cwchar>

namespace qz {
namespace {

std::wstring FolderFrom(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT length = get(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

SystemFolders ReadSystemFolders() {
    SystemFolders folders;
    folders.system = FolderFrom(&GetSystemDirectoryW);
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) folders.wow64 = FolderFrom(&GetSystemWow64DirectoryW);
    return folders;
}

// Whether `path` is `folder`, a separator and a name with no further separator.
bool DirectlyInside(const wchar_t* path, size_t length, const std::wstring& folder) {
    const size_t size = folder.size();
    if (size == 0 || length <= size + 1 || (path[size] != L'\\' && path[size] != L'/')) return false;
    if (CompareStringOrdinal(path, static_cast<int>(size), folder.c_str(), static_cast<int>(size), TRUE) !=
        CSTR_EQUAL) {
        return false;
    }
    return std::wcspbrk(path + size + 1, L"\\/") == nullptr;
}

}  // namespace

const SystemFolders& ProcessSystemFolders() {
    static const SystemFolders folders = ReadSystemFolders();
    return folders;
}

bool IsSystemModulePath(const wchar_t* path, const SystemFolders& folders) {
    if (path == nullptr) return false;
    // The loader may name a module by the prefixed form it was loaded by.
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 && std::wcsncmp(path, L"\\\\?\\UNC\\", 8) != 0) path += 4;
    const size_t length = std::wcslen(path);
    return DirectlyInside(path, length, folders.system) || DirectlyInside(path, length, folders.wow64);
}

}  // namespace qz
