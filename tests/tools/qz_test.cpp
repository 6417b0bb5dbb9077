// qz.exe end to end: its help, usage errors and exit codes, and what it prints about the
// broker's providers and their products, read back from its table and its JSON.
//
// qz runs in processes of its own, out of reach of the registry sandbox, so these tests
// use the real HKEY_LOCAL_MACHINE of the tools suite's own prefix: each starts and ends
// with no component registry at all. The providers are the fixture modules tool_prov_ansi
// and tool_prov_wide (and the latter's copy signed by test publisher 1).
#include "component_fixtures.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "registry_sandbox.h"
#include "test_guids.h"
#include "tool_provider_records.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qztest;

namespace {

const char kAnsiName[] = "QZ Tool ANSI";
const char kWideName[] = "QZ Tool Wide";
const std::vector<std::string> kProductColumns = {"provider", "name",  "version",     "publisher",
                                                  "source",   "scope", "view", "product_code"};

class Qz : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistry(); }
    void TearDown() override { ClearRegistry(); }
    static void ClearRegistry() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"); }

    static void RegisterBroker() {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        const auto registerServer = reinterpret_cast<Entry>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("qzframework.dll"), "DllRegisterServer")));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
    }
    // The registry state a provider's own registration leaves, for a module at `path`.
    static void RegisterProvider(const GUID& clsid, const char* name, const char* category, const std::string& path) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), nullptr, name);
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), QZ_VALUE_FILE, path.c_str());
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(category, clsid).c_str(), nullptr, name);
    }
    // The ANSI fixture unsigned, the wide one signed.
    static void RegisterFixtureProviders() {
        RegisterBroker();
        RegisterProvider(kToolProviderAnsi, kAnsiName, QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
        RegisterProvider(kToolProviderWide, kWideName, QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                         ExecutableDirectory() + "\\signed\\tool_prov_wide_one.dll");
    }

    static std::vector<Row> Json(const ProgramRun& run) {
        std::vector<Row> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }
    static std::vector<Row> Table(const ProgramRun& run, const std::vector<std::string>& columns) {
        std::vector<Row> rows;
        EXPECT_TRUE(ParseTextTable(run.out, columns, &rows)) << run.out;
        return rows;
    }
};

// What qz must print for one fixture record, in UTF-8 (JSON) or in the ANSI code page
// (the table). A wide text reaches qz through the broker's conversion to ANSI.
Row ExpectedProduct(const char* provider, const GUID& clsid, const ToolRecord& record, bool utf8) {
    auto text = [utf8](const wchar_t* t) {
        const std::string ansi = AnsiText(t);
        return utf8 ? Utf8(WideFromAnsi(ansi)) : ansi;
    };
    auto named = [](DWORD value, std::initializer_list<std::pair<DWORD, const char*>> names) {
        for (const auto& name : names) {
            if (name.first == value) return std::string(name.second);
        }
        return std::to_string(value);
    };
    Row row = {{"provider", provider},
               {"name", text(record.name)},
               {"version", text(record.version)},
               {"publisher", text(record.publisher)},
               {"source", named(record.source, {{0, ""}, {1, "uninstall"}, {2, "installer"}})},
               {"scope", named(record.scope, {{0, ""}, {1, "user (managed)"}, {2, "user"}, {4, "machine"}})},
               {"view", record.view == 0 ? "" : std::to_string(record.view)},
               {"product_code", IsEqualGUID(record.productCode, GUID_NULL) ? "" : GuidString(record.productCode)}};
    if (utf8) row["provider_clsid"] = GuidString(clsid);
    return row;
}

std::vector<Row> ExpectedProducts(bool ansi, bool wide, bool utf8) {
    std::vector<Row> rows;
    if (ansi) {
        for (const ToolRecord& r : kToolAnsiRecords) rows.push_back(ExpectedProduct(kAnsiName, kToolProviderAnsi, r, utf8));
    }
    if (wide) {
        for (const ToolRecord& r : kToolWideRecords) rows.push_back(ExpectedProduct(kWideName, kToolProviderWide, r, utf8));
    }
    return rows;
}

Row ProviderRow(const GUID& clsid, const char* name, const char* form) {
    return {{"clsid", GuidString(clsid)}, {"name", name}, {"form", form}};
}

