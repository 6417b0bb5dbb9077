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
#include "registered_components.h"
#include "registry_sandbox.h"
#include "test_guids.h"
#include "tool_provider_records.h"
#include "documented_columns.h"
#include "tool_support.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace qztest;

namespace {

const char kAnsiName[] = "QZ Tool ANSI";
const char kWideName[] = "QZ Tool Wide";
// The headers handed to the table parser, in the order of the columns. The JSON rows also hold
// provider_clsid, which the table does not show.
const std::vector<std::string> kProductColumns = {"provider", "name",  "version",     "publisher",
                                                  "source",   "scope", "view", "product_code"};

class Qz : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistry(); }
    void TearDown() override { ClearRegistry(); }
    // The result is ignored, since the tree is normally absent at the start of a test. It removes
    // the broker, the providers and their category memberships together.
    static void ClearRegistry() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"); }

    // The ANSI fixture unsigned, the wide one signed.
    static void RegisterFixtureProviders() {
        RegisterBroker();
        RegisterProvider(kToolProviderAnsi, kAnsiName, QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
        RegisterProvider(kToolProviderWide, kWideName, QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                         ExecutableDirectory() + "\\signed\\tool_prov_wide_one.dll");
    }

    // Takes a finished run instead of starting one, so that a test can check the exit code and the
    // error text of the same run. Output that does not parse is a failure, but not a fatal one.
    static std::vector<JsonRow> Json(const ProgramRun& run) {
        std::vector<JsonRow> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }
    // The column names are needed to parse the text, as the cells are told apart by the table's
    // layout and not by any markup.
    static std::vector<Row> Table(const ProgramRun& run, const std::vector<std::string>& columns) {
        std::vector<Row> rows;
        EXPECT_TRUE(ParseTextTable(run.out, columns, &rows)) << run.out;
        return rows;
    }
};

// A text as qz must receive it: a wide provider's as it is, an ANSI provider's as its ANSI
// form widened with the ANSI code page; in UTF-8.
std::string ReceivedText(const wchar_t* text, bool ansiProvider) {
    // The expectation takes the same way through the code page as the provider's data. It
    // therefore follows the code page of the run instead of fixing one result.
    return ansiProvider ? Utf8(WideFromAnsi(AnsiText(text))) : Utf8(text);
}

// The aligned table shows each control character as its picture (C1 ones as U+FFFD) and
// cuts a cell wider than 60 terminal columns to at most 59 and an ellipsis.
std::string TableCell(const std::string& utf8) {
    std::wstring wide = Wide(utf8);
    for (wchar_t& c : wide) {
        if (c < 0x20) c = static_cast<wchar_t>(0x2400 + c);
        if (c == 0x7F) c = 0x2421;
        if (c >= 0x80 && c <= 0x9F) c = 0xFFFD;
    }
    size_t width = 0;
    for (const wchar_t c : wide) width += TerminalWidth(c);
    if (width <= 60) return Utf8(wide);
    std::wstring cut;
    width = 0;
    for (const wchar_t c : wide) {
        if (width + TerminalWidth(c) > 59) break;
        cut += c;
        width += TerminalWidth(c);
    }
    return Utf8(cut + L"\u2026");
}

// Looks the value up in the list and falls back to its decimal digits: with kSources, 2 gives
// "installer" and 7 gives "7". ExpectedJsonRow relies on that fallback to recognise a value
// without a name.
std::string Named(DWORD value, std::initializer_list<std::pair<DWORD, const char*>> names) {
    for (const auto& name : names) {
        if (name.first == value) return name.second;
    }
    return std::to_string(value);
}
// The same number means different things in the two lists: 2 is "installer" as a source and "user"
// as a scope. A record field must be looked up in its own list.
const std::initializer_list<std::pair<DWORD, const char*>> kSources = {{1, "uninstall"}, {2, "installer"}};
const std::initializer_list<std::pair<DWORD, const char*>> kScopes = {{1, "user (managed)"}, {2, "user"}, {4, "machine"}};

// What the table must show for one fixture record: a null text, and a 0, as nothing.
Row ExpectedTableRow(const char* provider, const ToolRecord& record, bool ansiProvider) {
    // The text is first converted as qz receives it and then cut, so the limit applies to the
    // converted text. Null is tested before either step.
    auto text = [&](const wchar_t* t) { return t ? TableCell(ReceivedText(t, ansiProvider)) : ""; };
    return {{"provider", provider},
            {"name", text(record.name)},
            {"version", text(record.version)},
            {"publisher", text(record.publisher)},
            {"source", record.source ? Named(record.source, kSources) : ""},
            {"scope", record.scope ? Named(record.scope, kScopes) : ""},
            {"view", record.view == 0 ? "" : std::to_string(record.view)},
            {"product_code", IsEqualGUID(record.productCode, GUID_NULL) ? "" : GuidString(record.productCode)}};
}

