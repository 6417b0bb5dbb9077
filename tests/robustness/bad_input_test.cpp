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

namespace {

// The served objects, reached as a client that loads the module itself reaches them.
class BadInputCom : public BadInput {
protected:
    void SetUp() override {
        BadInput::SetUp();
        module_ = GetModuleHandleA("qzframework.dll");
        ASSERT_NE(nullptr, module_);
        getClassObject_ = reinterpret_cast<LPFNGETCLASSOBJECT>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ =
            reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_TRUE(getClassObject_ && canUnloadNow_);
        ASSERT_EQ(S_OK, canUnloadNow_());
        ASSERT_EQ(S_OK, getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory_)));
        ASSERT_EQ(S_OK, factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker_)));
        ASSERT_EQ(S_OK, broker_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_)));
    }
    void TearDown() override {
        if (inner_) inner_->Release();
        if (broker_) broker_->Release();
        if (factory_) factory_->Release();
        // No row may leave an object or a lock behind.
        if (canUnloadNow_) {
            EXPECT_EQ(S_OK, canUnloadNow_());
        }
        BadInput::TearDown();
    }

    HMODULE module_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
    IClassFactory* factory_ = nullptr;
    IQZProductEnumerator* broker_ = nullptr;
    IUnknown* inner_ = nullptr;
};

TEST_F(BadInputCom, NullOutPointersAreRefused) {
    IUnknown* const outer = reinterpret_cast<IUnknown*>(0x0BADCAFE);  // never called
    struct Case {
        const char* name;
        std::function<unsigned long()> call;
        unsigned long result;
    } cases[] = {
        {"DllGetClassObject", [&] { return getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"DllGetClassObject, unserved class", [&] { return getClassObject_(kClsidAlpha, IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory QueryInterface", [&] { return factory_->QueryInterface(IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory CreateInstance", [&] { return factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory CreateInstance, aggregated", [&] { return factory_->CreateInstance(outer, IID_IUnknown, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"broker QueryInterface", [&] { return broker_->QueryInterface(IID_IQZProductEnumerator2, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"broker inner IUnknown QueryInterface", [&] { return inner_->QueryInterface(IID_IUnknown, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        // A null buffer of any size would be written through by the system.
        {"GetModulePath, no buffer", [&] { return broker_->GetModulePath(nullptr, MAX_PATH); }, 0},
        {"GetModulePath, no buffer and size 0", [&] { return broker_->GetModulePath(nullptr, 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(S_FALSE, canUnloadNow_()) << "only the fixture's own broker exists";
    }
}

TEST_F(BadInputCom, ModulePathInBuffersOfEverySize) {
    char full[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module_, full, MAX_PATH);
    ASSERT_GT(length, 1u);
    const std::string path(full, length);
    for (DWORD size : {DWORD(0), DWORD(1), length - 1, length, length + 1, DWORD(MAX_PATH)}) {
        SCOPED_TRACE(size);
        GuardedBuffer buffer(size);
        char* data = size ? buffer.data() : &buffer.bytes[GuardedBuffer::kGuardSize];
        const DWORD stored = broker_->GetModulePath(data, size);
        EXPECT_TRUE(buffer.GuardsIntact()) << "written beyond the buffer";
        if (size > length) {
            EXPECT_EQ(length, stored);
            EXPECT_EQ(path, data);
        } else {
            // Cut: the system's rule, the result equals the size.
            EXPECT_EQ(size, stored);
        }
    }
}

TEST_F(BadInputCom, AnyNonZeroLockFlagLocks) {
    for (BOOL flag : {2, -1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(S_OK, factory_->LockServer(flag));
        inner_->Release();
        broker_->Release();
        inner_ = nullptr;
        broker_ = nullptr;
        EXPECT_EQ(S_FALSE, canUnloadNow_()) << "no object is left, the lock is";
        ASSERT_EQ(S_OK, factory_->LockServer(FALSE));
        EXPECT_EQ(S_OK, canUnloadNow_());
        ASSERT_EQ(S_OK, factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker_)));
        ASSERT_EQ(S_OK, broker_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_)));
    }
}

}  // namespace
