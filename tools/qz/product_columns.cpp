// The product columns: names, typed cells and the choice of columns.
#include "product_columns.h"

#include "component_directory.h"

#include <algorithm>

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

}  // namespace

const std::vector<std::wstring>& ProductColumnNames() {
    static const std::vector<std::wstring> names = {
        L"provider",        L"provider_clsid",         L"name",           L"version",
        L"publisher",       L"source",                 L"scope",          L"view",
        L"product_code",    L"product_id",             L"product_id_kind", L"provider_key",
        L"install_location", L"install_source",        L"install_date",   L"install_date_raw",
        L"uninstall_string", L"quiet_uninstall_string", L"estimated_size_kib", L"language",
        L"language_tag",    L"system_component",       L"update"};
    return names;
}

const std::vector<std::wstring>& DefaultTextColumns() {
    static const std::vector<std::wstring> names = {L"provider", L"name",  L"version", L"publisher",
                                                    L"source",   L"scope", L"view",    L"product_code"};
    return names;
}

Cell ProductCell(const ListedProduct& listed, size_t column) {
    const ProductInfo& product = listed.product;
    const ProductDetails& details = product.details;
    // In the order of ProductColumnNames().
    switch (column) {
        case 0: return Cell::Text(ProviderLabel(listed.provider));
        case 1: return Cell::Text(WideFromAnsi(GuidText(listed.provider.clsid)));
        case 2: return TextCell(product.name);
        case 3: return TextCell(product.version);
        case 4: return TextCell(product.publisher);
        case 5: return SourceCell(product.source);
        case 6: return ScopeCell(product.scope);
        case 7: return product.view == 0 ? Cell::Null() : Cell::Number(product.view);
        case 8: return ProductCodeCell(product.productCode);
        case 9: return TextCell(details.productId);
        case 10: return IdKindCell(details.productIdKind);
        case 11: return TextCell(details.providerKey);
        case 12: return TextCell(details.installLocation);
        case 13: return TextCell(details.installSource);
        case 14: return TextCell(details.installDateIso);
        case 15: return TextCell(details.installDate);
        case 16: return TextCell(details.uninstallCommand);
        case 17: return TextCell(details.quietUninstallCommand);
        case 18: return NumberCell(details.sizeKiB);
        case 19: return NumberCell(details.language);
        case 20: return TextCell(details.languageTag);
        case 21: return FlagCell(details.systemComponent);
        case 22: return FlagCell(details.update);
        default: return Cell::Null();
    }
}

std::vector<Cell> ProductCells(const ListedProduct& listed) {
    std::vector<Cell> cells;
    for (size_t column = 0; column < ProductColumnNames().size(); ++column) cells.push_back(ProductCell(listed, column));
    return cells;
}

std::vector<size_t> ColumnPositions(const std::vector<std::wstring>& names) {
    std::vector<size_t> positions;
    const auto& all = ProductColumnNames();
    for (const std::wstring& name : names) {
        positions.push_back(static_cast<size_t>(std::find(all.begin(), all.end(), name) - all.begin()));
    }
    return positions;
}

bool ParseColumnList(const std::string& list, std::vector<size_t>* chosen, std::string* error) {
    chosen->clear();
    const auto& all = ProductColumnNames();
    size_t at = 0;
    do {
        const size_t comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const auto found = std::find(all.begin(), all.end(), WideFromUtf8(name));
        if (found == all.end()) {
            std::string known;
            for (const std::wstring& column : all) known += (known.empty() ? "" : ",") + Utf8FromWide(column);
            *error = "unknown column \"" + name + "\"; the columns are " + known;
            return false;
        }
        chosen->push_back(static_cast<size_t>(found - all.begin()));
        at = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (at != std::string::npos);
    return true;
}

Table ProductTable(const std::vector<ListedProduct>& products, const std::vector<size_t>& columns) {
    std::vector<std::wstring> names;
    for (const size_t column : columns) names.push_back(ProductColumnNames()[column]);
    Table table(names);
    for (const ListedProduct& listed : products) {
        // Only the cells asked for: a listing of a thousand products makes each cell a
        // thousand times.
        std::vector<Cell> row;
        for (const size_t column : columns) row.push_back(ProductCell(listed, column));
        table.AddRow(std::move(row));
    }
    return table;
}

}  // namespace qztool
