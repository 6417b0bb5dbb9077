// qz: command-line client of the component framework and the product broker.
#include "command_line.h"
#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qztool {
namespace {

const char kTrustedHelp[] =
    "  --trusted[=BITS]   only providers whose module carries an Authenticode signature the\n"
    "                     system accepts; BITS (decimal or 0x hex) also demands its signer:\n"
    "                     1 accepts publisher 1, 2 publisher 2, 3 either\n";

const Command kCommands[] = {
    {"products", "list the products that the registered providers find",
     "usage: qz products [--provider {CLSID}] [--trusted[=BITS]] [--json]\n"
     "Creates the product broker and prints every product record of every provider (or\n"
     "of one): provider, name, version, publisher, source (uninstall registry or Windows\n"
     "Installer), scope (machine or user), registry view and product code.\n"
     "  --provider {CLSID} only this provider\n"
     "  --json             a JSON array of objects; it adds provider_clsid\n",
     RunProducts},
    {"providers", "list the product providers the broker admits",
     "usage: qz providers [--trusted[=BITS]] [--json]\n"
     "Prints each provider of both provider categories once: class identifier, friendly\n"
     "name and the form of its records (ANSI or wide).\n"
     "  --json             a JSON array of objects\n",
     RunProviders},
    {"components", "list registered components, or the members of one category",
     "usage: qz components [--category NAME] [--json]\n"
     "Lists every registered component with its friendly name, module path, the module\n"
     "activation would load, its registration count and its categories.\n"
     "  --category NAME    only the members of this category\n"
     "  --json             a JSON array of objects\n",
     RunComponents},
    {"show", "describe one registered component",
     "usage: qz show {CLSID} [--json]\n"
     "Prints one component's friendly name, module path, resolved module, registration\n"
     "count and categories.\n"
     "  --json             a JSON array of one object\n",
     RunShow},
    {"verify", "show why the trust filter admits one component or not",
     "usage: qz verify {CLSID} [--trusted[=BITS]] [--json]\n"
     "Prints the module activation would load, whether it exists, the trust service's\n"
     "verdict, the signer's name, whether it is publisher 1 or 2, and whether the filter\n"
     "with BITS (0 when not given) admits the component; exit code 5 when it does not.\n"
     "  --json             a JSON array of one object\n",
     RunVerify},
};

// The help of a broker command ends with the trust option's.
bool TakesTrustOption(const Command& command) {
    return command.run == RunProducts || command.run == RunProviders || command.run == RunVerify;
}

const Command* FindCommand(const char* name) {
    for (const Command& command : kCommands) {
        if (std::strcmp(name, command.name) == 0) return &command;
    }
    return nullptr;
}

void PrintHelp() {
    std::printf("usage: qz <command> [options]\n\ncommands:\n");
    for (const Command& command : kCommands) std::printf("  %-12s %s\n", command.name, command.summary);
    std::printf("  %-12s %s\n\nRun \"qz <command> --help\" for a command's options.\n", "help", "show this text");
    std::printf("\nexit codes: 0 success, 1 the framework or broker failed, 2 bad command or options,\n"
                "3 the broker or the named component is not registered, 4 no product providers,\n"
                "5 the trust filter does not admit the component (verify)\n");
}

}  // namespace

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "qz: %s\n", message.c_str());
    return code;
}

}  // namespace qztool

int main(int argc, char** argv) {
    using namespace qztool;
    if (argc < 2) {
        PrintHelp();
        return kExitUsage;
    }
    const bool helpCommand = std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0;
    if (helpCommand && argc == 2) {
        PrintHelp();
        return kExitOk;
    }
    // "qz help <command>" is "qz <command> --help".
    const char* name = helpCommand ? argv[2] : argv[1];
    const Command* command = FindCommand(name);
    if (command == nullptr) {
        return Fail(kExitUsage, std::string("unknown command \"") + name + "\"; \"qz help\" lists the commands");
    }
    const Arguments arguments(argv + 2, argv + argc);
    if (helpCommand || std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
        std::printf("%s%s", command->usage, TakesTrustOption(*command) ? kTrustedHelp : "");
        return kExitOk;
    }
    return command->run(arguments);
}
