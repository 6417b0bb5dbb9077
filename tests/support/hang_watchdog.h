// A hang or a crash fails its test by name: a test that runs longer than a limit, or that
// raises an exception nothing handles, ends the process at once with a line that names it,
// instead of waiting for the test runner's timeout (a crash under Wine would otherwise
// start a debugger that waits for ever).
#ifndef QZ_TEST_HANG_WATCHDOG_H
#define QZ_TEST_HANG_WATCHDOG_H

namespace qztest {

// Watches every test from now on; the time limit is QZ_TEST_HANG_SECONDS if set, else 120 s.
void WatchForHangs();

}  // namespace qztest

#endif
