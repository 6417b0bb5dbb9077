// Load and soak: a large category, long runs of activation and unloading, shared-memory
// blocks made and released many times. Handles, heap and module references must come
// back to where they started, and every run is bounded in count and time.
#include "qzbroker.h"
#include "qzframework.h"

#include "component_fixtures.h"
#include "handle_count.h"
#include "registry_sandbox.h"
#include "soak_support.h"
#include "test_guids.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Heap blocks a run may end with beyond those it started with: the test's own bookkeeping,
// never one per cycle.
constexpr size_t kHeapBlockSlack = 16;

// Runs `body` between two measurements of the process's handles and heap, prints the
// figures and expects both back where they started.
template <typename Body>
void Measured(const char* what, int cycles, Body body) {
    const size_t handlesBefore = CountProcessHandles();
    const HeapUse heapBefore = MeasureHeapUse();
    Stopwatch watch;
    body();
    const double milliseconds = watch.Milliseconds();
    const HeapUse heapAfter = MeasureHeapUse();
    const size_t handlesAfter = CountProcessHandles();
    std::printf("[ figures  ] %s: %d cycles in %.0f ms; handles %zu -> %zu; heap %zu blocks/%zu bytes -> "
                "%zu blocks/%zu bytes\n",
                what, cycles, milliseconds, handlesBefore, handlesAfter, heapBefore.blocks, heapBefore.bytes,
                heapAfter.blocks, heapAfter.bytes);
    EXPECT_EQ(handlesBefore, handlesAfter) << what;
    EXPECT_LE(heapAfter.blocks, heapBefore.blocks + kHeapBlockSlack) << what;
}

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

class Soak : public RegistrySandbox {
protected:
    void TearDown() override {
        if (FixtureCalls* calls = LoadedFixtureState(FixturePath("comp_unload_ctl"))) calls->canUnloadNowAnswer = S_OK;
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }
};

TEST_F(Soak, CategoryOfTenThousandMembersIsListedCompletely) {
    constexpr DWORD kMembers = 10000;
    const std::string category = std::string(QZ_KEY_CATEGORY_ROOT) + "Large";
    std::set<GUID, GuidLess> registered;
    {
        qz::UniqueHKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, category.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, key.put(), nullptr));
        for (DWORD i = 0; i < kMembers; ++i) {
            GUID clsid = {0x5EED0000 + i, static_cast<WORD>(i * 7), static_cast<WORD>(i * 13),
                          {1, 2, 3, 4, 5, 6, 7, 8}};
            qz::UniqueHKey member;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key.get(), GuidString(clsid).c_str(), 0, nullptr, 0, KEY_WRITE,
                                                     nullptr, member.put(), nullptr));
            registered.insert(clsid);
        }
    }

    DWORD count = 0;
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Large", nullptr, &count));
    ASSERT_EQ(kMembers, count);
    std::vector<GUID> listed(kMembers + 1, GUID_NULL);
    const size_t handlesBefore = CountProcessHandles();
    Stopwatch watch;
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Large", listed.data(), &count));
    const double milliseconds = watch.Milliseconds();
    EXPECT_EQ(handlesBefore, CountProcessHandles());
    ASSERT_EQ(kMembers, count);
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, listed[kMembers])) << "nothing written past the count";
    const std::set<GUID, GuidLess> seen(listed.begin(), listed.begin() + kMembers);
    EXPECT_EQ(kMembers, seen.size()) << "every member once";
    EXPECT_TRUE(seen == registered) << "exactly the registered members";
    std::printf("[ figures  ] %lu members listed in %.0f ms\n", static_cast<unsigned long>(kMembers), milliseconds);

    // A capacity one short cuts the list at the capacity, still in the same order.
    std::vector<GUID> cut(kMembers, GUID_NULL);
    count = kMembers - 1;
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Large", cut.data(), &count));
    EXPECT_EQ(kMembers - 1, count);
    EXPECT_EQ(0, std::memcmp(listed.data(), cut.data(), (kMembers - 1) * sizeof(GUID)));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, cut[kMembers - 1]));
}

