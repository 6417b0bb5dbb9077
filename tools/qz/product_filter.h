// The product filters of "products", "show-product" and "diff": --name, --publisher and
// --id, each a pattern with the wildcards * and ?, compared without regard to case.
#ifndef QZ_TOOL_PRODUCT_FILTER_H
#define QZ_TOOL_PRODUCT_FILTER_H

#include "command_line.h"
#include "output.h"

#include <set>
#include <string>
#include <vector>

namespace qztool {

// The columns a product is known by: what --id and show-product's ID are compared with.
extern const wchar_t* const kIdentifierColumns[3];

class ProductFilter {
public:
    // The options, by name, for the parser of a command that takes them.
    static const std::set<std::string>& Options();
    // The patterns the options give; false with a message for an empty one.
    bool Parse(const ParsedArguments& options, std::string* error);
    bool empty() const { return rules_.empty(); }
    // Whether a product, its cells one per column of the column table, passes every pattern
    // given. A column without a value (null) matches no pattern, not even "*".
    bool Admits(const std::vector<Cell>& productRow) const;

private:
    struct Rule {
        std::u32string pattern;              // upper-cased, by code point
        std::vector<const wchar_t*> columns;  // the product passes when one of them matches
    };
    std::vector<Rule> rules_;
};

// Two texts equal without regard to case.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace qztool

#endif
