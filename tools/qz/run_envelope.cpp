// The run's envelope: the computer's names, its machine identifier, the time and the run.
#include "run_envelope.h"

#include "handles.h"
#include "output.h"

#include <objbase.h>

#include <cwchar>

namespace qztool {
namespace {

struct OptionalText {
    bool present = false;
    std::wstring text;
};

OptionalText ComputerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    DWORD size = ARRAYSIZE(name);
    if (!GetComputerNameExW(format, name, &size) || size == 0) return {};
    return {true, std::wstring(name, size)};
}

// The Windows installation's own identifier. It lives in the 64-bit view, which a 32-bit
// qz on a 64-bit system asks for explicitly (its own view has no such value).
OptionalText MachineGuid() {
    qz::UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t value[128] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    std::wstring text(value, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (text.empty()) return {};
    return {true, text};
}

std::wstring UtcNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t text[32];
    std::swprintf(text, ARRAYSIZE(text), L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

std::wstring NewRunId() {
    GUID id = GUID_NULL;
    wchar_t text[40] = {};
    if (FAILED(CoCreateGuid(&id)) || StringFromGUID2(id, text, ARRAYSIZE(text)) == 0) return L"";
    return text;
}

std::wstring JsonOptional(const OptionalText& value) { return value.present ? JsonString(value.text) : L"null"; }

std::wstring Members() {
    OptionalText host = ComputerName(ComputerNameDnsHostname);
    if (!host.present) host = ComputerName(ComputerNameNetBIOS);
    // A fully qualified name only where the computer has a DNS domain.
    const OptionalText domain = ComputerName(ComputerNameDnsDomain);
    const OptionalText fqdn = domain.present ? ComputerName(ComputerNameDnsFullyQualified) : OptionalText{};
    return L"\"schema_version\": " + std::to_wstring(kSchemaVersion) + L", \"host\": " + JsonString(host.text) +
           L", \"host_fqdn\": " + JsonOptional(fqdn) + L", \"machine_id\": " + JsonOptional(MachineGuid()) +
           L", \"collected_at\": " + JsonString(UtcNow()) + L", \"run_id\": " + JsonString(NewRunId()) +
           L", \"qz_version\": " + JsonString(WideFromAnsi(QZ_VERSION));
}

}  // namespace

const std::wstring& RunEnvelopeMembers() {
    static const std::wstring members = Members();
    return members;
}

}  // namespace qztool
