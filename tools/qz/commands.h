// The qz commands: each takes its arguments after the command name and returns an exit code.
#ifndef QZ_TOOL_COMMANDS_H
#define QZ_TOOL_COMMANDS_H

#include <string>
#include <vector>

namespace qztool {

// The arguments after the program's name, in UTF-8.
using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;
    const char* usage;  // printed by "qz <command> --help"
    int (*run)(const Arguments& arguments);
    // The exit code when the output cannot be written or qz fails on the way.
    int failure = 1;
};

int RunComponents(const Arguments& arguments);
int RunShow(const Arguments& arguments);
int RunProviders(const Arguments& arguments);
int RunProducts(const Arguments& arguments);
int RunVerify(const Arguments& arguments);
int RunShowProduct(const Arguments& arguments);
int RunDiff(const Arguments& arguments);

// Prints "qz: <message>" to the error stream and returns `code`; a narrow message is
// UTF-8, as the arguments it may quote are.
int Fail(int code, const std::wstring& message);
int Fail(int code, const std::string& message);
// A message laid out on several lines: each line shown, the line ends qz's own.
int Fail(int code, const std::vector<std::wstring>& lines);

}  // namespace qztool

#endif
