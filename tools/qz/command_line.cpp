// Option parsing for qz commands.
#include "command_line.h"

namespace qztool {

// Sorts a command's arguments into options and positionals in one pass, by the two name sets the
// command passes in. Get returns an empty string both for an absent option and for a bare flag, so
// callers use Has to tell them apart.
std::string ParsedArguments::Get(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
}

bool ParseArguments(const std::vector<std::string>& arguments, const std::set<std::string>& flags,
                    const std::set<std::string>& valued, ParsedArguments* parsed, std::string* error) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("--", 0) != 0) {
            parsed->positionals.push_back(argument);
            continue;
        }
        const size_t equals = argument.find('=');
        // For "--category=a=b" the first '=' is at 10, so the name is the 8 characters "category"
        // and the value is "a=b".
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        // Tested first, so a name in both sets, given without '=', does not take the next
        // argument.
        if (flags.count(name) && equals == std::string::npos) {
            parsed->options[name] = "";
        } else if (valued.count(name) && equals != std::string::npos) {
            parsed->options[name] = argument.substr(equals + 1);
        } else if (valued.count(name) && i + 1 < arguments.size()) {
            parsed->options[name] = arguments[++i];
        } else if (flags.count(name) || valued.count(name)) {
            *error = "option --" + name + (valued.count(name) ? " needs a value" : " takes no value");
            return false;
        } else {
            *error = "unknown option " + argument;
            return false;
        }
    }
    return true;
}

}  // namespace qztool
