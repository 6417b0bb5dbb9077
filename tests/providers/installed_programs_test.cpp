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
#include "temp_folder.h"
#include "test_guids.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// The members of an extended record, as the client received them; all empty for a record
// that is not extended.
struct Details {
    std::optional<std::wstring> location, installSource, date, isoDate, uninstall, quietUninstall, languageTag, id,
        key;
    std::optional<DWORD> size, language, systemComponent, update;
    DWORD idKind = QZ_PRODUCT_ID_NONE;
    // The second form's members, as qz's JSON gives them.
    JsonRow later;
};

// A product as the client received it.
struct Received {
    std::wstring name;
    std::optional<std::wstring> version, publisher;
    DWORD source, scope, view;
    GUID code;
    Details details;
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
                     {},
                     {}};
    std::memcpy(&product.code, record->abBlock1, sizeof product.code);
    static_cast<Collected*>(context)->products.push_back(product);
    return 1;
}

std::optional<DWORD> Number(DWORD present, DWORD bit, DWORD value) {
    return (present & bit) != 0 ? std::optional<DWORD>(value) : std::nullopt;
}

JsonValue JsonOf(LPCWSTR text) { return text != nullptr ? JsonText(Utf8(text)) : JsonNull(); }

JsonValue JsonMark(DWORD present, DWORD flags, DWORD bit) {
    return (present & bit) != 0 ? JsonBool((flags & bit) != 0) : JsonNull();
}

// A client of the second form: each member where the record's size covers it.
LONG WINAPI CollectExtended(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    Collect(&record->base, context);
    JsonRow later;
    if (QZ_PRODUCTRECORDEX_HAS(record, dwFlags2)) {
        later = {{"help_link", JsonOf(record->pszHelpLink)},
                       {"url_info_about", JsonOf(record->pszAboutLink)},
                       {"url_update_info", JsonOf(record->pszUpdateLink)},
                       {"contact", JsonOf(record->pszContact)},
                       {"comments", JsonOf(record->pszComments)},
                       {"display_icon", JsonOf(record->pszDisplayIcon)},
                       {"modify_path", JsonOf(record->pszModifyCommand)},
                       {"local_package", JsonOf(record->pszLocalPackage)},
                       {"user_sid", JsonOf(record->pszUserSid)},
                       {"user_name", JsonOf(record->pszUserName)},
                       {"no_modify", JsonMark(record->dwPresent2, record->dwFlags2, QZ_PRODUCT_NO_MODIFY)},
                       {"no_remove", JsonMark(record->dwPresent2, record->dwFlags2, QZ_PRODUCT_NO_REMOVE)},
                       {"no_repair", JsonMark(record->dwPresent2, record->dwFlags2, QZ_PRODUCT_NO_REPAIR)}};
    }
    if (!QZ_PRODUCTRECORDEX_HAS(record, dwReserved)) return 1;
    Details& details = static_cast<Collected*>(context)->products.back().details;
    details = {Text(record->pszInstallLocation), Text(record->pszInstallSource), Text(record->pszInstallDate),
               Text(record->pszInstallDateIso),  Text(record->pszUninstallCommand),
               Text(record->pszQuietUninstallCommand), Text(record->pszLanguageTag), Text(record->pszProductId),
               Text(record->pszProviderKey), Number(record->dwPresent, QZ_PRODUCT_HAS_SIZE, record->dwEstimatedSizeKiB),
               Number(record->dwPresent, QZ_PRODUCT_HAS_LANGUAGE, record->dwLanguage),
               Number(record->dwPresent, QZ_PRODUCT_HAS_SYSTEM_COMPONENT,
                      (record->dwFlags & QZ_PRODUCT_FLAG_SYSTEM_COMPONENT) != 0),
               Number(record->dwPresent, QZ_PRODUCT_HAS_UPDATE, (record->dwFlags & QZ_PRODUCT_FLAG_UPDATE) != 0),
               record->dwProductIdKind, later};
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
    // The same as a client of the extended record's second form.
    Collected AskExtended(const GUID& provider) const {
        IQZProductEnumeratorEx2W* extended = nullptr;
        Collected collected;
        EXPECT_EQ(S_OK, broker_->QueryInterface(IID_IQZProductEnumeratorEx2W, reinterpret_cast<void**>(&extended)));
        if (extended == nullptr) return collected;
        EXPECT_EQ(S_OK, extended->EnumProviderProductsEx2W(provider, &CollectExtended, &Skipped, &collected));
        extended->Release();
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
    const auto number = [](const std::optional<DWORD>& value) { return value ? JsonNumber(*value) : JsonNull(); };
    const auto flag = [](const std::optional<DWORD>& value) { return value ? JsonBool(*value != 0) : JsonNull(); };
    const auto kind = [](DWORD value) {
        switch (value) {
            case QZ_PRODUCT_ID_UNINSTALL_KEY: return JsonText("uninstall_key");
            case QZ_PRODUCT_ID_PRODUCT_CODE: return JsonText("product_code");
            case QZ_PRODUCT_ID_UPGRADE_CODE: return JsonText("upgrade_code");
            default: return JsonNull();
        }
    };
    for (const ShippedProvider& provider : ShippedProviders()) {
        for (const Received& product : AskExtended(provider.clsid).products) {
            const Details& details = product.details;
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
                                                     : JsonText(GuidString(product.code))},
                                {"product_id", text(details.id)},
                                {"product_id_kind", kind(details.idKind)},
                                {"provider_key", text(details.key)},
                                {"install_location", text(details.location)},
                                {"install_source", text(details.installSource)},
                                {"install_date", text(details.isoDate)},
                                {"install_date_raw", text(details.date)},
                                {"uninstall_string", text(details.uninstall)},
                                {"quiet_uninstall_string", text(details.quietUninstall)},
                                {"estimated_size_kib", number(details.size)},
                                {"language", number(details.language)},
                                {"language_tag", text(details.languageTag)},
                                {"system_component", flag(details.systemComponent)},
                                {"update", flag(details.update)},
                                {"providers", JsonArray({provider.friendlyName})}});
            for (const auto& member : details.later) expected.back()[member.first] = member.second;
        }
    }
    ASSERT_FALSE(expected.empty());

    const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" products --json --each-source");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<JsonRow> listed;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(run.out, &listed, &error)) << error << "\n" << run.out;
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed);
}

