// A model of a registry hive: what the module's recursive copy and deletion and its value
// writes must leave behind, including where a refused key stops them part-way. Names are
// UTF-8 and compared as the registry folds them (upper case, UTF-16); children are kept in
// the registry's enumeration order (folded name order), the order in which the module
// meets them.
#ifndef QZ_TEST_REGISTRY_MODEL_H
#define QZ_TEST_REGISTRY_MODEL_H

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace qztest {

struct ModelValue {
    std::string name;  // "" is the default value
    DWORD type;
    std::string data;
};

struct ModelKey {
    std::string name;
    std::vector<ModelValue> values;
    std::vector<ModelKey> children;
};

// Paths are relative to the hive, components separated by one backslash; "" is the hive.
class RegistryModel {
public:
    // Paths whose keys refuse what the operation asks of them.
    using Refused = std::set<std::string>;

    const ModelKey* Find(const std::string& path) const;
    bool Exists(const std::string& path) const { return Find(path) != nullptr; }
    // The key, created with every missing level.
    ModelKey& Ensure(const std::string& path);
    void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data);
    bool DeleteValue(const std::string& path, const std::string& name);

    // The module's recursive deletion: depth first in enumeration order, stopping at the
    // first key in `refused`. False when it stopped or the key is missing.
    bool DeleteTree(const std::string& path, const Refused& refused = {});

    // The module's recursive copy from `source` (another model, or this one for paths that
    // do not overlap): the destination key first, then the source key, then the sub-keys in
    // order, then the values. Stops at a destination in `unwritable` or a source in
    // `unreadable`; what was copied before stays.
    bool CopyFrom(const RegistryModel& source, const std::string& sourcePath, const std::string& destinationPath,
                  const Refused& unreadable = {}, const Refused& unwritable = {});

    // Every key path below `path` (itself included), parents before children.
    std::vector<std::string> KeyPaths(const std::string& path) const;

    // The tree below `path` in the format of DumpTree; "<missing>" when there is no key.
    std::string Dump(const std::string& path) const;

private:
    ModelKey* FindMutable(const std::string& path);
    ModelKey hive_;
};

// A name or path as the registry compares it: UTF-16, upper case.
std::wstring FoldName(const std::string& utf8);

// Joins two path pieces with a backslash, either of them possibly empty.
std::string JoinPath(const std::string& parent, const std::string& child);

// Writes a model's tree below `path` into the registry key `root`\`path` through the
// system's own calls: the ANSI ones (names and data as ANSI bytes), or the wide ones
// (UTF-8 names, data as the registry stores it).
void BuildTree(HKEY root, const RegistryModel& model, const std::string& path);
void BuildTreeW(HKEY root, const RegistryModel& model, const std::string& path);

}  // namespace qztest

#endif