// What the JSON must hold for it: texts whole, a null text and a 0 as null, numbers as
// numbers, a value the convention gives no name as its number.
JsonRow ExpectedJsonRow(const char* provider, const GUID& clsid, const ToolRecord& record, bool ansiProvider) {
    auto text = [&](const wchar_t* t) { return t ? JsonText(ReceivedText(t, ansiProvider)) : JsonNull(); };
    auto named = [](DWORD value, std::initializer_list<std::pair<DWORD, const char*>> names) {
        if (value == 0) return JsonNull();
        const std::string name = Named(value, names);
        return name == std::to_string(value) ? JsonNumber(value) : JsonText(name);
    };
    // The fixtures report wide records, which carry none of the extended members.
    JsonRow row = NullProductRow();
    row["provider"] = JsonText(provider);
    row["provider_clsid"] = JsonText(GuidString(clsid));
    row["providers"] = JsonArray({provider});
    row["name"] = text(record.name);
    row["version"] = text(record.version);
    row["publisher"] = text(record.publisher);
    row["source"] = named(record.source, kSources);
    row["scope"] = named(record.scope, kScopes);
    row["view"] = record.view == 0 ? JsonNull() : JsonNumber(record.view);
    row["product_code"] =
        IsEqualGUID(record.productCode, GUID_NULL) ? JsonNull() : JsonText(GuidString(record.productCode));
    return row;
}

// The flags select the providers whose records are expected. The ANSI rows come first and each
// provider's records keep their array order, which matters because the tests compare whole
// vectors.
std::vector<Row> ExpectedTable(bool ansi, bool wide) {
    std::vector<Row> rows;
    if (ansi) {
        for (const ToolRecord& r : kToolAnsiRecords) rows.push_back(ExpectedTableRow(kAnsiName, r, true));
    }
    if (wide) {
        for (const ToolRecord& r : kToolWideRecords) rows.push_back(ExpectedTableRow(kWideName, r, false));
    }
    return rows;
}

// Selects and orders as ExpectedTable does, and adds the class identifier that the JSON rows
// carry.
std::vector<JsonRow> ExpectedJson(bool ansi, bool wide) {
    std::vector<JsonRow> rows;
    if (ansi) {
        for (const ToolRecord& r : kToolAnsiRecords) rows.push_back(ExpectedJsonRow(kAnsiName, kToolProviderAnsi, r, true));
    }
    if (wide) {
        for (const ToolRecord& r : kToolWideRecords) rows.push_back(ExpectedJsonRow(kWideName, kToolProviderWide, r, false));
    }
    return rows;
}

// The form follows from the categories a class is in: "ANSI", "wide", or "ANSI, wide" for a member
// of both.
JsonRow ProviderRow(const GUID& clsid, const char* name, const char* form) {
    return {{"clsid", JsonText(GuidString(clsid))}, {"name", JsonText(name)}, {"form", JsonText(form)}};
}

// Turns typed JSON members into plain strings, so that one list of expected rows serves for both
// the JSON and the text table.
Row Flat(const JsonRow& row) {
    Row flat;
    for (const auto& member : row) flat[member.first] = member.second.Flat();
    return flat;
}

std::vector<Row> Flat(const std::vector<JsonRow>& rows) {
    std::vector<Row> flat;
    for (const JsonRow& row : rows) flat.push_back(Flat(row));
    return flat;
}

TEST_F(Qz, HelpAndUsageErrors) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* out;  // a text the standard output holds
        const char* err;  // a text the error stream holds
    };
    const std::string longCategory(256, 'c');
    const std::string longCategoryArguments = "components --category " + longCategory;
    const Case cases[] = {
        {"", 2, "usage: qz <command>", ""},
        {"", 2, "(also \"qz\" alone, which prints this help)", ""},
        {"help", 0, "products ", ""},
        {"help", 0, "5 a partial result", ""},
        {"--help", 0, "providers ", ""},
        {"-h", 0, "usage: qz <command>", ""},
        {"/?", 0, "usage: qz <command>", ""},
        {"help help", 0, "usage: qz help [COMMAND]", ""},
        {"help --help", 0, "usage: qz help [COMMAND]", ""},
        {"help products", 0, "usage: qz products [--provider {CLSID}] [--each-source] [--trusted[=BITS]]", ""},
        {"-h products", 0, "usage: qz products", ""},
        {"products --help", 0, "--trusted[=BITS]", ""},
        {"products -h", 0, "--trusted[=BITS]", ""},
        {"products /?", 0, "--trusted[=BITS]", ""},
        {"providers --json --help", 0, "usage: qz providers [--trusted[=BITS]] [--json]", ""},
        {"components --help", 0, "usage: qz components [--category NAME] [--json]", ""},
        {"components --category x -h", 0, "usage: qz components", ""},
        {"show --help", 0, "usage: qz show {CLSID}", ""},
        {"show /?", 0, "usage: qz show {CLSID}", ""},
        {"bogus", 2, "", "unknown command \"bogus\""},
        {"help bogus", 2, "", "unknown command \"bogus\""},
        {"help products providers", 2, "", "help takes one command name"},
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
        {longCategoryArguments.c_str(), 2, "", "a category name has at most 255 characters; this one has 256"},
        // A bit the trust check gives no meaning is refused, not ignored.
        {"products --trusted=4", 2, "", "--trusted=BITS takes the bits 1 (publisher 1) and 2 (publisher 2); 4 holds others"},
        {"providers --trusted=0x7", 2, "", "0x7 holds others"},
        {"verify {5134E462-D124-45A8-9413-3F6325A8068E} --trusted=0x80000000", 2, "", "0x80000000 holds others"},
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
        EXPECT_EQ(std::string::npos, run.err.find(longCategory)) << "an over-long name is not echoed";
    }
}

// Both hints name the module to register in the same words.
const char kRegisterHint[] = " with:\n    wine regsvr32 \"";

