// The hang watchdog: a listener that sets a deadline at each test's start, a thread that
// ends the process once a deadline passes, and a last-chance exception filter.
#include "hang_watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qztest {
namespace {

constexpr unsigned kDefaultLimitSeconds = 120;

// Writes the line to both streams and ends the process without running anything of the
// process's own: ExitProcess would wait for the loader lock, which a hung test may hold.
[[noreturn]] void EndWith(const char* line, UINT code) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, lstrlenA(line), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);
}

class HangWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit HangWatchdog(unsigned limitSeconds) : limitMs_(ULONGLONG(limitSeconds) * 1000) {
        current_ = this;
        SetUnhandledExceptionFilter(&Crashed);
        // Made before the first test, so that a hung test's loader lock never stands in the
        // way of the thread starting.
        const HANDLE thread = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    }

    void OnTestStart(const ::testing::TestInfo& test) override {
        // The lines are made now: a hung test may hold the heap or a stream lock, and a
        // crashed one may have no stack left.
        std::snprintf(hung_, sizeof hung_, "[  HUNG    ] %s.%s did not end within %llu s\n", test.test_suite_name(),
                      test.name(), limitMs_ / 1000);
        std::snprintf(crashed_, sizeof crashed_, "[  CRASHED ] %s.%s raised exception 0x????????\n",
                      test.test_suite_name(), test.name());
        deadline_ = GetTickCount64() + limitMs_;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { deadline_ = 0; }

private:
    static DWORD WINAPI Watch(void* context) {
        auto* self = static_cast<HangWatchdog*>(context);
        for (;;) {
            Sleep(250);
            const ULONGLONG deadline = self->deadline_;
            if (deadline != 0 && GetTickCount64() >= deadline) EndWith(self->hung_, 3);
        }
    }

    static LONG WINAPI Crashed(EXCEPTION_POINTERS* exception) {
        HangWatchdog* self = current_;
        if (self->deadline_ == 0) return EXCEPTION_CONTINUE_SEARCH;  // between tests
        char* digits = self->crashed_ + lstrlenA(self->crashed_) - 9;  // the eight '?'
        const DWORD code = exception->ExceptionRecord->ExceptionCode;
        for (int i = 0; i < 8; ++i) digits[i] = "0123456789abcdef"[(code >> (28 - 4 * i)) & 0xF];
        EndWith(self->crashed_, 4);
    }

    static HangWatchdog* current_;
    const ULONGLONG limitMs_;
    std::atomic<ULONGLONG> deadline_{0};
    char hung_[512] = "";
    char crashed_[512] = "";
};

HangWatchdog* HangWatchdog::current_ = nullptr;

}  // namespace

void WatchForHangs() {
    const char* setting = std::getenv("QZ_TEST_HANG_SECONDS");
    const unsigned limit = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : kDefaultLimitSeconds;
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(limit));
}

}  // namespace qztest
