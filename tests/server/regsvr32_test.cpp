// The system's own regsvr32 registers and unregisters the module, in a process of its
// own, and a client of the real registry then creates the broker from that registration.
//
// The registry redirection of the other tests does not reach another process, so this
// test works on the real HKEY_LOCAL_MACHINE of the build's Wine prefix: it removes any
// broker key left by an earlier run before it starts, checks what regsvr32 wrote, and
// removes the key again on every path. Nothing else in the test suites reads that key.
#include "qzbroker.h"
#include "qzframework.h"

#include "child_process.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kBrokerKey = qztest::ComponentKey(CLSID_QZProductEnumerator);

std::string ReadString(const char* name) {
    char value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kBrokerKey.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return "<absent>";
    }
    return value;
}

bool KeyExists(const char* path) { return qztest::KeyExists(HKEY_LOCAL_MACHINE, path); }

// Removes the broker's registration from the real registry when it goes out of scope.
struct BrokerKeyCleanup {
    BrokerKeyCleanup() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kBrokerKey.c_str()); }
    ~BrokerKeyCleanup() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kBrokerKey.c_str()); }
};

TEST(Regsvr32, RegistersAndUnregistersTheBroker) {
    BrokerKeyCleanup cleanup;
    ASSERT_FALSE(KeyExists(kBrokerKey.c_str()));
    const bool makerRootExisted = KeyExists("SOFTWARE\\Norvane");
    char module[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(GetModuleHandleA("qzframework.dll"), module, MAX_PATH));
    const std::string quoted = std::string("\"") + module + "\"";

    ASSERT_EQ(0, qztest::RunCommandLine("regsvr32.exe /s " + quoted));
    EXPECT_EQ("Tessaly", ReadString(nullptr));
    EXPECT_EQ(0, lstrcmpiA(module, ReadString(QZ_VALUE_FILE).c_str())) << ReadString(QZ_VALUE_FILE);

    // A client of the real registry reaches the broker through that registration.
    IQZProductEnumerator* broker = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker)));
    char path[MAX_PATH];
    EXPECT_NE(0u, broker->GetModulePath(path, MAX_PATH));
    EXPECT_STREQ(module, path);
    broker->Release();
    QZFreeUnusedLibraries();

    ASSERT_EQ(0, qztest::RunCommandLine("regsvr32.exe /u /s " + quoted));
    EXPECT_FALSE(KeyExists(kBrokerKey.c_str()));
    if (!makerRootExisted) {
        EXPECT_FALSE(KeyExists("SOFTWARE\\Norvane")) << "the emptied keys are pruned";
    }
}

}  // namespace