// By default a Windows Installer product is one row, as the program list shows it: the
// installer's record merged into its own entry where the entry is listed in the same scope,
// the removal command the entry's.
TEST_F(InstalledPrograms, QzListsEachInstalledProductOnce) {
    const std::string qz = "\"" + ExecutableDirectory() + "\\qz.exe\" products --json";
    std::vector<Row> merged, eachSource;
    std::string error;
    const ProgramRun run = RunProgram(qz), each = RunProgram(qz + " --each-source");
    ASSERT_EQ(0, run.exitCode) << run.err;
    ASSERT_TRUE(ParseJsonRows(run.out, &merged, &error)) << error;
    ASSERT_TRUE(ParseJsonRows(each.out, &eachSource, &error)) << error;
    // A snapshot of either form is the same inventory to "qz diff".
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string files[] = {std::string(folder) + "qz_merged.json", std::string(folder) + "qz_each.json"};
    std::ofstream(files[0], std::ios::binary) << run.out;
    std::ofstream(files[1], std::ios::binary) << each.out;
    const ProgramRun same = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" diff \"" + files[1] + "\" \"" +
                                       files[0] + "\"");
    EXPECT_EQ(0, same.exitCode) << same.out << same.err;
    for (const std::string& file : files) DeleteFileA(file.c_str());
    struct Case {
        const char* package;
        const char* code;
        size_t rows;            // in the merged listing
        const char* providers;  // of the first
    };
    const Case cases[] = {
        {"machine", "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0101}", 1, "Uninstall registry, Windows Installer"},
        {"x64", "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0103}", 1, "Uninstall registry, Windows Installer"},
        // Its entry is hidden: the record alone.
        {"hidden", "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0104}", 1, "Windows Installer"},
        // Wine files the per-user product's entry under the machine: two scopes, two rows.
        {"user", "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0102}", 2, "Uninstall registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        std::vector<Row> rows;
        std::copy_if(merged.begin(), merged.end(), std::back_inserter(rows),
                     [&](const Row& row) { return row.at("product_code") == c.code; });
        ASSERT_EQ(c.rows, rows.size());
        EXPECT_EQ(c.providers, rows[0].at("providers"));
        if (c.rows == 1 && rows[0].at("source") == "uninstall") {
            EXPECT_EQ(std::string("MsiExec.exe /I") + c.code, rows[0].at("uninstall_string"));
            EXPECT_EQ("1033", rows[0].at("language"));
        }
    }
    EXPECT_EQ(eachSource.size() - 2, merged.size()) << "the two machine-wide packages merged, no other row";
}

