// Import directory reader: the headers, the section table and the import descriptors of a
// file, read through its handle, with every offset checked against what was read.
#include "module_imports.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qz {
namespace {

// Limits beyond which a file is not taken for a module: the loader's own section limit,
// and more descriptors and longer names than any module has.
constexpr WORD kMaxSections = 96;
constexpr DWORD kMaxDescriptors = 4096;
constexpr DWORD kMaxNameLength = 255;
constexpr LONG kMaxHeaderOffset = 0x10000000;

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
        const size_t importEnd = directories + (IMAGE_DIRECTORY_ENTRY_IMPORT + 1) * sizeof(IMAGE_DATA_DIRECTORY);
        if (!ReadAt(optional + countAt, &directoryCount, sizeof directoryCount)) return false;
        if (directoryCount > IMAGE_DIRECTORY_ENTRY_IMPORT && header.SizeOfOptionalHeader >= importEnd) {
            if (!ReadAt(optional + directories + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY),
                        &imports_, sizeof imports_)) {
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
    WORD machine() const { return machine_; }

    // The file offset of an address of the mapped image, as the loader maps the sections.
    bool OffsetOf(DWORD rva, ULONGLONG& offset) const {
        if (rva < headersSize_) {
            offset = rva;
            return true;
        }
        for (WORD i = 0; i < sectionCount_; ++i) {
            const IMAGE_SECTION_HEADER& section = sections_[i];
            const DWORD size = section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                offset = ULONGLONG(section.PointerToRawData) + (rva - section.VirtualAddress);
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

    // Descriptors are read a block at a time: most modules' whole list is one read.
    bool ReadDescriptor(DWORD index, IMAGE_IMPORT_DESCRIPTOR& descriptor) {
        if (index < blockFirst_ || index >= blockFirst_ + blockCount_) {
            ULONGLONG offset = 0;
            if (!OffsetOf(imports_.VirtualAddress + index * sizeof descriptor, offset)) return false;
            blockFirst_ = index;
            blockCount_ = ReadUpTo(file_, offset, block_, sizeof block_) / sizeof block_[0];
            if (blockCount_ == 0) return false;
        }
        descriptor = block_[index - blockFirst_];
        return true;
    }

private:
    HANDLE file_;
    BYTE head_[4096];
    DWORD headLength_ = 0;
    IMAGE_IMPORT_DESCRIPTOR block_[32];
    DWORD blockFirst_ = 0;
    DWORD blockCount_ = 0;
    IMAGE_DATA_DIRECTORY imports_ = {};
    WORD machine_ = 0;
    DWORD headersSize_ = 0;
    WORD sectionCount_ = 0;
    IMAGE_SECTION_HEADER sections_[kMaxSections];
};

}  // namespace

bool ReadImportedModules(HANDLE file, std::vector<std::string>& names) {
    names.clear();
    Image image(file);
    if (!image.ReadHeaders()) return false;
    if (image.imports().VirtualAddress == 0) return true;  // imports nothing
    // The list ends at the first descriptor without a name or without a thunk table, as
    // the loader reads it.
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

bool ReadImageMachine(HANDLE file, WORD& machine) {
    Image image(file);
    if (!image.ReadHeaders()) return false;
    machine = image.machine();
    return true;
}

}  // namespace qz
