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

// Where a column serves besides JSON, CSV, --columns and show-product.
enum ColumnUse : unsigned {
    kInTable = 1,   // the aligned table shows it unless --columns says otherwise
    kCompared = 2,  // "qz diff" compares it unless --fields says otherwise
};

struct ProductColumn {
    const wchar_t* name;
    Cell (*cell)(const ListedProduct& listed);
    JsonType type;
    unsigned uses;  // ColumnUse bits
};

// Every column, in the order JSON and CSV give them.
const std::vector<ProductColumn>& ProductColumns();
// The position of the column of that name, without regard to case; ProductColumns().size()
// for none.
size_t FindColumn(const std::wstring& name);
// The position of a column named by qz itself; an unknown name is a fault of the caller
// and throws std::invalid_argument.
size_t ColumnIndex(const wchar_t* name);
// The positions of every column, and of those of one use.
std::vector<size_t> AllColumns();
std::vector<size_t> ColumnsUsed(unsigned use);

// One product's cells, one per column of ProductColumns().
using ProductRow = std::vector<Cell>;
ProductRow ProductCells(const ListedProduct& listed);

// Rows of one product from different sources made one: an uninstall entry and the Windows
// Installer's record of the same product code and scope, each member from the entry where
// it has one, else from the record. The merged row stands where the first was.
std::vector<ProductRow> MergeSources(std::vector<ProductRow> rows);
// The listing's rows: merged, or one per source when `eachSource`.
std::vector<ProductRow> ProductRows(const std::vector<ListedProduct>& products, bool eachSource);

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
