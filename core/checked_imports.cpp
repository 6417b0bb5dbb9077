// Admission of a checked module's static imports: system modules by where the loader takes
// them from, every other one as a file beside the module that passes the same check.
#include "checked_imports.h"

#include "component_activation.h"
#include "loader_list.h"
#include "module_imports.h"
#include "pinned_module.h"

#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace qz {
namespace {

// The framework module by the name its family's providers import it by.
constexpr wchar_t kFrameworkModule[] = L"qzframework.dll";

bool SameText(const wchar_t* first, const wchar_t* second) {
    return CompareStringOrdinal(first, -1, second, -1, TRUE) == CSTR_EQUAL;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    const size_t length = std::wcslen(prefix);
    return std::wcslen(text) >= length &&
           CompareStringOrdinal(text, static_cast<int>(length), prefix, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// The folder part of a full path, without its last separator; false for none.
bool FolderOf(const wchar_t* path, wchar_t (&folder)[MAX_PATH]) {
    const wchar_t* last = std::wcsrchr(path, L'\\');
    if (last == nullptr || static_cast<size_t>(last - path) >= MAX_PATH) return false;
    std::wmemcpy(folder, path, last - path);
    folder[last - path] = L'\0';
    return true;
}

bool SystemFolder(wchar_t (&folder)[MAX_PATH]) {
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

// A name the loader would take as a plain file name and nothing else.
bool IsPlainName(const wchar_t* name) {
    return *name != L'\0' && std::wcspbrk(name, L"\\/:") == nullptr;
}

bool Join(wchar_t (&path)[MAX_PATH], const wchar_t* folder, const wchar_t* name) {
    const size_t folderLength = std::wcslen(folder);
    const size_t nameLength = std::wcslen(name);
    if (folderLength + 1 + nameLength >= MAX_PATH) return false;
    std::wmemcpy(path, folder, folderLength);
    path[folderLength] = L'\\';
    std::wmemcpy(path + folderLength + 1, name, nameLength + 1);
    return true;
}

bool FileExists(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// How the loader will satisfy one import when the module is loaded.
enum class ImportSource {
    System,     // the system provides it, or it is this framework module
    Beside,     // a file of the module's folder will be mapped
    Refused,    // a module loaded from elsewhere would be bound, or it is found nowhere
};

ImportSource SourceOf(const wchar_t* name, const wchar_t* folder) {
    // API set names stand for system modules; the loader never looks for them as files.
    if (StartsWith(name, L"api-ms-") || StartsWith(name, L"ext-ms-")) return ImportSource::System;
    wchar_t system[MAX_PATH];
    if (!SystemFolder(system)) return ImportSource::Refused;
    // A module of that name already loaded is bound whatever lies beside: it is either
    // the system's, the framework the process runs (the check runs in it, or in a program
    // that links it), or something no check vouched for.
    wchar_t loadedPath[MAX_PATH] = L"";
    if (FindLoadedModuleByName(name, loadedPath) != nullptr) {
        if (SameText(name, kFrameworkModule)) return ImportSource::System;
        wchar_t loadedFolder[MAX_PATH];
        return FolderOf(loadedPath, loadedFolder) && SameText(loadedFolder, system) ? ImportSource::System
                                                                                    : ImportSource::Refused;
    }
    // The module's own folder is searched before the system folder; a module that lies in
    // the system folder itself imports system modules.
    wchar_t beside[MAX_PATH];
    if (!SameText(folder, system) && Join(beside, folder, name) && FileExists(beside)) return ImportSource::Beside;
    wchar_t inSystem[MAX_PATH];
    return Join(inSystem, system, name) && FileExists(inSystem) ? ImportSource::System : ImportSource::Refused;
}

}  // namespace

bool HeldImports::Admit(HANDLE file, const wchar_t* path, const FileCheck& check) {
    Release();
    wchar_t folder[MAX_PATH];
    const wchar_t* name = std::wcsrchr(path, L'\\');
    if (name == nullptr || !FolderOf(path, folder) || std::wcslen(name + 1) >= 256) return false;
    // The module itself counts as admitted, so that an import of it ends the chain.
    lstrcpynW(names_[0], name + 1, 256);
    bool admitted = false;
    try {
        admitted = AdmitImportsOf(file, folder, check, 0);
    } catch (const std::bad_alloc&) {
        admitted = false;
    }
    if (!admitted) Release();
    return admitted;
}

void HeldImports::Release() {
    while (count_ > 0) files_[--count_].reset();
}

bool HeldImports::AdmitImportsOf(HANDLE file, const wchar_t* folder, const FileCheck& check, int depth) {
    std::vector<std::string> imports;
    if (!ReadImportedModules(file, imports)) return false;
    for (const std::string& import : imports) {
        // Import names are ANSI as the loader reads them.
        wchar_t name[256];
        if (import.size() >= 256 ||
            MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, import.c_str(), -1, name, 256) == 0 ||
            !IsPlainName(name)) {
            return false;
        }
        switch (SourceOf(name, folder)) {
            case ImportSource::System: break;
            case ImportSource::Refused: return false;
            case ImportSource::Beside:
                if (!AdmitBeside(folder, name, check, depth + 1)) return false;
                break;
        }
    }
    return true;
}

bool HeldImports::AdmitBeside(const wchar_t* folder, const wchar_t* name, const FileCheck& check, int depth) {
    // Already held (or the module itself): one import cycle is checked once.
    for (size_t i = 0; i <= count_; ++i) {
        if (SameText(names_[i], name)) return true;
    }
    if (depth > kMaxDepth || count_ == kMaxHeld) return false;
    wchar_t path[MAX_PATH];
    if (!Join(path, folder, name)) return false;
    UniqueFile held(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    // The folder is pinned; the name must not be a link out of it either.
    wchar_t final[MAX_PATH];
    if (!held || !FinalPathOf(held.get(), final) || !SameText(final, path)) return false;
    if (!check.check(held.get(), path, check.flags, nullptr)) return false;
    lstrcpynW(names_[count_ + 1], name, 256);
    files_[count_++] = std::move(held);
    return AdmitImportsOf(files_[count_ - 1].get(), folder, check, depth);
}

}  // namespace qz
