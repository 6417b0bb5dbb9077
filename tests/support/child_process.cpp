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

namespace {

// The process started by the command line, or null.
HANDLE Start(std::string commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const bool started = StartProcessRetryingWineStartFailures([&] {
        return CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process) != FALSE;
    });
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

std::string ChildCommandLine(const std::string& role, const std::vector<std::string>& arguments) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string commandLine = Quote(self) + " --child " + role;
    for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
    return commandLine;
}

}  // namespace

int RunCommandLine(std::string commandLine, unsigned timeoutMs) {
    const qz::UniqueKernelHandle child(Start(std::move(commandLine)));
    if (!child) return -1;
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(child.get(), timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child.get(), &exitCode);
    } else {
        TerminateProcess(child.get(), 1);
    }
    return static_cast<int>(exitCode);
}

int RunChild(const std::string& role, const std::vector<std::string>& arguments, unsigned timeoutMs) {
    return RunCommandLine(ChildCommandLine(role, arguments), timeoutMs);
}

void* StartChild(const std::string& role, const std::vector<std::string>& arguments) {
    return Start(ChildCommandLine(role, arguments));
}

bool RunChildRoleIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
    // An unknown role sets exit code 100 and still returns true.
    const auto role = Roles().find(argv[2]);
    *exitCode = role == Roles().end() ? 100 : role->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

}  // namespace qztest
