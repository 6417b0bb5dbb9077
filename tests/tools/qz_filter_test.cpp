// Finding products and handing them to spreadsheets: qz's --name, --publisher and --id
// filters in every output form of products, show-product and diff; show-product by display
// name; and CSV for spreadsheets, with fields that cannot start a formula and the
// semicolon separator. The products are uninstall entries the shipped provider reads.
#include "test_guids.h"
#include "tool_support.h"
#include "uninstall_entries.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// The three entries are chosen so that patterns can tell them apart: a name with accented letters,
// a similar one without, and one that ends in a character beyond the 16-bit range. Their key names
// differ from their display names, so a match on an identifier cannot pass for a match on a name.
class QzFilter : public WithUninstallEntries {
protected:
    void SetUp() override {
        // The override replaces the base's SetUp, so it is called here, before entries are added.
        WithUninstallEntries::SetUp();
        AddEntry(L"QZ Filter Cafe", L"Caf\u00E9 Z\u00FCrich Notes", L"1.10", L"\u00C6r\u00F8 Software");
        AddEntry(L"QZ Filter Latte", L"Cafe Latte", L"2.0", L"Norvane Filters");
        AddEntry(L"QZ Filter Box", L"Filter Box \U0001F4E6", L"3.0", L"Norvane Filters");
    }

    // The names "qz <arguments> --json" lists, and the same from its CSV and its table.
    static std::multiset<std::string> Names(const std::string& arguments) {
        // A multiset ignores the order of the rows but still counts two products of the same name
        // twice.
        std::multiset<std::string> names;
        // The JSON form is the reference for the other two. The wide command line carries names
        // that the ANSI code page may not be able to spell.
        const ProgramRun json = RunQzWide(Wide(arguments + " --json"));
        EXPECT_EQ(0, json.exitCode) << json.err;
        std::vector<Row> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(json.out, &rows, &error)) << error;
        for (const Row& row : rows) names.insert(row.at("name"));

        const ProgramRun csv = RunQzWide(Wide(arguments + " --csv"));
        std::vector<std::vector<std::string>> records;
        EXPECT_TRUE(ReadCsv(csv.out, &records)) << csv.out;
        std::multiset<std::string> csvNames;
        // Record 0 is the header, which is used to find the name's column wherever it stands. If
        // there were no such column, at() would throw and the test would fail.
        for (size_t r = 1; r < records.size(); ++r) {
            const size_t column = std::find(records[0].begin(), records[0].end(), "name") - records[0].begin();
            csvNames.insert(records[r].at(column));
        }
        EXPECT_EQ(names, csvNames) << "the CSV lists what the JSON lists";

        const ProgramRun text = RunQzWide(Wide(arguments + " --columns name"));
        std::vector<Row> tableRows;
        // With no product to list the output may be empty, without even a header, so it is not
        // parsed and the set of names stays empty.
        if (!text.out.empty()) {
            EXPECT_TRUE(ParseTextTable(text.out, {"name"}, &tableRows)) << text.out;
        }
        std::multiset<std::string> tableNames;
        for (const Row& row : tableRows) tableNames.insert(row.at("name"));
        EXPECT_EQ(names, tableNames) << "the table lists what the JSON lists";
        return names;
    }
};

// In UTF-8, to compare with qz's output directly.
const std::string kCafe = u8"Caf\u00E9 Z\u00FCrich Notes";

// The value show-product's text gives a column of the first product it shows.
std::string ShownValue(const std::string& out, const std::string& column) {
    // Takes the first "column:" in the text, skips the spaces after it and reads to the end of the
    // line, so "product_id:   QZ Filter Cafe" gives "QZ Filter Cafe".
    const size_t line = out.find(column + ":");
    if (line == std::string::npos) return "(not shown)";
    const size_t value = out.find_first_not_of(' ', line + column.size() + 1);
    return out.substr(value, out.find('\n', value) - value);
}
const std::string kBox = u8"Filter Box \U0001F4E6";

