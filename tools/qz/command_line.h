// Options of one qz command: "--name", "--name=value" or "--name value", and positionals.
#ifndef QZ_TOOL_COMMAND_LINE_H
#define QZ_TOOL_COMMAND_LINE_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qztool {

// Exit codes, distinct per kind of failure.
enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,        // the framework reported a failure
    kExitUsage = 2,          // bad command or arguments
    kExitNotRegistered = 3,  // the broker or the named component is not registered
    kExitNoProviders = 4,    // no product providers are registered, or none could be asked
    kExitPartial = 5,        // a partial result: the broker passed over a provider
    kExitNotAdmitted = 6,    // qz verify: the trust filter with the given bits refuses the component
    // qz diff, whose 1 means changes: every failure has a code above it.
    kExitDiffListingFailed = 7,  // the framework or broker failed while listing
    kExitDiffFailed = 8,         // the output could not be written, or qz failed
};

struct ParsedArguments {
    std::map<std::string, std::string> options;  // a flag without a value maps to ""
    std::vector<std::string> positionals;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name) const;
};

// Parses `arguments`; `valued` names the options that take a value. False with a message
// when an option is unknown or lacks its value.
bool ParseArguments(const std::vector<std::string>& arguments, const std::set<std::string>& flags,
                    const std::set<std::string>& valued, ParsedArguments* parsed, std::string* error);

}  // namespace qztool

#endif
