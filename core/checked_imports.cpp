// Admission of what a checked module brings in: system modules by where the loader takes
// them from, bound to the system's file; every other module as a file beside the module
// that passes the same check.
#include "checked_imports.h"

#include "component_activation.h"
#include "loader_list.h"
#include "module_imports.h"
#include "pinned_module.h"
#include "system_modules.h"

#include <cwchar>
#include <new>

namespace qz {
namespace {

// The framework module by the name its family's providers import it by.
constexpr wchar_t kFrameworkModule[] = L"qzframework.dll";

bool SameText(const std::wstring& first, const std::wstring& second) {
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    const size_t length = std::wcslen(prefix);
    return text.size() >= length && CompareStringOrdinal(text.c_str(), static_cast<int>(length), prefix,
                                                         static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// A name the loader would take as a plain file name and nothing else.
bool IsPlainName(const std::wstring& name) {
    return !name.empty() && name.size() < 256 && name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(OpenableForm(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name the loader gives a module, without the prefix of a long path.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring plain;
    return StripFinalPathPrefix(path.c_str(), plain) ? plain : path;
}

// Whether the system resolves an API-set name: its schema maps the name to a host module
// of the system folder. A name it does not know is a file name like any other, which the
// loader looks for beside the module first.
bool SystemResolves(const std::wstring& name) {
    if (!StartsWith(name, L"api-ms-") && !StartsWith(name, L"ext-ms-")) return false;
    const UniqueModule host(LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    return host && IsSystemModulePath(ModulePath(host.get()).c_str(), ProcessSystemFolders());
}

// Import and forwarder names are ANSI as the loader reads them.
bool WideName(const std::string& name, std::wstring& wide) {
    wchar_t text[256];
    if (name.size() >= 256 || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, text, 256) == 0) {
        return false;
    }
    wide = text;
    return IsPlainName(wide);
}

}  // namespace

HeldImports::Source HeldImports::SourceOf(const std::wstring& name, std::wstring& systemPath) const {
    if (SameText(name, self_)) return Source::Admitted;
    for (const Beside& held : beside_) {
        if (SameText(held.name, name)) return Source::Admitted;
    }
    for (const System& system : system_) {
        if (SameText(system.name, name)) return Source::Admitted;
    }
    const SystemFolders& folders = ProcessSystemFolders();
    // A module of that name already loaded is bound whatever lies beside: the system's,
    // the framework the process runs (the check runs in it, or in a program that links
    // it), or something no check vouched for.
    wchar_t loadedPath[MAX_PATH] = L"";
    if (FindLoadedModuleByName(name.c_str(), loadedPath) != nullptr) {
        if (SameText(name, kFrameworkModule)) return Source::Admitted;
        if (!IsSystemModulePath(loadedPath, folders)) return Source::Refused;
        systemPath = loadedPath;
        return Source::System;
    }
    if (SystemResolves(name)) {
        systemPath = name;
        return Source::System;
    }
    // The module's own folder is searched before the system folder; a module that lies in
    // a system folder itself imports system modules.
    const bool inSystemFolder = IsSystemModulePath((folder_ + L"\\" + self_).c_str(), folders);
    if (!inSystemFolder && FileExists(folder_ + L"\\" + name)) return Source::Beside;
    if (folders.system.empty() || !FileExists(folders.system + L"\\" + name)) return Source::Refused;
    systemPath = folders.system + L"\\" + name;
    return Source::System;
}

bool HeldImports::Admit(HANDLE file, const std::wstring& path, const FileCheck& check, RefusalCause& refusal) {
    Release();
    const size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos || last + 1 >= path.size()) return refusal.Set(Refusal::PinDenied);
    folder_ = path.substr(0, last);
    self_ = path.substr(last + 1);
    bool admitted = false;
    try {
        // Breadth first: the module, then each file admitted beside it, in the order
        // admitted; the list grows as it is walked.
        ModuleDependencies dependencies;
        admitted = true;
        for (size_t next = 0; admitted && next <= beside_.size(); ++next) {
            const HANDLE reading = next == 0 ? file : beside_[next - 1].file.get();
            const size_t depth = next == 0 ? 0 : depth_[next - 1];
            // A copy: the list may grow, and move its names, while this file's are admitted.
            const std::wstring reader = next == 0 ? self_ : beside_[next - 1].name;
            if (!ReadModuleDependencies(reading, dependencies)) {
                admitted = refusal.Set(Refusal::ImportRefused, reader.c_str());
                break;
            }
            for (const std::string& import : dependencies.imports) {
                std::wstring name;
                if (!WideName(import, name)) {
                    admitted = refusal.Set(Refusal::ImportRefused, reader.c_str());
                } else {
                    admitted = AdmitName(name, false, check, depth + 1, refusal);
                }
                if (!admitted) break;
            }
            for (size_t i = 0; admitted && i < dependencies.forwarders.size(); ++i) {
                std::wstring name;
                if (!WideName(dependencies.forwarders[i], name)) {
                    admitted = refusal.Set(Refusal::ForwarderRefused, reader.c_str());
                } else {
                    admitted = AdmitName(name, true, check, depth + 1, refusal);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        admitted = refusal.Set(Refusal::ImportRefused);
    }
    if (!admitted) Release();
    return admitted;
}

bool HeldImports::AdmitName(const std::wstring& name, bool forwarded, const FileCheck& check, size_t depth,
                            RefusalCause& refusal) {
    const Refusal refused = forwarded ? Refusal::ForwarderRefused : Refusal::ImportRefused;
    std::wstring systemPath;
    switch (SourceOf(name, systemPath)) {
        case Source::Admitted:
            // A module that an export forwards to is bound and kept, whoever imports it too.
            for (Beside& held : beside_) {
                if (forwarded && SameText(held.name, name)) held.forwarded = true;
            }
            for (System& system : system_) {
                if (forwarded && SameText(system.name, name)) system.forwarded = true;
            }
            return true;
        case Source::System:
            system_.push_back(System{name, systemPath, forwarded});
            return true;
        case Source::Refused: return refusal.Set(refused, name.c_str());
        case Source::Beside: break;
    }
    if (depth > kMaxDepth || beside_.size() == kMaxHeld) return refusal.Set(refused, name.c_str());
    if (!AdmitBeside(name, forwarded, check, refusal)) return false;
    depth_.push_back(depth);
    return true;
}

bool HeldImports::AdmitBeside(const std::wstring& name, bool forwarded, const FileCheck& check,
                              RefusalCause& refusal) {
    const Refusal refused = forwarded ? Refusal::ForwarderRefused : Refusal::ImportRefused;
    const std::wstring path = folder_ + L"\\" + name;
    UniqueFile held(CreateFileW(OpenableForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    // The folder is pinned; the name must not be a link out of it either.
    std::wstring final;
    if (!held || !FinalPathOf(held.get(), final) || !SameText(final, path)) return refusal.Set(refused, name.c_str());
    if (!check.check(held.get(), path.c_str(), check.flags, check.importContext)) {
        return refusal.Set(refused, name.c_str());
    }
    beside_.push_back(Beside{name, std::move(held), forwarded});
    return true;
}

bool HeldImports::Bind(RefusalCause& refusal) {
    const SystemFolders& folders = ProcessSystemFolders();
    for (const System& system : system_) {
        UniqueModule module(LoadLibraryExW(system.path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!module || !IsSystemModulePath(ModulePath(module.get()).c_str(), folders)) {
            return refusal.Set(system.forwarded ? Refusal::ForwarderRefused : Refusal::ImportRefused,
                               system.name.c_str());
        }
        (system.forwarded ? forwardTargets_ : bound_).push_back(std::move(module));
    }
    // A forwarder is resolved when something asks for its export, with a search the
    // module's own load does not choose: loaded here, the target is found by its name.
    for (const Beside& held : beside_) {
        if (!held.forwarded) continue;
        const std::wstring path = folder_ + L"\\" + held.name;
        UniqueModule module(LoadLibraryExW(OpenableForm(path).c_str(), nullptr, kModuleSearchFlags));
        if (!module || !SameText(ModulePath(module.get()), path)) {
            return refusal.Set(Refusal::ForwarderRefused, held.name.c_str());
        }
        forwardTargets_.push_back(std::move(module));
    }
    return true;
}

std::vector<UniqueModule> HeldImports::TakeForwardTargets() {
    std::vector<UniqueModule> targets = std::move(forwardTargets_);
    forwardTargets_.clear();
    return targets;
}

bool HeldImports::Admits(const std::wstring& path) const {
    std::wstring plain;
    if (!StripFinalPathPrefix(path.c_str(), plain)) plain = path;
    if (IsSystemModulePath(plain.c_str(), ProcessSystemFolders())) return true;
    if (SameText(plain, folder_ + L"\\" + self_)) return true;
    for (const Beside& held : beside_) {
        if (SameText(plain, folder_ + L"\\" + held.name)) return true;
    }
    return false;
}

void HeldImports::Release() {
    beside_.clear();
    depth_.clear();
    system_.clear();
    bound_.clear();
    forwardTargets_.clear();
}

}  // namespace qz
