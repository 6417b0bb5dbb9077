// The module's trust check of a component against two floors: any correct check (the
// component's "File" read and one call of the system's trust service on that file), and a
// check that holds what it checks (the same with every folder and the file held and the
// file's final path taken). The signed file lies four folders below the volume root, each
// of which the check pins.
#include "pairs.h"

#include "qzbroker.h"
#include "qzframework.h"
#include "trust.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace qzbench {
namespace {

constexpr char kPairName[] = "trust / File + WinVerifyTrust";
constexpr char kHeldPairName[] = "trust / a check that holds what it checks";
// Four folders below the root of drive C:, in the bench's own prefix.
constexpr wchar_t kDeepFolders[][32] = {L"C:\\qzbench-trust", L"C:\\qzbench-trust\\one", L"C:\\qzbench-trust\\one\\two",
                                         L"C:\\qzbench-trust\\one\\two\\three"};
constexpr wchar_t kDeepFile[] = L"C:\\qzbench-trust\\one\\two\\three\\signed.dll";

constexpr CLSID kSignedClsid = {0x5142fffe, 0xb3e7, 0x4f0c, {0x8a, 0x61, 0x6d, 0x2c, 0x0e, 0x9b, 0x7a, 0x12}};

// The request a client makes of the trust service for one file, without any user interface.
LONG VerifyFile(const std::wstring& path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA request = {};
    request.cbStruct = sizeof request;
    request.dwUIChoice = WTD_UI_NONE;
    request.fdwRevocationChecks = WTD_REVOKE_NONE;
    request.dwUnionChoice = WTD_CHOICE_FILE;
    request.pFile = &file;
    request.dwStateAction = WTD_STATEACTION_IGNORE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(nullptr, &action, &request);
}

// The floor of a check that holds what it checks: every folder from the root down held so
// that none can be renamed, the file held shared for reading only and its final path
// taken, and the trust service asked through the held handle.
LONG VerifyHeldFile(const std::wstring& path) {
    std::vector<HANDLE> held;
    for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring folder = path.substr(0, at == 2 ? 3 : at);
        held.push_back(CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t final[MAX_PATH + 8];
    LONG verdict = TRUST_E_NOSIGNATURE;
    if (file != INVALID_HANDLE_VALUE && GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, 0) != 0) {
        WINTRUST_FILE_INFO info = {};
        info.cbStruct = sizeof info;
        info.pcwszFilePath = path.c_str();
        info.hFile = file;
        WINTRUST_DATA request = {};
        request.cbStruct = sizeof request;
        request.dwUIChoice = WTD_UI_NONE;
        request.fdwRevocationChecks = WTD_REVOKE_NONE;
        request.dwUnionChoice = WTD_CHOICE_FILE;
        request.pFile = &info;
        request.dwStateAction = WTD_STATEACTION_IGNORE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        verdict = WinVerifyTrust(nullptr, &action, &request);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    for (const HANDLE folder : held) {
        if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    }
    return verdict;
}

// The floor's registry read: what any check must read to know which file to verify.
std::wstring ReadFileValue(const std::string& componentKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, componentKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
    wchar_t file[MAX_PATH] = L"";
    DWORD size = sizeof file - sizeof(wchar_t);
    DWORD type = REG_NONE;
    const LONG read = RegQueryValueExW(key, L"" QZ_VALUE_FILE, nullptr, &type, reinterpret_cast<BYTE*>(file), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::wstring(file) : std::wstring();
}

std::wstring Wide(const std::string& text) {
    wchar_t wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH) == 0) return std::wstring();
    return wide;
}

}  // namespace

void TrustPair(Context& context) {
    struct Check {
        const char* size;
        DWORD flags;
    };
    const Check kChecks[] = {{"any signature", 0}, {"publisher 1", QZ_TRUST_SIGNER1}};
    bool selected = false;
    for (const Check& check : kChecks) {
        selected = selected || context.bench.Selected(kPairName, check.size) ||
                   context.bench.Selected(kHeldPairName, check.size);
    }
    if (!selected) return;

    const std::string builtPath = BesideProgram("signed\\one.dll");
    if (GetFileAttributesA(builtPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "trust: %s is missing (signed with the tests), skipped\n", builtPath.c_str());
        return;
    }
    for (const wchar_t* folder : kDeepFolders) CreateDirectoryW(folder, nullptr);
    const std::wstring signedWide = kDeepFile;
    if (!CopyFileW(Wide(builtPath).c_str(), kDeepFile, FALSE)) {
        std::fprintf(stderr, "trust: cannot copy %s four folders deep, skipped\n", builtPath.c_str());
        return;
    }
    // The component's key goes into the sandbox, which then also needs the machine's
    // trust settings before the first trust call of the process.
    const std::string componentKey = std::string(QZ_KEY_COMPONENT_ROOT) + GuidText(kSignedClsid);
    if (!context.sandbox.RedirectMachine(true) ||
        !WriteString(HKEY_LOCAL_MACHINE, componentKey, nullptr, "QZBench signed component") ||
        !WriteString(HKEY_LOCAL_MACHINE, componentKey, QZ_VALUE_FILE, std::string(std::begin(kDeepFile), std::end(kDeepFile) - 1))) {
        std::fprintf(stderr, "trust: cannot register the signed component\n");
    } else if (VerifyFile(signedWide) != 0 || VerifyFile(Wide(BesideProgram("signed\\unsigned.dll"))) != TRUST_E_NOSIGNATURE) {
        // A trust service without its settings says yes to everything, and fast.
        std::fprintf(stderr, "trust: the trust service does not tell signed from unsigned files, skipped\n");
    } else {
        for (const Check& check : kChecks) {
            const DWORD flags = check.flags;
            const Side module{"VerifyComponentTrust", nullptr,
                              [flags] { return qz::VerifyComponentTrust(kSignedClsid, flags) == 1; }, nullptr};
            const Side system{"File + WinVerifyTrust", nullptr,
                              [componentKey] {
                                  const std::wstring file = ReadFileValue(componentKey);
                                  return !file.empty() && VerifyFile(file) == 0;
                              },
                              nullptr};
            context.bench.Compare({kPairName, check.size, module, system, 1.05});
            const Side held{"File + held folders and file + WinVerifyTrust", nullptr,
                            [componentKey] {
                                const std::wstring file = ReadFileValue(componentKey);
                                return !file.empty() && VerifyHeldFile(file) == 0;
                            },
                            nullptr};
            context.bench.Compare({kHeldPairName, check.size, module, held, 1.05});
        }
    }
    context.sandbox.Restore();
    DeleteFileW(kDeepFile);
    for (size_t i = sizeof kDeepFolders / sizeof kDeepFolders[0]; i > 0; --i) RemoveDirectoryW(kDeepFolders[i - 1]);
}

}  // namespace qzbench
