// Watched turns: the crash and abort handlers, the turn's thread and its time limit.
#include "provider_turns.h"

#include "command_line.h"
#include "handles.h"

#include <winternl.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

namespace qztool {
namespace {

// The turn being watched. A crash on its thread is recorded here by the handler running on
// that thread; qz reads it once `ended` is set. The thread of a turn left behind keeps its
// place, so a crash of it later (a hang that ends and then trips over what it left) is
// still its own.
struct WatchedTurn {
    volatile DWORD threadId = 0;
    HANDLE ended = nullptr;  // manual reset, for the life of the process
    TurnOutcome::Kind kind = TurnOutcome::kDone;
    DWORD code = 0;
    ULONG_PTR address = 0;
    ULONG_PTR moduleBase = 0;
    wchar_t module[MAX_PATH] = L"";
};
WatchedTurn g_turn;
volatile LONG g_leftBehind = 0;
DWORD g_timeout = kDefaultProviderTimeout;

struct ExceptionName {
    DWORD code;
    const wchar_t* name;
};
const ExceptionName kExceptionNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, L"access violation"},
    {EXCEPTION_STACK_OVERFLOW, L"stack overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, L"illegal instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, L"integer division by zero"},
    {EXCEPTION_BREAKPOINT, L"breakpoint"},
    {EXCEPTION_IN_PAGE_ERROR, L"in-page error"},
    {0xC0000374, L"heap corruption"},
    {0xC0000409, L"stack buffer overrun"},
    {0x20474343, L"a C++ exception that nothing caught"},  // GCC's
    {0xE06D7363, L"a C++ exception that nothing caught"},  // Microsoft's
};

const wchar_t* ExceptionMeaning(DWORD code) {
    for (const ExceptionName& row : kExceptionNames) {
        if (row.code == code) return row.name;
    }
    return nullptr;
}

[[noreturn]] void Park() {
    for (;;) Sleep(INFINITE);
}

// The loader's lock, as the process environment block holds it (the block's layout is the
// system's and has not moved since Windows NT); read once, before any turn.
RTL_CRITICAL_SECTION* LoaderLock() {
    static RTL_CRITICAL_SECTION* const lock = [] {
        PROCESS_BASIC_INFORMATION process = {};
        if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process, sizeof process, nullptr) !=
                0 ||
            process.PebBaseAddress == nullptr) {
            return static_cast<RTL_CRITICAL_SECTION*>(nullptr);
        }
        const auto* peb = reinterpret_cast<const BYTE*>(process.PebBaseAddress);
        constexpr size_t kLoaderLockOffset = sizeof(void*) == 8 ? 0x110 : 0xA0;
        return *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + kLoaderLockOffset);
    }();
    return lock;
}

bool HoldsLoaderLock(DWORD threadId) {
    const RTL_CRITICAL_SECTION* lock = LoaderLock();
    return lock != nullptr && static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(lock->OwningThread)) == threadId;
}

// A turn left behind in a DllMain holds the loader's lock, which every module lookup of
// qz's (a module's path, a bare name resolved beside the program) takes: it is given back
// for that thread, as often as the thread took it.
void GiveBackLoaderLock(DWORD threadId) {
    RTL_CRITICAL_SECTION* lock = LoaderLock();
    for (int guard = 0; guard < 64 && HoldsLoaderLock(threadId); ++guard) LeaveCriticalSection(lock);
}

// Writes a line to the error stream at once, in UTF-8, with as little as possible: it may
// run on a thread whose stack is spent.
void WriteErrorLine(const wchar_t* text) {
    static char utf8[1024];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    if (size <= 1) return;
    utf8[size - 1] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8, static_cast<DWORD>(size), &written, nullptr);
}

// qz's own crash: never one of the exit codes that mean something else.
[[noreturn]] void QzFailed(const wchar_t* what) {
    static wchar_t text[768];
    std::swprintf(text, sizeof text / sizeof text[0], L"qz: qz itself failed (%ls); nothing more is printed", what);
    WriteErrorLine(text);
    TerminateProcess(GetCurrentProcess(), kExitFailure);
    Park();
}

void RecordWhere(ULONG_PTR address) {
    g_turn.address = address;
    g_turn.moduleBase = 0;
    g_turn.module[0] = L'\0';
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof region) == 0 || region.Type != MEM_IMAGE) {
        return;
    }
    g_turn.moduleBase = reinterpret_cast<ULONG_PTR>(region.AllocationBase);
    if (GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), g_turn.module, MAX_PATH) >= MAX_PATH) {
        g_turn.module[0] = L'\0';
    }
}