TEST_F(Qz, AnUnregisteredBrokerNamesTheCommandThatRegistersIt) {
    char module[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(FrameworkModule(), module, MAX_PATH));
    for (const char* arguments : {"products", "providers --json", "products --provider {5134E462-D124-45A8-9413-3F6325A8068E}"}) {
        SCOPED_TRACE(arguments);
        if (std::string(arguments).find("--provider") != std::string::npos) {
            RegisterProvider(kToolProviderAnsi, kAnsiName, QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
        }
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(3, run.exitCode);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find(std::string("the product broker ") +
                                                  GuidString(CLSID_QZProductEnumerator) +
                                                  " is not registered; register it" + kRegisterHint + module + "\""))
            << run.err;
    }
}

TEST_F(Qz, ABrokerWhoseModuleIsGoneIsAFailure) {
    RegisterBroker();
    // Replaces the path that the registration has just written, so it must come after
    // RegisterBroker. The class stays registered, and the result is therefore the general failure
    // 1 and not the 3 of an unregistered broker.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(CLSID_QZProductEnumerator).c_str(), QZ_VALUE_FILE,
              (ExecutableDirectory() + "\\moved\\qzframework.dll").c_str());
    const ProgramRun run = RunQz("providers");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("cannot create the product broker: its module cannot be loaded"))
        << run.err;
}

TEST_F(Qz, NoProvidersHasAnExitCodeOfItsOwn) {
    // The broker alone leaves both provider categories without a member.
    RegisterBroker();
    for (const char* arguments : {"products", "providers", "products --json --trusted"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunQz(arguments);
        // Code 4 lets a script tell "nobody to ask" from a run that asked and found no products.
        // The third case shows that the trust filter does not change this answer when there is
        // nothing to filter.
        EXPECT_EQ(4, run.exitCode);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find(std::string("no product provider is registered; register one") + kRegisterHint +
                                                  ExecutableDirectory() + "\\qzprov_uninstall.dll\""))
            << run.err;
    }
    // A class that is not registered cannot be asked.
    const ProgramRun run = RunQz("products --provider " + GuidString(kClsidAlpha));
    // Naming an unregistered class gives 3, although no provider is registered here either: the
    // named class is checked ahead of the empty provider list.
    EXPECT_EQ(3, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find(GuidString(kClsidAlpha) + " is not registered")) << run.err;
}

TEST_F(Qz, AClassThatIsNoProviderIsNotAsked) {
    RegisterFixtureProviders();
    // The broker itself is registered, but in neither provider category.
    const ProgramRun run = RunQz("products --provider " + GuidString(CLSID_QZProductEnumerator));
    // The code is the same as for an unregistered class, so the message is what tells the two
    // cases apart.
    EXPECT_EQ(3, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find(GuidString(CLSID_QZProductEnumerator) +
                                              " is not a product provider: it is in neither provider category"))
        << run.err;
}

TEST_F(Qz, ListsEachProviderOnceWithTheFormOfItsRecords) {
    RegisterFixtureProviders();
    const std::vector<JsonRow> expected = {ProviderRow(kToolProviderAnsi, kAnsiName, "ANSI"),
                                           ProviderRow(kToolProviderWide, kWideName, "wide")};
    const ProgramRun json = RunQz("providers --json");
    EXPECT_EQ(0, json.exitCode) << json.err;
    // The vectors are compared in order, so this also fixes the ANSI provider ahead of the wide
    // one and rules out extra rows.
    EXPECT_EQ(expected, Json(json));
    const ProgramRun table = RunQz("providers");
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ(Flat(expected), Table(table, {"clsid", "name", "form"}));

    // A member of both categories: listed once, in the broker's order, with both forms.
    SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kToolProviderWide).c_str(), nullptr,
              kWideName);
    // The wide provider is now in both categories and the ANSI one still in one, so two rows are
    // expected from three memberships.
    std::vector<JsonRow> both = {ProviderRow(kToolProviderWide, kWideName, "ANSI, wide"),
                                 ProviderRow(kToolProviderAnsi, kAnsiName, "ANSI")};
    std::vector<JsonRow> listed = Json(RunQz("providers --json"));
    // Sorting both sides takes the order out of the comparison. A provider listed twice would
    // still fail, as the vectors would differ in length.
    std::sort(both.begin(), both.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(both, listed);
}

// Names beyond the ANSI code page come out as the provider gave them, in UTF-8 with LF
// line ends to a pipe, in the table and in the JSON alike; the table cuts an over-long
// name, the JSON keeps it whole.
TEST_F(Qz, PrintsEveryProductRecordByTheConvention) {
    RegisterFixtureProviders();
    const ProgramRun json = RunQz("products --json");
    EXPECT_EQ(0, json.exitCode) << json.err;
    // Covers the records of both fixtures, with the ANSI texts expected in the form that the code
    // page of this run gives them.
    EXPECT_EQ(ExpectedJson(true, true), Json(json));

    const ProgramRun table = RunQz("products");
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_EQ(ExpectedTable(true, true), Table(table, kProductColumns));
    // The expected rows above go through the test's own conversion helpers. These literals check
    // the bytes directly, so a mistake shared by the helpers and the tool would still show. The u8
    // prefix keeps them UTF-8 whatever character set the compiler uses.
    EXPECT_NE(std::string::npos, table.out.find(u8"\u03A9mega \u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440 "
                                                u8"\u65E5\u672C\u8A9E"))
        << table.out;
    EXPECT_NE(std::string::npos, table.out.find(u8"Caf\u00E9 Beta")) << table.out;
}