TEST_F(QzFilter, ProductsPassEveryPatternWithoutRegardToCase) {
    struct Case {
        const char* name;
        std::string options;
        std::multiset<std::string> names;
    };
    // A pattern must cover the whole text: "Cafe" finds nothing although "Cafe Latte" starts with
    // it, while "Caf? *" finds both names because ? stands for the accented letter as well as the
    // plain one. An --id pattern may match either the uninstall key or the provider key.
    const Case cases[] = {
        {"a name's start, accented letters in the other case", u8"--name \"CAF\u00C9*\"", {kCafe}},
        {"? for one character", "--name \"Caf? *\"", {kCafe, "Cafe Latte"}},
        {"? for one character beyond the 16-bit range", "--name \"filter box ?\"", {kBox}},
        {"* inside", "--name \"*z?rich*\"", {kCafe}},
        {"the whole name only", "--name \"Cafe\"", {}},
        {"publisher", "--publisher \"*filters\"", {"Cafe Latte", kBox}},
        {"both patterns", "--publisher \"norvane filters\" --name \"*latte\"", {"Cafe Latte"}},
        {"an identifier: the uninstall key", "--id \"qz filter ?ox\"", {kBox}},
        {"an identifier: the provider key", "--id \"HKLM\\*\\QZ Filter Cafe\"", {kCafe}},
        {"no product", "--name \"Nothing*\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.names, Names("products " + c.options));
    }
    // An empty pattern is a usage error, not a filter that passes everything or nothing.
    const ProgramRun empty = RunQz("products --name=");
    EXPECT_EQ(2, empty.exitCode);
    EXPECT_NE(std::string::npos, empty.err.find("--name needs a pattern")) << empty.err;
}

TEST_F(QzFilter, ShowProductTakesADisplayNameThatNamesOneProduct) {
    // Two products share a display name and differ in key and version, so the name alone cannot
    // choose between them.
    AddEntry(L"QZ Filter Twin A", L"QZ Twin", L"1.0", L"Norvane Filters");
    AddEntry(L"QZ Filter Twin B", L"QZ Twin", L"2.0", L"Norvane Filters");
    // Only the case of the letters differs from the stored name, the two accented ones included.
    const ProgramRun byName = RunQzWide(L"show-product \"caf\u00C9 z\u00DCrich notes\"");
    EXPECT_EQ(0, byName.exitCode) << byName.err;
    EXPECT_EQ("QZ Filter Cafe", ShownValue(byName.out, "product_id")) << byName.out;

    const ProgramRun twins = RunQz("show-product \"qz twin\"");
    // An ambiguous name prints no product at all, so a script cannot take one of the two by
    // chance; the error text lists the identifiers to choose from.
    EXPECT_EQ(3, twins.exitCode);
    EXPECT_EQ("", twins.out);
    EXPECT_NE(std::string::npos, twins.err.find("qz: 2 products are named qz twin; name one by its product_id or "
                                                "provider_key:\n    product_id QZ Filter Twin A, provider_key "))
        << twins.err;
    EXPECT_NE(std::string::npos, twins.err.find("\n    product_id QZ Filter Twin B, provider_key ")) << twins.err;
    // An identifier comes before a name; a filter narrows both.
    const ProgramRun one = RunQz("show-product \"qz twin\" --publisher \"*filters\" --id \"*Twin B\" --json");
    EXPECT_EQ(0, one.exitCode) << one.err;
    std::vector<Row> rows;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(one.out, &rows, &error)) << error;
    ASSERT_EQ(1u, rows.size());
    // Version 2.0 belongs to Twin B, which shows that the --id filter settled the ambiguous name.
    EXPECT_EQ("2.0", rows[0].at("version"));
    // A filter alone shows what passes it.
    const ProgramRun filtered = RunQz("show-product --name \"cafe latte\"");
    EXPECT_EQ(0, filtered.exitCode) << filtered.err;
    EXPECT_EQ("QZ Filter Latte", ShownValue(filtered.out, "product_id")) << filtered.out;
    // Without a name or a filter the command line is incomplete and gives 2. A filter that no
    // product passes is a valid question and gives 3, as a name shared by two products does.
    EXPECT_EQ(2, RunQz("show-product").exitCode);
    EXPECT_EQ(3, RunQz("show-product --name \"Nothing*\"").exitCode);
}