TEST_F(Qz, HelpAndUsageErrors) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* out;  // a text the standard output holds
        const char* err;  // a text the error stream holds
    };
    const Case cases[] = {
        {"", 2, "usage: qz <command>", ""},
        {"help", 0, "products ", ""},
        {"--help", 0, "providers ", ""},
        {"help products", 0, "usage: qz products [--provider {CLSID}] [--trusted[=BITS]] [--json]", ""},
        {"products --help", 0, "--trusted[=BITS]", ""},
        {"providers --json --help", 0, "usage: qz providers [--trusted[=BITS]] [--json]", ""},
        {"components --help", 0, "usage: qz components [--category NAME] [--json]", ""},
        {"show --help", 0, "usage: qz show {CLSID}", ""},
        {"bogus", 2, "", "unknown command \"bogus\""},
        {"help bogus", 2, "", "unknown command \"bogus\""},
        {"products extra", 2, "", "unexpected argument \"extra\""},
        {"products --color", 2, "", "unknown option --color"},
        {"products --json=yes", 2, "", "--json takes no value"},
        {"products --provider", 2, "", "--provider needs a value"},
        {"products --provider nonsense", 2, "", "--provider needs a class identifier"},
        {"products --trusted=abc", 2, "", "--trusted=BITS needs a 32-bit number"},
        {"products --trusted=0x100000000", 2, "", "--trusted=BITS needs a 32-bit number"},
        {"products --trusted=-1", 2, "", "--trusted=BITS needs a 32-bit number"},
        {"products --trusted 3", 2, "", "unexpected argument \"3\""},
        {"providers --provider {5134E462-D124-45A8-9413-3F6325A8068E}", 2, "", "unknown option --provider"},
        {"show", 2, "", "show needs one class identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunQz(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
        if (c.exitCode == 2 && *c.err != '\0') {
            EXPECT_EQ("", run.out) << "errors go to the error stream only";
        }
    }
}

TEST_F(Qz, AnUnregisteredBrokerNamesTheCommandThatRegistersIt) {
    char module[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(GetModuleHandleA("qzframework.dll"), module, MAX_PATH));
    for (const char* arguments : {"products", "providers --json", "products --provider {5134E462-D124-45A8-9413-3F6325A8068E}"}) {
        SCOPED_TRACE(arguments);
        if (std::string(arguments).find("--provider") != std::string::npos) {
            RegisterProvider(kToolProviderAnsi, kAnsiName, QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
        }
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(3, run.exitCode);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find(std::string("wine regsvr32 \"") + module + "\"")) << run.err;
    }
}

TEST_F(Qz, ABrokerWhoseModuleIsGoneIsAFailure) {
    RegisterBroker();
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(CLSID_QZProductEnumerator).c_str(), QZ_VALUE_FILE,
              (ExecutableDirectory() + "\\moved\\qzframework.dll").c_str());
    const ProgramRun run = RunQz("providers");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("cannot create the product broker: its module cannot be loaded"))
        << run.err;
}

TEST_F(Qz, NoProvidersHasAnExitCodeOfItsOwn) {
    RegisterBroker();
    for (const char* arguments : {"products", "providers", "products --json --trusted"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(4, run.exitCode);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find("no product providers are registered")) << run.err;
    }
    // A class that is not registered cannot be asked.
    const ProgramRun run = RunQz("products --provider " + GuidString(kClsidAlpha));
    EXPECT_EQ(3, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find(GuidString(kClsidAlpha) + " is not registered")) << run.err;
}

TEST_F(Qz, ListsEachProviderOnceWithTheFormOfItsRecords) {
    RegisterFixtureProviders();
    const std::vector<Row> expected = {ProviderRow(kToolProviderAnsi, kAnsiName, "ANSI"),
                                       ProviderRow(kToolProviderWide, kWideName, "wide")};
    const ProgramRun json = RunQz("providers --json");
    EXPECT_EQ(0, json.exitCode) << json.err;
    EXPECT_EQ(expected, Json(json));
    const ProgramRun table = RunQz("providers");
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ(expected, Table(table, {"clsid", "name", "form"}));

    // A member of both categories: named by the broker twice, listed once, where the ANSI
    // category names it: there its class identifier sorts first.
    SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kToolProviderWide).c_str(), nullptr,
              kWideName);
    const std::vector<Row> both = {ProviderRow(kToolProviderWide, kWideName, "ANSI, wide"),
                                   ProviderRow(kToolProviderAnsi, kAnsiName, "ANSI")};
    EXPECT_EQ(both, Json(RunQz("providers --json")));
}

TEST_F(Qz, PrintsEveryProductRecordByTheConvention) {
    RegisterFixtureProviders();
    const ProgramRun json = RunQz("products --json");
    EXPECT_EQ(0, json.exitCode) << json.err;
    EXPECT_EQ(ExpectedProducts(true, true, true), Json(json));

    const ProgramRun table = RunQz("products");
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ(ExpectedProducts(true, true, false), Table(table, kProductColumns));
}

