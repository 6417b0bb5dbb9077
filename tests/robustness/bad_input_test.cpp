// Bad input across the exports and the COM methods: strings no key can take, buffers of
// every awkward size between guard bytes, null out-pointers, values of the wrong type or
// size where one is read, and names with backslashes. Each row checks the result code,
// that nothing was written beyond a buffer and, where the call must not change the
// registry, that it did not.
#include "qzbroker.h"
#include "qzframework.h"

#include "component_fixtures.h"
#include "guarded_buffer.h"
#include "handle_count.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr DWORD kUntouched = 0xA5A5A5A5;
constexpr tagQZVALUETYPE kTypeUntouched = static_cast<tagQZVALUETYPE>(0x5A5A5A5A);
constexpr GUID kObject = {0x0B1EC700, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr BYTE kBlob[] = {1, 2, 0, 3, 4, 0xFF};

// A single key name longer than any key may have, and a path beyond the 1024 bytes of
// the module's own paths.
const std::string k300(300, 'p');
const std::string kBeyond1024 = [] {
    std::string path;
    while (path.size() <= QZ_MAX_KEYPATH) path += "abcdefghij\\";
    return path + "leaf";
}();

class BadInput : public RegistrySandbox {
protected:
    void TearDown() override {
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }
    // Both hives as text, to show that a call changed nothing.
    std::string Registry() const { return DumpTree(machine(), "") + "=== per user\n" + DumpTree(user(), ""); }
};

// A call that must fail with a clear code and leave the registry as it was.
struct RefusedCall {
    const char* name;
    std::function<tagQZINTRFCRESULT()> call;
    tagQZINTRFCRESULT result;
};

TEST_F(BadInput, PathsAndNamesNoKeyCanTake) {
    SetString(HKEY_CURRENT_USER, "Keys", "v", "x");
    SetString(HKEY_CURRENT_USER, "Source", "v", "x");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), "v", "x");
    const std::string longName(20000, 'n');
    const HKEY notAKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x4321));
    char buffer[16];
    DWORD size = kUntouched;
    DWORD count = kUntouched;
    const RefusedCall cases[] = {
        // The registry refuses such a path when opening it; that is no request for a
        // larger buffer, which would have to come with a size.
        {"string read, key name of 300 characters",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, k300.c_str(), "v", buffer, 16, &size); },
         QZ_E_REGISTRY},
        {"string read, path beyond 1024 bytes",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v", nullptr, 0, &size); },
         QZ_E_REGISTRY},
        {"string write, path beyond 1024 bytes",
         [&] { return QZSetRegistryStringValueData(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v", "x"); },
         QZ_E_REGISTRY},
        {"key creation, key name of 300 characters", [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, k300.c_str()); },
         QZ_E_REGISTRY},
        {"key creation, path beyond 1024 bytes",
         [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, kBeyond1024.c_str()); }, QZ_E_REGISTRY},
        {"key creation, leading backslash", [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, "\\Keys\\New"); },
         QZ_E_REGISTRY},
        {"value deletion, path beyond 1024 bytes",
         [&] { return QZDeleteRegistryValueName(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v"); }, QZ_E_REGISTRY},
        {"key deletion, path beyond 1024 bytes",
         [&] { return QZDeleteRegistryKey(HKEY_CURRENT_USER, kBeyond1024.c_str()); }, QZ_E_REGISTRY},
        {"copy, destination beyond 1024 bytes",
         [&] { return QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", kBeyond1024.c_str()); },
         QZ_E_REGISTRY},
        {"string write, value name of 20000 characters",
         [&] { return QZSetRegistryStringValueData(HKEY_CURRENT_USER, "Keys", longName.c_str(), "x"); },
         QZ_E_REGISTRY},
        {"string read, value name of 20000 characters",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, "Keys", longName.c_str(), buffer, 16, &size); },
         QZ_E_REGISTRY},
        {"value deletion, value name of 20000 characters",
         [&] { return QZDeleteRegistryValueName(HKEY_CURRENT_USER, "Keys", longName.c_str()); }, QZ_E_REGISTRY},
        {"string read, null root",
         [&] { return QZGetRegistryStringValueData(nullptr, "Keys", "v", buffer, 16, &size); }, QZ_E_REGISTRY},
        {"string write, a handle that is no key",
         [&] { return QZSetRegistryStringValueData(notAKey, "Keys", "v", "x"); }, QZ_E_REGISTRY},
        {"key creation, null root", [&] { return QZAddRegistryKey(nullptr, "Keys"); }, QZ_E_REGISTRY},
        {"value deletion, null root", [&] { return QZDeleteRegistryValueName(nullptr, "Keys", "v"); }, QZ_E_REGISTRY},
        {"key deletion, null root", [&] { return QZDeleteRegistryKey(nullptr, "Keys"); }, QZ_E_REGISTRY},
        {"copy, null destination root",
         [&] { return QZCopyRegistryKey(HKEY_CURRENT_USER, nullptr, "Source", "Copy"); }, QZ_E_REGISTRY},
        {"category of 300 characters", [&] { return QZEnumComponents(k300.c_str(), nullptr, &count); },
         QZ_E_NOTREGISTERED},
        {"component property, name of 20000 characters",
         [&] { return QZRetrieveComponentPropertyValue(kClsidAlpha, longName.c_str(), nullptr, nullptr, 0, &size); },
         QZ_E_REGISTRY},
    };
    for (const RefusedCall& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Registry();
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(before, Registry()) << "the registry changed";
        EXPECT_EQ(kUntouched, size) << "a size was stored";
        EXPECT_EQ(kUntouched, count);
    }
}

}  // namespace
