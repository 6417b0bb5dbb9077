// Registry primitives on top of advapi32.
#include "registry.h"

#include "handles.h"
#include "key_path.h"
#include "registry_limits.h"
#include "result.h"

#include <cstring>

namespace qz {
namespace {

DWORD OpenKey(HKEY root, const char* path, REGSAM access, UniqueHKey& key) {
    return RegOpenKeyExA(root, path, 0, access, key.put());
}

// The registry answers ERROR_MORE_DATA for a sub-key path it cannot take. Passed on from
// a read, that would ask the caller for a larger buffer without storing any size, so it is
// reported as the bad path it is.
DWORD OpenKeyForReading(HKEY root, const char* path, UniqueHKey& key) {
    const DWORD code = OpenKey(root, path, KEY_READ, key);
    return code == ERROR_MORE_DATA ? ERROR_BAD_PATHNAME : code;
}

DWORD CreateOrOpenKey(HKEY root, const char* path, UniqueHKey& key) {
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.put(), nullptr);
}

DWORD RegistryTypeOf(tagQZVALUETYPE type) {
    switch (type) {
        case QZ_VT_BINARY: return REG_BINARY;
        case QZ_VT_DWORD: return REG_DWORD;
        case QZ_VT_STRING: return REG_SZ;
        default: return REG_NONE;
    }
}

tagQZVALUETYPE ValueTypeOf(DWORD registryType) {
    switch (registryType) {
        case REG_BINARY: return QZ_VT_BINARY;
        case REG_DWORD: return QZ_VT_DWORD;
        case REG_SZ: return QZ_VT_STRING;
        default: return QZ_VT_OTHER;
    }
}

// Data room to start a walk with; larger values grow it.
constexpr DWORD kInitialDataRoom = 1024;
// Bytes kept after the data read, so that what follows it is known.
constexpr DWORD kGuardBytes = 2;
// Beyond this no key name can reach: a registry that still asks for more is not followed.
constexpr DWORD kLongestKeyNameRoom = 32768;

// A caller's ANSI path as the registry itself reads it, converted once with the code page
// the ANSI registry functions convert with: the ANSI code page, whatever the file
// functions were switched to. A null path stays null. The module's paths keep their
// limit: one that would not fit a key path is refused, as the registry's ANSI functions
// refuse it under Wine.
class WidePath {
public:
    DWORD Widen(const char* ansi) {
        if (ansi == nullptr) return ERROR_SUCCESS;
        const KeyPath checked(ansi);
        if (!checked.fits()) return ERROR_BAD_PATHNAME;
        const char* path = checked.c_str();
        const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
        if (length <= 0) return ERROR_NO_UNICODE_TRANSLATION;
        text_.reset(new (std::nothrow) wchar_t[length]);
        if (!text_) return ERROR_NOT_ENOUGH_MEMORY;
        if (MultiByteToWideChar(CP_ACP, 0, path, -1, text_.get(), length) != length) {
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        return ERROR_SUCCESS;
    }
    const wchar_t* get() const { return text_.get(); }
    const wchar_t* orEmpty() const { return text_ ? text_.get() : L""; }

private:
    std::unique_ptr<wchar_t[]> text_;
};

// Where the key component starting at `path` ends: the next backslash or the NUL.
const wchar_t* ComponentEnd(const wchar_t* path) {
    while (*path != L'\0' && *path != L'\\') ++path;
    return path;
}

// True when the destination path names the source key or a key below it. Compared
// component by component, wide and case-insensitively as the registry folds names,
// because the registry also accepts doubled and trailing backslashes: "A\\B" and "a\b\"
// are one key.
bool IsSameOrBelow(const wchar_t* source, const wchar_t* destination) {
    for (;;) {
        while (*source == L'\\') ++source;
        while (*destination == L'\\') ++destination;
        if (*source == L'\0') return true;  // every source component matched; the root holds everything
        if (*destination == L'\0') return false;
        const wchar_t* sourceEnd = ComponentEnd(source);
        const wchar_t* destinationEnd = ComponentEnd(destination);
        if (CompareStringOrdinal(source, static_cast<int>(sourceEnd - source), destination,
                                 static_cast<int>(destinationEnd - destination), TRUE) != CSTR_EQUAL) {
            return false;
        }
        source = sourceEnd;
        destination = destinationEnd;
    }
}

// A path of nothing but separators names its root itself (the classes root even accepts
// one leading backslash).
bool NamesTheRoot(const wchar_t* path) {
    while (*path == L'\\') ++path;
    return *path == L'\0';
}

DWORD DeleteTreeLevel(HKEY root, const wchar_t* path) {
    UniqueHKey key;
    DWORD code = RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, key.put());
    if (code != ERROR_SUCCESS) return code;
    GrowableArray<wchar_t> name(kKeyNameChars);
    for (;;) {
        // Index 0 afresh each time: the previous sub-key is gone.
        code = ReadSubKeyName(key.get(), 0, name);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) return code;
        code = DeleteTreeLevel(key.get(), name.get());
        if (code != ERROR_SUCCESS) return code;
    }
    return RegDeleteKeyW(root, path);
}