TEST_F(Qz, WritesUtf8WithLineFeedsToAPipe) {
    RegisterFixtureProviders();
    // RunQz drops carriage returns; the raw bytes are read here.
    for (const char* arguments : {"products", "products --json"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" " + arguments, 120000, true);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(std::string::npos, run.out.find('\r'));
        EXPECT_NE(std::string::npos, run.out.find(u8"Gr\u00FC\u00DFe Wide")) << run.out;
        // A name's line feed, tab, ESC or DEL never reaches the pipe as itself: each row is
        // one line, the table's a header and a line per product, the JSON's an array
        // between its brackets.
        const size_t products = std::size(kToolAnsiRecords) + std::size(kToolWideRecords);
        EXPECT_EQ(products + (std::string(arguments) == "products" ? 1 : 2),
                  static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n')));
        EXPECT_TRUE(std::none_of(run.out.begin(), run.out.end(),
                                 [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7F; }))
            << run.out;
        EXPECT_EQ(std::string::npos, run.out.find(u8"\u009B")) << "nor a C1 control";
    }
    // The table shows them as their pictures, on the product's own row.
    const std::vector<Row> rows = Table(RunQz("products"), kProductColumns);
    EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(), [](const Row& row) {
                  return row.at("name") == u8"Line\u240ABreak \u241B[31mRed\u241B[0m\u240DBack" &&
                         row.at("version") == "4.0" && row.at("publisher") == u8"Ctl\u2421 Corp\uFFFD";
              }));
}

