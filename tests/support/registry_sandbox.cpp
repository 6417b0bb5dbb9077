// Registry sandbox, access-denied helpers and registry shorthands for tests.
#include "registry_sandbox.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace qztest {
namespace {

constexpr char kSandboxParent[] = "Software\\QZTestSandbox";

HKEY CreateKeyOrFail(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    const LONG code = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, code) << "creating " << path;
    return key;
}

void CopyRealKey(HKEY source, HKEY sandboxMachine, const char* path) {
    HKEY destination = CreateKeyOrFail(sandboxMachine, path);
    if (destination == nullptr) return;
    EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeA(source, nullptr, destination)) << "copying " << path;
    RegCloseKey(destination);
}

void DumpLevel(HKEY key, const std::string& prefix, std::vector<std::string>& lines) {
    std::vector<char> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataSize = static_cast<DWORD>(data.size());
        if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string line = prefix + " @" + name.data() + " t" + std::to_string(type) + " =";
        char hex[4];
        for (DWORD i = 0; i < dataSize; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            line += hex;
        }
        lines.push_back(line);
    }
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::string child = prefix + "\\" + name;
        lines.push_back(child);
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            DumpLevel(sub, child, lines);
            RegCloseKey(sub);
        }
    }
}

}  // namespace

void RegistrySandbox::SetUp() {
    static std::atomic<int> serial{0};
    name_ = std::string(kSandboxParent) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(serial++);
    machine_ = CreateKeyOrFail(HKEY_CURRENT_USER, name_ + "\\Machine");
    user_ = CreateKeyOrFail(HKEY_CURRENT_USER, name_ + "\\User");
    ASSERT_NE(nullptr, machine_);
    ASSERT_NE(nullptr, user_);
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_));
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, user_));
}

void RegistrySandbox::TearDown() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (machine_) RegCloseKey(machine_);
    if (user_) RegCloseKey(user_);
    machine_ = user_ = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str())) << "removing the sandbox";
    RegDeleteKeyA(HKEY_CURRENT_USER, name_.c_str());
}

void RegistrySandbox::CopyCryptographySettings() {
    // The real keys are opened while the override is lifted. Opening the root itself would
    // not do: the system hands back the predefined handle, which the override redirects
    // again.
    const char* const paths[] = {"Software\\Microsoft\\Cryptography", "Software\\Microsoft\\SystemCertificates"};
    HKEY real[2] = {};
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, paths[i], 0, KEY_READ, &real[i])) << paths[i];
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_));
    for (int i = 0; i < 2; ++i) {
        if (real[i] == nullptr) continue;
        CopyRealKey(real[i], machine_, paths[i]);
        RegCloseKey(real[i]);
    }
}

LockedKey::LockedKey(HKEY root, const char* path, const char* sddl) {
    if (RegOpenKeyExA(root, path, 0, READ_CONTROL | WRITE_DAC | KEY_READ, &key_) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path << " to lock it";
        key_ = nullptr;
        return;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        ADD_FAILURE() << "cannot build the descriptor " << sddl;
        return;
    }
    locked_ = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    EXPECT_TRUE(locked_) << "cannot lock " << path;
}

LockedKey::~LockedKey() {
    if (key_ == nullptr) return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (locked_ && ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                        &descriptor, nullptr)) {
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, descriptor));
        LocalFree(descriptor);
    }
    RegCloseKey(key_);
}

bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void SetValue(HKEY root, const char* path, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = CreateKeyOrFail(root, path);
    if (key == nullptr) return;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

void SetString(HKEY root, const char* path, const char* name, const char* value) {
    SetValue(root, path, name, REG_SZ, value, static_cast<DWORD>(strlen(value) + 1));
}

void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    SetValue(root, path, name, REG_DWORD, &value, sizeof value);
}

bool GetValue(HKEY root, const char* path, const char* name, std::string* data, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    DWORD valueType = 0;
    LONG code = RegQueryValueExA(key, name, nullptr, &valueType, nullptr, &size);
    if (code == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        code = RegQueryValueExA(key, name, nullptr, &valueType, reinterpret_cast<BYTE*>(&bytes[0]), &size);
        bytes.resize(size);
        if (data) *data = bytes;
        if (type) *type = valueType;
    }
    RegCloseKey(key);
    return code == ERROR_SUCCESS;
}

std::string GetString(HKEY root, const char* path, const char* name) {
    std::string data;
    if (!GetValue(root, path, name, &data)) return "<absent>";
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

DWORD GetDword(HKEY root, const char* path, const char* name) {
    std::string data;
    if (!GetValue(root, path, name, &data) || data.size() != sizeof(DWORD)) return 0xDEADBEEF;
    DWORD value;
    memcpy(&value, data.data(), sizeof value);
    return value;
}

bool ValueExists(HKEY root, const char* path, const char* name) { return GetValue(root, path, name, nullptr); }

std::string DumpTree(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    std::vector<std::string> lines;
    DumpLevel(key, "", lines);
    RegCloseKey(key);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace qztest
