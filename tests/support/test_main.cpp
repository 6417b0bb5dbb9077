// Entry point of every test executable: the tests, or a child role.
#include <windows.h>

#include "child_process.h"
#include "hang_watchdog.h"
#include "trusted_test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The build's fixture directory: beside the program, or where a copy of it that runs from
// elsewhere is told it is (QZ_FIXTURE_DIRECTORY). Empty when neither can be had.
std::string FixtureDirectory() {
    char directory[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("QZ_FIXTURE_DIRECTORY", directory, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::string(directory, length);
    length = GetModuleFileNameA(nullptr, directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    const std::string path(directory, length);
    return path.substr(0, path.find_last_of('\\'));
}

}  // namespace

int main(int argc, char** argv) {
    // The signed fixtures chain to the build's throwaway root, which the trust check
    // demands be trusted; before any sandbox, so that each one's copy of the store has it.
    bool missing = false;
    std::string error;
    const std::string directory = FixtureDirectory();
    if (!directory.empty() &&
        !qzsandbox::TrustTestRoot(directory + "\\signed\\test_root.cer", &missing, &error) && !missing) {
        std::fprintf(stderr, "the test root cannot be trusted: %s\n", error.c_str());
        return 1;
    }
    int exitCode = 0;
    if (qztest::RunChildRoleIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    qztest::WatchForHangs();
    return RUN_ALL_TESTS();
}
