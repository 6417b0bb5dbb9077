// The columns qz gives a product: one row per column, from which the aligned table, JSON,
// CSV, "--columns", "show-product" and "diff" all take their names, cells and types.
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

// What JSON holds in a column that is not null.
enum class JsonType { kString, kNumber, kBool, kStringOrNumber, kStrings };

struct ProductColumn {
    const wchar_t* name;
    Cell (*cell)(const ListedProduct& listed);
    JsonType type;
    bool inDefaultTable;  // shown by the aligned table unless --columns says otherwise
};

// Every column, in the order JSON and CSV give them.
const std::vector<ProductColumn>& ProductColumns();
// The position of a column named by qz itself; an unknown name is a fault of the caller
// and throws std::invalid_argument.
size_t ColumnIndex(const wchar_t* name);
// The positions of every column, and of the aligned table's default ones.
std::vector<size_t> AllColumns();
std::vector<size_t> DefaultTextColumns();

// One product's cells, one per column of ProductColumns().
using ProductRow = std::vector<Cell>;
ProductRow ProductCells(const ListedProduct& listed);

// A comma-separated list of column names, without regard to case or to spaces around a
// name, as positions; false with a message naming the first unknown column.
bool ParseColumnList(const std::string& list, std::vector<size_t>* chosen, std::string* error);

// The products as a table of the chosen columns.
Table ProductTable(const std::vector<ProductRow>& rows, const std::vector<size_t>& columns);

// Every product of every admitted provider (or of one), as "qz products" lists them:
// kExitOk, kExitPartial when a provider was passed over (named on stderr), or the exit
// code of a failure, already explained on stderr. *asked (when given) says whether there
// were providers to ask: with kExitNoProviders, whether each was passed over.
int ListProducts(const TrustOption& trust, const GUID* provider, std::vector<ListedProduct>* products,
                 bool* asked = nullptr);

}  // namespace qztool

#endif
