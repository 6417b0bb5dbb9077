// Plain-text tables and JSON for qz's output.
#ifndef QZ_TOOL_OUTPUT_H
#define QZ_TOOL_OUTPUT_H

#include <string>
#include <vector>

namespace qztool {

// A table printed with aligned columns, or as a JSON array of objects keyed by the
// column names. Cells are ANSI text.
class Table {
public:
    explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}
    // Leaves a column out of the aligned text; JSON still has it.
    void HideInText(const std::string& column) { hiddenInText_.push_back(column); }
    void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    void PrintText() const;
    void PrintJson() const;
    // JSON when asked, else the text table, or `whenEmpty` as a line for a table without rows.
    void Print(bool json, const char* whenEmpty) const;

private:
    bool ShownInText(size_t column) const;

    std::vector<std::string> columns_;
    std::vector<std::string> hiddenInText_;
    std::vector<std::vector<std::string>> rows_;
};

// A JSON string literal of ANSI text: converted to UTF-8, as JSON text must be.
std::string JsonString(const std::string& text);

}  // namespace qztool

#endif
