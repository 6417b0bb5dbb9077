// Test executables can start themselves again to play a peer process: the child runs
// the role named on its command line instead of the tests.
#ifndef QZ_TEST_CHILD_PROCESS_H
#define QZ_TEST_CHILD_PROCESS_H

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qztest {

// A process start as the tests make one: `start` calls CreateProcess and says whether it
// succeeded. Under Wine a new process now and then dies while Wine itself brings it up,
// before any of its own code runs, and the start fails with ERROR_INTERNAL_ERROR; such a
// start is made again, three times in all at most, so that a test sees the program it
// ran, not Wine's start of it. Every other failure is the caller's to report.
template <typename Start>
bool StartProcessRetryingWineStartFailures(Start start) {
    for (int attempt = 1;; ++attempt) {
        if (start()) return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return false;
        std::fputs("process start: Wine could not bring the process up (error 1359); starting it again\n", stderr);
        Sleep(50);
    }
}

using ChildRole = int (*)(const std::vector<std::string>& arguments);

// Registers a role at static initialisation: QZ_CHILD_ROLE(name) { ...; return code; }
struct ChildRoleRegistration {
    ChildRoleRegistration(const char* name, ChildRole role);
};
#define QZ_CHILD_ROLE(name)                                                               \
    static int ChildRole_##name(const std::vector<std::string>& arguments);              \
    static ::qztest::ChildRoleRegistration childRoleRegistration_##name(#name, ChildRole_##name); \
    static int ChildRole_##name([[maybe_unused]] const std::vector<std::string>& arguments)

// Runs a command line and waits; returns its exit code, or -1 when it cannot be started
// or does not end within the timeout (it is ended then).
int RunCommandLine(std::string commandLine, unsigned timeoutMs = 60000);

// Runs this executable as `role` with the arguments and waits; returns its exit code,
// or -1 when it cannot be started or does not end within the timeout.
int RunChild(const std::string& role, const std::vector<std::string>& arguments, unsigned timeoutMs = 60000);

// Starts this executable as `role` with the arguments and returns at once: the process
// handle, for the caller to wait on and close, or null when it cannot be started.
void* StartChild(const std::string& role, const std::vector<std::string>& arguments);

// Called by main: runs the role named by "--child <role> ..." and returns true with its
// exit code, or false when the command line names no role.
bool RunChildRoleIfAsked(int argc, char** argv, int* exitCode);

}  // namespace qztest

#endif
