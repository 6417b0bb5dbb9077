// The registry model the fault and random-operation tests predict outcomes with.
#include "registry_model.h"

#include "handles.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace qztest {
namespace {


// Keeps an in-memory tree of registry keys, predicts what deletions, copies and value writes leave
// behind, and can write that tree into a real registry. Paths are cut into components here, with
// empty ones dropped, and looked up level by level from the root `hive_` by folded name. Mutations
// go through those lookups and change the nested vectors in place, so a pointer or reference to a
// key lasts only until a vector holding it, or one of its ancestors, changes. Dumps give the tree
// as sorted text for comparison, and the Build functions replay it through system calls.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Compares folded names, so "x" finds a child stored as "X"; the stored spelling is left alone.
// The pointer aims into `key.children` and dies when that vector grows or loses an element.
ModelKey* Child(ModelKey& key, const std::string& name) {
    const std::wstring lower = FoldName(name);
    for (ModelKey& child : key.children) {
        if (FoldName(child.name) == lower) return &child;
    }
    return nullptr;
}

// Each value becomes one line: at the top level, a REG_SZ value "v" holding the bytes 61 00 gives
// " @v t1 =6100". Child lines carry the path relative to the dumped key, because the first prefix
// is empty.
void DumpLevel(const ModelKey& key, const std::string& prefix, std::vector<std::string>& lines) {
    for (const ModelValue& value : key.values) {
        std::string line = prefix + " @" + value.name + " t" + std::to_string(value.type) + " =";
        char hex[4];
        // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended, so each
        // prints as exactly two digits and fits `hex` with its NUL.
        for (unsigned char byte : value.data) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            line += hex;
        }
        lines.push_back(line);
    }
    for (const ModelKey& child : key.children) {
        const std::string childPrefix = prefix + "\\" + child.name;
        lines.push_back(childPrefix);
        DumpLevel(child, childPrefix, lines);
    }
}

void CollectPaths(const ModelKey& key, const std::string& path, std::vector<std::string>& paths) {
    paths.push_back(path);
    for (const ModelKey& child : key.children) CollectPaths(child, JoinPath(path, child.name), paths);
}

// An ASSERT leaves only the current level's call: a sub-key that cannot be created ends its
// siblings too, while callers further up carry on with the test marked as failed.
void BuildLevel(HKEY key, const ModelKey& model) {
    for (const ModelValue& value : model.values) {
        // The size passed is exactly the model's byte count, so string data must already include
        // its terminator. The ANSI call converts string types to UTF-16 as it stores them.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                                                reinterpret_cast<const BYTE*>(value.data.data()),
                                                static_cast<DWORD>(value.data.size())));
    }
    for (const ModelKey& child : model.children) {
        qz::UniqueHKey sub;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key, child.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 sub.put(), nullptr));
        BuildLevel(sub.get(), child);
    }
}

void BuildLevelW(HKEY key, const ModelKey& model) {
    for (const ModelValue& value : model.values) {
        // The wide call stores the bytes unconverted, so string data must already be UTF-16 in the
        // model.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, Wide(value.name).c_str(), 0, value.type,
                                                reinterpret_cast<const BYTE*>(value.data.data()),
                                                static_cast<DWORD>(value.data.size())));
    }
    for (const ModelKey& child : model.children) {
        qz::UniqueHKey sub;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key, Wide(child.name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 sub.put(), nullptr));
        BuildLevelW(sub.get(), child);
    }
}

}  // namespace

std::wstring FoldName(const std::string& utf8) {
    std::wstring folded = Wide(utf8);
    // LCMapStringW fails on a length of zero, hence the guard. Mapping in place is allowed for
    // plain upper-casing, and the explicit length means no terminator is written.
    if (!folded.empty()) {
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, folded.c_str(), static_cast<int>(folded.size()), &folded[0],
                     static_cast<int>(folded.size()));
    }
    return folded;
}

std::string JoinPath(const std::string& parent, const std::string& child) {
    if (parent.empty()) return child;
    if (child.empty()) return parent;
    return parent + "\\" + child;
}

// An empty path has no components and yields the hive itself; the first component without a match
// ends the walk with null.
ModelKey* RegistryModel::FindMutable(const std::string& path) {
    ModelKey* key = &hive_;
    for (const std::string& part : Split(path)) {
        key = Child(*key, part);
        if (key == nullptr) return nullptr;
    }
    return key;
}

const ModelKey* RegistryModel::Find(const std::string& path) const {
    return const_cast<RegistryModel*>(this)->FindMutable(path);
}

// Existing levels keep their spelling; a new one takes the spelling in `path`.
ModelKey& RegistryModel::Ensure(const std::string& path) {
    ModelKey* key = &hive_;
    for (const std::string& part : Split(path)) {
        ModelKey* child = Child(*key, part);
        if (child == nullptr) {
            // The enumeration order: case-insensitive by name.
            const std::wstring lower = FoldName(part);
            // Inserting before the first sibling with a greater folded name keeps the order: "B"
            // added to "a" and "cc" lands between them, as A < B < CC.
            auto at = std::find_if(key->children.begin(), key->children.end(),
                                   [&](const ModelKey& other) { return FoldName(other.name) > lower; });
            // The insertion may reallocate the vector, so the pointer is taken from the iterator
            // it returns.
            child = &*key->children.insert(at, ModelKey{part, {}, {}});
        }
        key = child;
    }
    return *key;
}

