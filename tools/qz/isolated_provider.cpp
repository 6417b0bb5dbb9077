// A provider asked in a process of its own: the "qz provider-turn" program, what it writes to
// its pipe, and the supervising side that starts it and reads the pipe.
#include "isolated_provider.h"

#include "command_line.h"
#include "component_directory.h"
#include "handles.h"
#include "output.h"

#include <algorithm>
#include <cstring>

namespace qztool {

// Asks one product provider in a child process, so that a provider that crashes or hangs does so
// outside the calling process. AskInOwnProcess makes a named pipe, starts the same program with
// this command word and the pipe as standard output, and reads until the pipe closes or a deadline
// passes. In the child, RunProviderTurn asks the broker and writes records, skipped providers and
// last an end message with the broker's result. ParseAnswer rebuilds them, while OwnedRecord
// carries the texts by value because pointers mean nothing in another process. Writer and reader
// must keep one field order.
const char kProviderTurnCommand[] = "provider-turn";

namespace {

// How much longer than the provider's own limit the process gets: it keeps that limit
// itself and answers once it passed, so this is for a process that cannot answer at all.
constexpr DWORD kProcessMarginSeconds = 10;

// The text members of a record, in the order they cross the pipe: the wide record's
// three, then those of the record's member table; null for a slot that holds no text.
constexpr size_t kBaseTexts = 3;
// Must equal the length of OwnedRecord::texts_, which the header spells out as 3 + kMemberCount:
// the loops below index that array up to this count.
constexpr size_t kTextSlots = kBaseTexts + qzrecord::kMemberCount;

// Gives the address of the pointer inside the record, so that the same lookup serves reading a
// text and replacing it. Index 2 is pszText3 and index 3 is kMembers[0]; a member that is no text
// or lies beyond `extent` gives null, which callers test before use.
LPCWSTR* TextSlot(tagQZPRODUCTRECORDEXW& record, size_t index, DWORD extent) {
    LPCWSTR* base[kBaseTexts] = {&record.base.pszText1, &record.base.pszText2, &record.base.pszText3};
    if (index < kBaseTexts) return base[index];
    const qzrecord::Member& member = qzrecord::kMembers[index - kBaseTexts];
    if (member.kind != qzrecord::Kind::kText || !member.In(extent)) return nullptr;
    return &qzrecord::TextIn(record, member);
}

// The pipe's messages: a tag, then the message's fields.
enum Tag : char { kRecordTag = 'R', kSkipTag = 'S', kEndTag = 'E' };
// Stands in the length field for an absent text, so that null and empty stay apart: an empty text
// crosses as length 0. kMaxText is far below it, so no accepted length can be mistaken for it.
constexpr DWORD kNoText = 0xFFFFFFFF;
constexpr DWORD kMaxText = 1 << 24;

void Put(std::string* wire, const void* data, size_t size) { wire->append(static_cast<const char*>(data), size); }
void PutDword(std::string* wire, DWORD value) { Put(wire, &value, sizeof value); }
// The length counts wchar_t units, not bytes: "abc" crosses as the number 3 and then 6 bytes, 10
// in all.
void PutText(std::string* wire, const RecordText& text) {
    PutDword(wire, text.present ? static_cast<DWORD>(text.text.size()) : kNoText);
    if (text.present) Put(wire, text.text.data(), text.text.size() * sizeof(wchar_t));
}

// Checks what is left before copying and moves the cursor only on success, so a truncated wire is
// never read past its end.
bool Get(const char** cursor, const char* end, void* data, size_t size) {
    if (static_cast<size_t>(end - *cursor) < size) return false;
    std::memcpy(data, *cursor, size);
    *cursor += size;
    return true;
}
bool GetDword(const char** cursor, const char* end, DWORD* value) { return Get(cursor, end, value, sizeof *value); }
bool GetText(const char** cursor, const char* end, RecordText* text) {
    DWORD length = 0;
    if (!GetDword(cursor, end, &length)) return false;
    text->present = length != kNoText;
    if (!text->present) return true;
    // The cap is tested before the multiplication, which keeps the byte count at 33,554,432 or
    // less and so within a 32-bit size_t.
    if (length > kMaxText || static_cast<size_t>(end - *cursor) < length * sizeof(wchar_t)) return false;
    text->text.assign(reinterpret_cast<const wchar_t*>(*cursor), length);
    *cursor += length * sizeof(wchar_t);
    return true;
}

// True means that the messages were well formed, not that the answer is complete: an empty wire
// gives true with `finished` still false, so a caller needs both. Messages read before a fault
// stay in `answer`.
bool ParseAnswer(const std::string& wire, IsolatedAnswer* answer) {
    const char* cursor = wire.data();
    const char* end = cursor + wire.size();
    while (cursor < end) {
        const char tag = *cursor++;
        if (tag == kRecordTag) {
            answer->records.emplace_back();
            if (!answer->records.back().Read(&cursor, end)) return false;
        } else if (tag == kSkipTag) {
            SkippedProvider skipped = {};
            RecordText failure;
            DWORD reason = 0;
            if (!Get(&cursor, end, &skipped.clsid, sizeof skipped.clsid) || !GetDword(&cursor, end, &reason) ||
                !GetText(&cursor, end, &failure)) {
                return false;
            }
            // Result codes cross as a DWORD with the same bits, so a failure such as 0x80004005 is
            // negative again after the cast.
            skipped.reason = static_cast<HRESULT>(reason);
            skipped.failure = failure.text;
            answer->skipped.push_back(skipped);
        } else if (tag == kEndTag) {
            DWORD result = 0;
            if (!GetDword(&cursor, end, &result)) return false;
            answer->result = static_cast<HRESULT>(result);
            answer->finished = true;
        } else {
            return false;
        }
    }
    return true;
}

// The job every provider process is put in: closing it, which qz's end does however qz
// ends, ends every process still in it.
HANDLE ProviderJob() {
    // Made once, on the first call, and not closed here: the handle has to stay open as long as qz
    // runs, or the children would be ended early. A failed creation leaves null, which the caller
    // tests.
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr) SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return made;
    }();
    return job;
}

