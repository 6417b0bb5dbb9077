// The product columns: one row each, and the choice of columns.
#include "product_columns.h"

#include "component_directory.h"

#include <map>
#include <stdexcept>

namespace qztool {
namespace {

// A convention field: its name where the convention gives one, the number where it does
// not, null for 0 (the provider does not say).
Cell NamedValue(DWORD value, std::initializer_list<std::pair<DWORD, const wchar_t*>> names) {
    // Zero is answered before the names are searched, so a field left at 0 ends as null even if a
    // caller listed a name for 0.
    if (value == 0) return Cell::Null();
    for (const auto& name : names) {
        if (name.first == value) return Cell::Text(name.second);
    }
    // An unknown value is kept as its number instead of being dropped, which is why the columns
    // built on this carry JsonType::kStringOrNumber.
    return Cell::Number(value);
}

// MergeSources compares the cell made here with the literals "uninstall" and "installer"; a
// changed spelling must be changed there too, or no rows are merged.
Cell SourceCell(DWORD source) {
    return NamedValue(source, {{QZ_PRODUCT_SOURCE_UNINSTALL, L"uninstall"}, {QZ_PRODUCT_SOURCE_INSTALLER, L"installer"}});
}

// The scope's cell is also half of the key by which MergeSources pairs rows, so two rows whose
// scopes read differently stay apart.
Cell ScopeCell(DWORD scope) {
    return NamedValue(scope, {{QZ_PRODUCT_SCOPE_USER_MANAGED, L"user (managed)"},
                              {QZ_PRODUCT_SCOPE_USER, L"user"},
                              {QZ_PRODUCT_SCOPE_MACHINE, L"machine"}});
}

// The table passes the number's value without looking at its `present` mark: CopyDetails leaves an
// absent number at 0, and NamedValue turns 0 into null.
Cell IdKindCell(DWORD kind) {
    return NamedValue(kind, {{QZ_PRODUCT_ID_UNINSTALL_KEY, L"uninstall_key"},
                             {QZ_PRODUCT_ID_PRODUCT_CODE, L"product_code"},
                             {QZ_PRODUCT_ID_UPGRADE_CODE, L"upgrade_code"}});
}

// Presence decides, not length: a text that is present but empty is handed on as present.
Cell TextCell(const RecordText& text) { return Cell::OptionalText(text.present, text.text); }

// Unlike the convention fields, a 0 that is present stays the number 0; only an absent number
// becomes null.
Cell NumberCell(const RecordNumber& number) { return number.present ? Cell::Number(number.value) : Cell::Null(); }

// Three outcomes: absent gives null, present with 0 gives false, present with any other value
// gives true.
Cell FlagCell(const RecordNumber& flag) { return flag.present ? Cell::Bool(flag.value != 0) : Cell::Null(); }

// The all-zero GUID stands for "no product code" and becomes null, which also keeps such rows out
// of MergeSources, where they would otherwise share one key.
Cell ProductCodeCell(const GUID& code) {
    return IsEqualGUID(code, GUID_NULL) ? Cell::Null() : Cell::Text(WideFromAnsi(GuidText(code)));
}

// The CLSID stands in for a missing friendly name, so the "provider" and "providers" columns have
// a label either way.
std::wstring ProviderLabel(const ProviderInfo& provider) {
    return provider.friendlyName.empty() ? WideFromAnsi(GuidText(provider.clsid)) : provider.friendlyName;
}

using Listed = const ListedProduct&;

// One row per column, in JSON's order: its name, its cell, its JSON type, where it is used.
const std::vector<ProductColumn> kColumns = {
    {L"provider", [](Listed p) { return Cell::Text(ProviderLabel(p.provider)); }, JsonType::kString, kInTable},
    {L"provider_clsid", [](Listed p) { return Cell::Text(WideFromAnsi(GuidText(p.provider.clsid))); },
     JsonType::kString, 0},
    {L"name", [](Listed p) { return TextCell(p.product.name); }, JsonType::kString, kInTable | kCompared},
    {L"version", [](Listed p) { return TextCell(p.product.version); }, JsonType::kString, kInTable | kCompared},
    {L"publisher", [](Listed p) { return TextCell(p.product.publisher); }, JsonType::kString, kInTable | kCompared},
    {L"source", [](Listed p) { return SourceCell(p.product.source); }, JsonType::kStringOrNumber, kInTable},
    {L"scope", [](Listed p) { return ScopeCell(p.product.scope); }, JsonType::kStringOrNumber, kInTable},
    {L"view", [](Listed p) { return p.product.view == 0 ? Cell::Null() : Cell::Number(p.product.view); },
     JsonType::kNumber, kInTable},
    {L"product_code", [](Listed p) { return ProductCodeCell(p.product.productCode); }, JsonType::kString, kInTable},
    {L"product_id", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kProductId)); }, JsonType::kString, 0},
    {L"product_id_kind", [](Listed p) { return IdKindCell(p.product.details.Number(qzrecord::kProductIdKind).value); },
     JsonType::kStringOrNumber, 0},
    {L"provider_key", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kProviderKey)); }, JsonType::kString, 0},
    {L"install_location", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kInstallLocation)); }, JsonType::kString,
     kCompared},
    {L"install_source", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kInstallSource)); }, JsonType::kString,
     kCompared},
    {L"install_date", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kInstallDateIso)); }, JsonType::kString,
     kCompared},
    {L"install_date_raw", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kInstallDate)); }, JsonType::kString, 0},
    {L"uninstall_string", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kUninstallCommand)); }, JsonType::kString,
     kCompared},
    {L"quiet_uninstall_string", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kQuietUninstallCommand)); },
     JsonType::kString, kCompared},
    {L"estimated_size_kib", [](Listed p) { return NumberCell(p.product.details.Number(qzrecord::kEstimatedSizeKiB)); }, JsonType::kNumber,
     kCompared},
    {L"language", [](Listed p) { return NumberCell(p.product.details.Number(qzrecord::kLanguage)); }, JsonType::kNumber, kCompared},
    {L"language_tag", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kLanguageTag)); }, JsonType::kString, 0},
    {L"system_component", [](Listed p) { return FlagCell(p.product.details.Number(qzrecord::kSystemComponent)); }, JsonType::kBool,
     kCompared},
    {L"update", [](Listed p) { return FlagCell(p.product.details.Number(qzrecord::kUpdate)); }, JsonType::kBool, kCompared},
    // Every provider that reported the product; merged rows have several.
    {L"providers", [](Listed p) { return Cell::List({ProviderLabel(p.provider)}); }, JsonType::kStrings, 0},
    {L"help_link", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kHelpLink)); }, JsonType::kString, 0},
    {L"url_info_about", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kAboutLink)); }, JsonType::kString, 0},
    {L"url_update_info", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kUpdateLink)); }, JsonType::kString, 0},
    {L"contact", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kContact)); }, JsonType::kString, 0},
    {L"comments", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kComments)); }, JsonType::kString, 0},
    {L"display_icon", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kDisplayIcon)); }, JsonType::kString, 0},
    {L"modify_path", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kModifyCommand)); }, JsonType::kString, 0},
    {L"no_modify", [](Listed p) { return FlagCell(p.product.details.Number(qzrecord::kNoModify)); }, JsonType::kBool, 0},
    {L"no_remove", [](Listed p) { return FlagCell(p.product.details.Number(qzrecord::kNoRemove)); }, JsonType::kBool, 0},
    {L"no_repair", [](Listed p) { return FlagCell(p.product.details.Number(qzrecord::kNoRepair)); }, JsonType::kBool, 0},
    {L"local_package", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kLocalPackage)); }, JsonType::kString, 0},
    {L"user_sid", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kUserSid)); }, JsonType::kString, 0},
    {L"user_name", [](Listed p) { return TextCell(p.product.details.Text(qzrecord::kUserName)); }, JsonType::kString, 0},
};

