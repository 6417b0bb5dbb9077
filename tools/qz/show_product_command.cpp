// "qz show-product": one product whole, every column of it, found by its product
// identifier, its provider key or its product code.
#include "command_line.h"
#include "commands.h"
#include "csv_output.h"
#include "output.h"
#include "product_columns.h"

#include <algorithm>

namespace qztool {
namespace {

bool SameText(const Cell& cell, const std::wstring& text) {
    return cell.kind == Cell::kText &&
           CompareStringOrdinal(cell.text.c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether the product answers to `id`: identifiers and GUIDs are compared without case.
bool Answers(const ProductRow& cells, const std::wstring& id) {
    for (const wchar_t* column : {L"product_id", L"provider_key", L"product_code"}) {
        if (SameText(cells[ColumnIndex(column)], id)) return true;
    }
    return false;
}

}  // namespace

int RunShowProduct(const Arguments& arguments) {
    ParsedArguments options;
    std::string error;
    if (!ParseArguments(arguments, {"json", "trusted", "each-source"}, {"trusted"}, &options, &error)) return Fail(kExitUsage, error);
    if (options.positionals.size() != 1) return Fail(kExitUsage, "show-product takes one product identifier");
    TrustOption trust;
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &trust, &error)) return Fail(kExitUsage, error);
    const std::wstring id = WideFromUtf8(options.positionals[0]);
    std::vector<ListedProduct> products;
    const int listed = ListProducts(trust, nullptr, &products);
    if (listed != kExitOk && listed != kExitPartial) return listed;

    // One product may be in both registry views, or several users': each is shown.
    std::vector<ProductRow> found;
    for (ProductRow& cells : ProductRows(products, options.Has("each-source"))) {
        if (Answers(cells, id)) found.push_back(std::move(cells));
    }
    if (found.empty()) {
        return Fail(kExitNotRegistered, L"no product has the identifier " + id +
                                            L" (its product_id, provider_key or product_code)");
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
