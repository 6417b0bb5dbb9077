// Test trees and registry shorthands.
#include "registry_trees.h"

#include "handles.h"
#include "qzframework.h"
#include "registry_limits.h"

#include <objbase.h>

#include <cstdio>
#include <vector>

namespace qzbench {
namespace {

// An existing key is opened with its values kept, and missing parents in the path are created too.
// On failure *key is left as it was.
bool CreateKey(HKEY root, const std::string& path, qz::UniqueHKey* key) {
    HKEY created = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    key->reset(created);
    return true;
}

bool SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool SetString(HKEY key, const char* name, const std::string& text) {
    // The size of REG_SZ data has to count the terminating null, hence the extra one.
    return SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool WriteFiveValues(HKEY key, int index) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", index);
    const DWORD count = static_cast<DWORD>(index);
    // The high bit keeps Flags different from Count in the same key: index 5 gives 5 and
    // 0x80000005.
    const DWORD flags = 0x80000000u | count;
    BYTE data[32];
    // The cast wraps at 256, so key 9 starts its data at 279 - 256 = 23.
    for (int i = 0; i < 32; ++i) data[i] = static_cast<BYTE>(index * 31 + i);
    return SetString(key, nullptr, std::string("Benchmark key ") + number) &&
           SetValue(key, "Count", REG_DWORD, &count, sizeof count) &&
           SetValue(key, "Data", REG_BINARY, data, sizeof data) &&
           SetString(key, "Path", std::string("C:\\Program Files\\Norvane\\Bench\\Module") + number + ".dll") &&
           SetValue(key, "Flags", REG_DWORD, &flags, sizeof flags);
}

// One FNV-1a step per byte. The running hash carries over between calls, so the order of calls
// affects the result.
void Mix(uint64_t* hash, const void* data, size_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < size; ++i) *hash = (*hash ^ bytes[i]) * 0x100000001b3ull;
}

// Adds this key, its values and then its subkeys, depth first, to the shared signature. After a
// false return the totals are partial and must not be compared.
bool SignLevel(HKEY key, TreeSignature* signature) {
    ++signature->keys;
    std::vector<char> name(qz::kValueNameChars);
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        // Both sizes are reset on each pass because the call overwrites them with the lengths it
        // found; a longer entry after a short one would otherwise fail with ERROR_MORE_DATA.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG code =
            RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) return false;
        ++signature->values;
        // The returned length excludes the null. Hashing it as well marks where the name ends, and
        // lets an empty name still contribute a byte.
        Mix(&signature->hash, name.data(), nameLength + 1);
        Mix(&signature->hash, &type, sizeof type);
        Mix(&signature->hash, data.data(), dataSize);
    }
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        const LONG code = RegEnumKeyExA(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) return false;
        Mix(&signature->hash, name.data(), nameLength + 1);
        qz::UniqueHKey child;
        if (RegOpenKeyExA(key, name.data(), 0, KEY_READ, child.put()) != ERROR_SUCCESS ||
            !SignLevel(child.get(), signature)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool BuildTree(HKEY root, const char* path, int keys) {
    std::vector<std::string> paths(keys);
    for (int i = 0; i < keys; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "\\Key%04d", i);
        // Key 0 is the top. The parent (i - 1) / 10 always has a lower index, so its path is
        // already filled in: keys 1 to 10 go under key 0, key 11 under key 1.
        paths[i] = i == 0 ? std::string(path) : paths[(i - 1) / 10] + name;
        qz::UniqueHKey key;
        if (!CreateKey(root, paths[i], &key) || !WriteFiveValues(key.get(), i)) return false;
    }
    return true;
}

bool ReadTreeSignature(HKEY root, const char* path, TreeSignature* signature) {
    *signature = TreeSignature{};
    // From zero, the hash would stay zero through leading zero bytes, such as the null of an empty
    // value name.
    signature->hash = 0xcbf29ce484222325ull;
    qz::UniqueHKey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS && SignLevel(key.get(), signature);
}

// Any failure to open counts as absent, whatever the error code.
bool KeyExists(HKEY root, const char* path) {
    qz::UniqueHKey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool WriteString(HKEY root, const std::string& path, const char* name, const std::string& text) {
    qz::UniqueHKey key;
    return CreateKey(root, path, &key) && SetString(key.get(), name, text);
}

std::string GuidText(const GUID& guid) {
    wchar_t wide[QZ_GUID_TEXT_SIZE];
    char text[QZ_GUID_TEXT_SIZE];
    // Length -1 converts the terminating null too, so text is a complete string on success.
    if (StringFromGUID2(guid, wide, QZ_GUID_TEXT_SIZE) == 0 ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr) == 0) {
        return std::string();
    }
    return text;
}

std::string BesideProgram(const char* relativePath) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A truncated path returns the full buffer size. The relative path is then used alone,
    // resolved against the current directory.
    if (length == 0 || length >= MAX_PATH) return relativePath;
    std::string directory(path, length);
    // Adding 1 keeps the backslash; with none found, npos + 1 wraps to 0 and the directory is
    // empty.
    return directory.substr(0, directory.find_last_of('\\') + 1) + relativePath;
}

bool RemoveTree(HKEY root, const char* path) {
    const LONG code = RegDeleteTreeA(root, path);
    // Callers clear a destination before its first use, when no key exists yet, so a missing key
    // must count as success.
    return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND;
}

}  // namespace qzbench
