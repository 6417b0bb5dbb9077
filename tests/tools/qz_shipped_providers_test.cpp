// qz with the providers that ship with the framework, registered as a user registers
// them, with the system's regsvr32, in the tools prefix where the sample packages are
// installed and the test adds an uninstall entry of its own.
#include "component_fixtures.h"
#include "qzproviders.h"
#include "sample_packages.h"
#include "shipped_providers.h"
#include "test_guids.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace qztest;

namespace {

const char kKnownEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QZ Known Tool";

int Regsvr32(const char* options, const std::string& module) {
    return RunProgram(std::string("regsvr32 ") + options + " \"" + ExecutableDirectory() + "\\" + module + "\"")
        .exitCode;
}

class QzShippedProviders : public WithSamplePackages {
protected:
    void SetUp() override {
        WithSamplePackages::SetUp();
        if (HasFatalFailure()) return;
        Clear();
        for (const std::string& module : ModuleAndShippedProviders()) ASSERT_EQ(0, Regsvr32("/s", module)) << module;
        qz::UniqueHKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKnownEntry, 0, nullptr, 0, KEY_WRITE, nullptr,
                                                 key.put(), nullptr));
        for (const auto& value : {std::make_pair("DisplayName", "Norvane Known Tool"),
                                  std::make_pair("DisplayVersion", "4.5.6"),
                                  std::make_pair("Publisher", "Norvane Tests"),
                                  std::make_pair("UninstallString", "C:\\QZ Known Tool\\uninstall.exe")}) {
            RegSetValueExA(key.get(), value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second),
                           static_cast<DWORD>(std::strlen(value.second) + 1));
        }
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKnownEntry);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane");
    }

    static std::vector<Row> Json(const std::string& arguments) {
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(0, run.exitCode) << run.err;
        std::vector<Row> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }
};

// The registry view of an entry this process writes: its own flavour's. The sample
// packages are 32-bit ones, whose entries the installer makes in the 32-bit view.
const char* const kOwnView = sizeof(void*) == 8 ? "64" : "32";

Row Uninstall(const char* name, const char* version, const char* publisher, const std::string& code,
              const char* view) {
    return {{"provider", "Uninstall registry"}, {"provider_clsid", GuidString(CLSID_QZUninstallProvider)},
            {"name", name}, {"version", version}, {"publisher", publisher}, {"source", "uninstall"},
            {"scope", "machine"}, {"view", view}, {"product_code", code}};
}

Row Installer(const SamplePackage& package, const char* scope) {
    return {{"provider", "Windows Installer"}, {"provider_clsid", GuidString(CLSID_QZInstallerProvider)},
            {"name", package.name}, {"version", package.version}, {"publisher", package.publisher},
            {"source", "installer"}, {"scope", scope}, {"view", ""},
            {"product_code", GuidString(package.productCode)}};
}

TEST_F(QzShippedProviders, FindTheInstalledPackagesAndTheUninstallEntries) {
    std::vector<Row> providers;
    for (const ShippedProvider& provider : ShippedProviders()) {
        providers.push_back(
            {{"clsid", GuidString(provider.clsid)}, {"name", provider.friendlyName}, {"form", provider.form}});
    }
    // Listed in the order of the category's keys, by class identifier.
    std::sort(providers.begin(), providers.end(),
              [](const Row& a, const Row& b) { return a.at("clsid") < b.at("clsid"); });
    EXPECT_EQ(providers, Json("providers --json"));

    const std::vector<Row> products = Json("products --json");
    const Row expected[] = {
        Uninstall("Norvane Known Tool", "4.5.6", "Norvane Tests", "", kOwnView),
        // The installer's own entry of the machine-wide package, found by its product code.
        Uninstall(kMachineSample.name, kMachineSample.version, kMachineSample.publisher,
                  GuidString(kMachineSample.productCode), "32"),
        Installer(kMachineSample, "machine"),
        Installer(kUserSample, "user"),
    };
    for (const Row& row : expected) {
        SCOPED_TRACE(row.at("provider") + ": " + row.at("name"));
        EXPECT_EQ(1, std::count(products.begin(), products.end(), row)) << ::testing::PrintToString(products);
    }

    const std::vector<Row> installerOnly = Json("products --json --provider " + GuidString(CLSID_QZInstallerProvider));
    EXPECT_EQ(1, std::count(installerOnly.begin(), installerOnly.end(), Installer(kMachineSample, "machine")));
    EXPECT_EQ(1, std::count(installerOnly.begin(), installerOnly.end(), Installer(kUserSample, "user")));
    for (const Row& row : installerOnly) EXPECT_EQ("Windows Installer", row.at("provider"));
}

TEST_F(QzShippedProviders, UnregisteredWithRegsvr32TheyAreGone) {
    for (const char* module : kShippedProviderFiles) {
        ASSERT_EQ(0, Regsvr32("/u /s", module)) << module;
    }
    const ProgramRun run = RunQz("providers");
    EXPECT_EQ(4, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("no product provider is registered; register one with:")) << run.err;
}

}  // namespace