// One level of the copy. `values` serves every level: a level reads its values only once
// its sub-keys are done.
DWORD CopyTreeLevel(HKEY sourceRoot, HKEY destinationRoot, const wchar_t* sourcePath,
                    const wchar_t* destinationPath, int depth, ValueReader& values) {
    UniqueHKey destination;
    DWORD code = RegCreateKeyExW(destinationRoot, destinationPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, destination.put(), nullptr);
    if (code != ERROR_SUCCESS) return code;
    UniqueHKey source;
    code = RegOpenKeyExW(sourceRoot, sourcePath, 0, KEY_READ, source.put());
    if (code != ERROR_SUCCESS) return code;

    GrowableArray<wchar_t> subKeyName(kKeyNameChars);
    for (DWORD index = 0;; ++index) {
        code = ReadSubKeyName(source.get(), index, subKeyName);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) return code;
        // Only reached when the same key is seen through two root handles.
        if (depth + 1 > kMaxKeyDepth) return ERROR_STACK_OVERFLOW;
        code = CopyTreeLevel(source.get(), destination.get(), subKeyName.get(), subKeyName.get(), depth + 1, values);
        if (code != ERROR_SUCCESS) return code;
    }

    // Each value is read once, by index, with its name, type and data: a second read by
    // name would only repeat what the first gave.
    for (DWORD index = 0;; ++index) {
        code = values.Read(source.get(), index);
        if (code == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (code != ERROR_SUCCESS) return code;
        code = RegSetValueExW(destination.get(), values.name(), 0, values.type(), values.data(), values.size());
        if (code != ERROR_SUCCESS) return code;
    }
}

}  // namespace

DWORD WriteTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE type, const BYTE* data,
                      DWORD size) {
    UniqueHKey key;
    const DWORD code = CreateOrOpenKey(root, path, key);
    if (code != ERROR_SUCCESS) return code;
    return RegSetValueExA(key.get(), name, 0, RegistryTypeOf(type), data, size);
}

DWORD WriteStringValue(HKEY root, const char* path, const char* name, const char* text) {
    if (text == nullptr) return ERROR_INVALID_PARAMETER;
    UniqueHKey key;
    const DWORD code = CreateOrOpenKey(root, path, key);
    if (code != ERROR_SUCCESS) return code;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

DWORD CreateKey(HKEY root, const char* path) {
    UniqueHKey key;
    return CreateOrOpenKey(root, path, key);
}

DWORD ReadTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE* type, BYTE* buffer,
                     DWORD bufferSize, DWORD* size) {
    if (size == nullptr || (buffer != nullptr && type == nullptr)) return kErrorInvalidArgument;
    UniqueHKey key;
    DWORD code = OpenKeyForReading(root, path, key);
    if (code != ERROR_SUCCESS) return code;
    DWORD registryType = 0;
    DWORD reported = buffer != nullptr ? bufferSize : 0;
    code = RegQueryValueExA(key.get(), name, nullptr, &registryType, buffer, &reported);
    if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) return code;
    *size = reported;
    if (code == ERROR_SUCCESS && buffer != nullptr) *type = ValueTypeOf(registryType);
    return code;
}

