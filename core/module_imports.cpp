// Import directory reader: the headers, the section table and the import descriptors of a
// file, read through its handle, with every offset checked against what was read.
#include "module_imports.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace qz {
namespace {

// Limits beyond which a file is not taken for a module: the loader's own section limit,
// and more descriptors and longer names than any module has.
constexpr WORD kMaxSections = 96;
constexpr DWORD kMaxDescriptors = 4096;
constexpr DWORD kMaxNameLength = 255;
constexpr LONG kMaxHeaderOffset = 0x10000000;
constexpr DWORD kMaxExports = 0x10000;

// Reads through the file position: a read with an OVERLAPPED offset costs Wine a server
// request for the completion it might have to queue. Nobody else reads through the held
// handle while the imports are read.
DWORD ReadUpTo(HANDLE file, ULONGLONG offset, void* buffer, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, buffer, size, &read, nullptr)) return 0;
    return read;
}

class Image {
public:
    explicit Image(HANDLE file) : file_(file) {}

    // The headers and the section table of almost every module lie in the first page,
    // which is read once.
    bool ReadAt(ULONGLONG offset, void* buffer, DWORD size) const {
        if (offset + size <= headLength_) {
            std::memcpy(buffer, head_ + offset, size);
            return true;
        }
        return ReadUpTo(file_, offset, buffer, size) == size;
    }

