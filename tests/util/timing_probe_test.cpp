// The timing probe: the measured figure, its 32-bit wrap, the log line in the fixed log
// file, the debugger line and the message box.
#include "qzframework.h"

#include "child_process.h"
#include "handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Preset in a result before a call; finding it again shows that the probe stored nothing. As
// micro-seconds it would be about 46 minutes, far from the figures these tests expect.
constexpr DWORD kUntouched = 0xA5A5A5A5;
constexpr char kLogFile[] = "C:\\QZMeasureTiming.ini";

// Reads the whole log as raw bytes. A log that cannot be opened gives the same empty string as an
// empty one, so before-and-after comparisons also work when no log exists yet.
std::string ReadLog() {
    const qz::UniqueFile file(CreateFileA(kLogFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::string();
    std::string text(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    if (!text.empty()) ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
    // Cuts the text to the bytes really delivered; after a skipped or failed read that is none.
    text.resize(read);
    return text;
}

// The exact text expected of the probe, in the log and at the debugger alike: Line("Load", 1234)
// is "Load=1234 micro-second" with a CR LF.
std::string Line(const std::string& label, DWORD microseconds) {
    return label + "=" + std::to_string(microseconds) + " micro-second\r\n";
}

LONGLONG Counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// A successful start call.
struct Stopwatch {
    // The members below are initialised before this body runs, so their empty braces do not wipe
    // out what the start call stores.
    Stopwatch() { EXPECT_TRUE(QZMeasureTiming(TRUE, &frequency, &start, nullptr, nullptr, nullptr)); }
    BOOL Stop(DWORD* microseconds, LPCSTR caption, LPCSTR label) {
        return QZMeasureTiming(FALSE, &frequency, &start, microseconds, caption, label);
    }
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
};

TEST(TimingProbe, MeasuresTheTimeSinceTheStartCall) {
    // Compared again at the end. The start call below passes a label too, so this also shows that
    // starting logs nothing.
    const std::string log = ReadLog();
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    const LONGLONG before = Counter();

    LARGE_INTEGER probeFrequency = {}, start = {};
    DWORD ignored = kUntouched;
    ASSERT_TRUE(QZMeasureTiming(TRUE, &probeFrequency, &start, &ignored, nullptr, "Start"));
    EXPECT_EQ(frequency.QuadPart, probeFrequency.QuadPart);
    EXPECT_GE(start.QuadPart, before);
    EXPECT_EQ(kUntouched, ignored) << "the start call stores no result";

    Sleep(50);
    DWORD first = kUntouched;
    EXPECT_TRUE(QZMeasureTiming(FALSE, &probeFrequency, &start, &first, nullptr, nullptr));
    const LONGLONG afterFirst = Counter();
    // The lower bound leaves 5 ms of slack, because Sleep may wake a little early by this clock.
    // The upper bound needs none: the counter was read after the stop, and the division truncates.
    // At 10,000,000 ticks a second, 510,000 ticks give 51,000 micro-seconds.
    EXPECT_GE(first, 45000u);
    EXPECT_LE(first, static_cast<DWORD>((afterFirst - start.QuadPart) * 1000000 / frequency.QuadPart));

    // Several stops measure from the same start.
    Sleep(20);
    DWORD second = kUntouched;
    EXPECT_TRUE(QZMeasureTiming(FALSE, &probeFrequency, &start, &second, nullptr, nullptr));
    // If a stop restarted the interval, this figure would be near 20,000 and fall short of first +
    // 15,000, which is at least 60,000.
    EXPECT_GE(second, first + 15000);

    EXPECT_EQ(log, ReadLog()) << "no caption and no label: nothing but the stored result";
}

TEST(TimingProbe, ReportsTheLowThirtyTwoBitsOfSignedArithmetic) {
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    const LONGLONG f = frequency.QuadPart;
    // Worked figures: 5000 s is 5,000,000,000 micro-seconds, which less 2^32 leaves 705,032,704.
    // One second ahead is -1,000,000, which reads as 4,293,967,296 in an unsigned 32-bit result.
    struct Case {
        const char* name;
        LONGLONG startOffset;  // from now, in counter ticks
    } cases[] = {
        {"5000 s: beyond 2^32 micro-seconds", -5000 * f},
        {"start one second ahead: a negative interval", f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONGLONG before = Counter();
        LARGE_INTEGER start;
        // The start count is made up here instead of coming from a start call, so that no test has
        // to wait 5000 seconds.
        start.QuadPart = before + c.startOffset;
        DWORD microseconds = kUntouched;
        EXPECT_TRUE(QZMeasureTiming(FALSE, &frequency, &start, &microseconds, nullptr, nullptr));
        const LONGLONG after = Counter();
        // The exact interval lies between these two; the probe keeps its low 32 bits.
        const int64_t earliest = (before - start.QuadPart) * 1000000 / f;
        const int64_t latest = (after - start.QuadPart) * 1000000 / f;
        // Subtracting in 32 bits keeps the check right where the figure wraps between the two
        // bounds: with earliest ending at 4294967290 and a figure of 4, the difference is 10. A
        // figure below earliest turns into a huge difference and fails.
        EXPECT_LE(static_cast<DWORD>(microseconds - static_cast<DWORD>(earliest)), static_cast<uint64_t>(latest - earliest))
            << "between " << earliest << " and " << latest << ", got " << microseconds;
    }
}

TEST(TimingProbe, AppendsTheLabelledLineToTheLogFile) {
    Stopwatch watch;
    const std::string before = ReadLog();
    DWORD microseconds = kUntouched;
    EXPECT_TRUE(watch.Stop(&microseconds, nullptr, "Load"));
    // The expected line is built from the stored result, so the log must show the very same
    // figure, and the earlier contents must still stand before it.
    EXPECT_EQ(before + Line("Load", microseconds), ReadLog());

    // A label too long for the line's 1024 bytes is cut; no NUL goes into the file.
    const std::string label(1100, 'L');
    // A fresh snapshot, since the first stop has already added its line.
    const std::string longBefore = ReadLog();
    EXPECT_TRUE(watch.Stop(&microseconds, nullptr, label.c_str()));
    const std::string log = ReadLog();
    // Has to be an ASSERT: if the log had become shorter than the snapshot, the substr below would
    // throw.
    ASSERT_EQ(0u, log.compare(0, longBefore.size(), longBefore));
    const std::string appended = log.substr(longBefore.size());
    EXPECT_LE(appended.size(), 1024u);
    EXPECT_GE(appended.size(), 1000u);
    // The 1100 letters alone overfill the line, so the cut falls inside the label and neither the
    // figure nor the line end gets written. Comparing every byte with the label also rules out a
    // stray NUL.
    EXPECT_EQ(label.substr(0, appended.size()), appended);
}

TEST(TimingProbe, ALogFileThatCannotBeOpenedLosesTheLineOnly) {
    Stopwatch watch;
    // Share mode 0 refuses every other open while this handle lives. OPEN_ALWAYS creates the log
    // if there is none, so the test does not depend on an earlier one.
    const qz::UniqueFile exclusive(CreateFileA(kLogFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(exclusive) << GetLastError();
    // Taken through the exclusive handle, because ReadLog would be locked out as well and see an
    // empty text.
    DWORD size = GetFileSize(exclusive.get(), nullptr);
    DWORD microseconds = kUntouched;
    EXPECT_TRUE(watch.Stop(&microseconds, nullptr, "Locked"));
    EXPECT_NE(kUntouched, microseconds);
    EXPECT_EQ(size, GetFileSize(exclusive.get(), nullptr));
}

TEST(TimingProbe, AStopWithoutAUsableStartFailsAndReportsNothing) {
    Stopwatch watch;
    LARGE_INTEGER zero = {};
    const std::string log = ReadLog();
    // Each row spoils one argument and takes the other from a successful start, so a failure can
    // only come from the spoilt one.
    struct Case {
        const char* name;
        LARGE_INTEGER* frequency;
        LARGE_INTEGER* start;
    } cases[] = {
        {"zero frequency", &zero, &watch.start},
        {"no frequency", nullptr, &watch.start},
        {"no start count", &watch.frequency, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD microseconds = kUntouched;
        // The label is there so that a stop which went on regardless would show up in the log
        // comparison below.
        EXPECT_FALSE(QZMeasureTiming(FALSE, c.frequency, c.start, &microseconds, nullptr, "Unusable"));
        EXPECT_EQ(kUntouched, microseconds);
    }
    EXPECT_FALSE(QZMeasureTiming(TRUE, nullptr, &watch.start, nullptr, nullptr, nullptr));
    EXPECT_FALSE(QZMeasureTiming(TRUE, &watch.frequency, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(log, ReadLog());
}

// The child measures, sends the line to its debugger between two markers and exits with
// the figure it measured.
QZ_CHILD_ROLE(TimingToDebugger) {
    static_cast<void>(arguments);
    Stopwatch watch;
    DWORD microseconds = 0;
    // The markers let the parent tell the probe's output from debug strings sent while the process
    // starts or ends.
    OutputDebugStringA("begin");
    watch.Stop(&microseconds, "ODS", nullptr);  // no label: no line at all
    // As an exit code, -2 reads as 4294967294, which the parent's plausibility check turns down.
    if (!watch.Stop(&microseconds, "ODS", "Load")) return -2;
    OutputDebugStringA("end");
    return static_cast<int>(microseconds);
}

// Runs this same program as a child under a debugger, gathers its debug strings, and rebuilds the
// expected line from the figure in its exit code.
TEST(TimingProbe, ODSSendsTheLineToTheDebugger) {
    char self[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(nullptr, self, MAX_PATH));
    std::string commandLine = std::string("\"") + self + "\" --child TimingToDebugger";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The thread that creates the child becomes its debugger, so the event loop below must stay on
    // this thread.
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    const qz::UniqueKernelHandle thread(process.hThread);
    const qz::UniqueKernelHandle child(process.hProcess);
    // The child has not run yet: it stays stopped at its creation event until the first
    // ContinueDebugEvent.
    const std::string log = ReadLog();

    std::vector<std::string> strings;
    DWORD exitCode = kUntouched;
    for (bool running = true; running;) {
        DEBUG_EVENT event;
        // The minute is allowed for each event, not for the whole run. On a timeout exitCode keeps
        // kUntouched, and the check after the loop fails.
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "the child did not finish";
            TerminateProcess(process.hProcess, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            // The debugger owns the image files' handles.
            case CREATE_PROCESS_DEBUG_EVENT:
                qz::UniqueKernelHandle(event.u.CreateProcessInfo.hFile).reset();
                break;
            case LOAD_DLL_DEBUG_EVENT:
                qz::UniqueKernelHandle(event.u.LoadDll.hFile).reset();
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                EXPECT_FALSE(info.fUnicode);
                // The string lies in the child's memory and must be copied before the child is
                // continued. The reported length counts the closing NUL, which is dropped below.
                std::string text(info.nDebugStringLength, '\0');
                SIZE_T read = 0;
                EXPECT_TRUE(ReadProcessMemory(process.hProcess, info.lpDebugStringData, &text[0], text.size(), &read));
                text.resize(read);
                if (!text.empty() && text.back() == '\0') text.pop_back();
                strings.push_back(text);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                // A debugged process raises a breakpoint while it starts; that one is swallowed.
                // Other exceptions go back to the child's own handlers.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exitCode = event.u.ExitProcess.dwExitCode;
                running = false;
                break;
        }
        // Also needed after the exit event, since the child cannot finish until that event is
        // continued.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }

    // Below one minute in micro-seconds. This must hold before exitCode is used as a figure in the
    // expected line.
    ASSERT_LT(exitCode, 60000000u) << "the child measured no plausible figure";
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& text : strings) {
        if (text == "begin") {
            inside = true;
        } else if (text == "end") {
            inside = false;
        } else if (inside) {
            between.push_back(text);
        }
    }
    // Demands exactly one string between the markers, so the child's stop without a label must
    // have sent nothing.
    EXPECT_EQ(std::vector<std::string>{Line("Load", exitCode)}, between);
    EXPECT_EQ(log, ReadLog()) << "the debugger's line does not go into the log file";
}

// What the CBT hook saw of the message box it closed.
struct SeenBox {
    bool shown = false;
    std::string caption;
    std::string text;
    int visibleButtons = 0;
    bool okButton = false;
    bool owned = false;
    size_t logSize = 0;  // the log file's size while the box was up
};
// Hook and enumeration procedures have no handy context argument here, so they share globals. The
// hook covers the test's own thread only and runs on it, so no lock is needed.
SeenBox g_seen;
HHOOK g_hook = nullptr;

BOOL CALLBACK ReadChild(HWND child, LPARAM) {
    char className[32];
    GetClassNameA(child, className, sizeof className);
    // The box itself is not yet visible on activation, so look at the child's own style.
    if (!(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE)) return TRUE;
    char text[256] = "";
    GetWindowTextA(child, text, sizeof text);
    if (lstrcmpiA(className, "Button") == 0) {
        ++g_seen.visibleButtons;
        if (GetDlgCtrlID(child) == IDOK) g_seen.okButton = true;
    } else if (lstrcmpiA(className, "Static") == 0 && text[0] != '\0') {
        g_seen.text += text;
    }
    return TRUE;
}

LRESULT CALLBACK WatchForBox(int code, WPARAM wParam, LPARAM lParam) {
    // Only the first activation counts. The flag is set at once, so a later activation cannot
    // overwrite what was seen.
    if (code == HCBT_ACTIVATE && !g_seen.shown) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        g_seen.shown = true;
        char caption[256] = "";
        GetWindowTextA(box, caption, sizeof caption);
        g_seen.caption = caption;
        g_seen.owned = GetWindow(box, GW_OWNER) != nullptr;
        EnumChildWindows(box, ReadChild, 0);
        g_seen.logSize = ReadLog().size();
        // Presses OK, without which the stop call would wait for a user. The command is posted,
        // not sent, so it waits in the queue until the box's own message loop runs instead of
        // ending the box in the middle of its activation.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Needs a display: run on its own under a virtual X server.
TEST(TimingProbeDisplay, ACaptionShowsTheFigureInAMessageBoxBeforeTheLineIsLogged) {
    g_hook = SetWindowsHookExA(WH_CBT, WatchForBox, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, g_hook) << GetLastError();
    struct Case {
        const char* name;
        const char* caption;
        const char* label;
    } cases[] = {
        {"caption and label", "Probe caption", "Box"},
        {"caption alone", "Only a box", nullptr},
        {"the debugger keyword is case-sensitive", "ods", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be cleared for each case: with shown still true the hook would ignore the next box,
        // and nothing would close it.
        g_seen = SeenBox();
        Stopwatch watch;
        const std::string before = ReadLog();
        DWORD microseconds = kUntouched;
        EXPECT_TRUE(watch.Stop(&microseconds, c.caption, c.label));
        ASSERT_TRUE(g_seen.shown) << "no message box";
        EXPECT_EQ(c.caption, g_seen.caption);
        EXPECT_EQ("Time taken = " + std::to_string(microseconds) + " micro-second", g_seen.text);
        EXPECT_EQ(1, g_seen.visibleButtons);
        EXPECT_TRUE(g_seen.okButton);
        EXPECT_FALSE(g_seen.owned);
        // The hook read the log while the box was up; an unchanged size shows that the line had
        // not been written by then.
        EXPECT_EQ(before.size(), g_seen.logSize) << "the box comes before the line";
        EXPECT_EQ(c.label ? before + Line(c.label, microseconds) : before, ReadLog());
    }
    UnhookWindowsHookEx(g_hook);
}

}  // namespace
