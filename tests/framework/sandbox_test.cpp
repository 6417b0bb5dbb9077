// The test harness itself: the sandbox really stands in for both hives.
#include "registry_sandbox.h"

using namespace qztest;

namespace {

class Sandbox : public RegistrySandbox {};

TEST_F(Sandbox, PredefinedHivesLandInTheSandboxKeys) {
    SetString(HKEY_LOCAL_MACHINE, "Probe", "v", "machine");
    SetString(HKEY_CURRENT_USER, "Probe", "v", "user");
    EXPECT_EQ("machine", GetString(machine(), "Probe", "v"));
    EXPECT_EQ("user", GetString(user(), "Probe", "v"));
}

TEST_F(Sandbox, LockedKeysRefuseAccessUntilReleased) {
    SetString(HKEY_CURRENT_USER, "Locked", "v", "x");
    auto openResult = [](REGSAM access) {
        HKEY key = nullptr;
        const LONG code = RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, access, &key);
        if (code == ERROR_SUCCESS) RegCloseKey(key);
        return code;
    };
    {
        ReadOnlyKey lock(HKEY_CURRENT_USER, "Locked");
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_WRITE));
        EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_READ));
    }
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_WRITE));
    {
        NoAccessKey lock(HKEY_CURRENT_USER, "Locked");
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_WRITE));
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_READ));
    }
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_READ));
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_WRITE));
}

}  // namespace