// Nothing on standard output for nothing: a pipe reads no header and no sentence.
TEST_F(Qz, AnEmptyResultIsSaidOnTheErrorStream) {
    RegisterBroker();
    RegisterProvider(kClsidAlpha, "QZ Tool Empty", QZ_CATEGORY_PRODUCT_PROVIDERS_W, FixturePath("tool_prov_empty"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_LOCAL_MACHINE, (std::string(QZ_KEY_CATEGORY_ROOT) + "Empty").c_str(),
                                             nullptr, REG_SZ, "", 1));
    struct Case {
        const char* arguments;
        const char* err;
    } cases[] = {{"products", "no products found\n"}, {"components --category Empty", "no components registered\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunQz(c.arguments);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.err, run.err);
    }
    EXPECT_EQ("[]\n", RunQz("products --json").out) << "JSON is data: an empty array";
}

TEST_F(Qz, AFailedWriteIsAFailure) {
    RegisterFixtureProviders();
    // Under Wine the path leads to the host's /dev/full, a device that can be opened but fails
    // writes as if the disk were full.
    const qz::UniqueFile full(CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(full);
    // A table, a JSON list and plain help text, so that the write check is seen to cover the
    // different kinds of output.
    for (const char* arguments : {"products", "providers --json", "help"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunProgramWithOutput("\"" + ExecutableDirectory() + "\\qz.exe\" " + arguments, full.get());
        // The command itself would have succeeded with 0; the lost output alone turns the result
        // into 1.
        EXPECT_EQ(1, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("qz: cannot write the output")) << run.err;
    }
}

TEST_F(Qz, AsksOneProviderWhenNamed) {
    RegisterFixtureProviders();
    // The two runs also cover both spellings of the option, with the value as a separate argument
    // and joined with "=".
    const ProgramRun wide = RunQz("products --json --provider " + GuidString(kToolProviderWide));
    EXPECT_EQ(0, wide.exitCode) << wide.err;
    // The provider left out is registered and working, so its missing rows show that the option
    // limits the query.
    EXPECT_EQ(ExpectedJson(false, true), Json(wide));
    const ProgramRun ansi = RunQz("products --provider=" + GuidString(kToolProviderAnsi));
    EXPECT_EQ(0, ansi.exitCode) << ansi.err;
    EXPECT_EQ(ExpectedTable(true, false), Table(ansi, kProductColumns));
}

// A provider that could not be asked is named on the error stream with the reason, the
// others' products are listed, and the exit code says the result is partial.
TEST_F(Qz, NamesEachProviderThatCouldNotBeAsked) {
    RegisterFixtureProviders();
    const GUID missing = kClsidAlpha, unloadable = kClsidBeta;
    const std::string missingPath = ExecutableDirectory() + "\\gone\\tool_prov_missing.dll";
    RegisterProvider(missing, "QZ Tool Missing", QZ_CATEGORY_PRODUCT_PROVIDERS, missingPath);
    // A file that exists but is no module.
    const std::string junk = ExecutableDirectory() + "\\tool_prov_junk.dll";
    {
        const qz::UniqueFile file(CreateFileA(junk.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        WriteFile(file.get(), "not a module", 12, &written, nullptr);
    }
    RegisterProvider(unloadable, "QZ Tool Unloadable", QZ_CATEGORY_PRODUCT_PROVIDERS_W, junk);
    // A module that is there, whose dependency is not.
    const std::string needs = FixturePath("tool_prov_needs");
    RegisterProvider(kClsidGamma, "QZ Tool Needs", QZ_CATEGORY_PRODUCT_PROVIDERS_W, needs);
    struct Case {
        const char* arguments;
        std::vector<std::string> reasons;  // each a text the error stream holds
    };
    const Case cases[] = {
        {"products", {"provider QZ Tool Missing " + GuidString(missing) + " was not asked: its module is missing: " +
                          missingPath + " does not exist",
                      "provider QZ Tool Unloadable " + GuidString(unloadable) +
                          " was not asked: its module cannot be loaded: " + junk + " is not a Windows module",
                      "provider QZ Tool Needs " + GuidString(kClsidGamma) +
                          " was not asked: its module cannot be loaded: " + needs +
                          " needs qz_absent_dependency.dll, which cannot be found"}},
        {"products --json", {"QZ Tool Missing", "QZ Tool Unloadable"}},
        {"providers", {"provider QZ Tool Missing " + GuidString(missing) + " was not asked: its module is missing",
                       "provider QZ Tool Unloadable " + GuidString(unloadable) +
                           " was not asked: its module cannot be loaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunQz(c.arguments);
        EXPECT_EQ(5, run.exitCode);
        for (const std::string& reason : c.reasons) EXPECT_NE(std::string::npos, run.err.find(reason)) << run.err;
        EXPECT_NE(std::string::npos, run.out.find(kWideName)) << "the others are still listed:\n" << run.out;
    }
    // Activation searches neither PATH nor the current directory: a dependency only there
    // is one that cannot be found.
    const std::string absent = ExecutableDirectory() + "\\..\\tests\\fixtures\\absent";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((absent + "\\qz_absent_dependency.dll").c_str()));
    std::string path(32767, '\0');
    path.resize(GetEnvironmentVariableA("PATH", &path[0], static_cast<DWORD>(path.size())));
    SetEnvironmentVariableA("PATH", (absent + ";" + path).c_str());
    const ProgramRun onPath = RunQz("products");
    SetEnvironmentVariableA("PATH", path.c_str());
    EXPECT_NE(std::string::npos, onPath.err.find(needs + " needs qz_absent_dependency.dll, which cannot be found"))
        << onPath.err;

    const ProgramRun json = RunQz("products --json");
    EXPECT_EQ(ExpectedJson(true, true), Json(json));
    // The one provider asked could not be: no provider was, as the exit codes say.
    const ProgramRun named = RunQz("products --provider " + GuidString(missing));
    EXPECT_EQ(4, named.exitCode) << named.err;
    EXPECT_NE(std::string::npos, named.err.find("QZ Tool Missing " + GuidString(missing) + " was not asked")) << named.err;
    EXPECT_EQ("", named.out);
#ifdef QZ_PEER_BIN_DIR
    // A module of the other flavour is named as one.
    RegisterProvider(kClsidAlpha, "QZ Tool Other", QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                     WindowsPath(QZ_PEER_BIN_DIR "/tool_prov_wide.dll"));
    const ProgramRun other = RunQz("products --provider " + GuidString(kClsidAlpha));
    EXPECT_NE(std::string::npos, other.err.find("tool_prov_wide.dll is a 32-bit module, and this qz is a 64-bit program"))
        << other.err;
#endif
}

TEST_F(Qz, TheTrustFilterAdmitsOnlySignedProvidersOfTheAskedPublishers) {
    RegisterFixtureProviders();
    const std::vector<JsonRow> signedOnly = {ProviderRow(kToolProviderWide, kWideName, "wide")};
    const std::string refused = "provider " + std::string(kAnsiName) + " " + GuidString(kToolProviderAnsi) +
                                " was not asked: the trust filter did not admit its module";
    // The wide provider's module is signed by publisher 1, the ANSI one's not at all: a
    // partial result, the ANSI provider named.
    for (const char* option : {"--trusted", "--trusted=1", "--trusted=0x3"}) {
        SCOPED_TRACE(option);
        const ProgramRun providers = RunQz(std::string("providers --json ") + option);
        EXPECT_EQ(5, providers.exitCode) << providers.err;
        EXPECT_EQ(signedOnly, Json(providers));
        EXPECT_NE(std::string::npos, providers.err.find(refused)) << providers.err;
        const ProgramRun products = RunQz(std::string("products --json ") + option);
        EXPECT_EQ(5, products.exitCode) << products.err;
        EXPECT_EQ(ExpectedJson(false, true), Json(products));
        EXPECT_NE(std::string::npos, products.err.find(refused)) << products.err;
    }
    for (const char* arguments : {"providers --trusted=2", "products --trusted=2"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunQz(arguments);
        EXPECT_EQ(4, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("no registered product provider passed the trust filter")) << run.err;
    }
    // A provider asked by name is checked as well; as the one asked, no provider could be.
    const ProgramRun named = RunQz("products --json --trusted --provider " + GuidString(kToolProviderAnsi));
    EXPECT_EQ(4, named.exitCode) << named.err;
    EXPECT_EQ(std::vector<JsonRow>(), Json(named));
    EXPECT_NE(std::string::npos, named.err.find(refused)) << named.err;
}

// The component commands: JSON with numbers, null and arrays, and a resolved module that
// is not there marked as missing.
TEST_F(Qz, ComponentsSayWhenTheResolvedModuleIsMissing) {
    RegisterFixtureProviders();
    const std::string missingPath = ExecutableDirectory() + "\\gone\\tool_prov_missing.dll";
    RegisterProvider(kClsidAlpha, "QZ Tool Missing", QZ_CATEGORY_PRODUCT_PROVIDERS, missingPath);
    const DWORD two = 2;
    // Gives this class a registration count. The ANSI provider below has no such value and is
    // expected to show null instead of 0.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), QZ_VALUE_REFCOUNT,
                                             REG_DWORD, &two, sizeof two));

    const ProgramRun json = RunQz("components --json --category " + std::string(QZ_CATEGORY_PRODUCT_PROVIDERS));
    EXPECT_EQ(0, json.exitCode) << json.err;
    const std::vector<JsonRow> rows = Json(json);
    const JsonRow expectedMissing = {{"clsid", JsonText(GuidString(kClsidAlpha))},
                                     {"name", JsonText("QZ Tool Missing")},
                                     {"module", JsonText(missingPath)},
                                     {"resolved", JsonText(missingPath)},
                                     {"resolved_exists", JsonBool(false)},
                                     {"count", JsonNumber(2)},
                                     {"categories", JsonArray({QZ_CATEGORY_PRODUCT_PROVIDERS})}};
    // Counted, not compared as a whole, because the category also holds the ANSI provider. The
    // missing file does not fail the command: the path is shown and resolved_exists is false.
    EXPECT_EQ(1, std::count(rows.begin(), rows.end(), expectedMissing)) << json.out;
    const std::string present = FixturePath("tool_prov_ansi");
    const JsonRow expectedPresent = {{"clsid", JsonText(GuidString(kToolProviderAnsi))},
                                     {"name", JsonText(kAnsiName)},
                                     {"module", JsonText(present)},
                                     {"resolved", JsonText(present)},
                                     {"resolved_exists", JsonBool(true)},
                                     {"count", JsonNull()},
                                     {"categories", JsonArray({QZ_CATEGORY_PRODUCT_PROVIDERS})}};
    EXPECT_EQ(1, std::count(rows.begin(), rows.end(), expectedPresent)) << json.out;

    // A folder outside the ANSI code page is shown as the registry holds it, not as "?".
    const std::wstring widePath = Wide(ExecutableDirectory()) + L"\\\u03A9mega \u65E5\u672C\\tool_prov_gone.dll";
    // RegisterProvider takes a narrow path, which may be unable to spell this folder. It therefore
    // writes a placeholder that the wide call below overwrites, so the order of the two matters.
    RegisterProvider(kClsidBeta, "QZ Tool Omega", QZ_CATEGORY_PRODUCT_PROVIDERS, "replaced");
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, Wide(ComponentKey(kClsidBeta)).c_str(), L"File",
                                             REG_SZ, widePath.c_str(),
                                             static_cast<DWORD>((widePath.size() + 1) * sizeof(wchar_t))));
    const std::vector<JsonRow> wideRows = Json(RunQz("components --json --category " +
                                                     std::string(QZ_CATEGORY_PRODUCT_PROVIDERS)));
    const JsonRow expectedWide = {{"clsid", JsonText(GuidString(kClsidBeta))},
                                  {"name", JsonText("QZ Tool Omega")},
                                  {"module", JsonText(Utf8(widePath))},
                                  {"resolved", JsonText(Utf8(widePath))},
                                  {"resolved_exists", JsonBool(false)},
                                  {"count", JsonNull()},
                                  {"categories", JsonArray({QZ_CATEGORY_PRODUCT_PROVIDERS})}};
    EXPECT_EQ(1, std::count(wideRows.begin(), wideRows.end(), expectedWide));

    const ProgramRun table = RunQz("components");
    // The mark counts towards the width of the cell, so it is joined to the path before TableCell
    // applies the cut. Cutting the path alone would give a different text.
    EXPECT_NE(std::string::npos, table.out.find(TableCell("(missing) " + missingPath))) << table.out;
    const ProgramRun show = RunQz("show " + GuidString(kClsidAlpha));
    EXPECT_EQ(0, show.exitCode) << show.err;
    // The show command has no aligned columns to protect, so the path is expected in full, however
    // long it is.
    EXPECT_NE(std::string::npos, show.out.find("resolved module    (missing) " + missingPath)) << show.out;
    EXPECT_NE(std::string::npos, show.out.find("registration count 2")) << show.out;
    const ProgramRun shown = RunQz("show " + GuidString(kToolProviderAnsi));
    // The path must follow the label directly and end the line, which also shows that a present
    // module carries no "(missing)" mark.
    EXPECT_NE(std::string::npos, shown.out.find("resolved module    " + present + "\n")) << shown.out;
    EXPECT_NE(std::string::npos, shown.out.find("registration count (not counted)")) << shown.out;
}

// The command line is read wide and friendly names are read wide: nothing outside the
// ANSI code page turns into question marks. A category name goes to the framework in the
// ANSI code page, exactly or not at all, and its length is counted in characters, also
// where the code page takes two bytes for one.
TEST_F(Qz, ArgumentsAndNamesOutsideTheCodePageArriveWhole) {
    RegisterFixtureProviders();
    const std::wstring name = L"\u03A9mega \u65E5\u672C Provider";
    RegisterProvider(kClsidBeta, "replaced", QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, Wide(ComponentKey(kClsidBeta)).c_str(), nullptr, REG_SZ,
                                             name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))));
    const std::vector<JsonRow> components = Json(RunQz("components --json"));
    EXPECT_EQ(1, std::count_if(components.begin(), components.end(), [&](const JsonRow& row) {
                  return row.at("clsid") == JsonText(GuidString(kClsidBeta)) && row.at("name") == JsonText(Utf8(name));
              }));
    const std::vector<JsonRow> products = Json(RunQz("products --json --provider " + GuidString(kClsidBeta)));
    ASSERT_FALSE(products.empty());
    EXPECT_EQ(JsonText(Utf8(name)), products[0].at("provider"));

    const std::wstring category = L"\u041A\u0430\u0442\u0435\u0433\u043E\u0440\u0438\u044F\u65E5\u672C";
    const ProgramRun outside = RunQzWide(L"components --category \"" + category + L"\"");
    EXPECT_EQ(3, outside.exitCode);
    EXPECT_NE(std::string::npos,
              outside.err.find("category \"" + Utf8(category) + "\" is not registered: the framework names categories "
                               "in the ANSI code page (" + std::to_string(GetACP()) + "), which cannot hold this name"))
        << outside.err;

    // Counted in characters: 255 East Asian characters are a name, 256 are too many.
    EXPECT_EQ(3, RunQzWide(L"components --category " + std::wstring(255, L'\u65E5')).exitCode);
    const ProgramRun tooLong = RunQzWide(L"components --category " + std::wstring(256, L'\u65E5'));
    EXPECT_EQ(2, tooLong.exitCode);
    EXPECT_NE(std::string::npos, tooLong.err.find("this one has 256")) << tooLong.err;
}

