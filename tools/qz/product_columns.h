// The columns qz gives a product: every member of its record by name, typed, in the order
// JSON and CSV give them; the subset the aligned table shows unless asked for others.
#ifndef QZ_TOOL_PRODUCT_COLUMNS_H
#define QZ_TOOL_PRODUCT_COLUMNS_H

#include "broker_client.h"
#include "output.h"

#include <string>
#include <vector>

namespace qztool {

// One product of a listing with the provider that reported it.
struct ListedProduct {
    ProviderInfo provider;
    ProductInfo product;
};

// Every column, in JSON's order, and the aligned table's default ones.
const std::vector<std::wstring>& ProductColumnNames();
const std::vector<std::wstring>& DefaultTextColumns();

// The cell of the column at `column` of ProductColumnNames(); one per entry.
Cell ProductCell(const ListedProduct& listed, size_t column);
std::vector<Cell> ProductCells(const ListedProduct& listed);

// A comma-separated list of column names as positions in ProductColumnNames(); false
// with a message naming the first unknown column.
bool ParseColumnList(const std::string& list, std::vector<size_t>* chosen, std::string* error);
std::vector<size_t> ColumnPositions(const std::vector<std::wstring>& names);

// The products as a table of the chosen columns.
Table ProductTable(const std::vector<ListedProduct>& products, const std::vector<size_t>& columns);

// Every product of every admitted provider (or of one), as "qz products" lists them:
// kExitOk, kExitPartial when a provider was passed over (named on stderr), or the exit
// code of a failure, already explained on stderr. *asked (when given) says whether there
// were providers to ask: with kExitNoProviders, whether each was passed over.
int ListProducts(const TrustOption& trust, const GUID* provider, std::vector<ListedProduct>* products,
                 bool* asked = nullptr);

}  // namespace qztool

#endif