ULONG_PTR ModuleBase(ULONG_PTR address) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof region) == 0 || region.Type != MEM_IMAGE) {
        return 0;
    }
    return reinterpret_cast<ULONG_PTR>(region.AllocationBase);
}

// The system's folder and qz's own module, read before any turn.
wchar_t g_windowsFolder[MAX_PATH] = L"";
ULONG_PTR g_qzBase = 0;

// Whether a module is qz's own or the system's (its file under the system's folder).
bool QzOrSystem(ULONG_PTR base) {
    if (base == g_qzBase) return true;
    static wchar_t path[MAX_PATH];
    const size_t folder = std::wcslen(g_windowsFolder);
    return folder > 0 && GetModuleFileNameW(reinterpret_cast<HMODULE>(base), path, MAX_PATH) < MAX_PATH &&
           CompareStringOrdinal(path, static_cast<int>(std::min(std::wcslen(path), folder)), g_windowsFolder,
                                static_cast<int>(folder), TRUE) == CSTR_EQUAL;
}

// An exception a call raised (a C++ throw) happens in the system's RaiseException: where
// it matters is the first frame of the stack in a module neither the system's nor qz's.
ULONG_PTR RaisedFrom(ULONG_PTR address) {
    if (!QzOrSystem(ModuleBase(address))) return address;
    static void* frames[64];
    const USHORT count = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        const auto frame = reinterpret_cast<ULONG_PTR>(frames[i]);
        const ULONG_PTR base = ModuleBase(frame);
        if (base != 0 && !QzOrSystem(base)) return frame;
    }
    return address;
}

bool OnTurnThread() { return g_turn.threadId != 0 && GetCurrentThreadId() == g_turn.threadId; }

// The end of a turn's thread that crashed: what happened is recorded, the loader's lock it
// may hold given back, qz told, and the thread parked for good, so that nothing of the
// provider's runs again.
[[noreturn]] void EndTurnThread(TurnOutcome::Kind kind, DWORD code, ULONG_PTR address) {
    if (InterlockedCompareExchange(&g_leftBehind, 0, 0) == 0) {
        g_turn.kind = kind;
        g_turn.code = code;
        RecordWhere(kind == TurnOutcome::kCrashed ? RaisedFrom(address) : address);
        GiveBackLoaderLock(GetCurrentThreadId());
        SetEvent(g_turn.ended);
    }
    Park();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    const auto address = reinterpret_cast<ULONG_PTR>(exception->ExceptionRecord->ExceptionAddress);
    if (OnTurnThread()) EndTurnThread(TurnOutcome::kCrashed, code, address);
    static wchar_t what[MAX_PATH + 96];
    RecordWhere(address);
    const wchar_t* meaning = ExceptionMeaning(code);
    const wchar_t* module = std::wcsrchr(g_turn.module, L'\\');
    std::swprintf(what, sizeof what / sizeof what[0], L"exception 0x%08lX%ls%ls %ls%ls%ls 0x%llX",
                  static_cast<unsigned long>(code), meaning ? L", " : L"", meaning ? meaning : L"",
                  module ? L"in " : L"at address", module ? module + 1 : L"", module ? L" at offset" : L"",
                  static_cast<unsigned long long>(address - g_turn.moduleBase));
    QzFailed(what);
}

void OnAbort(int) {
    if (OnTurnThread()) EndTurnThread(TurnOutcome::kAborted, 0, 0);
    QzFailed(L"abort was called");
}

DWORD WINAPI TurnThread(LPVOID parameter) {
    // Owned here: a turn left behind still runs it, after qz stopped waiting.
    const std::unique_ptr<std::function<void()>> turn(static_cast<std::function<void()>*>(parameter));
    (*turn)();
    return 0;
}

std::wstring FileName(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring Hex(ULONG_PTR value) {
    wchar_t text[24];
    std::swprintf(text, 24, L"0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::wstring TurnFailureText(const TurnOutcome& outcome, DWORD limitSeconds) {
    switch (outcome.kind) {
        case TurnOutcome::kDone: return L"";
        case TurnOutcome::kAborted: return L"crashed: it called abort";
        case TurnOutcome::kTimedOut:
            return L"did not answer within " + std::to_wstring(limitSeconds) + L" s (--provider-timeout)";
        case TurnOutcome::kChildFailed:
            return L"ended the process that asked it with exit code " + Hex(outcome.code);
        case TurnOutcome::kCrashed: break;
    }
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(outcome.code));
    const wchar_t* meaning = ExceptionMeaning(outcome.code);
    std::wstring text = L"crashed: exception " + std::wstring(code) + (meaning ? L" (" + std::wstring(meaning) + L")" : L"");
    return text + (outcome.module.empty() ? L" at address " + Hex(outcome.offset)
                                          : L" in " + outcome.module + L" at offset " + Hex(outcome.offset));
}

void InstallCrashHandlers() {
    QzPath();
    LoaderLock();
    const UINT folder = GetWindowsDirectoryW(g_windowsFolder, MAX_PATH);
    if (folder == 0 || folder >= MAX_PATH) g_windowsFolder[0] = L'\0';
    g_qzBase = reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr));
    g_turn.ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::signal(SIGABRT, OnAbort);
    // No report window and no debugger for a crash: the handlers above answer for it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

