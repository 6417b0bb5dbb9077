// qz: command-line client of the component framework and the product broker.
#include "command_line.h"
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace qztool {
namespace {

const Command kCommands[] = {
    {"components", "list registered components, or the members of one category",
     "usage: qz components [--category NAME] [--json]\n"
     "Lists every registered component with its friendly name, module path, the module\n"
     "activation would load, its registration count and its categories.\n",
     RunComponents},
    {"show", "describe one registered component",
     "usage: qz show {CLSID} [--json]\n", RunShow},
};

void PrintHelp() {
    std::printf("usage: qz <command> [options]\n\ncommands:\n");
    for (const Command& command : kCommands) std::printf("  %-12s %s\n", command.name, command.summary);
    std::printf("  %-12s %s\n\nRun \"qz <command> --help\" for a command's options.\n", "help", "show this text");
}

}  // namespace

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "qz: %s\n", message.c_str());
    return code;
}

}  // namespace qztool

int main(int argc, char** argv) {
    using namespace qztool;
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintHelp();
        return argc < 2 ? kExitUsage : kExitOk;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        const Arguments arguments(argv + 2, argv + argc);
        for (const std::string& argument : arguments) {
            if (argument == "--help") {
                std::printf("%s", command.usage);
                return kExitOk;
            }
        }
        return command.run(arguments);
    }
    PrintHelp();
    return Fail(kExitUsage, std::string("unknown command \"") + argv[1] + "\"");
}
