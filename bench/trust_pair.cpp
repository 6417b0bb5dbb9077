// The module's trust check of a component against a bare call of the system's trust
// service on the same signed file.
#include "pairs.h"

#include "qzbroker.h"
#include "qzframework.h"
#include "trust.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

namespace qzbench {
namespace {

constexpr char kPairName[] = "trust / WinVerifyTrust";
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
    for (const Check& check : kChecks) selected = selected || context.bench.Selected(kPairName, check.size);
    if (!selected) return;

    const std::string signedPath = BesideProgram("signed\\one.dll");
    const std::wstring signedWide = Wide(signedPath);
    if (GetFileAttributesA(signedPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "trust: %s is missing (signed with the tests), skipped\n", signedPath.c_str());
        return;
    }
    // The component's key goes into the sandbox, which then also needs the machine's
    // trust settings before the first trust call of the process.
    const std::string componentKey = std::string(QZ_KEY_COMPONENT_ROOT) + GuidText(kSignedClsid);
    if (!context.sandbox.RedirectMachine(true) ||
        !WriteString(HKEY_LOCAL_MACHINE, componentKey, nullptr, "QZBench signed component") ||
        !WriteString(HKEY_LOCAL_MACHINE, componentKey, QZ_VALUE_FILE, signedPath)) {
        std::fprintf(stderr, "trust: cannot register the signed component\n");
    } else if (VerifyFile(signedWide) != 0 || VerifyFile(Wide(BesideProgram("signed\\unsigned.dll"))) != TRUST_E_NOSIGNATURE) {
        // A trust service without its settings says yes to everything, and fast.
        std::fprintf(stderr, "trust: the trust service does not tell signed from unsigned files, skipped\n");
    } else {
        for (const Check& check : kChecks) {
            const DWORD flags = check.flags;
            const Side module{"VerifyComponentTrust", nullptr,
                              [flags] { return qz::VerifyComponentTrust(kSignedClsid, flags) == 1; }, nullptr};
            const Side system{"WinVerifyTrust", nullptr, [signedWide] { return VerifyFile(signedWide) == 0; },
                              nullptr};
            context.bench.Compare({kPairName, check.size, module, system, 1.05});
        }
    }
    context.sandbox.Restore();
}

}  // namespace qzbench
