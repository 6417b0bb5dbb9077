// qz's inventory view of a product: every member of the extended record in JSON and in
// CSV (read back by an RFC 4180 reader, field for field the JSON's strings), the table's
// chosen columns, and one product shown whole.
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

#include <cstdio>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Every column of "qz products --json" and "--csv", in their order, as the README lists them.
const std::vector<std::string> kAllColumns = DocumentedProductColumnNames();

class QzInventory : public ::testing::Test {
protected:
    void SetUp() override {
        ClearRegistry();
        RegisterBroker();
        RegisterProvider(kToolProviderExtended, "QZ Tool Extended", QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                         FixturePath("tool_prov_extended"));
    }
    void TearDown() override { ClearRegistry(); }
    static void ClearRegistry() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"); }

    static std::vector<JsonRow> Json(const ProgramRun& run) {
        std::vector<JsonRow> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }
};

// The JSON holds each member typed: texts whole, numbers as numbers, flags as truth
// values, null where the provider has nothing, the date in both forms.
TEST_F(QzInventory, JsonCarriesEveryExtendedMemberTyped) {
    const ProgramRun run = RunQz("products --json");
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::vector<JsonRow> rows = Json(run);
    ASSERT_EQ(2u, rows.size());
    const tagQZPRODUCTRECORDEXW& full = kToolExtendedRecords[0];
    const auto text = [](LPCWSTR value) { return value != nullptr ? JsonText(Utf8(value)) : JsonNull(); };
    const JsonRow expected = {
        {"provider", JsonText("QZ Tool Extended")},
        {"provider_clsid", JsonText(GuidString(kToolProviderExtended))},
        {"name", text(full.base.pszText1)},
        {"version", text(full.base.pszText2)},
        {"publisher", text(full.base.pszText3)},
        {"source", JsonText("uninstall")},
        {"scope", JsonText("machine")},
        {"view", JsonNumber(64)},
        {"product_code", JsonNull()},
        {"product_id", text(full.pszProductId)},
        {"product_id_kind", JsonText("uninstall_key")},
        {"provider_key", text(full.pszProviderKey)},
        {"install_location", text(full.pszInstallLocation)},
        {"install_source", text(full.pszInstallSource)},
        {"install_date", JsonText("2023-04-15")},
        {"install_date_raw", JsonText("20230415")},
        {"uninstall_string", text(full.pszUninstallCommand)},
        {"quiet_uninstall_string", text(full.pszQuietUninstallCommand)},
        {"estimated_size_kib", JsonNumber(4096)},
        {"language", JsonNumber(0x040C)},
        {"language_tag", JsonText("fr-FR")},
        {"system_component", JsonBool(false)},
        {"update", JsonBool(true)},
        {"providers", JsonArray({"QZ Tool Extended"})}};
    // A provider of the record's first form has nothing of the later ones.
    JsonRow firstForm = NullProductRow();
    for (const auto& member : expected) firstForm[member.first] = member.second;
    EXPECT_EQ(firstForm, rows[0]);
    // Nothing marked present: null, never 0 or false.
    const JsonRow& bare = rows[1];
    for (const char* column : {"estimated_size_kib", "language", "language_tag", "system_component", "update",
                               "install_location", "install_date", "uninstall_string", "provider_key"}) {
        EXPECT_EQ(JsonNull(), bare.at(column)) << column;
    }
    EXPECT_EQ(JsonText("sometime"), bare.at("install_date_raw"));
    EXPECT_EQ(JsonText("product_code"), bare.at("product_id_kind"));
}

// CSV read back by an RFC 4180 reader gives exactly the JSON's strings, field by field;
// LF line ends outside fields, and a byte-order mark only when asked for.
TEST_F(QzInventory, CsvGivesBackTheJsonsStrings) {
    const std::vector<JsonRow> json = Json(RunQz("products --json"));
    struct Case {
        const char* name;
        const char* arguments;
        bool byteOrderMark;
    };
    for (const Case& c : {Case{"plain", "products --csv", false}, Case{"excel", "products --csv=excel", true}}) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" " + c.arguments, 120000, true);
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::string bom = "\xEF\xBB\xBF";
        EXPECT_EQ(c.byteOrderMark, run.out.compare(0, 3, bom) == 0);
        const std::string text = c.byteOrderMark ? run.out.substr(3) : run.out;
        std::vector<std::vector<std::string>> records;
        ASSERT_TRUE(ReadCsv(text, &records)) << text;
        ASSERT_EQ(json.size() + 1, records.size()) << text;
        EXPECT_EQ(kAllColumns, records[0]);
        for (size_t r = 0; r < json.size(); ++r) {
            ASSERT_EQ(kAllColumns.size(), records[r + 1].size());
            for (size_t i = 0; i < kAllColumns.size(); ++i) {
                EXPECT_EQ(json[r].at(kAllColumns[i]).Flat(), records[r + 1][i]) << kAllColumns[i];
            }
        }
        // The record's line ends, tab and control character arrive inside their field.
        EXPECT_EQ(Utf8(kToolExtendedRecords[0].base.pszText3), records[1][4]);
    }
    EXPECT_EQ(2, RunQz("products --csv=semicolons").exitCode);
    EXPECT_EQ(2, RunQz("products --csv --json").exitCode);
}

