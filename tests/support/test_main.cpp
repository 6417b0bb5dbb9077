// Entry point of every test executable: the tests, or a child role.
#include "child_process.h"
#include "test_guids.h"
#include "trusted_test_root.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    // The signed fixtures chain to the build's throwaway root, which the trust check
    // demands be trusted; before any sandbox, so that each one's copy of the store has it.
    bool missing = false;
    std::string error;
    if (!qzsandbox::TrustTestRoot(qztest::ExecutableDirectory() + "\\signed\\test_root.cer", &missing, &error) &&
        !missing) {
        std::fprintf(stderr, "the test root cannot be trusted: %s\n", error.c_str());
        return 1;
    }
    int exitCode = 0;
    if (qztest::RunChildRoleIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
