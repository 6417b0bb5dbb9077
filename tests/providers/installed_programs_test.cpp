// The shipped providers, asked through the broker's Unicode interface, against real NSIS
// installers and Windows Installer packages installed silently into a 64-bit prefix:
// compared entry by entry with the installers' own data and with Wine's
// `uninstaller --list` on the same prefix.
#include "handles.h"
#include "provider_support.h"
#include "qzframework.h"
#include "qzproviders.h"
#include "real_installers.h"
#include "shipped_providers.h"
#include "test_guids.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// A product as the client received it.
struct Received {
    std::wstring name;
    std::optional<std::wstring> version, publisher;
    DWORD source, scope, view;
    GUID code;
};

struct Collected {
    std::vector<Received> products;
    std::vector<std::string> skipped;
};

std::optional<std::wstring> Text(LPCWSTR text) {
    return text != nullptr ? std::optional<std::wstring>(text) : std::nullopt;
}

LONG WINAPI Collect(const tagQZPRODUCTRECORDW* record, LPVOID context) {
    Received product{record->pszText1 != nullptr ? record->pszText1 : L"",
                     Text(record->pszText2),
                     Text(record->pszText3),
                     record->dwValue1,
                     record->dwValue2,
                     record->dwValue3,
                     {}};
    std::memcpy(&product.code, record->abBlock1, sizeof product.code);
    static_cast<Collected*>(context)->products.push_back(product);
    return 1;
}

void WINAPI Skipped(const GUID* clsid, HRESULT reason, LPVOID context) {
    static_cast<Collected*>(context)->skipped.push_back(GuidString(*clsid) + " " + std::to_string(reason));
}

std::string Show(const std::optional<std::wstring>& text) { return text ? "\"" + Utf8(*text) + "\"" : "null"; }

std::string Show(const Received& product) {
    return "name=" + Show(std::optional<std::wstring>(product.name)) + " version=" + Show(product.version) +
           " publisher=" + Show(product.publisher) + " source=" + std::to_string(product.source) +
           " scope=" + std::to_string(product.scope) + " view=" + std::to_string(product.view) +
           " code=" + GuidString(product.code);
}

std::string ShowAll(const std::vector<Received>& products) {
    std::string all;
    for (const Received& product : products) all += "\n  " + Show(product);
    return all;
}

// A string value of an uninstall entry, read where the entry's scope and view put it.
std::optional<std::wstring> RegistryText(const InstalledEntry& entry, const wchar_t* value) {
    const HKEY root = entry.scope == QZ_PRODUCT_SCOPE_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM view = entry.view == 64 ? KEY_WOW64_64KEY : entry.view == 32 ? KEY_WOW64_32KEY : 0;
    const std::wstring path = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + entry.key;
    qz::UniqueHKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) return std::nullopt;
    wchar_t text[512];
    DWORD size = sizeof text;
    if (RegGetValueW(key.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(text);
}

// A name as Wine's list shows it in a pipe: in the OEM code page, with '?' for what it lacks.
std::wstring ThroughOemCodePage(const std::wstring& text) {
    char narrow[1024] = "";
    WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    wchar_t wide[1024] = L"";
    MultiByteToWideChar(CP_OEMCP, 0, narrow, -1, wide, 1024);
    return wide;
}


class InstalledPrograms : public WithRealInstallers {
protected:
    // Registered in the suite's own prefix for the suite, as regsvr32 would register them;
    // registration is counted, so each run gives its registration back.
    static void SetUpTestSuite() {
        WithRealInstallers::SetUpTestSuite();
        for (const std::string& module : ModuleAndShippedProviders()) {
            ProviderModule loaded(module.c_str());
            registered_ = registered_ && loaded.loaded() && loaded.Register() == S_OK;
        }
    }
    static void TearDownTestSuite() {
        for (const std::string& module : ModuleAndShippedProviders()) {
            EXPECT_EQ(S_OK, ProviderModule(module.c_str()).Unregister()) << module;
        }
    }

    void SetUp() override {
        WithRealInstallers::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(registered_);
        ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IQZProductEnumeratorW, reinterpret_cast<void**>(&broker_)));
        // A 64-bit process, or a 32-bit one under WOW64: either way the system has both views.
        BOOL wow64 = FALSE;
        ASSERT_TRUE(sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64))
            << "the suite needs a 64-bit prefix";
    }
    void TearDown() override {
        if (broker_ != nullptr) broker_->Release();
        QZFreeUnusedLibraries();
    }

    Collected Ask(const GUID& provider) const {
        Collected collected;
        EXPECT_EQ(S_OK, broker_->EnumProviderProductsW(provider, &Collect, &Skipped, &collected));
        EXPECT_TRUE(collected.skipped.empty()) << ::testing::PrintToString(collected.skipped);
        return collected;
    }

    // Wine's list: key name to display name, decoded from the OEM code page it writes in.
    static std::map<std::wstring, std::wstring> WineList() {
        const ProgramRun run = RunProgram("uninstaller --list");
        EXPECT_EQ(0, run.exitCode) << run.err;
        std::map<std::wstring, std::wstring> entries;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            wchar_t wide[1024] = L"";
            MultiByteToWideChar(CP_OEMCP, 0, line.c_str(), -1, wide, 1024);
            const std::wstring text = wide;
            const size_t separator = text.find(L"|||");
            if (separator == std::wstring::npos) continue;
            entries[text.substr(0, separator)] = text.substr(separator + 3);
        }
        return entries;
    }

    IQZProductEnumeratorW* broker_ = nullptr;
    static bool registered_;
};