// One product of a snapshot.
std::string SnapshotProduct(const std::string& id, const std::string& name, const std::string& version) {
    // The arguments go into the JSON unescaped, so they must not contain quotes, backslashes or
    // control characters.
    return "{\"provider\": \"P\", \"provider_clsid\": \"{00000000-0000-0000-0000-0000000000AA}\", \"name\": \"" + name +
           "\", \"version\": \"" + version + "\", \"scope\": \"machine\", \"view\": 64, \"product_id\": \"" + id +
           "\"}";
}

TEST_F(QzFilter, DiffKeepsTheChangesOfTheProductsThatPass) {
    // Between the snapshots A changes its name and version, B only its version, and C is new.
    const std::string before = File("before.json", "[" + SnapshotProduct("A", "Alpha", "1.0") + ", " +
                                                        SnapshotProduct("B", "Beta", "1.0") + "]");
    const std::string after = File("after.json", "[" + SnapshotProduct("A", "Renamed", "2.0") + ", " +
                                                       SnapshotProduct("B", "Beta", "2.0") + ", " +
                                                       SnapshotProduct("C", "Alpine", "1.0") + "]");
    const std::string files = " \"" + before + "\" \"" + after + "\"";
    // Renamed out of the pattern, it is still a change, not a removal.
    const ProgramRun alpha = RunQz("diff --json --name \"alp*\"" + files);
    EXPECT_EQ(1, alpha.exitCode) << alpha.err;
    std::vector<Row> rows;
    std::string error;
    ASSERT_TRUE(ParseJsonRows(alpha.out, &rows, &error)) << error;
    // Only which products changed, and how, is checked here; a set leaves their order open. A
    // passes "alp*" by its old name Alpha and C by its new name Alpine, while B's change is
    // filtered out.
    std::set<std::pair<std::string, std::string>> changes;
    for (const Row& row : rows) changes.insert({row.at("change"), row.at("product_id")});
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>{{"installed", "C"}, {"changed", "A"}}), changes);
    const ProgramRun beta = RunQz("diff --id B" + files);
    EXPECT_EQ(1, beta.exitCode) << beta.err;
    EXPECT_EQ(std::string::npos, beta.out.find("Alp")) << beta.out;
    EXPECT_NE(std::string::npos, beta.out.find("Beta")) << beta.out;
    // The files do differ, so the exit code follows the changes that pass the filter and not those
    // found.
    EXPECT_EQ(0, RunQz("diff --publisher \"Nobody\"" + files).exitCode) << "nothing passes: no change";

    // Against the current listing, too.
    const std::string listing = File("listing.json", RunQz("products --json --name \"cafe latte\"").out);
    const ProgramRun now = RunQz("diff --csv --name \"caf*\" \"" + listing + "\"");
    EXPECT_EQ(1, now.exitCode) << now.err;
    std::vector<std::vector<std::string>> records;
    ASSERT_TRUE(ReadCsv(now.out, &records)) << now.out;
    // The header and a single change: Cafe Latte is on both sides and the box does not pass the
    // pattern.
    ASSERT_EQ(2u, records.size()) << now.out;
    EXPECT_EQ("installed", records[1][0]);
    EXPECT_EQ(kCafe, records[1][1]);
}

