// Handle counting through the system handle table (GetProcessHandleCount is a stub
// under Wine).
#include "handle_count.h"

#include <windows.h>

#include <vector>

namespace qztest {
namespace {

// Takes the system-wide handle table from NtQuerySystemInformation and counts the entries that
// carry this process's id. The function is looked up in ntdll.dll at run time, and its output is
// read through the structures declared here. A result of 0 means that the lookup or the query
// failed.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectTypeIndex;
    UCHAR attributes;
    USHORT handleValue;
    PVOID object;
    ULONG grantedAccess;
};

struct HandleTable {
    ULONG count;
    // Declared with one element, but the entries run on through the buffer, count of them.
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

}  // namespace

size_t CountProcessHandles() {
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    std::vector<BYTE> buffer(1 << 16);
    LONG status;
    for (;;) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kStatusInfoLengthMismatch) break;
        // The buffer doubles until the table fits: 65536 bytes, then 131072, then 262144.
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0) return 0;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
    size_t mine = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].processId == self) ++mine;
    }
    return mine;
}

}  // namespace qztest