// Each listed entry's details as the installer wrote them: where it went, how to remove it,
// when, how big, in which language; the per-user entry and the 64-bit one among them.
TEST_F(InstalledPrograms, TheUninstallProviderReportsEachEntrysDetails) {
    const std::vector<Received> products = AskExtended(CLSID_QZUninstallProvider).products;
    for (size_t i = 0; i < kInstalledEntryCount; ++i) {
        const InstalledEntry& entry = kInstalledEntries[i];
        if (!entry.listed) continue;
        SCOPED_TRACE(std::string(entry.installer) + ": " + Utf8(entry.key));
        const auto found = std::find_if(products.begin(), products.end(),
                                        [&](const Received& product) { return product.name == entry.name; });
        ASSERT_NE(products.end(), found) << ShowAll(products);
        const Details& details = found->details;
        // An empty value holds nothing: the provider reports it as absent.
        const auto value = [&](const wchar_t* name) {
            const std::optional<std::wstring> text = RegistryText(entry, name);
            return text && !text->empty() ? text : std::nullopt;
        };
        EXPECT_EQ(value(L"InstallLocation"), details.location);
        EXPECT_EQ(value(L"UninstallString"), details.uninstall);
        EXPECT_EQ(value(L"QuietUninstallString"), details.quietUninstall);
        const std::wstring root = entry.scope == QZ_PRODUCT_SCOPE_USER ? L"HKCU\\" : entry.view == 64 ? L"HKLM\\64\\"
                                                                                                       : L"HKLM\\32\\";
        EXPECT_EQ(root + entry.key, details.key);
        EXPECT_EQ(std::optional<DWORD>(0), details.systemComponent);
        EXPECT_EQ(std::optional<DWORD>(0), details.update);
        if (entry.key[0] == L'{') continue;  // the Windows Installer's entries: below
        // What every NSIS test installer writes.
        EXPECT_EQ(std::optional<std::wstring>(L"20240131"), details.date);
        EXPECT_EQ(std::optional<std::wstring>(L"2024-01-31"), details.isoDate);
        EXPECT_EQ(std::optional<DWORD>(1234), details.size);
        EXPECT_EQ(std::optional<DWORD>(1033), details.language);
        EXPECT_EQ(std::optional<std::wstring>(L"en-US"), details.languageTag);
        EXPECT_EQ(std::optional<std::wstring>(entry.key), details.id);
        EXPECT_EQ(DWORD(QZ_PRODUCT_ID_UNINSTALL_KEY), details.idKind);
    }
}

// The packages' upgrade codes (their sources'), by product code.
const std::pair<const wchar_t*, const wchar_t*> kUpgradeCodes[] = {
    {L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0101}", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0201}"},
    {L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0102}", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0202}"},
    {L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0103}", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0203}"},
    {L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0104}", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0204}"},
};

// Each package as the installer knows it, by both providers: named by its upgrade code
// across versions, installed from the installers' folder, in the package's language, on a
// date of the installer's form.
TEST_F(InstalledPrograms, BothProvidersNameEachPackageByItsUpgradeCode) {
    const std::vector<Received> packages = AskExtended(CLSID_QZInstallerProvider).products;
    const std::vector<Received> entries = AskExtended(CLSID_QZUninstallProvider).products;
    for (const auto& codes : kUpgradeCodes) {
        SCOPED_TRACE(Utf8(codes.first));
        GUID code = GUID_NULL;
        ASSERT_EQ(S_OK, IIDFromString(codes.first, &code));
        const auto same = [&](const Received& product) { return IsEqualGUID(product.code, code) != 0; };
        const auto package = std::find_if(packages.begin(), packages.end(), same);
        ASSERT_NE(packages.end(), package) << ShowAll(packages);
        const Details& details = package->details;
        EXPECT_EQ(std::optional<std::wstring>(codes.second), details.id);
        EXPECT_EQ(DWORD(QZ_PRODUCT_ID_UPGRADE_CODE), details.idKind);
        EXPECT_EQ(std::optional<std::wstring>(Wide(WindowsPath(QZ_INSTALLER_DIR)) + L"\\"), details.installSource);
        EXPECT_EQ(std::optional<DWORD>(1033), details.language);
        EXPECT_EQ(std::optional<std::wstring>(L"en-US"), details.languageTag);
        ASSERT_TRUE(details.date.has_value());
        ASSERT_EQ(8u, details.date->size());
        EXPECT_EQ(details.date->substr(0, 4) + L"-" + details.date->substr(4, 2) + L"-" + details.date->substr(6, 2),
                  details.isoDate);
        const bool machine = package->scope == QZ_PRODUCT_SCOPE_MACHINE;
        EXPECT_EQ(std::wstring(codes.first) + (machine ? L"\\machine" : L"\\" + Wide(CurrentUserSid())), details.key);
        // The installer's own uninstall entry, where the program list shows one.
        const auto entry = std::find_if(entries.begin(), entries.end(), same);
        if (entry == entries.end()) continue;
        EXPECT_EQ(details.id, entry->details.id);
        EXPECT_EQ(details.date, entry->details.date);
        EXPECT_EQ(std::optional<std::wstring>(L"MsiExec.exe /I" + std::wstring(codes.first)), entry->details.uninstall);
    }
}

