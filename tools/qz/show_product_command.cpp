// "qz show-product": one product whole, every column of it, found by its product
// identifier, its provider key or its product code.
#include "command_line.h"
#include "commands.h"
#include "csv_output.h"
#include "output.h"
#include "product_columns.h"
#include "product_filter.h"

#include <algorithm>

namespace qztool {
namespace {

bool SameText(const Cell& cell, const std::wstring& text) {
    return cell.kind == Cell::kText && SameTextIgnoringCase(cell.text, text);
}

// Whether the product answers to `id`: identifiers and GUIDs are compared without case.
bool Answers(const ProductRow& cells, const std::wstring& id) {
    for (const wchar_t* column : kIdentifierColumns) {
        if (SameText(cells[ColumnIndex(column)], id)) return true;
    }
    return false;
}

// Several products of one name: each on a line of its own with what tells it apart.
int NameCandidates(const std::wstring& name, const std::vector<ProductRow>& candidates) {
    std::vector<std::wstring> lines = {std::to_wstring(candidates.size()) + L" products are named " + name +
                                       L"; name one by its product_id or provider_key:"};
    const auto text = [](const ProductRow& row, const wchar_t* column) {
        const Cell& cell = row[ColumnIndex(column)];
        return cell.kind == Cell::kNull ? std::wstring(L"(none)") : cell.text;
    };
    for (const ProductRow& row : candidates) {
        lines.push_back(L"    product_id " + text(row, L"product_id") + L", provider_key " + text(row, L"provider_key") +
                        L" (" + text(row, L"provider") + L", version " + text(row, L"version") + L")");
    }
    return Fail(kExitNotRegistered, lines);
}

}  // namespace

int RunShowProduct(const Arguments& arguments) {
    ParsedArguments options;
    std::string error;
    std::set<std::string> valued = ProductFilter::Options();
    valued.insert("trusted");
    if (!ParseArguments(arguments, {"json", "trusted", "each-source"}, valued, &options, &error)) {
        return Fail(kExitUsage, error);
    }
    ProductFilter filter;
    if (!filter.Parse(options, &error)) return Fail(kExitUsage, error);
    if (options.positionals.size() > 1 || (options.positionals.empty() && filter.empty())) {
        return Fail(kExitUsage, "show-product takes one product identifier or name, or a filter "
                                "(--name, --publisher, --id)");
    }
    TrustOption trust;
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &trust, &error)) return Fail(kExitUsage, error);
    std::vector<ListedProduct> products;
    const int listed = ListProducts(trust, nullptr, &products);
    if (listed != kExitOk && listed != kExitPartial) return listed;
    std::vector<ProductRow> rows = ProductRows(products, options.Has("each-source"));
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return !filter.Admits(row); }),
               rows.end());

    // One product may be in both registry views, or several users': each is shown.
    std::vector<ProductRow> found;
    if (options.positionals.empty()) found = std::move(rows);
    const std::wstring id = options.positionals.empty() ? L"" : WideFromUtf8(options.positionals[0]);
    for (ProductRow& cells : rows) {
        if (Answers(cells, id)) found.push_back(std::move(cells));
    }
    // Not an identifier: a display name, when it names one product.
    if (found.empty() && !id.empty()) {
        for (ProductRow& cells : rows) {
            if (!cells.empty() && SameText(cells[ColumnIndex(L"name")], id)) found.push_back(std::move(cells));
        }
        if (found.size() > 1) return NameCandidates(id, found);
    }
    if (found.empty()) {
        return Fail(kExitNotRegistered,
                    id.empty() ? L"no product passes the filter"
                               : L"no product has the identifier " + id +
                                     L" (its product_id, provider_key or product_code) nor that name" +
                                     (filter.empty() ? L"" : L" and passes the filter"));
    }
    const Table table = ProductTable(found, AllColumns());
    if (options.Has("json")) {
        table.PrintJson(Out());
        return listed;
    }
    // The values start in the 26th column, or further right when a name needs it, so that
    // they line up whatever names the table gains.
    size_t width = 25;
    for (const std::wstring& name : table.columns()) width = std::max(width, name.size() + 3);
    for (size_t r = 0; r < table.rows().size(); ++r) {
        const auto& row = table.rows()[r];
        if (r > 0) Out() << L"\n";
        for (size_t i = 0; i < table.columns().size(); ++i) {
            const std::wstring label = table.columns()[i] + L":";
            Out() << label + std::wstring(width - label.size(), L' ') +
                         (row[i].kind == Cell::kNull ? L"(none)" : row[i].TableText())
                  << L"\n";
        }
    }
    return listed;
}

}  // namespace qztool
