// qz: command-line client of the component framework and the product broker.
#include "command_line.h"
#include "commands.h"
#include "isolated_provider.h"
#include "output.h"
#include "output_file.h"
#include "provider_turns.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace qztool {
namespace {

// Turns the command line into one command's run and its exit code. wmain converts the arguments to
// UTF-8, takes out the output option and calls Run, which finds the command in kCommands, answers
// requests for help and otherwise calls the command's function. Output collects in Out() until the
// end, when wmain either flushes it or has WriteOutputFile replace a file with it. The pointer to
// the running command is shared with wmain, because some commands have a failure code of their
// own.
const char kTrustedHelp[] =
    "  --trusted[=BITS]   only providers whose module carries an Authenticode signature the\n"
    "                     system accepts; BITS (decimal or 0x hex) also demands its signer:\n"
    "                     1 accepts publisher 1, 2 publisher 2, 3 either\n";

// PrintUsage appends such fragments to a command's own usage text, so each has to end with a line
// feed.
const char kFilterHelp[] =
    "  --name PATTERN     only the products whose name matches PATTERN: * stands for any\n"
    "                     run of characters, ? for one, and case does not matter\n"
    "  --publisher PATTERN  the same for the publisher\n"
    "  --id PATTERN       the same for the product_id, provider_key or product_code\n";

const char kCsvHelp[] =
    "  --csv[=excel]      CSV as RFC 4180 has it, UTF-8; =excel for spreadsheets: a\n"
    "                     byte-order mark, and a ' before each field that starts with =,\n"
    "                     +, -, @, a tab or a carriage return, so that none is a formula\n"
    "  --csv-separator ;  fields split at ; (spreadsheets of decimal-comma locales)\n"
    "  --ndjson           JSON Lines: an object a line, each with the run's envelope\n";

// Printed by the general help only. The numbers are written out, so a change to the exit code
// constants has to be repeated here.
const char kExitCodes[] =
    "exit codes: 0 success; 1 the framework or broker failed, the output could not be\n"
    "written, or qz itself crashed;\n"
    "2 bad command or options (also \"qz\" alone, which prints this help); 3 the broker\n"
    "or the named component or provider is not registered; 4 no product provider could be\n"
    "asked; 5 a partial result: a provider could not be asked, crashed or did not answer\n"
    "in time (named on stderr);\n"
    "6 the trust filter does not admit the component (verify); \"qz diff\" has codes of\n"
    "its own, where 1 means changes and every failure is 2 or above (\"qz help diff\")\n";

// Declared ahead because the table below needs its address, while its body looks commands up in
// that table.
int RunHelp(const Arguments& arguments);

// One line per command; a command added elsewhere registers itself here with one line.
const Command kCommands[] = {
    {"products", "list the products that the registered providers find",
     "usage: qz products [--provider {CLSID}] [--each-source] [--trusted[=BITS]] [--json]\n"
     "                   [--csv[=excel]] [--csv-separator ;] [--ndjson] [--columns NAME,...]\n"
     "                   [--name PATTERN] [--publisher PATTERN] [--id PATTERN]\n"
     "Creates the product broker and prints every product record of every provider (or\n"
     "of one): provider, name, version, publisher, source (uninstall registry or Windows\n"
     "Installer), scope (machine or user), registry view and product code. Each provider\n"
     "that could not be asked is named on stderr, and the exit code is then 5.\n"
     "  --provider {CLSID} only this provider\n"
     "  --each-source      a row per provider: an uninstall entry and the Windows\n"
     "                     Installer's record of one product apart, not merged\n"
     "  --json             a JSON array of objects, one member per column (see the README)\n"
     "  --columns NAME,... these columns, in this order, for example\n"
     "                     name,version,install_date,estimated_size_kib,uninstall_string;\n"
     "                     in the table, the JSON and the CSV alike\n",
     RunProducts},
    {"show-product", "show every column of one product",
     "usage: qz show-product [ID | NAME] [--name PATTERN] [--publisher PATTERN]\n"
     "                       [--id PATTERN] [--each-source] [--trusted[=BITS]] [--json]\n"
     "Prints every column of the product whose product_id, provider_key or product_code\n"
     "is ID (case does not matter); of each, when several are. Else of the one product\n"
     "whose name is NAME (case does not matter); when several are, it lists them on\n"
     "stderr. Exit code 3 when none is, or several are named NAME. Without ID or NAME,\n"
     "every product that passes the filters.\n"
     "  --each-source      each provider's record apart, as \"qz products --each-source\"\n"
     "  --json             a JSON array of objects\n",
     RunShowProduct},
    {"diff", "list the products installed, removed and changed since a snapshot",
     "usage: qz diff BEFORE.json [AFTER.json] [--fields NAME,...] [--trusted[=BITS]] [--json]\n"
     "               [--csv[=excel]] [--csv-separator ;] [--ndjson] [--name PATTERN]\n"
     "               [--publisher PATTERN] [--id PATTERN]\n"
     "Compares a snapshot written by \"qz products --json\" with another, or with the\n"
     "current listing, one row per product as \"qz products\" lists them, matching a\n"
     "Windows Installer product by product_id and scope, any other by provider,\n"
     "product_id, scope and view; lists those installed, removed and changed, each with\n"
     "the providers that reported it. Compared: name, publisher, version,\n"
     "install_location, install_source, install_date, estimated_size_kib, language,\n"
     "uninstall_string, quiet_uninstall_string, system_component and update.\n"
     "Exit codes: 0 no change (\"no changes\" on stderr), 1 changes; any other is trouble:\n"
     "2 bad options, or a file that is missing or is no snapshot; 3 the broker is not\n"
     "registered; 4 no product provider could be asked; 5 the current listing is partial\n"
     "and is not compared; 7 the framework or broker failed; 8 the output could not be\n"
     "written.\n"
     "  --fields NAME,...  compare these columns instead (see \"qz products --columns\")\n"
     "  --json             a JSON array of changes\n"
     "The filters keep the changes of the products that pass them before or after.\n",
     RunDiff, kExitDiffFailed},
    {"providers", "list the product providers the broker admits",
     "usage: qz providers [--trusted[=BITS]] [--json]\n"
     "Prints each provider of both provider categories once: class identifier, friendly\n"
     "name and the form of its records (ANSI or wide). Each provider that could not be\n"
     "asked is named on stderr, and the exit code is then 5.\n"
     "  --json             a JSON array of objects\n",
     RunProviders},
    {"components", "list registered components, or the members of one category",
     "usage: qz components [--category NAME] [--json]\n"
     "Lists every registered component with its friendly name, module path, the module\n"
     "activation would load (marked \"(missing)\" when there is no such file), its\n"
     "registration count and its categories.\n"
     "  --category NAME    only the members of this category\n"
     "  --json             a JSON array of objects\n",
     RunComponents},
    {"show", "describe one registered component",
     "usage: qz show {CLSID} [--json]\n"
     "Prints one component's friendly name, module path, resolved module (marked\n"
     "\"(missing)\" when there is no such file), registration count and categories.\n"
     "  --json             a JSON array of one object\n",
     RunShow},
    {"verify", "show why the trust filter admits one component or not",
     "usage: qz verify {CLSID} [--trusted[=BITS]] [--json]\n"
     "Prints the module activation would load, whether it exists, the trust service's\n"
     "verdict, the signer's name, whether it is publisher 1 or 2, and whether the filter\n"
     "with BITS (0 when not given) admits the component; exit code 6 when it does not.\n"
     "  --json             a JSON array of one object\n",
     RunVerify},
    {"help", "show this text, or one command's options",
     "usage: qz help [COMMAND]\n"
     "Lists the commands, or prints one command's options (as \"qz COMMAND --help\" does).\n"
     "-h, --help and /? ask for help wherever they stand.\n",
     RunHelp},
};

// The help of a broker command ends with the trust option's.
bool TakesTrustOption(const Command& command) {
    // Recognises commands by their function. A new command that accepts the trust option has to be
    // added here for its help, and through AsksProviders that also makes Run take the time limit
    // out of its arguments.
    return command.run == RunProducts || command.run == RunProviders || command.run == RunVerify ||
           command.run == RunShowProduct || command.run == RunDiff;
}

// Matches the whole name with its case. The result points into the static table, so it stays valid
// for the whole run; an unknown name gives null.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

bool IsHelpOption(const std::string& argument) { return argument == "-h" || argument == "--help" || argument == "/?"; }

void PrintHelp() {
    std::wstring text = L"usage: qz <command> [options]\n\ncommands:\n";
    for (const Command& command : kCommands) {
        std::string line = std::string("  ") + command.name;
        // Pads the name so that the summaries line up at column 15, with at least one space after
        // a longer name: "  help" grows from 6 characters to 15, "  show-product" from 14 to 15.
        line.resize(std::max<size_t>(line.size() + 1, 15), ' ');
        text += WideFromAnsi(line + command.summary + "\n");
    }
    text += L"\nRun \"qz help <command>\" or \"qz <command> --help\" for a command's options.\n"
            L"Every command takes --output FILE: FILE is replaced once the whole output is written,\n"
            L"and left as it was when the command or the write fails.\n\n";
    Out().ProgramText(text + WideFromAnsi(kExitCodes));
}

// The commands that ask providers, and so take their time limit.
bool AsksProviders(const Command& command) { return TakesTrustOption(command) && command.run != RunVerify; }

// The shared parts follow the command's own text in a fixed order. The diff command gets all four,
// verify only the trust option's, and show none.
void PrintUsage(const Command& command) {
    const bool listsProducts = command.run == RunProducts || command.run == RunShowProduct || command.run == RunDiff;
    const bool writesCsv = command.run == RunProducts || command.run == RunDiff;
    Out().ProgramText(WideFromAnsi(std::string(command.usage) + (listsProducts ? kFilterHelp : "") +
                                   (writesCsv ? kCsvHelp : "") + (TakesTrustOption(command) ? kTrustedHelp : "") +
                                   (AsksProviders(command) ? kProviderTimeoutHelp : "")));
}

int RunHelp(const Arguments& arguments) {
    // Asking for help is a success, whereas qz without any argument prints the same text and
    // returns the usage code from Run.
    if (arguments.empty()) {
        PrintHelp();
        return kExitOk;
    }
    // "qz help --help" is help's own help.
    const Command* command = FindCommand(IsHelpOption(arguments[0]) ? "help" : arguments[0]);
    // An unknown name is reported before surplus arguments, so the message quotes what was typed
    // first.
    if (command == nullptr || arguments.size() > 1) {
        return Fail(kExitUsage, command == nullptr ? "unknown command \"" + arguments[0] + "\"; \"qz help\" lists the commands"
                                                   : std::string("help takes one command name"));
    }
    PrintUsage(*command);
    return kExitOk;
}

// The command line as the system holds it, each argument in UTF-8: a narrow command line
// would already have lost every character outside the ANSI code page.
Arguments CommandLineArguments(int argc, wchar_t** argv) {
    Arguments arguments;
    // Starts at 1 because the first entry is the program's own name.
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8FromWide(argv[i]));
    return arguments;
}

