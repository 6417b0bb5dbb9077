// CSV output and the choice between the output forms.
#include "csv_output.h"

#include "ndjson_output.h"

namespace qztool {
namespace {

// The separators --csv-separator takes: the comma of RFC 4180, and the semicolon that
// spreadsheets of locales with a decimal comma (de-DE, fr-FR) split at.
const wchar_t kSeparators[] = L",;";

}  // namespace

bool ParseOutputForm(const ParsedArguments& options, OutputForm* form, std::string* error) {
    // The three flags add up as integers: --json with --csv gives 2 and is refused, a single one
    // gives 1.
    if (options.Has("json") + options.Has("csv") + options.Has("ndjson") > 1) {
        *error = "--json, --csv and --ndjson ask for different forms; give one";
        return false;
    }
    *form = options.Has("json") ? OutputForm::kJson : options.Has("ndjson") ? OutputForm::kNdjson : OutputForm::kText;
    if (!options.Has("csv")) {
        // Without --csv the form is already settled above; a separator given alone is an error,
        // not silently ignored.
        if (!options.Has("csv-separator")) return true;
        *error = "--csv-separator goes with --csv or --csv=excel";
        return false;
    }
    // A plain --csv has an empty value, which selects the ordinary CSV form below.
    const std::string value = options.Get("csv");
    if (value != "" && value != "excel") {
        *error = "--csv takes no value or \"excel\" (--csv=excel writes for spreadsheets: a byte-order mark, and "
                 "no field that starts a formula)";
        return false;
    }
    *form = value.empty() ? OutputForm::kCsv : OutputForm::kCsvExcel;
    if (options.Has("csv-separator")) {
        const std::string separator = options.Get("csv-separator");
        if (separator.size() != 1 || std::wstring(kSeparators).find(separator[0]) == std::wstring::npos) {
            *error = "--csv-separator takes \",\" or \";\"";
            return false;
        }
        // Must come after the form is assigned: that assignment builds a new OutputForm and would
        // put the separator back to a comma.
        form->separator = static_cast<wchar_t>(separator[0]);
    }
    return true;
}

std::wstring CsvField(const std::wstring& text, wchar_t separator) {
    // What needs quoting depends on the separator: a;b is quoted when fields are split at
    // semicolons and left as it is when they are split at commas. The field 5" becomes "5""" with
    // its quote doubled.
    if (text.find_first_of(std::wstring(L"\"\r\n") + separator) == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

std::wstring InertField(const std::wstring& text) {
    // Only the first character counts: =A1 becomes '=A1, while A1=2 stays. A leading minus counts
    // as well, so -5 becomes '-5.
    return !text.empty() && std::wstring(L"=+-@\t\r").find(text[0]) != std::wstring::npos ? L"'" + text : text;
}

void PrintCsv(OutputStream& out, const Table& table, const OutputForm& form) {
    const bool excel = form == OutputForm::kCsvExcel;
    std::wstring text = excel ? L"\uFEFF" : L"";
    const auto line = [&](const std::vector<std::wstring>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += form.separator;
            // The apostrophe goes in before the quoting, so that it stands inside the quotes as
            // the first character of the value: =A1,B1 becomes "'=A1,B1".
            text += CsvField(excel ? InertField(fields[i]) : fields[i], form.separator);
        }
        text += L"\n";
    };
    line(table.columns());
    for (const auto& row : table.rows()) {
        std::vector<std::wstring> fields;
        // Runs over the columns, not the cells, so a short row is filled up with empty fields and
        // each line has as many fields as the header.
        for (size_t i = 0; i < table.columns().size(); ++i) {
            const Cell cell = i < row.size() ? row[i] : Cell::Null();
            // A list has no CSV form of its own: its items as the aligned table joins them.
            fields.push_back(cell.kind == Cell::kNull ? L"" : cell.kind == Cell::kList ? cell.TableText() : cell.text);
        }
        line(fields);
    }
    out.Document(text);
}

void PrintTable(OutputStream& out, const Table& table, const OutputForm& form, const wchar_t* whenEmpty) {
    // The default covers the aligned table and JSON, and only there is whenEmpty passed on. CSV
    // without rows still writes its header line.
    switch (form.kind) {
        case OutputForm::kCsv:
        case OutputForm::kCsvExcel: PrintCsv(out, table, form); break;
        case OutputForm::kNdjson: PrintNdjson(out, table); break;
        default: table.Print(out, form == OutputForm::kJson, whenEmpty);
    }
}

}  // namespace qztool
