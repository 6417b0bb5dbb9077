// qz with the providers that ship with the framework, registered as a user registers
// them, with the system's regsvr32, in the tools prefix where the sample packages are
// installed and the test adds an uninstall entry of its own.
#include "component_fixtures.h"
#include "qzproviders.h"
#include "sample_packages.h"
#include "shipped_providers.h"
#include "test_guids.h"
#include "documented_columns.h"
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

    // Runs qz and parses its output into rows of plain strings. The checks are not fatal: after a
    // failure the caller goes on with whatever rows were parsed.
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

// The upgrade codes of the sample packages, as their sources give them.
const char kMachineUpgradeCode[] = "{24A30AD6-8B41-41E5-BF5D-FD83B936FDFE}";
const char kUserUpgradeCode[] = "{C385D4FE-058B-4CD8-8B5F-125C4DE51F39}";

// The columns the row does not give, empty; its provider the one that reported it.
Row WithoutDetails(const Row& given) {
    Row row = EmptyProductRow();
    for (const auto& member : given) row[member.first] = member.second;
    row["providers"] = row.at("provider");
    return row;
}

Row Uninstall(const char* name, const char* version, const char* publisher, const std::string& code,
              const char* view) {
    return WithoutDetails({{"provider", "Uninstall registry"}, {"provider_clsid", GuidString(CLSID_QZUninstallProvider)},
                           {"name", name}, {"version", version}, {"publisher", publisher}, {"source", "uninstall"},
                           {"scope", "machine"}, {"view", view}, {"product_code", code},
                           // Listed entries are neither: the provider leaves the others out.
                           {"system_component", "false"}, {"update", "false"}});
}

// What the installer records of a sample package, the same for both providers but for
// the install date, which is the day the prefix first got the packages.
Row WithInstallerDetails(Row row, const char* upgradeCode) {
    row["product_id"] = upgradeCode;
    row["product_id_kind"] = "upgrade_code";
    row["install_source"] = WindowsPath(QZ_SAMPLE_DIR) + "\\";
    row["language"] = "1033";
    row["language_tag"] = "en-US";
    return row;
}

Row Installer(const SamplePackage& package, const char* scope) {
    const bool machine = package.scope == QZ_PRODUCT_SCOPE_MACHINE;
    return WithInstallerDetails(
        WithoutDetails({{"provider", "Windows Installer"}, {"provider_clsid", GuidString(CLSID_QZInstallerProvider)},
                        {"name", package.name}, {"version", package.version}, {"publisher", package.publisher},
                        {"source", "installer"}, {"scope", scope}, {"view", ""},
                        {"product_code", GuidString(package.productCode)},
                        {"provider_key", GuidString(package.productCode) + "\\" + (machine ? "machine" : CurrentUserSid())}}),
        machine ? kMachineUpgradeCode : kUserUpgradeCode);
}

// The date a listed product was installed, in both forms, once they agree: the raw one is
// the installer's YYYYMMDD, the ISO one the same day. The installer's own row also names
// its cached package, a file of the installer's folder whose name the installer chose, and
// a per-user one the account of the user's SID.
void TakeInstallDate(const std::vector<Row>& products, Row* expected) {
    for (const Row& product : products) {
        if (product.at("provider") != expected->at("provider") || product.at("name") != expected->at("name")) continue;
        const std::string raw = product.at("install_date_raw");
        ASSERT_EQ(8u, raw.size()) << raw;
        EXPECT_EQ(raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" + raw.substr(6, 2), product.at("install_date"));
        (*expected)["install_date_raw"] = raw;
        (*expected)["install_date"] = product.at("install_date");
        if (expected->at("provider") != "Windows Installer") return;
        const std::string package = product.at("local_package");
        EXPECT_EQ(0, _stricmp(package.substr(0, 21).c_str(), "C:\\windows\\Installer\\")) << package;
        EXPECT_EQ(".msi", package.substr(package.size() - 4)) << package;
        (*expected)["local_package"] = package;
        if (expected->at("scope") != "user") return;
        (*expected)["user_sid"] = CurrentUserSid();
        EXPECT_NE("", product.at("user_name"));
        (*expected)["user_name"] = product.at("user_name");
        return;
    }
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

    const std::vector<Row> eachSource = Json("products --json --each-source");
    Row known = Uninstall("Norvane Known Tool", "4.5.6", "Norvane Tests", "", kOwnView);
    known["product_id"] = "QZ Known Tool";
    known["product_id_kind"] = "uninstall_key";
    known["provider_key"] = std::string("HKLM\\") + kOwnView + "\\QZ Known Tool";
    known["uninstall_string"] = "C:\\QZ Known Tool\\uninstall.exe";
    // The installer's own entry of the machine-wide package, found by its product code and
    // named by its upgrade code.
    Row machineEntry = WithInstallerDetails(Uninstall(kMachineSample.name, kMachineSample.version,
                                                      kMachineSample.publisher, GuidString(kMachineSample.productCode),
                                                      "32"),
                                            kMachineUpgradeCode);
    machineEntry["provider_key"] = "HKLM\\32\\" + GuidString(kMachineSample.productCode);
    machineEntry["uninstall_string"] = "MsiExec.exe /I" + GuidString(kMachineSample.productCode);
    machineEntry["modify_path"] = machineEntry["uninstall_string"];
    machineEntry["estimated_size_kib"] = "0";
    Row expected[] = {known, machineEntry, Installer(kMachineSample, "machine"), Installer(kUserSample, "user")};
    for (Row& row : expected) {
        SCOPED_TRACE(row.at("provider") + ": " + row.at("name"));
        if (row.at("product_id_kind") == "upgrade_code") TakeInstallDate(eachSource, &row);
        EXPECT_EQ(1, std::count(eachSource.begin(), eachSource.end(), row)) << ::testing::PrintToString(eachSource);
    }

    // By default the installer's record of the machine-wide package and its entry are one
    // row, the entry's; the per-user package's record stays apart from its entry, which
    // Wine files under the machine.
    Row merged = expected[1];
    merged["providers"] = "Uninstall registry, Windows Installer";
    merged["local_package"] = expected[2].at("local_package");
    const std::vector<Row> products = Json("products --json");
    EXPECT_EQ(eachSource.size() - 1, products.size());
    for (const Row& row : {known, merged, expected[3]}) {
        SCOPED_TRACE(row.at("providers") + ": " + row.at("name"));
        EXPECT_EQ(1, std::count(products.begin(), products.end(), row)) << ::testing::PrintToString(products);
    }

    const std::vector<Row> installerOnly = Json("products --json --provider " + GuidString(CLSID_QZInstallerProvider));
    EXPECT_EQ(1, std::count(installerOnly.begin(), installerOnly.end(), expected[2]));
    EXPECT_EQ(1, std::count(installerOnly.begin(), installerOnly.end(), expected[3]));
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
