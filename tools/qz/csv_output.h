// The output forms of the listing commands: the aligned table, JSON, and CSV as RFC 4180
// has it (a header row, fields quoted where they must be), in UTF-8 with LF line ends; for
// spreadsheet programs a byte-order mark and fields that cannot start a formula.
#ifndef QZ_TOOL_CSV_OUTPUT_H
#define QZ_TOOL_CSV_OUTPUT_H

#include "command_line.h"
#include "output.h"

namespace qztool {

// The form asked for, and the CSV's field separator.
struct OutputForm {
    enum Kind { kText, kJson, kCsv, kCsvExcel, kNdjson };
    Kind kind = kText;
    wchar_t separator = L',';

    OutputForm(Kind asked = kText) : kind(asked) {}
    bool operator==(Kind other) const { return kind == other; }
    bool operator!=(Kind other) const { return kind != other; }
};

// The form that "--json", "--csv[=excel]", "--ndjson" (where the command takes it) and
// "--csv-separator" ask for; false with a message for another --csv value or separator, or
// for two forms at once.
bool ParseOutputForm(const ParsedArguments& options, OutputForm* form, std::string* error);

// One CSV field: quoted when it holds the separator, a quote or a line end, quotes doubled.
std::wstring CsvField(const std::wstring& text, wchar_t separator = L',');
// A field a spreadsheet would read as a formula (or, for a tab or carriage return, trim
// into one) starts with an apostrophe, which the spreadsheet takes as "this is text".
std::wstring InertField(const std::wstring& text);
// The table as CSV: a null cell is an empty field, every other the text JSON gives it.
void PrintCsv(OutputStream& out, const Table& table, const OutputForm& form);

// The table in the form asked for; `whenEmpty` is the aligned form's line for no rows.
void PrintTable(OutputStream& out, const Table& table, const OutputForm& form, const wchar_t* whenEmpty);

}  // namespace qztool

#endif
