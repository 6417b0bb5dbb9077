// Why the loader refuses a module file, from its headers and imports as the core reads them.
#include "module_image.h"

#include "component_activation.h"
#include "handles.h"
#include "module_imports.h"
#include "output.h"
#include "system_modules.h"

#include <windows.h>

#include <set>
#include <vector>

namespace qztool {
namespace {

// Imports are followed this deep through modules that are found outside the system folder.
constexpr int kDeepestImport = 8;

#ifdef _WIN64
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
#endif

qz::UniqueFile OpenForReading(const std::wstring& path) {
    return qz::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Activation searches only the folder of the module it loads and the system folder.
static_assert(qz::kModuleSearchFlags == (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32),
              "FindImport searches as activation loads");

// Where activation's load would find an imported module: loaded already (empty path), in
// the folder of the module loaded (for its imports' imports too), or in the system folder
// (empty path: the system's own are taken to load). False when it is in neither.
bool FindImport(const std::wstring& name, const std::wstring& loadFolder, std::wstring* found) {
    found->clear();
    if (GetModuleHandleW(name.c_str()) != nullptr) return true;
    if (IsFile(loadFolder + name)) {
        *found = loadFolder + name;
        return true;
    }
    return IsFile(qz::ProcessSystemFolders().system + L"\\" + name);
}

// The chain of imports down to the first that cannot be found ("a.dll, which needs b.dll"),
// or empty. Only modules found beside the module loaded are followed.
std::wstring MissingImport(const std::wstring& path, const std::wstring& loadFolder, int depth,
                           std::set<std::wstring>* visited) {
    if (depth > kDeepestImport || !visited->insert(path).second) return L"";
    const qz::UniqueFile file = OpenForReading(path);
    if (!file) return L"";
    // The core's reader, as the trust check reads imports; a name that cannot be read ends
    // the list.
    std::vector<std::string> imports;
    qz::ReadImportedModules(file.get(), imports);
    for (const std::string& import : imports) {
        const std::wstring name = WideFromAnsi(import);
        std::wstring found;
        if (!FindImport(name, loadFolder, &found)) return name;
        if (!found.empty()) {
            const std::wstring deeper = MissingImport(found, loadFolder, depth + 1, visited);
            if (!deeper.empty()) return name + L", which needs " + deeper;
        }
    }
    return L"";
}

}  // namespace

std::wstring WhyModuleCannotLoad(const std::wstring& path) {
    WORD machine = 0;
    {
        const qz::UniqueFile file = OpenForReading(path);
        if (!file) return L"";
        if (!qz::ReadImageMachine(file.get(), machine)) return L"is not a Windows module";
    }
    if (machine != kOwnMachine) {
        if (machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_I386) {
            const bool own64 = kOwnMachine == IMAGE_FILE_MACHINE_AMD64;
            return own64 ? L"is a 32-bit module, and this qz is a 64-bit program: it needs the x64 build's module"
                         : L"is a 64-bit module, and this qz is a 32-bit program: it needs the x86 build's module";
        }
        return L"is a module for another processor";
    }
    std::set<std::wstring> visited;
    const std::wstring missing = MissingImport(path, Folder(path), 0, &visited);
    return missing.empty() ? L"" : L"needs " + missing + L", which cannot be found";
}

}  // namespace qztool
