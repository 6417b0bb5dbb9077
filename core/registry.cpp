// Registry primitives on top of advapi32.
#include "registry.h"

#include "handles.h"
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

// Where the key component starting at `path` ends: the next backslash or the NUL.
const char* ComponentEnd(const char* path) {
    while (*path != '\0' && *path != '\\') ++path;
    return path;
}

// True when the destination path names the source key or a key below it. Compared
// component by component, case-insensitively, because the registry also accepts
// doubled and trailing backslashes and ignores case: "A\\B" and "a\b\" are one key.
bool IsSameOrBelow(const char* source, const char* destination) {
    for (;;) {
        while (*source == '\\') ++source;
        while (*destination == '\\') ++destination;
        if (*source == '\0') return true;  // every source component matched; the root holds everything
        if (*destination == '\0') return false;
        const char* sourceEnd = ComponentEnd(source);
        const char* destinationEnd = ComponentEnd(destination);
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, source, static_cast<int>(sourceEnd - source),
                           destination, static_cast<int>(destinationEnd - destination)) != CSTR_EQUAL) {
            return false;
        }
        source = sourceEnd;
        destination = destinationEnd;
    }
}

DWORD DeleteTreeLevel(HKEY root, const char* path) {
    UniqueHKey key;
    DWORD code = OpenKey(root, path, KEY_ALL_ACCESS, key);
    if (code != ERROR_SUCCESS) return code;
    for (;;) {
        // Index 0 afresh each time: the previous sub-key is gone.
        char name[1024];
        DWORD nameLength = sizeof name;
        code = RegEnumKeyExA(key.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) return code;
        code = DeleteTreeLevel(key.get(), name);
        if (code != ERROR_SUCCESS) return code;
    }
    return RegDeleteKeyA(root, path);
}

DWORD CopyTreeLevel(HKEY sourceRoot, HKEY destinationRoot, const char* sourcePath, const char* destinationPath,
                    int depth) {
    UniqueHKey destination;
    DWORD code = CreateOrOpenKey(destinationRoot, destinationPath, destination);
    if (code != ERROR_SUCCESS) return code;
    UniqueHKey source;
    code = OpenKey(sourceRoot, sourcePath, KEY_READ, source);
    if (code != ERROR_SUCCESS) return code;

    DWORD longestSubKey = 0, longestValueName = 0, largestData = 0;
    code = RegQueryInfoKeyA(source.get(), nullptr, nullptr, nullptr, nullptr, &longestSubKey, nullptr, nullptr,
                            &longestValueName, &largestData, nullptr, nullptr);
    if (code != ERROR_SUCCESS) return code;

    auto subKeyName = AllocateArray<char>(longestSubKey + 1);
    if (!subKeyName) return ERROR_NOT_ENOUGH_MEMORY;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = longestSubKey + 1;
        if (RegEnumKeyExA(source.get(), index, subKeyName.get(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        // Only reached when the same key is seen through two root handles.
        if (depth + 1 > kMaxKeyDepth) return ERROR_STACK_OVERFLOW;
        code = CopyTreeLevel(source.get(), destination.get(), subKeyName.get(), subKeyName.get(), depth + 1);
        if (code != ERROR_SUCCESS) return code;
    }

    auto valueName = AllocateArray<char>(longestValueName + 1);
    auto data = AllocateArray<BYTE>(largestData);
    if (!valueName || !data) return ERROR_NOT_ENOUGH_MEMORY;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = longestValueName + 1;
        DWORD dataSize = largestData;
        // A value that grew since the information query ends the loop here, quietly.
        if (RegEnumValueA(source.get(), index, valueName.get(), &nameLength, nullptr, nullptr, data.get(),
                          &dataSize) != ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
        DWORD type = 0;
        code = RegQueryValueExA(source.get(), valueName.get(), nullptr, &type, data.get(), &dataSize);
        if (code != ERROR_SUCCESS) return code;
        code = RegSetValueExA(destination.get(), valueName.get(), 0, type, data.get(), dataSize);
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
    return DeleteTreeLevel(root, path);
}

DWORD CopyKeyTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourcePath, const char* destinationPath) {
    if (sourceRoot == destinationRoot && IsSameOrBelow(sourcePath ? sourcePath : "",
                                                       destinationPath ? destinationPath : "")) {
        return kErrorInvalidArgument;
    }
    return CopyTreeLevel(sourceRoot, destinationRoot, sourcePath, destinationPath, 0);
}

}  // namespace qz