// What a spreadsheet would take for a formula starts with an apostrophe in --csv=excel,
// and only there: --csv keeps every text exact.
TEST_F(QzFilter, CsvForSpreadsheetsStartsNoFormula) {
    struct Case {
        const wchar_t* name;
        std::string excel;  // the field --csv=excel gives it
    };
    // Six cases start with a character that gets an apostrophe: = + - @, a tab and a carriage
    // return. In the last case the = stands later in the text, so the field stays as it is.
    const Case cases[] = {
        {L"=HYPERLINK(\"http://example.invalid\",\"click\")", "'=HYPERLINK(\"http://example.invalid\",\"click\")"},
        {L"+1+1", "'+1+1"},
        {L"-2+3", "'-2+3"},
        {L"@SUM(A1)", "'@SUM(A1)"},
        {L"\t=1", "'\t=1"},
        {L"\r=1", "'\r=1"},
        {L"Plain =1", "Plain =1"},
    };
    // The index goes into the key name, so that a CSV record can be traced back to its case
    // whatever order the rows come in.
    for (size_t i = 0; i < std::size(cases); ++i) {
        AddEntry(L"QZ Filter Formula " + std::to_wstring(i), cases[i].name, L"1.0", L"Formula Tests");
    }
    for (const bool excel : {false, true}) {
        SCOPED_TRACE(excel ? "excel" : "plain");
        const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" products --publisher \"formula "
                                          "tests\" --columns product_id,name --csv" + (excel ? "=excel" : ""),
                                          120000, true);
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::string bom = "\xEF\xBB\xBF";
        // The byte-order mark must be there for Excel and absent otherwise. It is cut off before
        // parsing, or it would become part of the first column's name.
        ASSERT_EQ(excel, run.out.compare(0, 3, bom) == 0);
        std::vector<std::vector<std::string>> records;
        ASSERT_TRUE(ReadCsv(run.out.substr(excel ? 3 : 0), &records)) << run.out;
        // The publisher filter leaves just these entries, so there is one record per case and the
        // header.
        ASSERT_EQ(std::size(cases) + 1, records.size()) << run.out;
        EXPECT_EQ((std::vector<std::string>{"product_id", "name"}), records[0]);
        for (size_t r = 1; r < records.size(); ++r) {
            // "QZ Filter Formula 3" gives 3, the index of the case whose name the record must
            // hold.
            const size_t i = std::stoul(records[r][0].substr(std::string("QZ Filter Formula ").size()));
            SCOPED_TRACE(Utf8(cases[i].name));
            // The plain form must give back the exact name, tab or carriage return included.
            EXPECT_EQ(excel ? cases[i].excel : Utf8(cases[i].name), records[r][1]);
        }
    }
}

TEST_F(QzFilter, CsvTakesTheSemicolonOfDecimalCommaLocales) {
    // The name holds both separators and the version a decimal comma, so each field shows whether
    // quoting follows the separator in use.
    AddEntry(L"QZ Filter Semicolon", L"Semi; Colon, Comma", L"1,5", L"Norvane Filters");
    for (const char* form : {"--csv", "--csv=excel"}) {
        SCOPED_TRACE(form);
        const ProgramRun run = RunQz(std::string("products --name \"semi*\" --columns name,version,publisher ") + form +
                                     " --csv-separator \";\"");
        ASSERT_EQ(0, run.exitCode) << run.err;
        // The mark is removed where there is one, so both forms are held to the same text.
        const std::string text = run.out.compare(0, 3, "\xEF\xBB\xBF") == 0 ? run.out.substr(3) : run.out;
        // Only the name is quoted, because it contains the semicolon. The comma in 1,5 separates
        // nothing here and needs no quotes.
        EXPECT_EQ("name;version;publisher\n\"Semi; Colon, Comma\";1,5;Norvane Filters\n", text);
        std::vector<std::vector<std::string>> records;
        // Read back with the same separator, the record has three fields and the quoted name is
        // whole again.
        ASSERT_TRUE(ReadCsv(text, &records, ';')) << text;
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ((std::vector<std::string>{"Semi; Colon, Comma", "1,5", "Norvane Filters"}), records[1]);
    }
    struct Case {
        const char* arguments;
        const char* err;
    } refused[] = {
        {"products --csv --csv-separator \"|\"", "--csv-separator takes \",\" or \";\""},
        {"products --csv-separator \";\"", "--csv-separator goes with --csv"},
        {"products --json --csv-separator \";\"", "--csv-separator goes with --csv"},
    };
    // The first case has a separator that is not on offer. The other two have a permitted one but
    // no CSV output to use it in, and are refused instead of the option being ignored.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunQz(c.arguments);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    }
}

}  // namespace
