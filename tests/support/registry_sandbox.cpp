// Registry sandbox, access-denied helpers and registry shorthands for tests.
#include "registry_sandbox.h"

#include "registry_limits.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qztest {
namespace {

// Gives each test a private registry, with helpers to fill, lock and read it. SetUp opens the
// sandbox, redirects both hives and creates the two keys that tests reach through machine() and
// user(). The helpers take a root and a path and open the key anew on each call, so they share no
// state. DumpTree builds its text from DumpLevel, which walks the keys, and ValueLine, which
// formats one value.
qz::UniqueHKey CreateKeyOrFail(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    const LONG code = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, code) << "creating " << path;
    return qz::UniqueHKey(code == ERROR_SUCCESS ? key : nullptr);
}

// Adds a line for each value of this key, then one for each subkey before descending into it.
// Paths are relative to the dumped key, whose prefix is empty: subkey A with a child B gives "\A"
// and "\A\B". A subkey that cannot be opened still gets its own line, with nothing below it.
void DumpLevel(HKEY key, const std::string& prefix, std::vector<std::string>& lines) {
    std::vector<char> name(qz::kValueNameChars);
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        // Both lengths are in-out: a call replaces them with what it returned, so each pass sets
        // them back to the full capacity.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataSize = static_cast<DWORD>(data.size());
        if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        lines.push_back(ValueLine(prefix, name.data(), type, data.data(), dataSize));
    }
    for (DWORD index = 0;; ++index) {
        char name[qz::kAnsiKeyNameSize];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::string child = prefix + "\\" + name;
        lines.push_back(child);
        qz::UniqueHKey sub;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, sub.put()) == ERROR_SUCCESS) DumpLevel(sub.get(), child, lines);
    }
}

}  // namespace

void RegistrySandbox::SetUp() {
    // A fatal failure in SetUp makes gtest skip the test body, so it does not run against the real
    // hives when a redirection fails.
    ASSERT_TRUE(sandbox_.Open()) << "creating the sandbox";
    ASSERT_TRUE(sandbox_.RedirectMachine());
    ASSERT_TRUE(sandbox_.RedirectUser());
    // Opened through the sandbox key, which is a real handle: these are not redirected.
    machine_ = CreateKeyOrFail(sandbox_.root(), "Machine");
    user_ = CreateKeyOrFail(sandbox_.root(), "User");
    ASSERT_TRUE(machine_);
    ASSERT_TRUE(user_);
}

void RegistrySandbox::TearDown() {
    // Both handles are closed before the sandbox that holds their keys is removed.
    machine_.reset();
    user_.reset();
    EXPECT_TRUE(sandbox_.Close()) << "removing the sandbox";
}

void RegistrySandbox::CopyCryptographySettings() {
    ASSERT_TRUE(sandbox_.CopyCryptographySettings("Machine")) << "copying the cryptography settings";
}

// The key must already exist, as it is opened and not created. Access is checked at opening, so
// key_ can still replace the DACL after the new one denies that right. If any step fails, locked_
// stays false and the destructor leaves the DACL alone.
LockedKey::LockedKey(HKEY root, const char* path, const char* sddl) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, path, 0, READ_CONTROL | WRITE_DAC | KEY_READ, &opened) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path << " to lock it";
        return;
    }
    key_.reset(opened);
    qz::UniqueLocalBlock descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.put(), nullptr)) {
        ADD_FAILURE() << "cannot build the descriptor " << sddl;
        return;
    }
    locked_ = RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, descriptor.get()) == ERROR_SUCCESS;
    EXPECT_TRUE(locked_) << "cannot lock " << path;
}

LockedKey::~LockedKey() {
    qz::UniqueLocalBlock descriptor;
    // The earlier DACL is not saved: the key ends with full access for everyone, whatever it had
    // before.
    if (locked_ && ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                        descriptor.put(), nullptr)) {
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, descriptor.get()));
    }
}

bool KeyExists(HKEY root, const char* path) {
    qz::UniqueHKey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Creates the key and any missing parents, or opens an existing key, and overwrites a value of the
// same name.
void SetValue(HKEY root, const char* path, const char* name, DWORD type, const void* data, DWORD size) {
    const qz::UniqueHKey key = CreateKeyOrFail(root, path);
    if (!key) return;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
}

void SetString(HKEY root, const char* path, const char* name, const char* value) {
    // The stored size counts the terminator, so "abc" takes 4 bytes.
    SetValue(root, path, name, REG_SZ, value, static_cast<DWORD>(strlen(value) + 1));
}

void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    SetValue(root, path, name, REG_DWORD, &value, sizeof value);
}

bool GetValue(HKEY root, const char* path, const char* name, std::string* data, DWORD* type) {
    qz::UniqueHKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    DWORD valueType = 0;
    // The first query has no buffer and only learns the size; the second fetches the data, and the
    // string is then cut to the size reported.
    LONG code = RegQueryValueExA(key.get(), name, nullptr, &valueType, nullptr, &size);
    if (code == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        code = RegQueryValueExA(key.get(), name, nullptr, &valueType, reinterpret_cast<BYTE*>(&bytes[0]), &size);
        bytes.resize(size);
        if (data) *data = bytes;
        if (type) *type = valueType;
    }
    return code == ERROR_SUCCESS;
}

// Trailing terminators are dropped, so the result compares directly with a literal. An absent
// value gives "<absent>", which keeps it apart from an empty string.
std::string GetString(HKEY root, const char* path, const char* name) {
    std::string data;
    if (!GetValue(root, path, name, &data)) return "<absent>";
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

DWORD GetDword(HKEY root, const char* path, const char* name) {
    std::string data;
    // An absent value, or one that is not exactly four bytes long, gives the marker 0xDEADBEEF.
    if (!GetValue(root, path, name, &data) || data.size() != sizeof(DWORD)) return 0xDEADBEEF;
    DWORD value;
    memcpy(&value, data.data(), sizeof value);
    return value;
}

bool ValueExists(HKEY root, const char* path, const char* name) { return GetValue(root, path, name, nullptr); }

// A REG_DWORD of 5 named Count under "\A" becomes "\A @Count t4 =05000000": the type is a number
// and the bytes keep their stored, little-endian order.
std::string ValueLine(const std::string& key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    std::string line = key + " @" + name + " t" + std::to_string(type) + " =";
    char hex[4];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        line += hex;
    }
    return line;
}

std::string DumpTree(HKEY root, const char* path) {
    qz::UniqueHKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "<missing>";
    std::vector<std::string> lines;
    DumpLevel(key.get(), "", lines);
    // Enumeration promises no order, so sorting lets equal trees give equal text.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace qztest
