// Module path resolution shared by activation and the trust check.
#include "module_path.h"

#include "component_key.h"
#include "registry.h"
#include "result.h"

#include <shlwapi.h>

#include <cstring>

namespace qz {
namespace {

// Joins a directory and a file name; false when the result would not fit one path, so
// that a cut path is never loaded. The length is measured beforehand because older
// shell versions cut or overrun instead of failing.
bool CombinePath(char (&combined)[MAX_PATH], const char* directory, const char* file) {
    const size_t directoryLength = std::strlen(directory);
    const bool needsSeparator = directoryLength > 0 && directory[directoryLength - 1] != '\\';
    if (directoryLength + (needsSeparator ? 1 : 0) + std::strlen(file) >= MAX_PATH) return false;
    char joined[MAX_PATH];
    if (PathCombineA(joined, directory, file) == nullptr) return false;
    lstrcpynA(combined, joined, MAX_PATH);
    return true;
}

// The executable's full path; false when it cannot be had whole.
bool ExecutablePath(char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

bool ExecutableDirectory(char (&directory)[MAX_PATH]) {
    if (!ExecutablePath(directory)) return false;
    PathRemoveFileSpecA(directory);
    return true;
}

tagQZINTRFCRESULT ResolveBareName(const char* directory, char (&path)[MAX_PATH]) {
    char executableDirectory[MAX_PATH];
    if (directory == nullptr) {
        // Without the executable's path the system's library search decides.
        if (!ExecutableDirectory(executableDirectory)) return QZ_S_OK;
        directory = executableDirectory;
    }
    char combined[MAX_PATH];
    if (!CombinePath(combined, directory, path)) return QZ_E_LOADLIBRARY;
    lstrcpynA(path, combined, MAX_PATH);
    return QZ_S_OK;
}

void ApplySideBySideMarker(const char* directory, char (&path)[MAX_PATH]) {
    char executable[MAX_PATH];
    if (!ExecutablePath(executable)) return;
    char marker[MAX_PATH + 4];
    lstrcpynA(marker, executable, MAX_PATH);
    lstrcatA(marker, ".sxs");
    if (!PathFileExistsA(marker)) return;

    char executableDirectory[MAX_PATH];
    if (directory == nullptr) {
        lstrcpynA(executableDirectory, executable, MAX_PATH);
        PathRemoveFileSpecA(executableDirectory);
        directory = executableDirectory;
    }
    char combined[MAX_PATH];
    if (!CombinePath(combined, directory, PathFindFileNameA(path))) return;
    if (PathFileExistsA(combined)) lstrcpynA(path, combined, MAX_PATH);
}

}  // namespace

tagQZINTRFCRESULT ResolveComponentModulePath(REFCLSID clsid, const char* directory, char (&path)[MAX_PATH]) {
    KeyPath key;
    const tagQZINTRFCRESULT formatted = ComponentKeyPath(clsid, key);
    if (formatted != QZ_S_OK) return formatted;
    DWORD required = 0;
    const DWORD code = ReadStringValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_FILE, path, MAX_PATH, &required);
    if (code != ERROR_SUCCESS) return Fold(FoldRule::ComponentPath, code);
    // A value stored without its NUL can fill the buffer exactly; it is longer than any
    // path the buffer holds.
    if (std::memchr(path, '\0', MAX_PATH) == nullptr) return QZ_E_NOTREGISTERED;

    if (PathIsFileSpecA(path)) return ResolveBareName(directory, path);
    ApplySideBySideMarker(directory, path);
    return QZ_S_OK;
}

}  // namespace qz
