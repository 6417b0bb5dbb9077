// Pinning of a module file: the held file, its final path, the folders of that path held
// open, and the checks that the path names the held file through the held folders.
#include "pinned_module.h"

#include "module_path.h"

#include <winternl.h>

#include <cstddef>
#include <cwchar>

namespace qz {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the volume part of an absolute path: "C:" or "\\server\share".
size_t VolumeLength(const wchar_t* path) {
    if (!(IsSeparator(path[0]) && IsSeparator(path[1]))) return 2;
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        while (path[at] != L'\0' && !IsSeparator(path[at])) ++at;
        if (part == 0 && path[at] != L'\0') ++at;
    }
    return at;
}

bool SameText(const wchar_t* first, size_t firstLength, const wchar_t* second, size_t secondLength) {
    return CompareStringOrdinal(first, static_cast<int>(firstLength), second, static_cast<int>(secondLength), TRUE) ==
           CSTR_EQUAL;
}

// A folder held so that nobody can rename or delete it; others may still list it and
// create files in it.
UniqueFile OpenFolder(const wchar_t* folder) {
    return UniqueFile(CreateFileW(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
constexpr auto kFileIdBothDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(37);

// The file index of an open file, as the file system keeps it.
struct FILE_INTERNAL_INFORMATION {
    LARGE_INTEGER IndexNumber;
};

// One entry of a folder's listing with its file index (the same index as above).
struct FILE_ID_BOTH_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    CCHAR ShortNameLength;
    WCHAR ShortName[12];
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96 &&
                  offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104,
              "the listing entry has the system's layout in both flavours");

using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
using QueryDirectoryFile = LONG(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                        FILE_INFORMATION_CLASS, BOOLEAN, UNICODE_STRING*, BOOLEAN);

template <typename Function>
Function NtFunction(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The index alone, read from the open file: a volume's serial number would be a round
// trip to the mount manager under Wine for each handle, several times the cost of the
// rest of the pinning, and tells nothing more here (the entry compared with lies in a
// held folder of the same final path).
bool FileIndexOf(HANDLE file, LONGLONG& index) {
    static const auto query = NtFunction<QueryInformationFile>("NtQueryInformationFile");
    FILE_INTERNAL_INFORMATION information;
    IO_STATUS_BLOCK status;
    if (query == nullptr || query(file, &status, &information, sizeof information, kFileInternalInformation) < 0) {
        return false;
    }
    index = information.IndexNumber.QuadPart;
    return true;
}

// The file index of the entry `name` of an open folder, from the folder's listing. The
// name is looked up as it stands: one with a character the listing takes as a wildcard
// is no final name and finds nothing.
bool EntryIndexOf(HANDLE folder, const wchar_t* name, LONGLONG& index) {
    static const auto query = NtFunction<QueryDirectoryFile>("NtQueryDirectoryFile");
    const size_t length = std::wcslen(name);
    if (query == nullptr || length == 0 || length > 255 || std::wcspbrk(name, L"*?<>\"") != nullptr) return false;
    // Room for the entry and the longest name a folder holds.
    alignas(8) BYTE room[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 256 * sizeof(WCHAR)];
    UNICODE_STRING mask;
    mask.Buffer = const_cast<wchar_t*>(name);
    mask.Length = mask.MaximumLength = static_cast<USHORT>(length * sizeof(wchar_t));
    IO_STATUS_BLOCK status;
    if (query(folder, nullptr, nullptr, nullptr, &status, room, sizeof room, kFileIdBothDirectoryInformation, TRUE,
              &mask, TRUE) != 0) {
        return false;
    }
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(room);
    if (!SameText(entry->FileName, entry->FileNameLength / sizeof(WCHAR), name, length)) return false;
    index = entry->FileId.QuadPart;
    return true;
}

bool IsMissingFileCode(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool PinnedFolders::Pin(const wchar_t* file) {
    Release();
    const size_t length = std::wcslen(file);
    const size_t root = VolumeLength(file);  // the root's separator
    if (length >= MAX_PATH || root >= length || !IsSeparator(file[root])) return false;
    wchar_t folder[MAX_PATH];
    std::wmemcpy(folder, file, length + 1);
    // Root first: each folder is held before the name of the next one is looked up in
    // it, so every name is looked up in a folder that can no longer move. The root keeps
    // its separator ("C:\" names the root, "C:" the current folder of the drive).
    size_t innermost = root;
    for (size_t at = root; at < length; ++at) {
        if (!IsSeparator(file[at])) continue;
        const size_t cut = at == root ? at + 1 : at;
        const wchar_t kept = folder[cut];
        folder[cut] = L'\0';
        if (count_ == kMaxFolders) return false;
        folders_[count_] = OpenFolder(folder);
        folder[cut] = kept;
        if (!folders_[count_]) return false;
        ++count_;
        innermost = cut;
    }
    // A link put in the place of a folder between the path's resolution and its pinning
    // would leave the link itself free to be retargeted: the innermost folder held must
    // be, by its own final path, the folder the path names.
    wchar_t held[MAX_PATH];
    if (!FinalPathOf(folders_[count_ - 1].get(), held)) return false;
    return SameText(held, std::wcslen(held), file, innermost);
}

bool PinnedFolders::InnermostHolds(const wchar_t* name, HANDLE file) const {
    LONGLONG entry = 0, held = 0;
    return count_ > 0 && EntryIndexOf(folders_[count_ - 1].get(), name, entry) && FileIndexOf(file, held) &&
           entry == held;
}

void PinnedFolders::Release() {
    while (count_ > 0) folders_[--count_].reset();
}

bool FinalPathOf(HANDLE file, wchar_t (&path)[MAX_PATH]) {
    wchar_t final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH + 8) return false;
    const wchar_t* text = final;
    if (std::wcsncmp(final, L"\\\\?\\UNC\\", 8) == 0) {
        // "\\?\UNC\server\share" is recorded as "\\server\share".
        text = final + 6;
        final[6] = L'\\';
    } else if (std::wcsncmp(final, L"\\\\?\\", 4) == 0) {
        text = final + 4;
    }
    const size_t textLength = std::wcslen(text);
    if (textLength >= MAX_PATH || !IsAbsolutePath(text)) return false;
    std::wmemcpy(path, text, textLength + 1);
    return true;
}

namespace {

PinResult PinOnce(wchar_t (&path)[MAX_PATH], UniqueFile& file, PinnedFolders& folders) {
    // Shared for reading only: while the handle is held nobody can write, rename or
    // delete the file, so the file checked is the file the loader maps.
    file.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return IsMissingFileCode(GetLastError()) ? PinResult::Missing : PinResult::Refused;
    wchar_t final[MAX_PATH];
    // The final name of a file whose folders moved after it was opened, or that was
    // reached through a link being retargeted, can name another file: the entry of that
    // name in the innermost folder, now held and shown to be the folder the path names,
    // must be the file held. The folder's listing tells without opening the entry (two
    // server requests under Wine where an open, its query and its close took three).
    const bool pinned = FinalPathOf(file.get(), final) && folders.Pin(final) &&
                        folders.InnermostHolds(std::wcsrchr(final, L'\\') + 1, file.get());
    if (!pinned) {
        folders.Release();
        file.reset();
        return PinResult::Refused;
    }
    std::wmemcpy(path, final, std::wcslen(final) + 1);
    return PinResult::Pinned;
}

}  // namespace

PinResult PinModuleFile(wchar_t (&path)[MAX_PATH], UniqueFile& file, PinnedFolders& folders) {
    // A path that moved while it was being pinned is tried again from the registered
    // path; what is pinned is checked in full each time.
    constexpr int kAttempts = 3;
    wchar_t registered[MAX_PATH];
    std::wmemcpy(registered, path, MAX_PATH);
    PinResult result = PinResult::Refused;
    for (int attempt = 0; attempt < kAttempts && result == PinResult::Refused; ++attempt) {
        std::wmemcpy(path, registered, MAX_PATH);
        result = PinOnce(path, file, folders);
    }
    return result;
}

}  // namespace qz
