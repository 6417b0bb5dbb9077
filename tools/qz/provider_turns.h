// A provider's turn on a watched thread of its own: a crash there is caught and the thread
// parked, a turn that outlasts the time limit is left where it is, and qz goes on without
// it. A crash anywhere else is qz's own and ends it with exit code 1.
#ifndef QZ_TOOL_PROVIDER_TURNS_H
#define QZ_TOOL_PROVIDER_TURNS_H

#include "commands.h"

#include <windows.h>

#include <functional>
#include <string>

namespace qztool {

// How a turn ended.
struct TurnOutcome {
    enum Kind : DWORD { kDone, kCrashed, kAborted, kTimedOut, kChildFailed };
    Kind kind = kDone;
    DWORD code = 0;       // kCrashed: the exception code; kChildFailed: the child's exit code
    std::wstring module;  // kCrashed: the file name of the module it happened in, if any
    ULONG_PTR offset = 0;  // kCrashed: the offset in that module, or the address without one

    bool done() const { return kind == kDone; }
};

// What went wrong in words, for "provider X <text>"; `limitSeconds` is the limit it outlasted.
std::wstring TurnFailureText(const TurnOutcome& outcome, DWORD limitSeconds);

// Installs the crash and abort handlers; the first thing qz does.
void InstallCrashHandlers();

// Runs `turn` on a thread of its own and waits at most `limitSeconds` for it (0: without
// limit). A turn that crashed or outlasted the limit is left behind.
TurnOutcome RunTurn(const std::function<void()>& turn, DWORD limitSeconds);

// True once a turn was left behind: whatever it held (the broker in mid-call, a provider's
// module half loaded) must not be touched again, so the remaining providers are asked in
// processes of their own and qz ends without releasing or unloading anything.
bool TurnLeftBehind();

// Ends qz with `exitCode`: returns it to be returned from wmain, or, once a turn was left
// behind, ends the process here so that no module's detach runs beside it.
int LeaveQz(int exitCode);

// This program's own path, read before any turn (the loader's lock may not be free later).
const std::wstring& QzPath();

// The time limit of a provider's turn, "--provider-timeout SECONDS": taken out of the
// arguments of a command that asks providers; false with the message when it is no number.
constexpr DWORD kDefaultProviderTimeout = 60;
DWORD ProviderTimeout();
bool TakeProviderTimeout(Arguments* arguments, std::string* error);
extern const char kProviderTimeoutHelp[];

}  // namespace qztool

#endif
