// Reading the README's table of the members of "qz products --json".
#include "documented_columns.h"

#include <fstream>

namespace qztest {

// Each kind looks for one word inside the documented type, so "string or null" admits a string and
// a null but refuses a number. A value of a kind the type does not mention is refused, whatever
// its text.
bool DocumentedColumn::Admits(const JsonValue& value) const {
    const auto says = [&](const char* word) { return type.find(word) != std::string::npos; };
    switch (value.kind) {
        case JsonValue::kString: return says("string");
        case JsonValue::kNumber: return says("number");
        case JsonValue::kNull: return says("null");
        case JsonValue::kBool: return says("true/false");
        case JsonValue::kArray: return says("array");
    }
    return false;
}

// A README that cannot be opened gives no lines, and so an empty list.
std::vector<DocumentedColumn> DocumentedProductColumns() {
    // The table's header, then one row per member: | `name` | type | meaning |
    std::ifstream readme(WindowsPath(QZ_README_PATH));
    std::vector<DocumentedColumn> columns;
    std::string line;
    bool inTable = false;
    while (std::getline(readme, line)) {
        if (line.rfind("| Member | JSON type |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        // The first line after the header that starts no member row ends the table, so later
        // tables are not read.
        if (line.rfind("| `", 0) != 0) break;
        // In "| `name` | string or null |" the name starts at 3 and closes at 7; the type lies
        // between the next two bars and is trimmed of spaces.
        const size_t close = line.find('`', 3);
        const size_t typeStart = line.find('|', close) + 1;
        const size_t typeEnd = line.find('|', typeStart);
        std::string type = line.substr(typeStart, typeEnd - typeStart);
        type = type.substr(type.find_first_not_of(' '));
        type = type.substr(0, type.find_last_not_of(' ') + 1);
        columns.push_back({line.substr(3, close - 3), type});
    }
    return columns;
}

std::vector<std::string> DocumentedProductColumnNames() {
    std::vector<std::string> names;
    for (const DocumentedColumn& column : DocumentedProductColumns()) names.push_back(column.name);
    return names;
}

// Every documented name becomes a key, so a member the test leaves alone is null, not absent.
JsonRow NullProductRow() {
    JsonRow row;
    for (const std::string& name : DocumentedProductColumnNames()) row[name] = JsonNull();
    return row;
}

Row EmptyProductRow() {
    Row row;
    for (const std::string& name : DocumentedProductColumnNames()) row[name] = "";
    return row;
}

}  // namespace qztest