DWORD ReadStringValue(HKEY root, const char* path, const char* name, char* buffer, DWORD bufferSize,
                      DWORD* requiredSize) {
    if (buffer == nullptr && requiredSize == nullptr) return kErrorInvalidArgument;
    UniqueHKey key;
    DWORD code = OpenKeyForReading(root, path, key);
    if (code != ERROR_SUCCESS) return code;
    DWORD registryType = 0;
    DWORD reported = buffer != nullptr ? bufferSize : 0;
    code = RegQueryValueExA(key.get(), name, nullptr, &registryType, reinterpret_cast<BYTE*>(buffer), &reported);
    // The size asked for is the registry's figure plus one.
    const auto askForRoom = [&](DWORD result) -> DWORD {
        if (requiredSize == nullptr) return kErrorInvalidArgument;
        *requiredSize = reported + 1;
        return result;
    };
    if (code == ERROR_MORE_DATA || (code == ERROR_SUCCESS && buffer == nullptr)) return askForRoom(code);
    if (code != ERROR_SUCCESS) return code;
    if (registryType != REG_SZ) return kErrorWrongType;
    // A string stored without its NUL (an empty one of size 0 among them) comes back
    // unterminated: terminate it where there is room, else ask for the room.
    if (std::memchr(buffer, '\0', reported) == nullptr) {
        if (reported >= bufferSize) return askForRoom(ERROR_MORE_DATA);
        buffer[reported] = '\0';
    }
    return ERROR_SUCCESS;
}

DWORD DeleteValue(HKEY root, const char* path, const char* name) {
    UniqueHKey key;
    const DWORD code = OpenKey(root, path, KEY_ALL_ACCESS, key);
    if (code != ERROR_SUCCESS) return code;
    return RegDeleteValueA(key.get(), name);
}

DWORD DeleteKeyTree(HKEY root, const char* path) {
    if (path == nullptr || *path == '\0') return kErrorNoSubKey;
    WidePath widePath;
    const DWORD code = widePath.Widen(path);
    if (code != ERROR_SUCCESS) return code;
    if (NamesTheRoot(widePath.get())) return kErrorInvalidArgument;
    return DeleteTreeLevel(root, widePath.get());
}

DWORD CopyKeyTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourcePath, const char* destinationPath) {
    WidePath source, destination;
    DWORD code = source.Widen(sourcePath);
    if (code == ERROR_SUCCESS) code = destination.Widen(destinationPath);
    if (code != ERROR_SUCCESS) return code;
    if (sourceRoot == destinationRoot && IsSameOrBelow(source.orEmpty(), destination.orEmpty())) {
        return kErrorInvalidArgument;
    }
    ValueReader values;
    return CopyTreeLevel(sourceRoot, destinationRoot, source.get(), destination.get(), 0, values);
}

DWORD ReadSubKeyName(HKEY key, DWORD index, GrowableArray<wchar_t>& name) {
    for (;;) {
        if (name.get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        DWORD length = name.capacity();
        const DWORD code = RegEnumKeyExW(key, index, name.get(), &length, nullptr, nullptr, nullptr, nullptr);
        if (code != ERROR_MORE_DATA || name.capacity() >= kLongestKeyNameRoom) return code;
        name.Reserve(name.capacity() * 2);
    }
}

ValueReader::ValueReader() : name_(kKeyNameChars), data_(kInitialDataRoom + kGuardBytes) {}

DWORD ValueReader::Read(HKEY key, DWORD index) {
    for (;;) {
        if (name_.get() == nullptr || data_.get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        const DWORD room = data_.capacity() - kGuardBytes;
        DWORD nameLength = name_.capacity();
        DWORD dataSize = room;
        const DWORD code =
            RegEnumValueW(key, index, name_.get(), &nameLength, nullptr, &type_, data_.get(), &dataSize);
        if (code == ERROR_SUCCESS) {
            size_ = dataSize;
            // The registry stores a string's NUL that its writer left out when one follows the
            // data, and the read may have put one there: a copy would grow by it.
            data_.get()[size_] = data_.get()[size_ + 1] = 0xFF;
            return code;
        }
        if (code != ERROR_MORE_DATA) return code;
        // The answer gives the data's size but not the name's: when the data would have
        // fitted, the name did not. The value may also have grown since the last read.
        if (dataSize > room) {
            data_.Reserve(dataSize + kGuardBytes);
        } else if (name_.capacity() < kValueNameChars) {
            name_.Reserve(kValueNameChars);
        } else {
            return code;
        }
    }
}

}  // namespace qz