TEST_F(Qz, AsksOneProviderWhenNamed) {
    RegisterFixtureProviders();
    const ProgramRun wide = RunQz("products --json --provider " + GuidString(kToolProviderWide));
    EXPECT_EQ(0, wide.exitCode) << wide.err;
    EXPECT_EQ(ExpectedProducts(false, true, true), Json(wide));
    const ProgramRun ansi = RunQz("products --provider=" + GuidString(kToolProviderAnsi));
    EXPECT_EQ(0, ansi.exitCode) << ansi.err;
    EXPECT_EQ(ExpectedProducts(true, false, false), Table(ansi, kProductColumns));
}

TEST_F(Qz, TheTrustFilterAdmitsOnlySignedProvidersOfTheAskedPublishers) {
    RegisterFixtureProviders();
    const std::vector<Row> signedOnly = {ProviderRow(kToolProviderWide, kWideName, "wide")};
    // The wide provider's module is signed by publisher 1, the ANSI one's not at all.
    for (const char* option : {"--trusted", "--trusted=1", "--trusted=0x3"}) {
        SCOPED_TRACE(option);
        const ProgramRun providers = RunQz(std::string("providers --json ") + option);
        EXPECT_EQ(0, providers.exitCode) << providers.err;
        EXPECT_EQ(signedOnly, Json(providers));
        const ProgramRun products = RunQz(std::string("products --json ") + option);
        EXPECT_EQ(0, products.exitCode) << products.err;
        EXPECT_EQ(ExpectedProducts(false, true, true), Json(products));
    }
    for (const char* arguments : {"providers --trusted=2", "products --trusted=2", "products --trusted=4"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(4, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("no registered product provider passed the trust filter")) << run.err;
    }
    // A provider asked by name is checked as well.
    const ProgramRun named = RunQz("products --json --trusted --provider " + GuidString(kToolProviderAnsi));
    EXPECT_EQ(0, named.exitCode) << named.err;
    EXPECT_EQ(std::vector<Row>(), Json(named));
}

// "qz verify" tells why the filter admits a component or not: the path, the verdict, the
// signer and its publisher; exit code 5 for "not admitted", distinct from the others.
TEST_F(Qz, VerifyShowsWhyTheTrustFilterAdmitsAComponentOrNot) {
    RegisterFixtureProviders();
    const std::string signedPath = ExecutableDirectory() + "\\signed\\tool_prov_wide_one.dll";
    RegisterProvider(kClsidAlpha, "Missing", QZ_CATEGORY_PRODUCT_PROVIDERS, ExecutableDirectory() + "\\none.dll");
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        Row expected;  // the members checked
    } cases[] = {
        {"signed by publisher 1, publisher 1 asked", GuidString(kToolProviderWide) + " --trusted=1", 0,
         {{"module", signedPath}, {"exists", "yes"}, {"verdict", "0x00000000"},
          {"verdict_meaning", "the signature is accepted"}, {"signer_exact", "yes"}, {"publisher1", "yes"},
          {"publisher2", "no"}, {"trust_bits", "1"}, {"admitted", "yes"}}},
        {"signed by publisher 1, publisher 2 asked", GuidString(kToolProviderWide) + " --trusted=2", 5,
         {{"verdict", "0x00000000"}, {"publisher1", "yes"}, {"publisher2", "no"}, {"admitted", "no"}}},
        {"any signature", GuidString(kToolProviderWide), 0, {{"trust_bits", "0"}, {"admitted", "yes"}}},
        {"unsigned", GuidString(kToolProviderAnsi) + " --trusted", 5,
         {{"module", FixturePath("tool_prov_ansi")}, {"exists", "yes"}, {"verdict", "0x800B0100"},
          {"verdict_meaning", "the file carries no signature"}, {"signer", ""}, {"publisher1", "no"},
          {"admitted", "no"}}},
        {"module missing", GuidString(kClsidAlpha), 5,
         {{"module", ExecutableDirectory() + "\\none.dll"}, {"exists", "no"}, {"verdict", ""}, {"admitted", "no"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunQz("verify --json " + c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        const std::vector<Row> rows = Json(run);
        ASSERT_EQ(1u, rows.size());
        for (const auto& member : c.expected) EXPECT_EQ(member.second, rows[0].at(member.first)) << member.first;
        // The text form says the same.
        const ProgramRun text = RunQz("verify " + c.arguments);
        EXPECT_EQ(c.exitCode, text.exitCode);
        EXPECT_NE(std::string::npos, text.out.find("admitted           " + c.expected.at("admitted"))) << text.out;
    }
    EXPECT_EQ(3, RunQz("verify " + GuidString(kClsidBeta)).exitCode) << "not registered";
    EXPECT_EQ(2, RunQz("verify").exitCode);
    EXPECT_EQ(2, RunQz("verify " + GuidString(kToolProviderWide) + " --trusted=x").exitCode);
}

}  // namespace