TurnOutcome RunTurn(const std::function<void()>& turn, DWORD limitSeconds) {
    TurnOutcome outcome;
    auto* owned = new (std::nothrow) std::function<void()>(turn);
    DWORD threadId = 0;
    qz::UniqueKernelHandle thread(owned != nullptr && g_turn.ended != nullptr
                                      ? CreateThread(nullptr, 0, TurnThread, owned, CREATE_SUSPENDED, &threadId)
                                      : nullptr);
    if (!thread) {
        // Without a thread to watch it the turn is taken here, as it was before turns.
        delete owned;
        turn();
        return outcome;
    }
    ResetEvent(g_turn.ended);
    g_turn.kind = TurnOutcome::kDone;
    g_turn.threadId = threadId;
    ResumeThread(thread.get());
    const HANDLE waits[] = {thread.get(), g_turn.ended};
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, limitSeconds == 0 ? INFINITE : limitSeconds * 1000);
    if (waited == WAIT_OBJECT_0) {
        g_turn.threadId = 0;
        return outcome;
    }
    if (waited == WAIT_OBJECT_0 + 1) {
        outcome.kind = g_turn.kind;
        outcome.code = g_turn.code;
        outcome.module = FileName(g_turn.module);
        outcome.offset = g_turn.moduleBase != 0 ? g_turn.address - g_turn.moduleBase : g_turn.address;
    } else {
        outcome.kind = TurnOutcome::kTimedOut;
        // Stopped only while it holds the loader's lock, which it is then given back: a
        // thread stopped elsewhere might hold the heap's.
        if (HoldsLoaderLock(threadId)) {
            SuspendThread(thread.get());
            GiveBackLoaderLock(threadId);
        }
    }
    InterlockedExchange(&g_leftBehind, 1);
    return outcome;
}

bool TurnLeftBehind() { return InterlockedCompareExchange(&g_leftBehind, 0, 0) != 0; }

int LeaveQz(int exitCode) {
    if (TurnLeftBehind()) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    return exitCode;
}

const std::wstring& QzPath() {
    static const std::wstring path = [] {
        wchar_t buffer[32768];
        const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
        return length > 0 && length < sizeof buffer / sizeof buffer[0] ? std::wstring(buffer, length) : std::wstring();
    }();
    return path;
}

const char kProviderTimeoutHelp[] =
    "  --provider-timeout SECONDS\n"
    "                     how long one provider may take to answer (default 60, 0 for\n"
    "                     no limit); one that takes longer, or crashes, is named on\n"
    "                     stderr and the others are still asked\n";

DWORD ProviderTimeout() { return g_timeout; }

bool TakeProviderTimeout(Arguments* arguments, std::string* error) {
    static const std::string kName = "--provider-timeout";
    for (size_t i = 0; i < arguments->size(); ++i) {
        std::string value;
        size_t taken = 1;
        const std::string& argument = (*arguments)[i];
        if (argument == kName) {
            if (i + 1 >= arguments->size()) {
                *error = kName + " needs a number of seconds";
                return false;
            }
            value = (*arguments)[i + 1];
            taken = 2;
        } else if (argument.compare(0, kName.size() + 1, kName + "=") == 0) {
            value = argument.substr(kName.size() + 1);
        } else {
            continue;
        }
        // Whole seconds, at most what a wait in milliseconds can hold.
        char* end = nullptr;
        const unsigned long long seconds =
            !value.empty() && value[0] >= '0' && value[0] <= '9' ? std::strtoull(value.c_str(), &end, 10) : 0;
        if (end == nullptr || *end != '\0' || seconds > 2000000) {
            *error = kName + " needs a number of seconds from 0 (no limit) to 2000000, not \"" + value + "\"";
            return false;
        }
        g_timeout = static_cast<DWORD>(seconds);
        arguments->erase(arguments->begin() + static_cast<std::ptrdiff_t>(i),
                         arguments->begin() + static_cast<std::ptrdiff_t>(i + taken));
        --i;
    }
    return true;
}

}  // namespace qztool
