// The product columns: one row each, and the choice of columns.
#include "product_columns.h"

#include "component_directory.h"

#include <stdexcept>

namespace qztool {
namespace {

// A convention field: its name where the convention gives one, the number where it does
// not, null for 0 (the provider does not say).
Cell NamedValue(DWORD value, std::initializer_list<std::pair<DWORD, const wchar_t*>> names) {
    if (value == 0) return Cell::Null();
    for (const auto& name : names) {
        if (name.first == value) return Cell::Text(name.second);
    }
    return Cell::Number(value);
}

Cell SourceCell(DWORD source) {
    return NamedValue(source, {{QZ_PRODUCT_SOURCE_UNINSTALL, L"uninstall"}, {QZ_PRODUCT_SOURCE_INSTALLER, L"installer"}});
}

Cell ScopeCell(DWORD scope) {
    return NamedValue(scope, {{QZ_PRODUCT_SCOPE_USER_MANAGED, L"user (managed)"},
                              {QZ_PRODUCT_SCOPE_USER, L"user"},
                              {QZ_PRODUCT_SCOPE_MACHINE, L"machine"}});
}

Cell IdKindCell(DWORD kind) {
    return NamedValue(kind, {{QZ_PRODUCT_ID_UNINSTALL_KEY, L"uninstall_key"},
                             {QZ_PRODUCT_ID_PRODUCT_CODE, L"product_code"},
                             {QZ_PRODUCT_ID_UPGRADE_CODE, L"upgrade_code"}});
}

Cell TextCell(const RecordText& text) { return Cell::OptionalText(text.present, text.text); }

Cell NumberCell(const RecordNumber& number) { return number.present ? Cell::Number(number.value) : Cell::Null(); }

Cell FlagCell(const RecordNumber& flag) { return flag.present ? Cell::Bool(flag.value != 0) : Cell::Null(); }

Cell ProductCodeCell(const GUID& code) {
    return IsEqualGUID(code, GUID_NULL) ? Cell::Null() : Cell::Text(WideFromAnsi(GuidText(code)));
}

std::wstring ProviderLabel(const ProviderInfo& provider) {
    return provider.friendlyName.empty() ? WideFromAnsi(GuidText(provider.clsid)) : provider.friendlyName;
}

using Listed = const ListedProduct&;

// One row per column, in JSON's order.
const std::vector<ProductColumn> kColumns = {
    {L"provider", [](Listed p) { return Cell::Text(ProviderLabel(p.provider)); }, JsonType::kString, true},
    {L"provider_clsid", [](Listed p) { return Cell::Text(WideFromAnsi(GuidText(p.provider.clsid))); },
     JsonType::kString, false},
    {L"name", [](Listed p) { return TextCell(p.product.name); }, JsonType::kString, true},
    {L"version", [](Listed p) { return TextCell(p.product.version); }, JsonType::kString, true},
    {L"publisher", [](Listed p) { return TextCell(p.product.publisher); }, JsonType::kString, true},
    {L"source", [](Listed p) { return SourceCell(p.product.source); }, JsonType::kStringOrNumber, true},
    {L"scope", [](Listed p) { return ScopeCell(p.product.scope); }, JsonType::kStringOrNumber, true},
    {L"view", [](Listed p) { return p.product.view == 0 ? Cell::Null() : Cell::Number(p.product.view); },
     JsonType::kNumber, true},
    {L"product_code", [](Listed p) { return ProductCodeCell(p.product.productCode); }, JsonType::kString, true},
    {L"product_id", [](Listed p) { return TextCell(p.product.details.productId); }, JsonType::kString, false},
    {L"product_id_kind", [](Listed p) { return IdKindCell(p.product.details.productIdKind); },
     JsonType::kStringOrNumber, false},
    {L"provider_key", [](Listed p) { return TextCell(p.product.details.providerKey); }, JsonType::kString, false},
    {L"install_location", [](Listed p) { return TextCell(p.product.details.installLocation); }, JsonType::kString,
     false},
    {L"install_source", [](Listed p) { return TextCell(p.product.details.installSource); }, JsonType::kString, false},
    {L"install_date", [](Listed p) { return TextCell(p.product.details.installDateIso); }, JsonType::kString, false},
    {L"install_date_raw", [](Listed p) { return TextCell(p.product.details.installDate); }, JsonType::kString, false},
    {L"uninstall_string", [](Listed p) { return TextCell(p.product.details.uninstallCommand); }, JsonType::kString,
     false},
    {L"quiet_uninstall_string", [](Listed p) { return TextCell(p.product.details.quietUninstallCommand); },
     JsonType::kString, false},
    {L"estimated_size_kib", [](Listed p) { return NumberCell(p.product.details.sizeKiB); }, JsonType::kNumber, false},
    {L"language", [](Listed p) { return NumberCell(p.product.details.language); }, JsonType::kNumber, false},
    {L"language_tag", [](Listed p) { return TextCell(p.product.details.languageTag); }, JsonType::kString, false},
    {L"system_component", [](Listed p) { return FlagCell(p.product.details.systemComponent); }, JsonType::kBool,
     false},
    {L"update", [](Listed p) { return FlagCell(p.product.details.update); }, JsonType::kBool, false},
};

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The position of the column of that name, without regard to case; the count for none.
size_t FindColumn(const std::wstring& name) {
    size_t at = 0;
    while (at < kColumns.size() && !SameName(kColumns[at].name, name)) ++at;
    return at;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

const std::vector<ProductColumn>& ProductColumns() { return kColumns; }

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

std::vector<size_t> DefaultTextColumns() {
    std::vector<size_t> shown;
    for (size_t column = 0; column < kColumns.size(); ++column) {
        if (kColumns[column].inDefaultTable) shown.push_back(column);
    }
    return shown;
}

ProductRow ProductCells(const ListedProduct& listed) {
    ProductRow cells;
    cells.reserve(kColumns.size());
    for (const ProductColumn& column : kColumns) cells.push_back(column.cell(listed));
    return cells;
}

bool ParseColumnList(const std::string& list, std::vector<size_t>* chosen, std::string* error) {
    chosen->clear();
    size_t at = 0;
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
        at = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (at != std::string::npos);
    return true;
}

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