// One activation cycle of the unloadable fixture: create, release, free what may go.
void ActivationCycle(FixtureCalls* calls, LONG& asked) {
    IUnknown* object = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object)));
    object->Release();
    QZFreeUnusedLibraries();
    if (calls == nullptr) return;
    // One pass asks every listed entry once: exactly one means the list held only this
    // cycle's entry, and the pass removed it.
    ASSERT_EQ(++asked, calls->canUnloadNowCalls);
    ASSERT_EQ(0, calls->objectReferences);
    ASSERT_EQ(0, calls->factoryReferences);
}

TEST_F(Soak, HundredThousandActivationCyclesGiveEveryReferenceBack) {
    constexpr int kCycles = 100000;
    constexpr int kCheckpoint = 10000;
    const std::string path = FixturePath("comp_unload_ctl");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kFixtureClsid).c_str(), QZ_VALUE_FILE, path.c_str());
    {
        LONG asked = 0;
        ActivationCycle(nullptr, asked);  // first use loads what activation needs
    }
    ASSERT_FALSE(IsModuleLoaded(path));

    // The test holds a reference of its own, so that each cycle's load and release is a
    // reference taken and given back rather than a mapping of the file: the figure that
    // the list must leave unchanged. At each checkpoint the test gives its reference back
    // and the module must be gone, which shows that the list held none.
    Measured("activation, module held by the test", kCycles, [&] {
        for (int done = 0; done < kCycles; done += kCheckpoint) {
            auto held = std::make_unique<HeldFixture>(path);
            FixtureCalls* calls = held->calls();
            ASSERT_NE(nullptr, calls);
            LONG asked = 0;
            for (int i = 0; i < kCheckpoint; ++i) {
                ActivationCycle(calls, asked);
                if (HasFatalFailure()) return;
            }
            EXPECT_EQ(kCheckpoint, calls->createInstanceCalls);
            ASSERT_TRUE(held->Release());
            ASSERT_FALSE(IsModuleLoaded(path)) << "a reference stayed behind before cycle " << done + kCheckpoint;
        }
    });
}

TEST_F(Soak, ActivationCyclesThatMapAndUnmapTheModuleEachTime) {
    // Each cycle loads the file afresh and unloads it: a few milliseconds apiece under
    // Wine, so this run is the shorter one.
    constexpr int kCycles = 2000;
    const std::string path = FixturePath("comp_unload_ctl");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kFixtureClsid).c_str(), QZ_VALUE_FILE, path.c_str());
    LONG unused = 0;
    ActivationCycle(nullptr, unused);

    Measured("activation, module mapped and unmapped", kCycles, [&] {
        for (int i = 0; i < kCycles; ++i) {
            ActivationCycle(nullptr, unused);
            ASSERT_FALSE(IsModuleLoaded(path)) << "cycle " << i;
        }
    });
}

// What the soak's product callback counts.
struct ProductTally {
    long records = 0;
    long whole = 0;       // record size 72: ANSI providers' own records and every relayed one
    long asTheyCame = 0;  // the dual provider's record handed on directly, size 0
    long ansiFirst = 0;
    long wideFirst = 0;   // converted from the wide provider's first record
};

LONG WINAPI CountProduct(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    auto* tally = static_cast<ProductTally*>(context);
    ++tally->records;
    if (record->cbSize == QZ_PRODUCTRECORD_SIZE) ++tally->whole;
    if (record->cbSize == 0) ++tally->asTheyCame;
    if (record->pszText1 != nullptr && std::strcmp(record->pszText1, "Ansi first") == 0) ++tally->ansiFirst;
    if (record->pszText1 != nullptr && std::strcmp(record->pszText1, "Wide first") == 0) ++tally->wideFirst;
    return 0;
}

BOOL WINAPI CountProvider(const GUID*, LPCSTR name, LPVOID context) {
    if (std::strlen(name) < 256) ++*static_cast<long*>(context);
    return TRUE;
}