// The comparison is ordinal, so the user's locale has no say in which column a name finds; TRUE
// asks it to ignore case. Success is CSTR_EQUAL, not 0 as with wcscmp, hence the explicit test.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}


// Only spaces and tabs at the ends go; those inside a name stay and make it unknown. For " name "
// the first kept position is 1 and the last 4, so 4 - 1 + 1 = 4 characters are taken.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Text of nothing but blanks has no first position to subtract from, so it is answered before
    // the arithmetic below.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// The table is a namespace-scope vector filled during start-up, so initialisers of globals in
// other source files must not rely on it.
const std::vector<ProductColumn>& ProductColumns() { return kColumns; }

size_t FindColumn(const std::wstring& name) {
    size_t at = 0;
    while (at < kColumns.size() && !SameName(kColumns[at].name, name)) ++at;
    return at;
}

// For names written in qz's own code, such as those MergeSources looks up; names typed by a user
// go through FindColumn, whose miss can be reported as a message.
size_t ColumnIndex(const wchar_t* name) {
    const size_t at = FindColumn(name);
    if (at == kColumns.size()) throw std::invalid_argument("qz has no product column " + Utf8FromWide(name));
    return at;
}

std::vector<size_t> AllColumns() {
    std::vector<size_t> all;
    for (size_t column = 0; column < kColumns.size(); ++column) all.push_back(column);
    return all;
}

