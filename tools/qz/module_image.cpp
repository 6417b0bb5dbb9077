// A module file's headers and import table, read from the file with every offset checked.
#include "module_image.h"

#include "handles.h"
#include "output.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace qztool {
namespace {

// Provider modules are small; a file beyond this is read no further than this.
constexpr DWORD kMostRead = 64u << 20;
// Imports are followed this deep through modules that are found outside the system folder.
constexpr int kDeepestImport = 8;

#ifdef _WIN64
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
#endif

bool ReadFileStart(const std::wstring& path, std::vector<BYTE>* data) {
    const qz::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size)) return false;
    data->resize(static_cast<size_t>(std::min<LONGLONG>(size.QuadPart, kMostRead)));
    DWORD read = 0;
    return data->empty() || (ReadFile(file.get(), data->data(), static_cast<DWORD>(data->size()), &read, nullptr) &&
                             read == data->size());
}

// The parts of a portable-executable image the loader looks at first.
class Image {
public:
    explicit Image(std::vector<BYTE> data) : data_(std::move(data)) { valid_ = Parse(); }
    bool valid() const { return valid_; }
    WORD machine() const { return machine_; }

    // The names of the modules it imports (delay-loaded ones aside, as the loader leaves
    // them for later); a name that cannot be read ends the list.
    std::vector<std::string> Imports() const {
        std::vector<std::string> names;
        DWORD offset = 0;
        if (importRva_ == 0 || !FileOffset(importRva_, &offset)) return names;
        for (int index = 0; index < 4096; ++index, offset += 20) {
            DWORD nameRva = 0, firstThunk = 0, nameOffset = 0;
            if (!Read(offset + 12, &nameRva) || !Read(offset + 16, &firstThunk)) break;
            if (nameRva == 0 && firstThunk == 0) break;
            std::string name;
            if (!FileOffset(nameRva, &nameOffset) || !ReadName(nameOffset, &name)) break;
            names.push_back(name);
        }
        return names;
    }

private:
    template <typename T>
    bool Read(DWORD offset, T* value) const {
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) return false;
        std::memcpy(value, data_.data() + offset, sizeof(T));
        return true;
    }

    bool ReadName(DWORD offset, std::string* name) const {
        for (DWORD at = offset; at < data_.size() && at - offset < MAX_PATH; ++at) {
            if (data_[at] == 0) return !name->empty();
            name->push_back(static_cast<char>(data_[at]));
        }
        return false;
    }

    bool FileOffset(DWORD rva, DWORD* offset) const {
        for (WORD index = 0; index < sections_; ++index) {
            const DWORD header = sectionTable_ + index * 40u;
            DWORD virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
            if (!Read(header + 8, &virtualSize) || !Read(header + 12, &virtualAddress) || !Read(header + 16, &rawSize) ||
                !Read(header + 20, &rawPointer)) {
                return false;
            }
            if (rva >= virtualAddress && rva - virtualAddress < std::max(virtualSize, rawSize)) {
                *offset = rawPointer + (rva - virtualAddress);
                return *offset < data_.size();
            }
        }
        return false;
    }

    bool Parse() {
        WORD mz = 0, optionalSize = 0, magic = 0;
        DWORD peOffset = 0, signature = 0, directories = 0;
        if (!Read(0, &mz) || mz != IMAGE_DOS_SIGNATURE || !Read(0x3C, &peOffset)) return false;
        if (!Read(peOffset, &signature) || signature != IMAGE_NT_SIGNATURE) return false;
        const DWORD fileHeader = peOffset + 4, optionalHeader = fileHeader + 20;
        if (!Read(fileHeader, &machine_) || !Read(fileHeader + 2, &sections_) || !Read(fileHeader + 16, &optionalSize) ||
            !Read(optionalHeader, &magic)) {
            return false;
        }
        // The data directories begin at 96 in a 32-bit image's optional header, at 112 in a
        // 64-bit one's; the import table is the second.
        const DWORD directoryCount = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 108 : 92;
        if ((magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) ||
            !Read(optionalHeader + directoryCount, &directories)) {
            return false;
        }
        if (directories > IMAGE_DIRECTORY_ENTRY_IMPORT && !Read(optionalHeader + directoryCount + 4 + 8, &importRva_)) {
            return false;
        }
        sectionTable_ = optionalHeader + optionalSize;
        return true;
    }

    std::vector<BYTE> data_;
    bool valid_ = false;
    WORD machine_ = 0;
    WORD sections_ = 0;
    DWORD sectionTable_ = 0;
    DWORD importRva_ = 0;
};

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the loader would find an imported module: loaded already (empty path), beside the
// module that imports it, or on the search path (the program's folder, the system folders,
// PATH). False when it is nowhere.
bool FindImport(const std::wstring& name, const std::wstring& importerFolder, std::wstring* found) {
    found->clear();
    if (GetModuleHandleW(name.c_str()) != nullptr) return true;
    if (IsFile(importerFolder + name)) {
        *found = importerFolder + name;
        return true;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH, path, nullptr);
    return length > 0 && length < MAX_PATH;
}

// The chain of imports down to the first that cannot be found ("a.dll, which needs b.dll"),
// or empty. Only modules found beside their importer are followed: the system's own are
// taken to load.
std::wstring MissingImport(const std::wstring& path, int depth, std::set<std::wstring>* visited) {
    std::vector<BYTE> data;
    if (depth > kDeepestImport || !visited->insert(path).second || !ReadFileStart(path, &data)) return L"";
    const Image image(std::move(data));
    if (!image.valid()) return L"";
    for (const std::string& import : image.Imports()) {
        const std::wstring name = WideFromAnsi(import);
        std::wstring found;
        if (!FindImport(name, Folder(path), &found)) return name;
        if (!found.empty()) {
            const std::wstring deeper = MissingImport(found, depth + 1, visited);
            if (!deeper.empty()) return name + L", which needs " + deeper;
        }
    }
    return L"";
}

}  // namespace

std::wstring WhyModuleCannotLoad(const std::wstring& path) {
    std::vector<BYTE> data;
    if (!ReadFileStart(path, &data)) return L"";
    const Image image(std::move(data));
    if (!image.valid()) return L"is not a Windows module";
    if (image.machine() != kOwnMachine) {
        if (image.machine() == IMAGE_FILE_MACHINE_AMD64 || image.machine() == IMAGE_FILE_MACHINE_I386) {
            const bool own64 = kOwnMachine == IMAGE_FILE_MACHINE_AMD64;
            return own64 ? L"is a 32-bit module, and this qz is a 64-bit program: it needs the x64 build's module"
                         : L"is a 64-bit module, and this qz is a 32-bit program: it needs the x86 build's module";
        }
        return L"is a module for another processor";
    }
    std::set<std::wstring> visited;
    const std::wstring missing = MissingImport(path, 0, &visited);
    return missing.empty() ? L"" : L"needs " + missing + L", which cannot be found";
}

}  // namespace qztool
