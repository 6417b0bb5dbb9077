// Table and JSON output.
#include "output.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace qztool {
namespace {

// ANSI text in UTF-8; text that does not convert stays as it is.
std::string Utf8FromAnsi(const std::string& text) {
    if (text.empty()) return text;
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wideLength <= 0) return text;
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], wideLength);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return text;
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const unsigned char c : Utf8FromAnsi(text)) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    quoted += escaped;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    return quoted + "\"";
}

bool Table::ShownInText(size_t column) const {
    return std::find(hiddenInText_.begin(), hiddenInText_.end(), columns_[column]) == hiddenInText_.end();
}

void Table::PrintText() const {
    std::vector<size_t> widths;
    for (const std::string& column : columns_) widths.push_back(column.size());
    for (const auto& row : rows_) {
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!ShownInText(i)) continue;
            const std::string cell = i < cells.size() ? cells[i] : "";
            line += cell + std::string(widths[i] - cell.size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    printRow(columns_);
    for (const auto& row : rows_) printRow(row);
}

void Table::Print(bool json, const char* whenEmpty) const {
    if (json) {
        PrintJson();
    } else if (rows_.empty()) {
        std::printf("%s\n", whenEmpty);
    } else {
        PrintText();
    }
}

void Table::PrintJson() const {
    std::printf("[");
    for (size_t r = 0; r < rows_.size(); ++r) {
        std::printf("%s\n  {", r ? "," : "");
        for (size_t i = 0; i < columns_.size(); ++i) {
            const std::string cell = i < rows_[r].size() ? rows_[r][i] : "";
            std::printf("%s%s: %s", i ? ", " : "", JsonString(columns_[i]).c_str(), JsonString(cell).c_str());
        }
        std::printf("}");
    }
    std::printf("%s]\n", rows_.empty() ? "" : "\n");
}

}  // namespace qztool