// Reads the pipe until the process closes it or `deadline` (a tick count; 0: none) passes.
// False when it passed.
bool ReadUntilClosed(HANDLE pipe, ULONGLONG deadline, std::string* wire) {
    const qz::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return true;
    char buffer[65536];
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        // A read that completes at once and one that is pending are both collected below; any
        // other error, such as the broken pipe after the writer closed, counts as the end of the
        // data.
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) return true;
        const ULONGLONG now = GetTickCount64();
        // Worked out anew for each read, so output that trickles in cannot stretch the deadline:
        // with 50,000 as the deadline and 47,500 now, 2,500 ms remain. The test for a passed
        // deadline keeps the unsigned difference from wrapping.
        const DWORD wait = deadline == 0 ? INFINITE : now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(event.get(), wait) != WAIT_OBJECT_0) {
            // The pending read still refers to `buffer` and `overlapped` on this stack frame, so
            // the cancelled read must be waited for before returning.
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &got, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) return true;
        wire->append(buffer, got);
    }
}

}  // namespace

OwnedRecord::OwnedRecord(const tagQZPRODUCTRECORDW& record, DWORD extent)
    : extent_(extent < sizeof record_ ? extent : static_cast<DWORD>(sizeof record_)) {
    // Only what the record holds is read.
    std::memcpy(&record_, &record, extent_);
    // The copy states its own size, which is smaller than the provider's when the extent was cut
    // to the form known here.
    record_.base.cbSize = extent_;
    for (size_t i = 0; i < kTextSlots; ++i) {
        if (LPCWSTR* slot = TextSlot(record_, i, extent_)) texts_[i] = CopyText(*slot);
    }
}

// Sets the pointers on each call, because a copied or moved record, as in a growing vector, would
// still point at another object's strings, and one filled by Read holds addresses from the other
// process.
const tagQZPRODUCTRECORDEXW& OwnedRecord::Record() {
    for (size_t i = 0; i < kTextSlots; ++i) {
        if (LPCWSTR* slot = TextSlot(record_, i, extent_)) *slot = texts_[i].present ? texts_[i].text.c_str() : nullptr;
    }
    return record_;
}

void OwnedRecord::Write(std::string* wire) const {
    wire->push_back(kRecordTag);
    PutDword(wire, extent_);
    Put(wire, &record_, extent_);
    for (const RecordText& text : texts_) PutText(wire, text);
}

// The tag is already consumed by ParseAnswer. The extent is checked before Get uses it as a size,
// since a larger one would write past record_.
bool OwnedRecord::Read(const char** cursor, const char* end) {
    // Both ends are the same qz: an extent it does not know is a broken pipe.
    if (!GetDword(cursor, end, &extent_) || extent_ < QZ_PRODUCTRECORD_SIZE || extent_ > sizeof record_ ||
        !Get(cursor, end, &record_, extent_)) {
        return false;
    }
    for (RecordText& text : texts_) {
        if (!GetText(cursor, end, &text)) return false;
    }
    return true;
}