    bool ReadHeaders() {
        headLength_ = ReadUpTo(file_, 0, head_, sizeof head_);
        IMAGE_DOS_HEADER dos;
        if (!ReadAt(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
            dos.e_lfanew > kMaxHeaderOffset) {
            return false;
        }
        const ULONGLONG nt = static_cast<ULONGLONG>(dos.e_lfanew);
        DWORD signature = 0;
        IMAGE_FILE_HEADER header;
        if (!ReadAt(nt, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
            !ReadAt(nt + sizeof signature, &header, sizeof header)) {
            return false;
        }
        const ULONGLONG optional = nt + sizeof signature + sizeof header;
        WORD magic = 0;
        if (!ReadAt(optional, &magic, sizeof magic)) return false;
        // The two forms differ in where the data directories start.
        size_t directories = 0;
        size_t countAt = 0;
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            directories = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
            countAt = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
        } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            directories = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
            countAt = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
        } else {
            return false;
        }
        DWORD directoryCount = 0;
        if (!ReadAt(optional + countAt, &directoryCount, sizeof directoryCount)) return false;
        // The export directory comes first, the import directory second.
        static_assert(IMAGE_DIRECTORY_ENTRY_EXPORT == 0 && IMAGE_DIRECTORY_ENTRY_IMPORT == 1, "directory order");
        IMAGE_DATA_DIRECTORY* const wanted[] = {&exports_, &imports_};
        for (DWORD entry = 0; entry < 2; ++entry) {
            const size_t end = directories + (entry + 1) * sizeof(IMAGE_DATA_DIRECTORY);
            if (directoryCount <= entry || header.SizeOfOptionalHeader < end) break;
            if (!ReadAt(optional + directories + entry * sizeof(IMAGE_DATA_DIRECTORY), wanted[entry],
                        sizeof(IMAGE_DATA_DIRECTORY))) {
                return false;
            }
        }
        DWORD headersSize = 0;
        // SizeOfHeaders sits at the same offset in both forms.
        static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders),
                      "one offset for both forms");
        if (!ReadAt(optional + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders), &headersSize,
                    sizeof headersSize)) {
            return false;
        }
        headersSize_ = headersSize;
        machine_ = header.Machine;
        if (header.NumberOfSections > kMaxSections) return false;
        sectionCount_ = header.NumberOfSections;
        return sectionCount_ == 0 ||
               ReadAt(optional + header.SizeOfOptionalHeader, sections_, sectionCount_ * sizeof sections_[0]);
    }

    const IMAGE_DATA_DIRECTORY& imports() const { return imports_; }
    const IMAGE_DATA_DIRECTORY& exports() const { return exports_; }
    WORD machine() const { return machine_; }

    // The file offset of an address of the mapped image, as the loader maps the sections,
    // and how many bytes of the file from there on belong to the same section: sections
    // that follow each other in the image need not in the file.
    bool OffsetOf(DWORD rva, ULONGLONG& offset, DWORD* available = nullptr) const {
        if (rva < headersSize_) {
            offset = rva;
            if (available != nullptr) *available = headersSize_ - rva;
            return true;
        }
        for (WORD i = 0; i < sectionCount_; ++i) {
            const IMAGE_SECTION_HEADER& section = sections_[i];
            const DWORD size = section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                offset = ULONGLONG(section.PointerToRawData) + (rva - section.VirtualAddress);
                if (available != nullptr) *available = size - (rva - section.VirtualAddress);
                return true;
            }
        }
        return false;
    }

    bool ReadName(DWORD rva, std::string& name) const {
        ULONGLONG offset = 0;
        if (!OffsetOf(rva, offset)) return false;
        char text[kMaxNameLength + 1];
        // A name may end close to the end of the file: read what is there.
        DWORD read = 0;
        if (offset < headLength_) {
            read = static_cast<DWORD>(std::min<ULONGLONG>(sizeof text, headLength_ - offset));
            std::memcpy(text, head_ + offset, read);
        } else {
            read = ReadUpTo(file_, offset, text, sizeof text);
        }
        const void* end = std::memchr(text, '\0', read);
        if (end == nullptr) return false;
        name.assign(text, static_cast<const char*>(end) - text);
        return !name.empty();
    }

    // Descriptors are read a block at a time, within one section: most modules' whole
    // list is one read.
    bool ReadDescriptor(DWORD index, IMAGE_IMPORT_DESCRIPTOR& descriptor) {
        if (index < blockFirst_ || index >= blockFirst_ + blockCount_) {
            ULONGLONG offset = 0;
            DWORD available = 0;
            if (!OffsetOf(imports_.VirtualAddress + index * sizeof descriptor, offset, &available)) return false;
            const DWORD room = std::min<DWORD>(sizeof block_, available - available % sizeof block_[0]);
            blockFirst_ = index;
            blockCount_ = room == 0 ? 0 : ReadUpTo(file_, offset, block_, room) / sizeof block_[0];
            // A descriptor cut by its section's end: the rest lies in the next section.
            if (blockCount_ == 0) return ReadStraddling(index, descriptor);
        }
        descriptor = block_[index - blockFirst_];
        return true;
    }

    // The address of each export, `count` of them from `first`, as far as one section
    // holds them.
    bool ReadExportAddresses(DWORD rva, DWORD first, DWORD count, DWORD* addresses, DWORD& read) const {
        ULONGLONG offset = 0;
        DWORD available = 0;
        if (!OffsetOf(rva + first * sizeof(DWORD), offset, &available) || available < sizeof(DWORD)) return false;
        const DWORD room = std::min<DWORD>(count, available / sizeof(DWORD)) * sizeof(DWORD);
        read = ReadUpTo(file_, offset, addresses, room) / sizeof(DWORD);
        return read > 0;
    }

private:
    bool ReadStraddling(DWORD index, IMAGE_IMPORT_DESCRIPTOR& descriptor) {
        BYTE* bytes = reinterpret_cast<BYTE*>(&descriptor);
        for (DWORD done = 0; done < sizeof descriptor;) {
            ULONGLONG offset = 0;
            DWORD available = 0;
            if (!OffsetOf(imports_.VirtualAddress + index * sizeof descriptor + done, offset, &available)) return false;
            const DWORD part = std::min<DWORD>(available, sizeof descriptor - done);
            if (part == 0 || ReadUpTo(file_, offset, bytes + done, part) != part) return false;
            done += part;
        }
        blockCount_ = 0;
        return true;
    }

    HANDLE file_;
    BYTE head_[4096];
    DWORD headLength_ = 0;
    IMAGE_IMPORT_DESCRIPTOR block_[32];
    DWORD blockFirst_ = 0;
    DWORD blockCount_ = 0;
    IMAGE_DATA_DIRECTORY imports_ = {};
    IMAGE_DATA_DIRECTORY exports_ = {};
    WORD machine_ = 0;
    DWORD headersSize_ = 0;
    WORD sectionCount_ = 0;
    IMAGE_SECTION_HEADER sections_[kMaxSections];
};

