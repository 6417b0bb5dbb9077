// The Windows Installer provider against the real installer data of its suite's prefix,
// where the two sample packages are installed: one for the machine, one for the user.
#include "provider_support.h"
#include "qzproviders.h"
#include "sample_packages.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qztest;

namespace {

class InstallerProvider : public WithSamplePackages {
protected:
    void SetUp() override {
        WithSamplePackages::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(module_.loaded());
    }

    // Asked directly: the registration would go to the real registry, which the other
    // tests of the suite own.
    ProviderReport Ask(int stopAfter = -1) {
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
        const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("qzprov_installer.dll"), "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        IQZProductProvider* provider = nullptr;
        ProviderReport report;
        EXPECT_EQ(S_OK, getClassObject(CLSID_QZInstallerProvider, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        if (factory == nullptr) return report;
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQZProductProvider, reinterpret_cast<void**>(&provider)));
        factory->Release();
        if (provider == nullptr) return report;
        report = AskProvider(provider, true, stopAfter);
        provider->Release();
        return report;
    }

    static std::string Expected(const SamplePackage& package) {
        return ExpectedRecord(package.name, package.version, package.publisher, QZ_PRODUCT_SOURCE_INSTALLER,
                              package.scope, 0, package.productCode);
    }

    ProviderModule module_{"qzprov_installer.dll"};
};

TEST_F(InstallerProvider, ReportsTheMachineAndTheUserProductOnceEach) {
    const ProviderReport report = Ask();
    EXPECT_EQ(S_OK, report.result);
    for (const SamplePackage* package : {&kMachineSample, &kUserSample}) {
        SCOPED_TRACE(package->name);
        EXPECT_EQ(1, std::count(report.records.begin(), report.records.end(), Expected(*package)))
            << ::testing::PrintToString(report.records);
    }
}

TEST_F(InstallerProvider, StopsWhenTheCallbackAsks) {
    const ProviderReport all = Ask();
    ASSERT_GE(all.records.size(), 2u);
    const ProviderReport first = Ask(1);
    EXPECT_EQ(S_OK, first.result);
    EXPECT_EQ(std::vector<std::string>{all.records[0]}, first.records);
}

}  // namespace