// The README's table of members is the one list of them the tests keep: qz's CSV header
// names them in its order, and every JSON value has the type the table gives it.
TEST_F(QzInventory, TheReadmeDocumentsEveryColumnWithItsType) {
    const std::vector<DocumentedColumn> documented = DocumentedProductColumns();
    ASSERT_FALSE(documented.empty()) << "no table of members in " << QZ_README_PATH;
    const ProgramRun csv = RunQz("products --csv");
    ASSERT_EQ(0, csv.exitCode) << csv.err;
    std::vector<std::vector<std::string>> records;
    ASSERT_TRUE(ReadCsv(csv.out, &records)) << csv.out;
    EXPECT_EQ(kAllColumns, records.at(0));
    for (const JsonRow& row : Json(RunQz("products --json"))) {
        EXPECT_EQ(documented.size(), row.size());
        for (const DocumentedColumn& column : documented) {
            const auto value = row.find(column.name);
            ASSERT_NE(row.end(), value) << column.name;
            EXPECT_TRUE(column.Admits(value->second)) << column.name << " is documented as " << column.type
                                                      << ", not " << testing::PrintToString(value->second);
        }
    }
}

TEST_F(QzInventory, ColumnsPickTheTablesColumns) {
    const ProgramRun run = RunQz("products --columns name,install_date,estimated_size_kib,language_tag");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<Row> rows;
    ASSERT_TRUE(ParseTextTable(run.out, {"name", "install_date", "estimated_size_kib", "language_tag"}, &rows))
        << run.out;
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((Row{{"name", Utf8(kToolExtendedRecords[0].base.pszText1)}, {"install_date", "2023-04-15"},
                   {"estimated_size_kib", "4096"}, {"language_tag", "fr-FR"}}),
              rows[0]);
    EXPECT_EQ(std::string::npos, run.out.find("provider")) << "only the chosen columns";
    // Names as a person types them: case and spaces around them do not count.
    struct Case {
        const char* list;
        std::vector<std::string> columns;
    };
    for (const Case& c : {Case{"Name", {"name"}}, Case{"\" name , VERSION\"", {"name", "version"}}}) {
        SCOPED_TRACE(c.list);
        const ProgramRun typed = RunQz(std::string("products --columns ") + c.list);
        ASSERT_EQ(0, typed.exitCode) << typed.err;
        std::vector<Row> shown;
        ASSERT_TRUE(ParseTextTable(typed.out, c.columns, &shown)) << typed.out;
        EXPECT_EQ(2u, shown.size());
        EXPECT_EQ(c.columns.size(), shown.at(0).size());
    }
    const ProgramRun unknown = RunQz("products --columns name,colour");
    EXPECT_EQ(2, unknown.exitCode);
    EXPECT_NE(std::string::npos, unknown.err.find("unknown column \"colour\"")) << unknown.err;
}

TEST_F(QzInventory, ShowProductShowsOneProductWhole) {
    const std::string id = Utf8(kToolExtendedRecords[0].pszProductId);
    const ProgramRun text = RunQz("show-product " + id);
    ASSERT_EQ(0, text.exitCode) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("install_location:        C:\\Program Files\\Inventory \xF0\x9F\x93\xA6\n"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("estimated_size_kib:      4096\n")) << text.out;
    EXPECT_EQ(std::string::npos, text.out.find("Bare")) << "only the product asked for";

    // By product code too, without regard to case; JSON has every column.
    const std::vector<JsonRow> json = Json(RunQz("show-product --json {00000000-0000-0000-0000-0000000000b1}"));
    ASSERT_EQ(1u, json.size());
    EXPECT_EQ(kAllColumns.size(), json[0].size());
    EXPECT_EQ(JsonText("Bare"), json[0].at("name"));

    const ProgramRun missing = RunQz("show-product NoSuchProduct");
    EXPECT_EQ(3, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("no product has the identifier NoSuchProduct")) << missing.err;
}

}  // namespace
