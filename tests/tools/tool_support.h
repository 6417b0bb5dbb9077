// Running qz and other programs as separate processes, and reading qz's output back:
// its JSON arrays and its aligned text tables.
#ifndef QZ_TEST_TOOL_SUPPORT_H
#define QZ_TEST_TOOL_SUPPORT_H

#include <windows.h>

#include "wide_registry.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qztest {

struct ProgramRun {
    int exitCode = -1;  // -1: not started, or ended for hanging
    std::string out;    // standard output, carriage returns removed
    std::string err;    // standard error, carriage returns removed
};

// Runs a command line with its output collected; waits at most `timeoutMs`. Carriage
// returns are removed unless `keepCarriageReturns`.
ProgramRun RunProgram(const std::string& commandLine, unsigned timeoutMs = 120000, bool keepCarriageReturns = false);
// The same with the standard output going to `output`; only the error stream is collected.
ProgramRun RunProgramWithOutput(const std::string& commandLine, HANDLE output, unsigned timeoutMs = 120000);
// Runs qz.exe of the test executable's directory with `arguments`.
ProgramRun RunQz(const std::string& arguments);
// The same with a wide command line, which holds characters of no ANSI code page.
ProgramRun RunQzWide(const std::wstring& arguments, bool keepCarriageReturns = false);

// One row of qz's text table by column name, or one object of its JSON flattened to text.
using Row = std::map<std::string, std::string>;

// One member value of qz's JSON: a string (in UTF-8), a number, null, true or false, or
// an array of values.
struct JsonValue {
    enum Kind { kString, kNumber, kNull, kBool, kArray };
    Kind kind = kNull;
    std::string text;  // the string, the number's digits, "true" or "false"
    std::vector<JsonValue> items;

    bool operator==(const JsonValue& other) const {
        return kind == other.kind && text == other.text && items == other.items;
    }
    bool operator!=(const JsonValue& other) const { return !(*this == other); }
    bool operator<(const JsonValue& other) const {
        if (kind != other.kind) return kind < other.kind;
        return text != other.text ? text < other.text : items < other.items;
    }
    // A string as it is, a number as its digits, null as "", an array's items joined by ", ".
    std::string Flat() const;
};
JsonValue JsonText(const std::string& text);
JsonValue JsonNumber(unsigned long long value);
JsonValue JsonNull();
JsonValue JsonBool(bool value);
JsonValue JsonArray(const std::vector<std::string>& texts);
void PrintTo(const JsonValue& value, std::ostream* out);

using JsonRow = std::map<std::string, JsonValue>;

// A JSON array of objects, as qz prints it; false with the reason for anything else,
// malformed text above all.
bool ParseJsonRows(const std::string& text, std::vector<JsonRow>* rows, std::string* error);
// The same, each value flattened to text.
bool ParseJsonRows(const std::string& text, std::vector<Row>* rows, std::string* error);
// CSV as an RFC 4180 reader reads it, fields split at `separator`; false for text that is
// not CSV (a quote inside an unquoted field, an unclosed quote, a CR alone).
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>* records, char separator = ',');
// The columns a character takes on a terminal: 2 for East Asian wide ones (and a high
// surrogate), 0 for a low surrogate and the combining and zero-width characters the tests
// use, else 1.
size_t TerminalWidth(wchar_t c);
// The aligned table qz prints (UTF-8, aligned by terminal columns): a header line naming the
// columns, then one line per row. The header names must appear in the given order; false
// when they do not.
bool ParseTextTable(const std::string& text, const std::vector<std::string>& columns, std::vector<Row>* rows);

// Text converted between the ANSI code page and wide characters (UTF-8 with Utf8 and
// Wide of the shared support).
std::string Ansi(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);

// The Windows path of a file of the build tree, given by its Unix path.
std::string WindowsPath(const std::string& unixPath);

// The current user's SID in its text form, S-1-5-...; empty when it cannot be had.
std::string CurrentUserSid();

}  // namespace qztest

#endif
