// qz's output: a buffered stream per standard handle (wide text to a console, UTF-8 with LF
// line ends to a pipe or file), and tables printed aligned or as JSON.
#ifndef QZ_TOOL_OUTPUT_H
#define QZ_TOOL_OUTPUT_H

#include <windows.h>

#include <string>
#include <vector>

namespace qztool {

// Text collected in memory and written in one go (a console in large chunks): through
// Wine every write to a terminal costs a round trip, and a line-by-line writer made a
// table of 17 rows take seconds.
//
// Everything written with << is shown: each control character it holds becomes visible, a
// C0 control (tab, line feed, ESC ...) and DEL as their control pictures (U+2409, U+240A,
// U+241B, U+2421), a C1 control as U+FFFD, so no name can steer a terminal or forge a
// line. Only a string literal, the program's own layout, keeps its line feeds (the
// language cannot tell a constant array from one: a name held in a constant array goes in
// as a std::wstring). The data forms, which escape or quote what they hold, are written
// with Document.
class OutputStream {
public:
    explicit OutputStream(DWORD standardHandle) : which_(standardHandle) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    OutputStream& operator<<(const std::wstring& text) { return Append(text.data(), text.size(), false); }
    template <size_t N>
    OutputStream& operator<<(const wchar_t (&literal)[N]) {
        return Append(literal, N - 1, true);
    }
    // A buffer is no literal, whatever it holds.
    template <size_t N>
    OutputStream& operator<<(wchar_t (&buffer)[N]) {
        return *this << std::wstring(buffer);
    }
    // Text qz lays out itself (its help), never a name: its line feeds stay.
    OutputStream& ProgramText(const std::wstring& text) { return Append(text.data(), text.size(), true); }
    // A JSON or CSV document, as its writer made it.
    OutputStream& Document(const std::wstring& text) {
        text_ += text;
        return *this;
    }
    // Writes what was collected; false when any write failed (a full disk, a closed pipe).
    bool Flush();
    // Hands over what was collected instead of writing it (qz --output writes it to a file).
    std::wstring Take() { return std::move(text_); }

private:
    OutputStream& Append(const wchar_t* text, size_t length, bool keepLineFeeds);

    DWORD which_;
    std::wstring text_;
    bool failed_ = false;
};

OutputStream& Out();
OutputStream& Err();

// Text conversions at qz's edges: the framework's texts are ANSI, the arguments UTF-8,
// records and output wide.
std::wstring WideFromAnsi(const std::string& text);
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// Writes every byte or fails; for pipes and files, which may take less than asked.
bool WriteAll(HANDLE handle, const char* data, size_t size);
inline bool WriteAll(HANDLE handle, const std::string& data) { return WriteAll(handle, data.data(), data.size()); }

// The system's words for an error code, without the line end it ends with; empty when it
// has none.
std::wstring SystemMessage(DWORD code);

// One table cell: its JSON value, and the text the aligned table shows for it.
struct Cell {
    enum Kind { kText, kNumber, kNull, kBool, kList };
    Kind kind = kNull;
    std::wstring text;               // the text, the digits, or "true"/"false"
    std::vector<std::wstring> list;  // kList: the items
    std::wstring shown;              // what the table shows, when it differs from the JSON value

    static Cell Text(std::wstring text);
    static Cell OptionalText(bool present, std::wstring text);  // null when absent
    static Cell Number(DWORD value);
    static Cell Null() { return Cell(); }
    static Cell Bool(bool value);
    static Cell List(std::vector<std::wstring> items);
    Cell& Shown(std::wstring text) {
        shown = std::move(text);
        return *this;
    }
    std::wstring TableText() const;
};

// A table printed with aligned columns, or as a JSON array of objects keyed by the column
// names. The aligned table shows every text in its visible form, one line per row, aligned
// by the columns a terminal gives each character (see terminal_width.h), and cuts cells
// wider than kMaxCellWidth columns; JSON keeps every text whole.
class Table {
public:
    static constexpr size_t kMaxCellWidth = 60;

    explicit Table(std::vector<std::wstring> columns) : columns_(std::move(columns)) {}
    // Leaves a column out of the aligned text; JSON still has it.
    void HideInText(const std::wstring& column) { hiddenInText_.push_back(column); }
    void AddRow(std::vector<Cell> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    const std::vector<std::wstring>& columns() const { return columns_; }
    const std::vector<std::vector<Cell>>& rows() const { return rows_; }
    void PrintText(OutputStream& out) const;
    void PrintJson(OutputStream& out) const;
    // One row's members as JSON text, without the braces.
    std::wstring JsonMembers(size_t row) const;
    // JSON when asked, else the text table; for a table without rows `whenEmpty` as a line
    // on the error stream.
    void Print(OutputStream& out, bool json, const wchar_t* whenEmpty) const;

private:
    bool ShownInText(size_t column) const;

    std::vector<std::wstring> columns_;
    std::vector<std::wstring> hiddenInText_;
    std::vector<std::vector<Cell>> rows_;
};

// A JSON string literal of wide text; the stream writes it in UTF-8, as JSON text must be.
std::wstring JsonString(const std::wstring& text);

}  // namespace qztool

#endif
