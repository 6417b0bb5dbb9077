// Pinning of a module file: the folders of its path held from the root down, the file
// opened through them, and the checks that no link lies on the way.
#include "pinned_module.h"

#include "module_path.h"

#include <winternl.h>

#include <cwchar>

namespace qz {

PinAttemptSeam g_pinAttemptSeam = nullptr;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the volume part of an absolute path: "C:" or "\\server\share".
size_t VolumeLength(const std::wstring& path) {
    if (!(path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) return 2;
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        while (at < path.size() && !IsSeparator(path[at])) ++at;
        if (part == 0 && at < path.size()) ++at;
    }
    return at;
}

bool SameText(const std::wstring& first, const std::wstring& second) {
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

Refusal OpenRefusal(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return Refusal::ModuleMissing;
        case ERROR_SHARING_VIOLATION: return Refusal::PinShared;
        default: return Refusal::PinDenied;
    }
}

UniqueFile OpenFolder(const std::wstring& folder) {
    return UniqueFile(CreateFileW(OpenableForm(folder).c_str(), kFolderPinAccess, kFolderPinSharing, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What one attempt ends with: a refusal, or a path to try again under its final spelling.
struct Attempt {
    Refusal refusal;
    bool respelled;
};

// The folder part of a path and its last component.
bool Split(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    const size_t last = path.find_last_of(L"\\/");
    if (last == std::wstring::npos || last + 1 >= path.size()) return false;
    folder = path.substr(0, last);
    name = path.substr(last + 1);
    return true;
}

Attempt PinOnce(std::wstring& path, UniqueFile& file, PinnedFolders& folders) {
    std::wstring folder, name, heldFolder;
    if (!Split(path, folder, name)) return {Refusal::PinDenied, false};
    const Refusal pinned = folders.Pin(folder, heldFolder);
    if (pinned != Refusal::None) return {pinned, false};
    // The innermost folder held must be, by its own final path, the folder the path
    // names: else a link (or another spelling) lies on the way, and the path is pinned
    // again under the final spelling, so that no link stays free to be retargeted.
    if (!SameText(heldFolder, folder)) {
        folders.Release();
        path = heldFolder + L"\\" + name;
        return {Refusal::PinLink, true};
    }
    // Shared for reading only: while the handle is held nobody can write, rename or
    // delete the file, so the file checked is the file the loader maps. Opened through
    // held folders that no link leads to, the name is the held folder's entry.
    file.reset(CreateFileW(OpenableForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const Refusal refusal = OpenRefusal(GetLastError());
        folders.Release();
        return {refusal, false};
    }
    // Only the file's own name can still be a link.
    std::wstring final;
    if (!FinalPathOf(file.get(), final) || !SameText(final, path)) {
        file.reset();
        folders.Release();
        if (final.empty()) return {Refusal::PinDenied, false};
        path = final;
        return {Refusal::PinLink, true};
    }
    path = final;  // the spelling the file system keeps
    return {Refusal::None, false};
}

// Wine answers ERROR_MORE_DATA for any final path longer than MAX_PATH; its object name
// is that path in the "\??\" form. (Windows names its objects by device, and gives long
// final paths itself.)
bool LongFinalPathOf(HANDLE file, std::wstring& path) {
    using QueryObject = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr ULONG kObjectNameInformation = 1;
    std::vector<BYTE> room(sizeof(UNICODE_STRING) + 32768 * sizeof(wchar_t));
    ULONG length = 0;
    if (query == nullptr ||
        query(file, kObjectNameInformation, room.data(), static_cast<ULONG>(room.size()), &length) < 0) {
        return false;
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(room.data());
    std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
    if (text.compare(0, 4, L"\\??\\") != 0) return false;
    text[1] = L'\\';
    text[2] = L'?';
    return StripFinalPathPrefix(text.c_str(), path);
}

}  // namespace

Refusal PinnedFolders::Pin(const std::wstring& folder, std::wstring& final) {
    Release();
    const size_t root = VolumeLength(folder);
    if (root > folder.size() || (root < folder.size() && !IsSeparator(folder[root]))) return Refusal::PinDenied;
    // Root first: each folder is held before the name of the next one is looked up in
    // it, so every name is looked up in a folder that can no longer move. The root keeps
    // its separator ("C:\" names the root, "C:" the current folder of the drive).
    for (size_t at = root; at <= folder.size(); ++at) {
        if (at < folder.size() && !IsSeparator(folder[at])) continue;
        if (at == root + 1 && at == folder.size()) break;  // "C:\" itself, held already
        UniqueFile held = OpenFolder(at == root ? folder.substr(0, root) + L"\\" : folder.substr(0, at));
        if (!held) {
            const Refusal refusal = OpenRefusal(GetLastError());
            Release();
            return refusal;
        }
        folders_.push_back(std::move(held));
    }
    if (!FinalPathOf(folders_.back().get(), final)) {
        Release();
        return Refusal::PinDenied;
    }
    // The root's final path keeps its separator; the path compared with has none.
    if (IsSeparator(final.back())) final.pop_back();
    return Refusal::None;
}

std::wstring OpenableForm(const std::wstring& path) {
    // A folder's path is used with a name after it: room is kept for one of 12 characters.
    if (path.size() < MAX_PATH - 12) return path;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

bool StripFinalPathPrefix(const wchar_t* final, std::wstring& path) {
    if (std::wcsncmp(final, L"\\\\?\\UNC\\", 8) == 0) {
        // "\\?\UNC\server\share" is recorded as "\\server\share".
        path = L"\\\\";
        path += final + 8;
    } else if (std::wcsncmp(final, L"\\\\?\\", 4) == 0) {
        path = final + 4;
    } else {
        path = final;
    }
    return IsAbsolutePath(path.c_str());
}

bool FinalPathOf(HANDLE file, std::wstring& path) {
    path.clear();
    wchar_t room[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleW(file, room, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return GetLastError() == ERROR_MORE_DATA && LongFinalPathOf(file, path);
    if (length < MAX_PATH + 8) return StripFinalPathPrefix(room, path);
    // A longer path: the length asked for counts its NUL.
    std::wstring longer(length, L'\0');
    const DWORD written =
        GetFinalPathNameByHandleW(file, &longer[0], length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (written == 0 || written >= length) return false;
    return StripFinalPathPrefix(longer.c_str(), path);
}

Refusal PinModuleFile(std::wstring& path, UniqueFile& file, PinnedFolders& folders) {
    // A respelled path is pinned again at once; a path met while it moved, or held by
    // another for a moment (a rename in progress holds the folder), is tried again a
    // little later. What is pinned is checked in full each time.
    constexpr int kAttempts = 6;
    constexpr int kRespellings = 2;
    const std::wstring registered = path;
    Refusal refusal = Refusal::PinDenied;
    int respellings = 0;
    std::wstring lastSpelling;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (g_pinAttemptSeam != nullptr) g_pinAttemptSeam(path.c_str(), attempt);
        const Attempt result = PinOnce(path, file, folders);
        refusal = result.refusal;
        if (refusal == Refusal::None || refusal == Refusal::ModuleMissing || refusal == Refusal::PinDenied) break;
        if (result.respelled) {
            // The final spelling pinned at once; one that still names another place each
            // time is a link being retargeted, one that names the same place a link the
            // pin cannot get past.
            const bool same = SameText(path, lastSpelling);
            lastSpelling = path;
            if (respellings++ < kRespellings) continue;
            refusal = same ? Refusal::PinLink : Refusal::PinMoving;
        }
        path = registered;
        respellings = 0;
        Sleep(static_cast<DWORD>(attempt));
    }
    return refusal;
}

}  // namespace qz