// The same where the ANSI code page takes two bytes for such a character: the tools_cp932
// entry runs these under LC_ALL=ja_JP.UTF-8, which gives this process and qz code page 932.
class QzCodePage : public Qz {};

TEST_F(QzCodePage, ACategoryIsCountedInCharactersAndFoundInTheCodePage) {
    ASSERT_EQ(932u, GetACP()) << "run by the tools_cp932 test entry";
    RegisterFixtureProviders();
    const ProgramRun accented = RunQzWide(L"components --category \u00E9");
    EXPECT_EQ(3, accented.exitCode);
    EXPECT_NE(std::string::npos, accented.err.find("code page (932), which cannot hold this name")) << accented.err;
    // 510 bytes in the code page, 255 characters.
    const ProgramRun longest = RunQzWide(L"components --category " + std::wstring(255, L'\u65E5'));
    EXPECT_EQ(3, longest.exitCode);
    EXPECT_NE(std::string::npos, longest.err.find("is not registered\n")) << longest.err;
    const ProgramRun tooLong = RunQzWide(L"components --category " + std::wstring(256, L'\u65E5'));
    EXPECT_EQ(2, tooLong.exitCode) << tooLong.err;

    const std::wstring japanese = L"\u65E5\u672C\u8A9E\u306E\u90E8\u985E";
    const std::wstring member = Wide(std::string(QZ_KEY_CATEGORY_ROOT)) + japanese + L"\\" + Wide(GuidString(kClsidBeta));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, member.c_str(), nullptr, REG_SZ, L"", sizeof(wchar_t)));
    const ProgramRun listed = RunQzWide(L"components --json --category " + japanese);
    EXPECT_EQ(0, listed.exitCode) << listed.err;
    const std::vector<JsonRow> members = Json(listed);
    ASSERT_EQ(1u, members.size()) << listed.out;
    EXPECT_EQ(JsonText(GuidString(kClsidBeta)), members[0].at("clsid"));
    EXPECT_EQ(JsonArray({Utf8(japanese)}), members[0].at("categories"));
}

