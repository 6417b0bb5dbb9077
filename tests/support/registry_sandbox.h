// A private registry for each test: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are
// redirected to two fresh keys of the shared registry sandbox, removed afterwards.
#ifndef QZ_TEST_REGISTRY_SANDBOX_H
#define QZ_TEST_REGISTRY_SANDBOX_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "handles.h"
#include "registry_override.h"

namespace qztest {

class RegistrySandbox : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The keys standing in for the two hives (real handles, not redirected).
    HKEY machine() const { return machine_.get(); }
    HKEY user() const { return user_.get(); }

    // Copies the real HKLM keys that Wine's trust and certificate functions read, so
    // signature checks inside the sandbox behave as outside it. Call before the first
    // trust call of the process.
    void CopyCryptographySettings();

private:
    qzsandbox::RegistryOverride sandbox_{"test"};
    qz::UniqueHKey machine_;
    qz::UniqueHKey user_;
};

// Puts one key under a restrictive DACL for its lifetime, and gives full access back
// afterwards so that the sandbox can be removed.
class LockedKey {
public:
    LockedKey(HKEY root, const char* path, const char* sddl);
    ~LockedKey();
    LockedKey(const LockedKey&) = delete;
    LockedKey& operator=(const LockedKey&) = delete;
    bool locked() const { return locked_; }

private:
    qz::UniqueHKey key_;  // opened with the right to change its DACL, kept to undo it
    bool locked_ = false;
};

// Denies writing to one key for its lifetime: its DACL allows reading only.
class ReadOnlyKey : public LockedKey {
public:
    ReadOnlyKey(HKEY root, const char* path) : LockedKey(root, path, "D:P(A;;KR;;;WD)") {}
};

// Denies every access to one key for its lifetime, reading included: an empty DACL.
class NoAccessKey : public LockedKey {
public:
    NoAccessKey(HKEY root, const char* path) : LockedKey(root, path, "D:P") {}
};

// Registry helpers for building and checking a case's state in a line each.
bool KeyExists(HKEY root, const char* path);
void SetString(HKEY root, const char* path, const char* name, const char* value);
void SetDword(HKEY root, const char* path, const char* name, DWORD value);
void SetValue(HKEY root, const char* path, const char* name, DWORD type, const void* data, DWORD size);
// The value's data as bytes and its type; false when it is absent.
bool GetValue(HKEY root, const char* path, const char* name, std::string* data, DWORD* type = nullptr);
std::string GetString(HKEY root, const char* path, const char* name);
DWORD GetDword(HKEY root, const char* path, const char* name);
bool ValueExists(HKEY root, const char* path, const char* name);
// The whole tree as text: one line per key and value, sorted, for comparing trees.
std::string DumpTree(HKEY root, const char* path);
// One value's line of such a text: "<key> @<name> t<type> =<data as hex>".
std::string ValueLine(const std::string& key, const std::string& name, DWORD type, const BYTE* data, DWORD size);

}  // namespace qztest

#endif
