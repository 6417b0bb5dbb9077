// The output forms of the listing commands: the aligned table, JSON, and CSV as RFC 4180
// has it (a header row, fields quoted where they must be), in UTF-8 with LF line ends and,
// for spreadsheet programs that need it to read UTF-8, a byte-order mark.
#ifndef QZ_TOOL_CSV_OUTPUT_H
#define QZ_TOOL_CSV_OUTPUT_H

#include "command_line.h"
#include "output.h"

namespace qztool {

enum class OutputForm { kText, kJson, kCsv, kCsvExcel };

// The form that "--json" and "--csv[=excel]" ask for; false with a message for another
// --csv value or for both options at once.
bool ParseOutputForm(const ParsedArguments& options, OutputForm* form, std::string* error);

// One CSV field: quoted when it holds a comma, a quote or a line end, quotes doubled.
std::wstring CsvField(const std::wstring& text);
// The table as CSV: a null cell is an empty field, every other the text JSON gives it.
void PrintCsv(OutputStream& out, const Table& table, bool byteOrderMark);

// The table in the form asked for; `whenEmpty` is the aligned form's line for no rows.
void PrintTable(OutputStream& out, const Table& table, OutputForm form, const wchar_t* whenEmpty);

}  // namespace qztool

#endif