bool InstalledPrograms::registered_ = true;

// Each entry the installers wrote, as the uninstall provider reports it: every listed one
// once, with its texts exactly as the registry holds them, its scope and its view; every
// other one not at all.
TEST_F(InstalledPrograms, TheUninstallProviderReportsWhatTheInstallersWrote) {
    const std::vector<Received> products = Ask(CLSID_QZUninstallProvider).products;
    for (size_t i = 0; i < kInstalledEntryCount; ++i) {
        const InstalledEntry& entry = kInstalledEntries[i];
        SCOPED_TRACE(std::string(entry.installer) + ": " + Utf8(entry.key));
        // The installer wrote the entry the table describes, where it says.
        EXPECT_EQ(Text(entry.name), RegistryText(entry, L"DisplayName"));
        EXPECT_EQ(Text(entry.version), RegistryText(entry, L"DisplayVersion"));
        EXPECT_EQ(Text(entry.publisher), RegistryText(entry, L"Publisher"));
        std::vector<Received> same;
        std::copy_if(products.begin(), products.end(), std::back_inserter(same),
                     [&](const Received& product) { return product.name == entry.name; });
        if (!entry.listed) {
            EXPECT_TRUE(same.empty()) << ShowAll(same);
            continue;
        }
        ASSERT_EQ(1u, same.size()) << ShowAll(products);
        const Received& product = same[0];
        EXPECT_EQ(Text(entry.version), product.version);
        EXPECT_EQ(Text(entry.publisher), product.publisher);
        EXPECT_EQ(QZ_PRODUCT_SOURCE_UNINSTALL, product.source);
        EXPECT_EQ(entry.scope, product.scope);
        EXPECT_EQ(entry.view, product.view);
        GUID code = GUID_NULL;
        if (entry.key[0] == L'{') IIDFromString(entry.key, &code);
        EXPECT_EQ(GuidString(code), GuidString(product.code)) << "the Windows Installer's entries carry their code";
    }
}

// The same prefix through Wine's own list, entry by entry: every entry either lists, or one
// list shows it where the other does not for a reason noted with the installer's data.
TEST_F(InstalledPrograms, TheUninstallProviderAgreesWithWinesList) {
    const std::vector<Received> products = Ask(CLSID_QZUninstallProvider).products;
    std::map<std::wstring, std::wstring> wine = WineList();

    // The installers' entries: where Wine's list departs from the system's rules.
    for (size_t i = 0; i < kInstalledEntryCount; ++i) {
        const InstalledEntry& entry = kInstalledEntries[i];
        SCOPED_TRACE(std::string(entry.installer) + ": " + Utf8(entry.key));
        EXPECT_EQ(entry.listedByWine != entry.listed, entry.wineDeparts != nullptr);
        const auto listed = wine.find(entry.key);
        ASSERT_EQ(entry.listedByWine, listed != wine.end());
        if (listed == wine.end()) continue;
        // Wine writes its list to a pipe in the OEM code page: a name beyond it arrives
        // with '?' in place of what it lacks, where the provider keeps every character.
        EXPECT_EQ(ThroughOemCodePage(entry.name), listed->second);
        if (entry.wineDeparts != nullptr) wine.erase(listed);
    }

    // Everything else in the prefix, whoever installed it, is in both lists or in neither.
    std::vector<std::wstring> ours, theirs;
    for (const Received& product : products) ours.push_back(ThroughOemCodePage(product.name));
    for (const auto& entry : wine) theirs.push_back(entry.second);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::vector<std::string> oursText, theirsText;
    for (const auto& name : ours) oursText.push_back(Utf8(name));
    for (const auto& name : theirs) theirsText.push_back(Utf8(name));
    EXPECT_EQ(theirsText, oursText);
}

