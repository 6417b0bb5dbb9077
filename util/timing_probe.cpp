// Timing probe: a stopwatch on the high-resolution counter that reports through an
// out-parameter, a message box and a log line (file or debugger).
#include "qzframework.h"

#include "handles.h"

#include <cstdint>

namespace {

constexpr char kBoxFormat[] = "Time taken = %lu micro-second";
constexpr char kLineFormat[] = "%s=%lu micro-second\r\n";
constexpr char kDebuggerCaption[] = "ODS";
constexpr char kLogFile[] = "C:\\QZMeasureTiming.ini";

// ((now - start) * 1000000) / frequency in signed 64-bit arithmetic with the product
// taken modulo 2^64, reduced to its low 32 bits. The wrapping steps go through unsigned
// types, where wrapping is defined.
DWORD ElapsedMicroseconds(LONGLONG start, LONGLONG now, LONGLONG frequency) {
    const uint64_t ticks = static_cast<uint64_t>(now) - static_cast<uint64_t>(start);
    const int64_t product = static_cast<int64_t>(ticks * 1000000u);
    return static_cast<DWORD>(static_cast<uint64_t>(product / frequency));
}

void ShowBox(LPCSTR caption, DWORD microseconds) {
    char text[128];
    wsprintfA(text, kBoxFormat, microseconds);
    MessageBoxA(nullptr, text, caption, MB_OK);
}

// Appends the line to the log file; a file that cannot be opened loses the line.
void AppendToLog(const char* line) {
    qz::UniqueFile log(CreateFileA(kLogFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) return;
    // One move to the end and one write per line, so lines of concurrent writers stay whole.
    if (SetFilePointer(log.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        return;
    }
    DWORD written = 0;
    WriteFile(log.get(), line, static_cast<DWORD>(lstrlenA(line)), &written, nullptr);
}

}  // namespace

BOOL WINAPI QZMeasureTiming(BOOL bStart, LARGE_INTEGER* pFrequency, LARGE_INTEGER* pStart, DWORD* pdwMicroseconds,
                            LPCSTR pszCaption, LPCSTR pszLabel) {
    if (!pFrequency || !pStart) return FALSE;
    if (bStart) {
        if (!QueryPerformanceFrequency(pFrequency)) return FALSE;
        return QueryPerformanceCounter(pStart);
    }

    // The counter is read first, so the probe's own work is not measured.
    LARGE_INTEGER now;
    const BOOL counted = QueryPerformanceCounter(&now);
    if (!counted) return FALSE;
    // No frequency a successful start call could have stored: there is nothing to divide by.
    if (pFrequency->QuadPart <= 0) return FALSE;

    const DWORD microseconds = ElapsedMicroseconds(pStart->QuadPart, now.QuadPart, pFrequency->QuadPart);
    if (pdwMicroseconds) *pdwMicroseconds = microseconds;

    const bool toDebugger = pszCaption != nullptr && lstrcmpA(pszCaption, kDebuggerCaption) == 0;
    if (pszCaption && !toDebugger) ShowBox(pszCaption, microseconds);
    if (!pszLabel) return counted;

    // wsprintfA writes at most 1024 bytes, so a long label is cut rather than overflowing.
    char line[1024];
    wsprintfA(line, kLineFormat, pszLabel, microseconds);
    if (toDebugger) {
        OutputDebugStringA(line);
    } else {
        AppendToLog(line);
    }
    return counted;
}