TEST_F(Soak, ThousandBrokerEnumerationsOverTwentyProviders) {
    constexpr int kEnumerations = 1000;
    // Twenty providers: eight ANSI, eight wide and four in both categories, which are
    // asked twice, so 24 activations and 40 records per enumeration.
    struct Kind {
        const char* module;
        int count;
        bool ansi, wide;
    } kinds[] = {{"prov_ansi", 8, true, false}, {"prov_wide", 8, false, true}, {"prov_dual", 4, true, true}};
    std::vector<HMODULE> held;
    DWORD serial = 0;
    for (const Kind& kind : kinds) {
        const std::string path = FixturePath(kind.module);
        for (int i = 0; i < kind.count; ++i) {
            const GUID clsid = {0xB2000000 + ++serial, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}};
            SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), nullptr, kind.module);
            SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), QZ_VALUE_FILE, path.c_str());
            if (kind.ansi) {
                SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, clsid).c_str(), nullptr,
                          kind.module);
            }
            if (kind.wide) {
                SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, clsid).c_str(), nullptr,
                          kind.module);
            }
        }
    }
    const auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("qzframework.dll"), "DllRegisterServer")));
    ASSERT_EQ(S_OK, registerServer());
    IQZProductEnumerator* broker = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker)));
    auto enumerate = [&](ProductTally& tally, long& named) {
        ASSERT_EQ(S_OK, broker->EnumProducts(&CountProduct, &tally));
        ASSERT_EQ(S_OK, broker->EnumProviders(&CountProvider, &named));
    };
    {
        ProductTally tally;
        long named = 0;
        enumerate(tally, named);  // loads what the first enumeration needs once
        ASSERT_EQ(40, tally.records);
        ASSERT_EQ(24, named);
    }
    // The test holds each provider module, so that a provider's release and unloading is
    // a reference given back rather than an unmapping of its file; and the providers' call
    // log, which they look for on every call (it stops taking entries once full).
    for (const Kind& kind : kinds) held.push_back(LoadLibraryA(FixturePath(kind.module).c_str()));
    qz::UniqueModule log(LoadLibraryA(FixturePath("provider_log").c_str()));
    ASSERT_TRUE(log);

    ProductTally tally;
    long named = 0;
    Measured("broker enumerations over 20 providers", kEnumerations, [&] {
        for (int i = 0; i < kEnumerations && !HasFatalFailure(); ++i) enumerate(tally, named);
    });
    EXPECT_EQ(40L * kEnumerations, tally.records);
    EXPECT_EQ(36L * kEnumerations, tally.whole);
    EXPECT_EQ(4L * kEnumerations, tally.asTheyCame);
    EXPECT_EQ(8L * kEnumerations, tally.ansiFirst);
    EXPECT_EQ(8L * kEnumerations, tally.wideFirst);
    EXPECT_EQ(24L * kEnumerations, named) << "every provider named, with a terminated name";

    EXPECT_EQ(0u, broker->Release());
    QZFreeUnusedLibraries();
    log.reset();
    // The list held no provider: once the test's references go, every module goes.
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_NE(nullptr, held[i]);
        EXPECT_TRUE(FreeLibrary(held[i]));
        EXPECT_FALSE(IsModuleLoaded(FixturePath(kinds[i].module))) << kinds[i].module;
    }
}

TEST(SoakGlobalMem, TenThousandBlocksMadeAndReleased) {
    constexpr int kCycles = 10000;
    const std::string name = "QZRobustnessSoak-" + std::to_string(GetCurrentProcessId());
    auto cycle = [&](int i) {
        CQZGlobalMemObj block;
        BOOL existed = -1;
        DWORD error = 0xA5A5A5A5;
        // Named and unnamed blocks in turn, of changing sizes.
        const bool named = i % 2 == 0;
        const DWORD size = 64 + static_cast<DWORD>(i % 7) * 4096;
        auto* bytes = static_cast<volatile BYTE*>(block.Create(size, named ? name.c_str() : nullptr, &existed, &error));
        ASSERT_NE(nullptr, bytes) << "cycle " << i << ", error " << error;
        ASSERT_EQ(FALSE, existed) << "cycle " << i << ": the previous block was not released";
        bytes[0] = 1;
        bytes[size - 1] = 2;
        ASSERT_EQ(TRUE, block.Destroy(&error)) << "cycle " << i;
        ASSERT_EQ(0xA5A5A5A5u, error);
    };
    cycle(0);
    Measured("CQZGlobalMemObj create and destroy", kCycles, [&] {
        for (int i = 0; i < kCycles && !::testing::Test::HasFatalFailure(); ++i) cycle(i);
    });
}

}  // namespace