// `use` is a mask, and one shared bit is enough: kCompared (2) picks "name", whose uses are 3, and
// passes over "provider", whose uses are 1. Both bits together pick the columns that have either.
std::vector<size_t> ColumnsUsed(unsigned use) {
    std::vector<size_t> used;
    for (size_t column = 0; column < kColumns.size(); ++column) {
        if ((kColumns[column].uses & use) != 0) used.push_back(column);
    }
    return used;
}

// Cells are pushed in the table's order, so a position from FindColumn or ColumnIndex is valid in
// the row as well. MergeInto and ProductTable depend on this.
ProductRow ProductCells(const ListedProduct& listed) {
    ProductRow cells;
    cells.reserve(kColumns.size());
    for (const ProductColumn& column : kColumns) cells.push_back(column.cell(listed));
    return cells;
}

// Positions come out in the order the user wrote them, and a name given twice is kept twice. After
// a failure `chosen` still holds the names found before the unknown one, so callers should use it
// only on true.
bool ParseColumnList(const std::string& list, std::vector<size_t>* chosen, std::string* error) {
    chosen->clear();
    size_t at = 0;
    // The body runs at least once, so an empty list is looked up as one empty name and refused.
    // With "name, version" the comma is at 4: "name" is taken, `at` becomes 5, and " version" is
    // trimmed and ends the loop.
    do {
        const size_t comma = list.find(',', at);
        const std::string name = Trimmed(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        const size_t found = FindColumn(WideFromUtf8(name));
        if (found == kColumns.size()) {
            std::string known;
            for (const ProductColumn& column : kColumns) known += (known.empty() ? "" : ",") + Utf8FromWide(column.name);
            *error = "unknown column \"" + name + "\"; the columns are " + known;
            return false;
        }
        chosen->push_back(found);
        // A comma at the very end leaves `at` equal to the list's length, which substr still
        // accepts; the empty name after it is then reported as unknown.
        at = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (at != std::string::npos);
    return true;
}

namespace {

// The kind is tested first so that a null source, or one shown as a number, equals neither name.
bool IsText(const Cell& cell, const wchar_t* text) { return cell.kind == Cell::kText && cell.text == text; }

// The installer's record merged into the uninstall entry: each member the entry lacks
// taken from the record, the providers of both.
void MergeInto(ProductRow* entry, const ProductRow& record) {
    // Both rows must come from ProductCells, since the entry's length bounds the reads from the
    // record.
    for (size_t column = 0; column < entry->size(); ++column) {
        Cell& cell = (*entry)[column];
        const Cell& other = record[column];
        // Lists are joined rather than chosen between, the entry's providers first. Other cells
        // keep the entry's value, so a merged row still says "uninstall" as its source.
        if (cell.kind == Cell::kList && other.kind == Cell::kList) {
            cell.list.insert(cell.list.end(), other.list.begin(), other.list.end());
        } else if (cell.kind == Cell::kNull) {
            cell = other;
        }
    }
}

}  // namespace

std::vector<ProductRow> MergeSources(std::vector<ProductRow> rows) {
    const size_t source = ColumnIndex(L"source"), code = ColumnIndex(L"product_code"), scope = ColumnIndex(L"scope");
    // The rows of each product code and scope, by source; a product that is listed more
    // than once by one source (installed for several users) is left as it is listed.
    std::map<std::pair<std::wstring, std::wstring>, std::vector<size_t>> products;
    for (size_t row = 0; row < rows.size(); ++row) {
        // Without a product code nothing ties a row to another, so it is passed through as it is.
        if (rows[row][code].kind != Cell::kText) continue;
        std::wstring product = rows[row][code].text;
        // Codes are upper-cased in the key only, so that two spellings of one GUID meet while the
        // row keeps its own text.
        CharUpperBuffW(&product[0], static_cast<DWORD>(product.size()));
        products[{product, rows[row][scope].TableText()}].push_back(row);
    }
    // Merged rows are marked and left in place until the end, because `products` holds row
    // positions that erasing would shift.
    std::vector<bool> merged(rows.size(), false);
    for (const auto& product : products) {
        const std::vector<size_t>& listed = product.second;
        if (listed.size() != 2) continue;
        size_t entry = listed[0], record = listed[1];
        // The sources may be listed in either order; after this swap `entry` can only be the
        // uninstall side, and the next test refuses pairs such as two uninstall entries.
        if (IsText(rows[entry][source], L"installer")) std::swap(entry, record);
        if (!IsText(rows[entry][source], L"uninstall") || !IsText(rows[record][source], L"installer")) continue;
        MergeInto(&rows[entry], rows[record]);
        // The merged row stands where the first of the two was listed.
        if (record < entry) {
            // With the entry at row 5 and the record at row 2, the merged cells move to row 2, the
            // two positions trade names, and row 5 is the one marked for dropping.
            std::swap(rows[entry], rows[record]);
            std::swap(entry, record);
        }
        merged[record] = true;
    }
    std::vector<ProductRow> kept;
    for (size_t row = 0; row < rows.size(); ++row) {
        // Walking the rows by position keeps the listing's order, whatever order the map visited
        // the products in.
        if (!merged[row]) kept.push_back(std::move(rows[row]));
    }
    return kept;
}

// Products become cells first and are merged as cells, so merging sees the same values that are
// printed.
std::vector<ProductRow> ProductRows(const std::vector<ListedProduct>& products, bool eachSource) {
    std::vector<ProductRow> rows;
    rows.reserve(products.size());
    for (const ListedProduct& product : products) rows.push_back(ProductCells(product));
    return eachSource ? rows : MergeSources(std::move(rows));
}

// Columns appear in the order of `columns`, repeats included. The rows must be complete ones,
// since positions refer to the whole column table; at() throws std::out_of_range for a position
// beyond it.
Table ProductTable(const std::vector<ProductRow>& rows, const std::vector<size_t>& columns) {
    std::vector<std::wstring> names;
    for (const size_t column : columns) names.push_back(kColumns.at(column).name);
    Table table(names);
    for (const ProductRow& cells : rows) {
        std::vector<Cell> row;
        for (const size_t column : columns) row.push_back(cells.at(column));
        table.AddRow(std::move(row));
    }
    return table;
}

}  // namespace qztool
