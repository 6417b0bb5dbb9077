// Module path resolution shared by activation and the trust check: one wide string,
// absolute, used for every existence test, the check and the load.
#include "module_path.h"

#include "component_key.h"
#include "result.h"

#include <shlwapi.h>

#include <cwchar>
#include <memory>
#include <new>

namespace qz {
namespace {

using Path = wchar_t[MAX_PATH];

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Joins a directory and a file name; false when the result would not fit one path, so
// that a cut path is never loaded. The length is measured beforehand because older
// shell versions cut or overrun instead of failing.
bool CombinePath(Path& combined, const wchar_t* directory, const wchar_t* file) {
    const size_t directoryLength = std::wcslen(directory);
    const bool needsSeparator = directoryLength > 0 && !IsSeparator(directory[directoryLength - 1]);
    if (directoryLength + (needsSeparator ? 1 : 0) + std::wcslen(file) >= MAX_PATH) return false;
    Path joined;
    if (PathCombineW(joined, directory, file) == nullptr) return false;
    lstrcpynW(combined, joined, MAX_PATH);
    return true;
}

// The executable's full path; false when it cannot be had whole.
bool ExecutablePath(Path& path) {
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

bool SideBySideMarkerExists(const Path& executable) {
    wchar_t marker[MAX_PATH + 4];
    lstrcpynW(marker, executable, MAX_PATH);
    lstrcatW(marker, L".sxs");
    return PathFileExistsW(marker) != FALSE;
}

// The final form: "." and ".." steps and forward slashes gone, so that the name the
// loader records for the module is this very string.
tagQZINTRFCRESULT Normalise(const Path& resolved, Path& path) {
    const DWORD length = GetFullPathNameW(resolved, MAX_PATH, path, nullptr);
    if (length == 0 || length >= MAX_PATH || !IsAbsolutePath(path)) return QZ_E_LOADLIBRARY;
    return QZ_S_OK;
}

// "X:name": a drive with no root after it names the current folder of that drive, which
// the process, not the registration, chooses.
bool IsDriveRelative(const wchar_t* path) {
    const wchar_t drive = path[0] | 0x20;
    return drive >= L'a' && drive <= L'z' && path[1] == L':' && !IsSeparator(path[2]);
}

}  // namespace

bool IsAbsolutePath(const wchar_t* path) {
    if (path == nullptr) return false;
    const wchar_t drive = path[0] | 0x20;
    if (drive >= L'a' && drive <= L'z' && path[1] == L':' && IsSeparator(path[2])) return true;
    return IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != L'\0' && !IsSeparator(path[2]);
}

tagQZINTRFCRESULT ResolveModulePath(REFCLSID clsid, const wchar_t* directory, Path& path, bool* tooLong) {
    if (tooLong != nullptr) *tooLong = false;
    // An empty directory names none; a relative one would be completed by the current
    // directory, which is not the caller's to choose for the loader.
    if (directory != nullptr && *directory == L'\0') directory = nullptr;
    if (directory != nullptr && !IsAbsolutePath(directory)) return QZ_E_INVALIDARG;

    // The working texts on the heap: an activation runs on its client's threads, whose
    // stacks may be small.
    struct Work {
        KeyPath key;
        Path file, executable, executableDirectory, combined, beside;
    };
    const std::unique_ptr<Work> work(new (std::nothrow) Work);
    if (!work) return QZ_E_LOADLIBRARY;
    Path& file = work->file;
    Path& executable = work->executable;
    Path& executableDirectory = work->executableDirectory;
    Path& combined = work->combined;
    const tagQZINTRFCRESULT formatted = ComponentKeyPath(clsid, work->key);
    if (formatted != QZ_S_OK) return formatted;
    const DWORD code = ReadComponentFile(work->key, file);
    if (code != ERROR_SUCCESS) {
        if (tooLong != nullptr) *tooLong = code == ERROR_MORE_DATA;
        return Fold(FoldRule::ComponentPath, code);
    }
    if (file[0] == L'\0' || IsDriveRelative(file)) return QZ_E_LOADLIBRARY;

    executableDirectory[0] = L'\0';
    const bool haveExecutable = ExecutablePath(executable);
    if (haveExecutable) {
        lstrcpynW(executableDirectory, executable, MAX_PATH);
        PathRemoveFileSpecW(executableDirectory);
    }
    const wchar_t* base = directory != nullptr ? directory : haveExecutable ? executableDirectory : nullptr;

    if (!IsAbsolutePath(file)) {
        // Without a directory to take it from, the name is not loaded at all: the
        // system's search would find it wherever it first looks.
        if (base == nullptr || !CombinePath(combined, base, file)) return QZ_E_LOADLIBRARY;
        if (PathIsFileSpecW(file)) return Normalise(combined, path);
    } else {
        lstrcpynW(combined, file, MAX_PATH);
    }
    // A program with the marker prefers the copy in its own (or its caller's) directory.
    if (haveExecutable && SideBySideMarkerExists(executable)) {
        Path& beside = work->beside;
        if (CombinePath(beside, base, PathFindFileNameW(combined)) && PathFileExistsW(beside)) {
            lstrcpynW(combined, beside, MAX_PATH);
        }
    }
    return Normalise(combined, path);
}

}  // namespace qz