// "qz verify" tells why the filter admits a component or not: the path, the verdict, the
// signer and its publisher; exit code 6 for "not admitted", distinct from the others.
TEST_F(Qz, VerifyShowsWhyTheTrustFilterAdmitsAComponentOrNot) {
    RegisterFixtureProviders();
    const std::string signedPath = ExecutableDirectory() + "\\signed\\tool_prov_wide_one.dll";
    RegisterProvider(kClsidAlpha, "Missing", QZ_CATEGORY_PRODUCT_PROVIDERS, ExecutableDirectory() + "\\none.dll");
    RegisterProvider(kClsidGamma, "Expired", QZ_CATEGORY_PRODUCT_PROVIDERS, ExecutableDirectory() + "\\signed\\expired.dll");
    constexpr GUID kMd5Digest = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x0D}};
    RegisterProvider(kMd5Digest, "MD5 digest", QZ_CATEGORY_PRODUCT_PROVIDERS,
                     ExecutableDirectory() + "\\signed\\md5_digest.dll");
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        JsonRow expected;  // the members checked
        const char* admittedText;
        const char* refusedText;  // the text form's reason; null when admitted
    } cases[] = {
        {"signed by publisher 1, publisher 1 asked", GuidString(kToolProviderWide) + " --trusted=1", 0,
         {{"module", JsonText(signedPath)}, {"exists", JsonBool(true)}, {"verdict", JsonText("0x00000000")},
          {"verdict_meaning", JsonText("the signature is accepted")}, {"signer_exact", JsonBool(true)},
          {"publisher1", JsonBool(true)}, {"publisher2", JsonBool(false)}, {"time_valid", JsonBool(true)},
          {"trusted_root", JsonBool(true)}, {"chain_errors", JsonNumber(0)}, {"chain_policy", JsonText("0x00000000")},
          {"refusal", JsonNumber(0)}, {"trust_bits", JsonNumber(1)}, {"admitted", JsonBool(true)}},
         "yes", nullptr},
        {"signed by publisher 1, publisher 2 asked", GuidString(kToolProviderWide) + " --trusted=2", 6,
         {{"verdict", JsonText("0x00000000")}, {"publisher1", JsonBool(true)}, {"publisher2", JsonBool(false)},
          {"admitted", JsonBool(false)}},
         "no", "the signer is no accepted publisher"},
        {"any signature", GuidString(kToolProviderWide), 0,
         {{"trust_bits", JsonNumber(0)}, {"admitted", JsonBool(true)}}, "yes", nullptr},
        {"unsigned", GuidString(kToolProviderAnsi) + " --trusted", 6,
         {{"module", JsonText(FixturePath("tool_prov_ansi"))}, {"exists", JsonBool(true)},
          {"verdict", JsonText("0x800B0100")}, {"verdict_meaning", JsonText("the file carries no signature")},
          {"signer", JsonNull()}, {"file_digest_sound", JsonNull()}, {"publisher1", JsonBool(false)},
          {"admitted", JsonBool(false)}},
         "no", "the file carries no signature"},
        // The trust service accepts it under Wine; the check refuses MD5 itself.
        {"file digest made with MD5", GuidString(kMd5Digest) + " --trusted=1", 6,
         {{"verdict", JsonText("0x00000000")}, {"file_digest_sound", JsonBool(false)},
          {"chain_digests_sound", JsonBool(true)}, {"publisher1", JsonBool(true)},
          {"refusal", JsonNumber(QZ_REFUSAL_WEAK_FILE_DIGEST)},
          {"refusal_meaning", JsonText("the file's digest is made with a broken algorithm (MD2, MD4, MD5)")},
          {"refused_module", JsonNull()}, {"admitted", JsonBool(false)}},
         "no", "the file's digest is made with a broken algorithm (MD2, MD4, MD5)"},
        // The trust service accepts it under Wine; its certificate ended in 2021.
        {"expired certificate of publisher 1", GuidString(kClsidGamma) + " --trusted=1", 6,
         {{"verdict", JsonText("0x00000000")}, {"publisher1", JsonBool(true)}, {"time_valid", JsonBool(false)},
          {"not_after", JsonText("2021-01-01 00:00:00 UTC")}, {"timestamped", JsonBool(false)},
          {"code_signing_usage", JsonBool(true)}, {"trusted_root", JsonBool(true)}, {"refusal", JsonNumber(6)},
          {"refusal_meaning", JsonText("a certificate is not valid at the signing time")},
          {"admitted", JsonBool(false)}},
         "no", "a certificate is not valid at the signing time"},
        {"module missing", GuidString(kClsidAlpha), 6,
         {{"module", JsonText(ExecutableDirectory() + "\\none.dll")}, {"exists", JsonBool(false)},
          {"verdict", JsonNull()}, {"admitted", JsonBool(false)}},
         "no", "the module is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunQz("verify --json " + c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        const std::vector<JsonRow> rows = Json(run);
        ASSERT_EQ(1u, rows.size()) << run.out;
        for (const auto& member : c.expected) EXPECT_EQ(member.second, rows[0].at(member.first)) << member.first;
        // The text form says the same.
        const ProgramRun text = RunQz("verify " + c.arguments);
        EXPECT_EQ(c.exitCode, text.exitCode);
        EXPECT_NE(std::string::npos, text.out.find(std::string("admitted           ") + c.admittedText)) << text.out;
        if (c.refusedText != nullptr) {
            EXPECT_NE(std::string::npos, text.out.find(std::string("refused because    ") + c.refusedText + "\n"))
                << text.out;
        } else {
            EXPECT_EQ(std::string::npos, text.out.find("refused because")) << text.out;
        }
    }
    EXPECT_EQ(3, RunQz("verify " + GuidString(kClsidBeta)).exitCode) << "not registered";
    EXPECT_EQ(2, RunQz("verify").exitCode);
    EXPECT_EQ(2, RunQz("verify " + GuidString(kToolProviderWide) + " --trusted=x").exitCode);
}

