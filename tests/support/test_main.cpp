// Entry point of every test executable: the tests, or a child role.
#include "child_process.h"
#include "hang_watchdog.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    int exitCode = 0;
    if (qztest::RunChildRoleIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    qztest::WatchForHangs();
    return RUN_ALL_TESTS();
}
