// Plain-text tables and JSON for qz's output.
#ifndef QZ_TOOL_OUTPUT_H
#define QZ_TOOL_OUTPUT_H

#include <string>
#include <vector>

namespace qztool {

// A table printed with aligned columns, or as a JSON array of objects keyed by the
// column names.
class Table {
public:
    explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}
    void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    void PrintText() const;
    void PrintJson() const;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
};

std::string JsonString(const std::string& text);

}  // namespace qztool

#endif
