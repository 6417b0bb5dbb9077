// A key with an empty DACL, restored to full access afterwards.
#include "no_access_key.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace qztest {
namespace {

// Swaps a key's DACL for an empty one, and on destruction for one that gives everyone full access.
// Both changes use the handle opened beforehand: its rights were fixed at opening, so it can still
// write the DACL once new opens are refused.
bool SetDacl(HKEY key, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    const bool set = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

}  // namespace

NoAccessKey::NoAccessKey(HKEY root, const char* path) {
    if (RegOpenKeyExA(root, path, 0, READ_CONTROL | WRITE_DAC, &key_) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path << " to lock it";
        key_ = nullptr;
        return;
    }
    // No entries means no access for anyone; P keeps out entries inherited from the parent.
    locked_ = SetDacl(key_, "D:P");
    EXPECT_TRUE(locked_) << "cannot lock " << path;
}

NoAccessKey::~NoAccessKey() {
    if (key_ == nullptr) return;
    if (locked_) {
        EXPECT_TRUE(SetDacl(key_, "D:P(A;;KA;;;WD)"));
    }
    RegCloseKey(key_);
}

}  // namespace qztest