int RunProviderTurn(const Arguments& arguments) {
    ParsedArguments options;
    std::string error;
    GUID provider = GUID_NULL;
    TrustOption trust;
    // The time limit shown in the usage text is not parsed here: Run in main.cpp takes it out of
    // the arguments first.
    if (!ParseArguments(arguments, {"trusted"}, {"trusted"}, &options, &error) || options.positionals.size() != 1 ||
        !ParseGuidText(options.positionals[0], &provider) ||
        !ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &trust, &error)) {
        return Fail(kExitUsage, "usage: qz " + std::string(kProviderTurnCommand) +
                                    " {CLSID} [--trusted[=BITS]] [--provider-timeout SECONDS]");
    }
    BrokerClient broker;
    const int opened = broker.Open(trust);
    if (opened != kExitOk) return opened;
    std::vector<OwnedRecord> records;
    HRESULT result = S_OK;
    broker.AskForRecords(provider, &records, &result);
    std::string wire;
    for (const OwnedRecord& record : records) record.Write(&wire);
    for (const SkippedProvider& skipped : broker.skipped()) {
        wire.push_back(kSkipTag);
        Put(&wire, &skipped.clsid, sizeof skipped.clsid);
        PutDword(&wire, static_cast<DWORD>(skipped.reason));
        PutText(&wire, {true, skipped.failure});
    }
    wire.push_back(kEndTag);
    PutDword(&wire, static_cast<DWORD>(result));
    const bool written = WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), wire);
    // The exit code tells only whether the answer was written; a broker failure travels in the end
    // message instead.
    return LeaveQz(written ? kExitOk : kExitFailure);
}

TurnOutcome AskInOwnProcess(const GUID& provider, const TrustOption& trust, IsolatedAnswer* answer) {
    TurnOutcome outcome;
    // Set to failure first, so that each early return below reports it without further work.
    outcome.kind = TurnOutcome::kChildFailed;
    outcome.code = 0xFFFFFFFF;
    static LONG pipes = 0;
    const std::wstring pipeName = L"\\\\.\\pipe\\qz-provider-turn-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&pipes));
    // A named pipe because anonymous ones do not support the overlapped reads that the deadline
    // needs. Process id and counter make the name distinct for each call, and creation fails if
    // the name already exists.
    const qz::UniqueFile pipe(CreateNamedPipeW(pipeName.c_str(),
                                               PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    qz::UniqueFile childEnd(
        pipe ? CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr) : INVALID_HANDLE_VALUE);
    qz::UniqueKernelHandle errors;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), errors.put(), 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    if (!childEnd) return outcome;

    const DWORD limit = ProviderTimeout();
    std::wstring commandLine = L"\"" + QzPath() + L"\" " + WideFromAnsi(kProviderTurnCommand) + L" " +
                               WideFromAnsi(GuidText(provider)) + L" --provider-timeout " + std::to_wstring(limit);
    // Left out when trust is off, since --trusted=0 still switches the filter on.
    if (trust.enabled) commandLine += L" --trusted=" + std::to_wstring(trust.flags);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = childEnd.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(QzPath().c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        return outcome;
    }
    const qz::UniqueKernelHandle processHandle(process.hProcess);
    const qz::UniqueKernelHandle thread(process.hThread);
    // Done while the process is suspended, so that nothing it starts can come to life outside the
    // job.
    if (ProviderJob() != nullptr) AssignProcessToJobObject(ProviderJob(), processHandle.get());
    ResumeThread(thread.get());
    // Only the process holds its end now, so the pipe closes when it ends.
    childEnd.reset();

    std::string wire;
    // A limit of 30 seconds gives the process 40,000 ms; a limit of 0 means no deadline at all.
    const ULONGLONG deadline = limit == 0 ? 0 : GetTickCount64() + (limit + kProcessMarginSeconds) * 1000ull;
    if (!ReadUntilClosed(pipe.get(), deadline, &wire)) {
        TerminateProcess(processHandle.get(), kExitFailure);
        WaitForSingleObject(processHandle.get(), 5000);
        outcome.kind = TurnOutcome::kTimedOut;
        ParseAnswer(wire, answer);
        return outcome;
    }
    // The pipe can close shortly before the process has ended, and the exit code is final only
    // after that.
    WaitForSingleObject(processHandle.get(), deadline == 0 ? INFINITE : 5000);
    DWORD exitCode = 0xFFFFFFFF;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    // A complete answer counts whatever the exit code is, so a process that fails after its end
    // message still succeeds here.
    if (ParseAnswer(wire, answer) && answer->finished) return TurnOutcome();
    outcome.code = exitCode;
    return outcome;
}

}  // namespace qztool
