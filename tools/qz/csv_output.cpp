// CSV output and the choice between the output forms.
#include "csv_output.h"

namespace qztool {

bool ParseOutputForm(const ParsedArguments& options, OutputForm* form, std::string* error) {
    *form = options.Has("json") ? OutputForm::kJson : OutputForm::kText;
    if (!options.Has("csv")) return true;
    if (options.Has("json")) {
        *error = "--json and --csv ask for different forms; give one";
        return false;
    }
    const std::string value = options.Get("csv");
    if (value != "" && value != "excel") {
        *error = "--csv takes no value or \"excel\" (--csv=excel adds the byte-order mark spreadsheets need)";
        return false;
    }
    *form = value.empty() ? OutputForm::kCsv : OutputForm::kCsvExcel;
    return true;
}

std::wstring CsvField(const std::wstring& text) {
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

void PrintCsv(OutputStream& out, const Table& table, bool byteOrderMark) {
    std::wstring text = byteOrderMark ? L"\uFEFF" : L"";
    const auto line = [&](const std::vector<std::wstring>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) text += (i ? L"," : L"") + CsvField(fields[i]);
        text += L"\n";
    };
    line(table.columns());
    for (const auto& row : table.rows()) {
        std::vector<std::wstring> fields;
        for (size_t i = 0; i < table.columns().size(); ++i) {
            const Cell cell = i < row.size() ? row[i] : Cell::Null();
            // A list has no CSV form of its own: its items as the aligned table joins them.
            fields.push_back(cell.kind == Cell::kNull ? L"" : cell.kind == Cell::kList ? cell.TableText() : cell.text);
        }
        line(fields);
    }
    out.Document(text);
}

void PrintTable(OutputStream& out, const Table& table, OutputForm form, const wchar_t* whenEmpty) {
    switch (form) {
        case OutputForm::kCsv: PrintCsv(out, table, false); break;
        case OutputForm::kCsvExcel: PrintCsv(out, table, true); break;
        default: table.Print(out, form == OutputForm::kJson, whenEmpty);
    }
}

}  // namespace qztool