// qz diff over real changes between snapshots: an NSIS installer installed, installed
// again in its next version over the first, and removed by its own uninstaller.
TEST_F(InstalledPrograms, QzDiffSeesAnInstallAnUpgradeAndAnUninstall) {
    const char kEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QZDiffTool";
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kEntry, KEY_WOW64_32KEY, 0);  // what an earlier run left
    const std::string qz = "\"" + ExecutableDirectory() + "\\qz.exe\" ";
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::vector<std::string> snapshots;
    const auto snapshot = [&] {
        const ProgramRun run = RunProgram(qz + "products --json");
        EXPECT_EQ(0, run.exitCode) << run.err;
        snapshots.push_back(std::string(folder) + "qz_diff_" + std::to_string(snapshots.size()) + ".json");
        std::ofstream(snapshots.back(), std::ios::binary) << run.out;
    };
    // The changes between two snapshots, as "<change> <name> <version before> <version after>".
    const auto changes = [&](size_t from, size_t to, int exitCode) {
        const ProgramRun run = RunProgram(qz + "diff --json \"" + snapshots[from] + "\" \"" + snapshots[to] + "\"");
        EXPECT_EQ(exitCode, run.exitCode) << run.err;
        std::vector<Row> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << run.out;
        std::vector<std::string> lines;
        for (const Row& row : rows) {
            lines.push_back(row.at("change") + " " + row.at("provider") + ": " + row.at("name") + " " +
                            row.at("version_before") + ">" + row.at("version_after") + " " +
                            row.at("estimated_size_kib_before") + ">" + row.at("estimated_size_kib_after"));
        }
        return lines;
    };
    const auto install = [&](const char* installer) {
        const ProgramRun run =
            RunProgram("\"" + WindowsPath(std::string(QZ_INSTALLER_DIR) + "/" + installer) + "\" /S");
        ASSERT_EQ(0, run.exitCode) << run.err;
    };

    snapshot();
    install("qz-nsis-diff-1.exe");
    snapshot();
    install("qz-nsis-diff-2.exe");
    snapshot();
    const std::optional<std::wstring> location = RegistryText(
        {"", L"QZDiffTool", L"", L"", L"", QZ_PRODUCT_SCOPE_MACHINE, 32, true, true, nullptr}, L"InstallLocation");
    ASSERT_TRUE(location.has_value());
    // In place, so that it is done when it returns (an NSIS uninstaller otherwise runs a
    // copy of itself and returns at once).
    const ProgramRun removed =
        RunProgram("\"" + Utf8(*location) + "\\uninstall.exe\" /S _?=" + Utf8(*location));
    ASSERT_EQ(0, removed.exitCode) << removed.err;
    snapshot();

    EXPECT_EQ(std::vector<std::string>({"installed Uninstall registry: QZ Diff Tool >1.0 >100"}), changes(0, 1, 1));
    EXPECT_EQ(std::vector<std::string>({"changed Uninstall registry: QZ Diff Tool 1.0>2.0 100>200"}), changes(1, 2, 1));
    EXPECT_EQ(std::vector<std::string>({"removed Uninstall registry: QZ Diff Tool 2.0> 200>"}), changes(2, 3, 1));
    EXPECT_EQ(std::vector<std::string>{}, changes(0, 3, 0));
    // As a person reads it: the upgrade's changes, each with its provider.
    const ProgramRun upgrade = RunProgram(qz + "diff \"" + snapshots[1] + "\" \"" + snapshots[2] + "\"");
    EXPECT_EQ(1, upgrade.exitCode) << upgrade.err;
    EXPECT_EQ("changed   QZ Diff Tool (Uninstall registry): version 1.0 -> 2.0; estimated_size_kib 100 -> 200\n",
              upgrade.out);
    // One snapshot alone is compared with the listing now.
    const ProgramRun now = RunProgram(qz + "diff \"" + snapshots[1] + "\"");
    EXPECT_EQ(1, now.exitCode) << now.err;
    EXPECT_EQ("removed   QZ Diff Tool 1.0 (Uninstall registry)\n", now.out);
    for (const std::string& file : snapshots) DeleteFileA(file.c_str());
}

}  // namespace

