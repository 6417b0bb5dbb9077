// The run's private registry area and the test trees built in it.
#ifndef QZ_BENCH_SANDBOX_H
#define QZ_BENCH_SANDBOX_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qzbench {

// A key of its own under HKEY_CURRENT_USER, named after the process and removed with
// everything in it at the end. The module's machine-wide keys can be redirected into it.
class Sandbox {
public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool Open();
    HKEY root() const { return root_; }

    // HKEY_LOCAL_MACHINE of this process refers to root\<area> until RestoreMachine, which
    // removes every area again. An area is made fresh the first time it is named; naming
    // one made before switches back to it with its contents, so that a pair can hold
    // several machine registries and change between them outside the timed calls. With
    // `cryptography` a fresh area starts with copies of the real machine's trust provider
    // and certificate store keys, without which the trust service cannot check a
    // signature; it keeps that state for the rest of the process once it has been asked.
    bool RedirectMachine(bool cryptography = false, const std::string& area = "Machine");
    void RestoreMachine();

private:
    bool MakeArea(const std::string& area, bool cryptography, HKEY* key);

    std::string path_;
    HKEY root_ = nullptr;
    std::vector<std::string> areas_;  // made since the last RestoreMachine
    std::string current_;             // the area HKEY_LOCAL_MACHINE refers to; empty: none
};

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
