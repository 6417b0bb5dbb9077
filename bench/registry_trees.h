// The test trees the pairs build in the run's registry sandbox, and registry shorthands.
#ifndef QZ_BENCH_REGISTRY_TREES_H
#define QZ_BENCH_REGISTRY_TREES_H

#include <windows.h>

#include <cstdint>
#include <string>

namespace qzbench {

// Builds `keys` keys (the top one included) under root\path, ten children per key,
// breadth first, each with five values: the default string, two DWORDs, a 32-byte binary
// value and a path-like string.
bool BuildTree(HKEY root, const char* path, int keys);

// Counts and a hash of a tree's names, value types and data in enumeration order, for
// telling whether a copy is complete and true.
struct TreeSignature {
    int keys = 0;
    int values = 0;
    uint64_t hash = 0;
    bool operator==(const TreeSignature& other) const {
        return keys == other.keys && values == other.values && hash == other.hash;
    }
};
bool ReadTreeSignature(HKEY root, const char* path, TreeSignature* signature);

bool KeyExists(HKEY root, const char* path);
// Creates the key as needed and sets one string value (a null name: the default value).
bool WriteString(HKEY root, const std::string& path, const char* name, const std::string& text);
// The braced text form of a GUID.
std::string GuidText(const GUID& guid);
// The full path of a file in this program's directory or below it.
std::string BesideProgram(const char* relativePath);
// Deletes root\path with everything below it; true also when it was not there.
bool RemoveTree(HKEY root, const char* path);

}  // namespace qzbench

#endif
