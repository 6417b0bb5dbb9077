// Running qz and other programs as separate processes, and reading qz's output back:
// its JSON arrays and its aligned text tables.
#ifndef QZ_TEST_TOOL_SUPPORT_H
#define QZ_TEST_TOOL_SUPPORT_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace qztest {

struct ProgramRun {
    int exitCode = -1;  // -1: not started, or ended for hanging
    std::string out;    // standard output, carriage returns removed
    std::string err;    // standard error, carriage returns removed
};

// Runs a command line with its output collected; waits at most `timeoutMs`.
ProgramRun RunProgram(const std::string& commandLine, unsigned timeoutMs = 120000);
// Runs qz.exe of the test executable's directory with `arguments`.
ProgramRun RunQz(const std::string& arguments);

// One object of qz's JSON output or one row of its text table, by column name.
using Row = std::map<std::string, std::string>;

// A JSON array of objects whose members are strings, as qz prints it; false with the
// reason for anything else, malformed text above all. Strings come back in UTF-8.
bool ParseJsonRows(const std::string& text, std::vector<Row>* rows, std::string* error);
// The aligned table qz prints: a header line naming the columns, then one line per row.
// The header names must appear in the given order; false when they do not.
bool ParseTextTable(const std::string& text, const std::vector<std::string>& columns, std::vector<Row>* rows);

// Text converted between the ANSI code page, UTF-8 and wide characters.
std::string Utf8(const std::wstring& text);
std::string Ansi(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);

// The Windows path of a file of the build tree, given by its Unix path.
std::string WindowsPath(const std::string& unixPath);

}  // namespace qztest

#endif