// Sets `ran` only right before the command starts. A failure before that point, such as an unknown
// command, leaves it null, and the caller then uses the general failure code.
int Run(const Arguments& commandLine, const Command** ran) {
    if (commandLine.empty()) {
        PrintHelp();
        return kExitUsage;
    }
    Arguments arguments(commandLine.begin() + 1, commandLine.end());
    // Help asked for in place of a command takes the rest as its arguments, so "qz --help diff"
    // prints the same as "qz help diff".
    if (IsHelpOption(commandLine[0])) return RunHelp(arguments);
    // Not in the help: what qz itself starts to ask one provider in a process of its own.
    const bool providerTurn = commandLine[0] == kProviderTurnCommand;
    const Command* command = FindCommand(commandLine[0]);
    std::string error;
    // Takes the option out of the arguments before the command sees them. This comes ahead of the
    // help check below, so a fault in the time limit is reported even when --help follows.
    if ((providerTurn || (command != nullptr && AsksProviders(*command))) && !TakeProviderTimeout(&arguments, &error)) {
        return Fail(kExitUsage, error);
    }
    // Has to come before the null test: the internal command is not in the table, so `command` is
    // null for it.
    if (providerTurn) return RunProviderTurn(arguments);
    if (command == nullptr) {
        return Fail(kExitUsage, "unknown command \"" + commandLine[0] + "\"; \"qz help\" lists the commands");
    }
    // The help command is left out because it treats such an option as a request for its own usage
    // text.
    if (command->run != RunHelp && std::any_of(arguments.begin(), arguments.end(), IsHelpOption)) {
        PrintUsage(*command);
        return kExitOk;
    }
    *ran = command;
    return command->run(arguments);
}

