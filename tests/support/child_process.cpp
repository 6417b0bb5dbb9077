// Child-role registry and self-spawning.
#include "child_process.h"

#include <windows.h>

#include "handles.h"

#include <cstring>
#include <map>

namespace qztest {
namespace {

// Starts other processes for tests and waits for them, and lets a test executable act as such a
// process. Roles enter a shared map during static initialisation; RunChild starts the same
// executable with "--child <role>", and there RunChildRoleIfAsked looks the role up and runs it.
// The map is a function-local static, so it exists on first use whichever source file registers
// first.
std::map<std::string, ChildRole>& Roles() {
    static std::map<std::string, ChildRole> roles;
    return roles;
}

std::string Quote(const std::string& argument) { return "\"" + argument + "\""; }

}  // namespace

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRole role) { Roles()[name] = role; }

int RunCommandLine(std::string commandLine, unsigned timeoutMs) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA may write into the command line, so it gets the function's own mutable copy.
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    const qz::UniqueKernelHandle thread(process.hThread);
    const qz::UniqueKernelHandle child(process.hProcess);
    // Stays -1 after a timeout: the 1 passed to TerminateProcess is not read back.
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(child.get(), timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child.get(), &exitCode);
    } else {
        TerminateProcess(child.get(), 1);
    }
    return static_cast<int>(exitCode);
}

int RunChild(const std::string& role, const std::vector<std::string>& arguments, unsigned timeoutMs) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string commandLine = Quote(self) + " --child " + role;
    for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
    return RunCommandLine(commandLine, timeoutMs);
}

bool RunChildRoleIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
    // An unknown role sets exit code 100 and still returns true.
    const auto role = Roles().find(argv[2]);
    *exitCode = role == Roles().end() ? 100 : role->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

}  // namespace qztest