// A drive-relative "File" value ("X:name") names a file of the drive's current folder, which
// the process chooses: qz shows it resolving to nothing, even with the file in the current
// folder, and verify finds no module to check.
TEST_F(Qz, ADriveRelativeFileResolvesToNothing) {
    RegisterBroker();
    const std::string folder = ExecutableDirectory() + "\\signed";
    const std::string file = folder.substr(0, 2) + "tool_prov_wide_one.dll";
    RegisterProvider(kClsidAlpha, "QZ Tool Drive Relative", QZ_CATEGORY_PRODUCT_PROVIDERS_W, file);
    char previous[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, previous));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));  // qz inherits it
    const ProgramRun show = RunQz("show --json " + GuidString(kClsidAlpha));
    const ProgramRun verify = RunQz("verify --json " + GuidString(kClsidAlpha) + " --trusted=1");
    SetCurrentDirectoryA(previous);

    EXPECT_EQ(0, show.exitCode) << show.err;
    const std::vector<JsonRow> shown = Json(show);
    ASSERT_EQ(1u, shown.size()) << show.out;
    EXPECT_EQ(JsonText(file), shown[0].at("module"));
    EXPECT_EQ(JsonNull(), shown[0].at("resolved"));
    EXPECT_EQ(JsonNull(), shown[0].at("resolved_exists"));
    EXPECT_EQ(6, verify.exitCode) << verify.err;
    const std::vector<JsonRow> verified = Json(verify);
    ASSERT_EQ(1u, verified.size()) << verify.out;
    EXPECT_EQ(JsonNull(), verified[0].at("module"));
    EXPECT_EQ(JsonBool(false), verified[0].at("admitted"));
}

}  // namespace