bool ReadImportList(Image& image, std::vector<std::string>& names) {
    if (image.imports().VirtualAddress == 0) return true;  // imports nothing
    // The list ends at the first descriptor without a name or without a thunk table, as
    // the loader reads it; OriginalFirstThunk may be 0 (an image bound the old way).
    for (DWORD index = 0; index < kMaxDescriptors; ++index) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!image.ReadDescriptor(index, descriptor)) return false;
        if (descriptor.Name == 0 || descriptor.FirstThunk == 0) return true;
        std::string name;
        if (!image.ReadName(descriptor.Name, name)) return false;
        names.push_back(name);
    }
    return false;
}

// The module part of a forwarder ("module.function" or "module.#ordinal"), named as the
// loader looks it up: up to the last dot, with ".dll" when it has no dot of its own.
bool ForwarderModule(const std::string& forwarder, std::string& module) {
    const size_t dot = forwarder.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == forwarder.size()) return false;
    module = forwarder.substr(0, dot);
    if (module.find('.') == std::string::npos) module += ".dll";
    return true;
}

bool ReadForwarders(const Image& image, std::vector<std::string>& modules) {
    const IMAGE_DATA_DIRECTORY& directory = image.exports();
    if (directory.VirtualAddress == 0) return true;  // exports nothing
    IMAGE_EXPORT_DIRECTORY exports;
    ULONGLONG offset = 0;
    DWORD available = 0;
    if (!image.OffsetOf(directory.VirtualAddress, offset, &available) || available < sizeof exports ||
        !image.ReadAt(offset, &exports, sizeof exports)) {
        return false;
    }
    if (exports.NumberOfFunctions > kMaxExports) return false;
    // An export whose address lies inside the export directory is a forwarder's text.
    DWORD addresses[256];
    for (DWORD first = 0; first < exports.NumberOfFunctions;) {
        DWORD read = 0;
        const DWORD wanted = std::min<DWORD>(exports.NumberOfFunctions - first, 256);
        if (!image.ReadExportAddresses(exports.AddressOfFunctions, first, wanted, addresses, read)) return false;
        for (DWORD i = 0; i < read; ++i) {
            const DWORD address = addresses[i];
            if (address < directory.VirtualAddress || address - directory.VirtualAddress >= directory.Size) continue;
            std::string forwarder, module;
            if (!image.ReadName(address, forwarder) || !ForwarderModule(forwarder, module)) return false;
            if (std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
        }
        first += read;
    }
    return true;
}

}  // namespace

bool ReadImportedModules(HANDLE file, std::vector<std::string>& names) {
    names.clear();
    const auto image = std::make_unique<Image>(file);
    return image->ReadHeaders() && ReadImportList(*image, names);
}

bool ReadModuleDependencies(HANDLE file, ModuleDependencies& dependencies) {
    dependencies.imports.clear();
    dependencies.forwarders.clear();
    const auto image = std::make_unique<Image>(file);
    return image->ReadHeaders() && ReadImportList(*image, dependencies.imports) &&
           ReadForwarders(*image, dependencies.forwarders);
}

bool ReadImageMachine(HANDLE file, WORD& machine) {
    const auto image = std::make_unique<Image>(file);
    if (!image->ReadHeaders()) return false;
    machine = image->machine();
    return true;
}

}  // namespace qz