namespace {

// Another user's programs, in a hive loaded from a file as the system loads a profile: qz
// lists them as that user's, with the SID (an account this prefix does not know, so no
// name), and the second form's members; the current user's own entries carry its SID and
// account name. JSON and a CSV of chosen columns alike.
TEST_F(InstalledPrograms, QzListsAnotherLoadedUsersPrograms) {
    const std::string sid = "S-1-5-21-4444-5555-6666-1002";
    TempFolder folder(L"user-hive");
    const LoadedHive hive(Wide(sid), folder.path() + L"\\user.dat",
                          {{"Hive Tool", {{"DisplayVersion", "1.2"}, {"HelpLink", "https://help.example/hive"}},
                            {{"NoRemove", 1}}}});
    const std::string qz = "\"" + ExecutableDirectory() + "\\qz.exe\" products";
    const ProgramRun run = RunProgram(qz + " --json");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<JsonRow> rows;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error;
    const std::string key = "HKU\\" + sid + "\\Hive Tool";
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const JsonRow& row) { return row.at("provider_key") == JsonText(key); });
    ASSERT_NE(rows.end(), found) << run.out;
    const JsonRow expected = {{"name", JsonText("Hive Tool")},   {"version", JsonText("1.2")},
                              {"scope", JsonText("user")},       {"view", JsonNull()},
                              {"user_sid", JsonText(sid)},       {"user_name", JsonNull()},
                              {"help_link", JsonText("https://help.example/hive")},
                              {"no_remove", JsonBool(true)},     {"no_modify", JsonNull()}};
    for (const auto& member : expected) EXPECT_EQ(member.second, found->at(member.first)) << member.first;

    size_t own = 0;
    for (const JsonRow& row : rows) {
        if (row.at("provider_key").text.rfind("HKCU\\", 0) != 0) continue;
        ++own;
        EXPECT_EQ(JsonText(CurrentUserSid()), row.at("user_sid"));
        EXPECT_EQ(JsonValue::kString, row.at("user_name").kind) << row.at("name").text;
    }
    EXPECT_LT(0u, own) << "the per-user installs' entries";

    const ProgramRun csv = RunProgram(qz + " --csv --columns name,user_sid,help_link,no_remove");
    ASSERT_EQ(0, csv.exitCode) << csv.err;
    EXPECT_NE(std::string::npos, csv.out.find("Hive Tool," + sid + ",https://help.example/hive,true\n")) << csv.out;
}

}  // namespace

namespace {

// The README's example client of the second form, built out of the README: it prints what
// qz prints of every product, read by the growing rule.
TEST_F(InstalledPrograms, TheReadmesExtendedClientReadsWhatQzReads) {
    const ProgramRun example = RunProgram("\"" + ExecutableDirectory() + "\\readme_extended.exe\"");
    ASSERT_EQ(0, example.exitCode) << example.err;
    std::vector<std::string> printed;
    std::istringstream lines(example.out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);

    // One row per provider's record, as the example prints them.
    const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" products --json --each-source");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<JsonRow> rows;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error;
    std::vector<std::string> listed;
    const auto cell = [](const JsonValue& value) { return value.kind == JsonValue::kNull ? "-" : value.text; };
    for (const JsonRow& row : rows) {
        listed.push_back(cell(row.at("name")) + "\t" + cell(row.at("install_location")) + "\t" +
                         cell(row.at("help_link")) + "\t" + cell(row.at("user_sid")));
    }
    std::sort(printed.begin(), printed.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, printed);
}

}  // namespace