// --output's file is replaced only by a whole document: one of a command that succeeded
// (qz diff: with or without changes; qz verify: admitted or not), never a partial listing.
int WriteOutputFile(const std::wstring& file, const Command* command, int exitCode) {
    const std::wstring text = Out().Take();
    // The meaning of 1 depends on the command: changes for diff, failure for the others. Help text
    // counts as whole too, since it returns success with `command` null.
    const bool whole = exitCode == kExitOk || (command != nullptr && command->run == RunDiff && exitCode == 1) ||
                       (command != nullptr && command->run == RunVerify && exitCode == kExitNotAdmitted);
    // Returns the command's own exit code, so a partial listing still ends with 5 and not with a
    // code for the file.
    if (!whole) return Fail(exitCode, L"the output file " + file + L" is left as it was");
    std::wstring error;
    if (!ReplaceFileWith(file, text, &error)) {
        // Uses the command's failure code, because for diff a plain 1 would read as changes found.
        return Fail(command != nullptr ? command->failure : kExitFailure,
                    L"cannot write " + file + L": " + error + L"; it is left as it was");
    }
    return exitCode;
}

}  // namespace

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const std::wstring& message) {
    // A message may quote an argument or a name: the stream shows its every control
    // character, a line feed too.
    Err() << L"qz: " << message << L"\n";
    return code;
}

