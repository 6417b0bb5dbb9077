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

TEST_F(Sandbox, ReadOnlyKeyRefusesWritesUntilReleased) {
    SetString(HKEY_CURRENT_USER, "Locked", "v", "x");
    HKEY key = nullptr;
    {
        ReadOnlyKey lock(HKEY_CURRENT_USER, "Locked");
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, KEY_WRITE, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, KEY_READ, &key));
        RegCloseKey(key);
    }
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, KEY_WRITE, &key));
    RegCloseKey(key);
}

}  // namespace