// The Windows Installer provider reports each package with the context it was installed
// in, hidden ones included.
TEST_F(InstalledPrograms, TheInstallerProviderReportsEveryPackage) {
    const std::vector<Received> products = Ask(CLSID_QZInstallerProvider).products;
    for (size_t i = 0; i < kInstalledPackageCount; ++i) {
        const InstalledPackage& package = kInstalledPackages[i];
        SCOPED_TRACE(package.installer);
        std::vector<Received> same;
        std::copy_if(products.begin(), products.end(), std::back_inserter(same), [&](const Received& product) {
            return IsEqualGUID(product.code, package.productCode);
        });
        ASSERT_EQ(1u, same.size()) << ShowAll(products);
        EXPECT_EQ(package.name, same[0].name);
        EXPECT_EQ(Text(package.version), same[0].version);
        EXPECT_EQ(Text(L"QZ Test Publishers"), same[0].publisher);
        EXPECT_EQ(QZ_PRODUCT_SOURCE_INSTALLER, same[0].source);
        EXPECT_EQ(package.scope, same[0].scope);
    }
}

// One call of the broker reaches every shipped provider, and the products of each arrive whole.
TEST_F(InstalledPrograms, OneEnumerationReachesEveryProvider) {
    Collected all;
    EXPECT_EQ(S_OK, broker_->EnumProductsW(&Collect, &Skipped, &all));
    EXPECT_TRUE(all.skipped.empty()) << ::testing::PrintToString(all.skipped);
    size_t each = 0;
    for (const ShippedProvider& provider : ShippedProviders()) {
        each += Ask(provider.clsid).products.size();
    }
    EXPECT_EQ(each, all.products.size());
    const std::wstring unicodeName = kInstalledEntries[3].name;
    EXPECT_EQ(1, std::count_if(all.products.begin(), all.products.end(),
                               [&](const Received& product) { return product.name == unicodeName; }))
        << "a name beyond the ANSI code page survives the broker";
}

// What a user sees: `qz products --json` on the same prefix lists exactly the products the
// providers report, entry by entry, every text whole in UTF-8 and every member typed.
TEST_F(InstalledPrograms, QzListsEveryProductTheProvidersReport) {
    const auto text = [](const std::optional<std::wstring>& value) {
        return value ? JsonText(Utf8(*value)) : JsonNull();
    };
    const auto scope = [](DWORD value) {
        switch (value) {
            case QZ_PRODUCT_SCOPE_MACHINE: return JsonText("machine");
            case QZ_PRODUCT_SCOPE_USER: return JsonText("user");
            case QZ_PRODUCT_SCOPE_USER_MANAGED: return JsonText("user (managed)");
            default: return value == 0 ? JsonNull() : JsonNumber(value);
        }
    };
    std::vector<JsonRow> expected;
    for (const ShippedProvider& provider : ShippedProviders()) {
        for (const Received& product : Ask(provider.clsid).products) {
            expected.push_back({{"provider", JsonText(provider.friendlyName)},
                                {"provider_clsid", JsonText(GuidString(provider.clsid))},
                                {"name", JsonText(Utf8(product.name))},
                                {"version", text(product.version)},
                                {"publisher", text(product.publisher)},
                                {"source", JsonText(provider.source)},
                                {"scope", scope(product.scope)},
                                {"view", product.view == 0 ? JsonNull() : JsonNumber(product.view)},
                                {"product_code", IsEqualGUID(product.code, GUID_NULL)
                                                     ? JsonNull()
                                                     : JsonText(GuidString(product.code))}});
        }
    }
    ASSERT_FALSE(expected.empty());

    const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" products --json");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<JsonRow> listed;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(run.out, &listed, &error)) << error << "\n" << run.out;
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed);
}

}  // namespace
