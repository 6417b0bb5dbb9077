// The columns of "qz products" as the README documents them: the one list of them that the
// tests keep.
#ifndef QZ_TEST_DOCUMENTED_COLUMNS_H
#define QZ_TEST_DOCUMENTED_COLUMNS_H

#include "tool_support.h"

#include <string>
#include <vector>

namespace qztest {

// One member of "qz products --json" as the README's table of them documents it: its name
// and its JSON type ("string or null", "true/false or null", ...).
struct DocumentedColumn {
    std::string name;
    std::string type;
    // Whether the documented type admits the value.
    bool Admits(const JsonValue& value) const;
};
// The README's table of those members, in its order; empty when the README has none.
std::vector<DocumentedColumn> DocumentedProductColumns();
std::vector<std::string> DocumentedProductColumnNames();
// A row with every documented member null (JSON) or empty (text), for a test to fill in.
JsonRow NullProductRow();
Row EmptyProductRow();

}  // namespace qztest

#endif