// Creates the key if needed. Overwriting keeps the value's first spelling, so writing "V" over "v"
// still dumps as "v".
void RegistryModel::SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    ModelKey& key = Ensure(path);
    const std::wstring lower = FoldName(name);
    for (ModelValue& value : key.values) {
        if (FoldName(value.name) == lower) {
            value.type = type;
            value.data = data;
            return;
        }
    }
    key.values.push_back({name, type, data});
}

bool RegistryModel::DeleteValue(const std::string& path, const std::string& name) {
    ModelKey* key = FindMutable(path);
    if (key == nullptr) return false;
    const std::wstring lower = FoldName(name);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (FoldName(it->name) == lower) {
            key->values.erase(it);
            return true;
        }
    }
    return false;
}

// The hive itself is never deleted. `refused` is matched by exact text, not folded, so its entries
// must be spelt as the caller's path followed by the stored child names. With children "a" and "b"
// and "b" refused, "a" goes, while "b" and the parent stay.
bool RegistryModel::DeleteTree(const std::string& path, const Refused& refused) {
    if (Split(path).empty() || refused.count(path) != 0) return false;
    ModelKey* key = FindMutable(path);
    if (key == nullptr) return false;
    // Always the first sub-key: the one before it is gone.
    while (!key->children.empty()) {
        if (!DeleteTree(JoinPath(path, key->children.front().name), refused)) return false;
        key = FindMutable(path);
    }
    const std::vector<std::string> parts = Split(path);
    std::string parentPath;
    // Joins all components but the last: "R\a\B" gives "R\a", and a single component gives "", the
    // hive.
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath = JoinPath(parentPath, parts[i]);
    ModelKey* parent = FindMutable(parentPath);
    const std::wstring lower = FoldName(parts.back());
    // The lookup above found this key by the same folded name, so the search has a match to erase.
    // `key` dangles from here on.
    parent->children.erase(std::find_if(parent->children.begin(), parent->children.end(),
                                        [&](const ModelKey& child) { return FoldName(child.name) == lower; }));
    return true;
}

bool RegistryModel::CopyFrom(const RegistryModel& source, const std::string& sourcePath,
                             const std::string& destinationPath, const Refused& unreadable, const Refused& unwritable) {
    if (unwritable.count(destinationPath) != 0) return false;
    // Created before the source is checked, so an unreadable or missing source still leaves an
    // empty destination key.
    Ensure(destinationPath);
    if (unreadable.count(sourcePath) != 0) return false;
    // Looked up only after Ensure, which may move keys in memory when `source` is this same model.
    const ModelKey* from = source.Find(sourcePath);
    if (from == nullptr) return false;
    // A copy of what is to be copied, so that a copy within one model reads the source as
    // it was.
    const ModelKey snapshot = *from;
    for (const ModelKey& child : snapshot.children) {
        if (!CopyFrom(source, JoinPath(sourcePath, child.name), JoinPath(destinationPath, child.name), unreadable,
                      unwritable)) {
            return false;
        }
    }
    // Values come last, so a failure in any sub-key leaves this key's values uncopied. Destination
    // values and sub-keys that the source lacks stay.
    for (const ModelValue& value : snapshot.values) SetValue(destinationPath, value.name, value.type, value.data);
    return true;
}

// A missing key gives an empty list. The first entry repeats `path` as the caller spelt it.
std::vector<std::string> RegistryModel::KeyPaths(const std::string& path) const {
    std::vector<std::string> paths;
    if (const ModelKey* key = Find(path)) CollectPaths(*key, path, paths);
    return paths;
}

std::string RegistryModel::Dump(const std::string& path) const {
    const ModelKey* key = Find(path);
    if (key == nullptr) return "<missing>";
    std::vector<std::string> lines;
    DumpLevel(*key, "", lines);
    // Values sit in insertion order, so sorting makes the text independent of the order of writes.
    // The dumped key has no line of its own: an empty key gives "", not "<missing>".
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// An existing key is opened rather than replaced, so what it already holds is merged with the
// model's tree.
void BuildTree(HKEY root, const RegistryModel& model, const std::string& path) {
    const ModelKey* key = model.Find(path);
    ASSERT_NE(nullptr, key) << path;
    qz::UniqueHKey opened;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.put(), nullptr));
    BuildLevel(opened.get(), *key);
}

void BuildTreeW(HKEY root, const RegistryModel& model, const std::string& path) {
    const ModelKey* key = model.Find(path);
    ASSERT_NE(nullptr, key) << path;
    qz::UniqueHKey opened;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             opened.put(), nullptr));
    BuildLevelW(opened.get(), *key);
}

}  // namespace qztest