// Only the first line carries the prefix. The lines come as separate elements because a line feed
// inside one would be shown as a character and not break the line.
int Fail(int code, const std::vector<std::wstring>& lines) {
    Err() << L"qz: ";
    for (const std::wstring& line : lines) Err() << line << L"\n";
    return code;
}

// Takes UTF-8, the form CommandLineArguments gives the arguments, so a quoted argument appears as
// it was typed.
int Fail(int code, const std::string& message) { return Fail(code, WideFromUtf8(message)); }

}  // namespace qztool

int wmain(int argc, wchar_t** argv) {
    using namespace qztool;
    // Comes before any other work, so that a crash while reading the arguments is covered too.
    InstallCrashHandlers();
    // Declared outside the try block because the handlers and the output step below still need it.
    // While it is null, no command has been started.
    const Command* command = nullptr;
    int exitCode = kExitFailure;
    Arguments arguments;
    bool toFile = false;
    std::wstring file;
    std::string error;
    // Nothing qz throws leaves it unexplained: a failure ends the command with its code.
    try {
        arguments = CommandLineArguments(argc, argv);
        // The output option is removed first, wherever it stands, so Run finds the command's name
        // as its first argument.
        exitCode = TakeOutputOption(&arguments, &toFile, &file, &error) ? Run(arguments, &command)
                                                                        : Fail(kExitUsage, error);
    } catch (const std::bad_alloc&) {
        // This handler must stay ahead of the next one: bad_alloc derives from std::exception and
        // would otherwise be reported with the general wording.
        exitCode = Fail(command != nullptr ? command->failure : kExitFailure, "out of memory");
    } catch (const std::exception& failure) {
        exitCode = Fail(command != nullptr ? command->failure : kExitFailure,
                        std::string("qz failed: ") + failure.what());
    }
    // Runs after a caught exception as well. The failure code then makes WriteOutputFile leave the
    // file alone.
    if (toFile) {
        exitCode = WriteOutputFile(file, command, exitCode);
    } else if (!Out().Flush()) {
        // A result that could not be written is a failure, whatever the command found.
        exitCode = Fail(command != nullptr ? command->failure : kExitFailure, "cannot write the output");
    }
    // Comes last because both branches above may still add a message.
    Err().Flush();
    return LeaveQz(exitCode);
}
