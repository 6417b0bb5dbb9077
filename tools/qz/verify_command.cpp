// "qz verify": what the trust check finds for one component, step by step, so that a user
// can see why "--trusted" passes a provider over. The module itself answers, through
// QZVerifyComponentW: the verdict is the broker's own, not a copy of its code.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

#include "qzbroker.h"

#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>

namespace qztool {
namespace {

// The trust service's answers a user meets, in words.
std::string VerdictMeaning(LONG verdict) {
    switch (verdict) {
        case 0: return "the signature is accepted";
        case TRUST_E_NOSIGNATURE: return "the file carries no signature";
        case TRUST_E_BAD_DIGEST: return "the file does not match its signature";
        case TRUST_E_SUBJECT_NOT_TRUSTED: return "the signer is not trusted";
        case TRUST_E_SUBJECT_FORM_UNKNOWN: return "the file is of a form the trust service cannot check";
        case TRUST_E_PROVIDER_UNKNOWN: return "the trust service has no provider for this check";
        case CERT_E_UNTRUSTEDROOT: return "the signature's root certificate is not trusted";
        case CERT_E_EXPIRED: return "a certificate of the signature has expired";
        case CRYPT_E_FILE_ERROR: return "the file cannot be read";
        default: return verdict > 0 ? "no verdict (a positive answer is not a yes)" : "the signature is refused";
    }
}

// A NUL inside a name is shown as \0, since it is what the name hides.
std::wstring Displayed(const std::wstring& text) {
    std::wstring shown;
    for (wchar_t c : text) {
        if (c == L'\0') {
            shown += L"\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

const wchar_t* YesNo(bool value) { return value ? L"yes" : L"no"; }

// A UTC time as "2026-12-30 21:26:39 UTC".
std::wstring TimeText(const FILETIME& time) {
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(&time, &parts)) return L"(no time)";
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
                  parts.wMinute, parts.wSecond);
    return text;
}

// Why the filter refuses, in words.
std::wstring RefusalMeaning(DWORD refusal) {
    switch (refusal) {
        case QZ_REFUSAL_NONE: return L"none";
        case QZ_REFUSAL_NOT_REGISTERED: return L"not registered";
        case QZ_REFUSAL_NO_PATH: return L"no absolute module path results";
        case QZ_REFUSAL_MODULE_MISSING: return L"the module is missing";
        case QZ_REFUSAL_LOADED_UNCHECKED: return L"a module of that path is loaded unchecked";
        case QZ_REFUSAL_SIGNATURE: return L"the trust service refuses the signature";
        case QZ_REFUSAL_NOT_TIME_VALID: return L"a certificate is not valid at the signing time";
        case QZ_REFUSAL_WRONG_USAGE: return L"a certificate is not for code signing";
        case QZ_REFUSAL_KEY_USAGE: return L"the signing key may not sign";
        case QZ_REFUSAL_UNTRUSTED_ROOT: return L"the chain does not end in a trusted root";
        case QZ_REFUSAL_CHAIN: return L"the certificate chain is refused";
        case QZ_REFUSAL_PUBLISHER: return L"the signer is no accepted publisher";
        case QZ_REFUSAL_IMPORT: return L"a module it imports is not admitted";
        default: return L"refused";
    }
}

// A limit a certificate sets: "none", or whether the needed purpose is among it.
const wchar_t* LimitText(BOOL limited, BOOL allows) {
    if (!limited) return allows ? L"none set" : L"none set, but an issuer's excludes it";
    return allows ? L"allows it" : L"excludes it";
}

}  // namespace

int RunVerify(const Arguments& arguments) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(arguments, {"json", "trusted"}, {"trusted"}, &parsed, &error)) return Fail(kExitUsage, error);
    GUID clsid;
    if (parsed.positionals.size() != 1 || !ParseGuidText(parsed.positionals[0], &clsid)) {
        return Fail(kExitUsage, "verify needs one class identifier, for example {58409000-133C-11D6-B95B-B0E5FCA41674}");
    }
    TrustOption trust;
    if (!ParseTrustOption(parsed.Has("trusted"), parsed.Get("trusted"), &trust, &error)) return Fail(kExitUsage, error);
    tagQZCOMPONENTVERDICTW report = {};
    report.cbSize = sizeof report;
    const HRESULT asked = QZVerifyComponentW(clsid, trust.flags, &report);
    if (asked == E_POINTER || asked == E_INVALIDARG || asked == E_OUTOFMEMORY) {
        return Fail(kExitFailure, L"the module cannot answer: " + HresultText(asked));
    }
    if (report.dwRefusal == QZ_REFUSAL_NOT_REGISTERED) {
        return Fail(kExitNotRegistered, parsed.positionals[0] + " is not registered (no component key or \"File\" value)");
    }

    const bool resolved = report.bPathResolved != FALSE;
    const bool verdictKnown = report.bTrustVerdictKnown != FALSE;
    const bool signerKnown = report.bSignerKnown != FALSE;
    const bool certificateKnown = signerKnown;  // the signing certificate was judged
    const std::wstring path = resolved ? Displayed(report.szModulePath) : L"";
    const std::wstring verdict = verdictKnown ? HresultText(report.hrTrustVerdict) : L"";
    const std::wstring meaning = verdictKnown ? WideFromAnsi(VerdictMeaning(report.hrTrustVerdict)) : L"";
    const std::wstring signer =
        signerKnown ? Displayed(std::wstring(report.szSigner, std::min<DWORD>(report.cchSigner, QZ_SIGNER_NAME_CHARS - 1)))
                    : L"";
    const std::wstring signingTime = certificateKnown ? TimeText(report.ftSigningTime) : L"";
    const std::wstring policy = certificateKnown && report.bChainKnown ? HresultText(report.hrChainPolicy) : L"";
    if (parsed.Has("json")) {
        Table table({L"clsid", L"module", L"exists", L"loaded_unchecked", L"verdict", L"verdict_meaning", L"signer",
                     L"signer_exact", L"publisher1", L"publisher2", L"signing_time", L"timestamped", L"not_before",
                     L"not_after", L"time_valid", L"code_signing_usage", L"digital_signature_usage", L"self_signed",
                     L"trusted_root", L"chain_errors", L"chain_policy", L"refusal", L"refusal_meaning", L"trust_bits",
                     L"admitted"});
        table.AddRow({Cell::Text(WideFromAnsi(GuidText(clsid))), Cell::OptionalText(resolved, path),
                      Cell::Bool(report.bModuleExists), Cell::Bool(report.bLoadedUnchecked),
                      Cell::OptionalText(verdictKnown, verdict), Cell::OptionalText(verdictKnown, meaning),
                      Cell::OptionalText(signerKnown, signer), Cell::Bool(report.bSignerExact),
                      Cell::Bool(report.bPublisher1), Cell::Bool(report.bPublisher2),
                      Cell::OptionalText(certificateKnown, signingTime), Cell::Bool(report.bTimestamped),
                      Cell::OptionalText(certificateKnown, TimeText(report.ftNotBefore)),
                      Cell::OptionalText(certificateKnown, TimeText(report.ftNotAfter)), Cell::Bool(report.bTimeValid),
                      Cell::Bool(certificateKnown && report.bCodeSigningUsage),
                      Cell::Bool(certificateKnown && report.bDigitalSignatureUsage), Cell::Bool(report.bSelfSigned),
                      Cell::Bool(report.bTrustedRoot),
                      certificateKnown && report.bChainKnown ? Cell::Number(report.dwChainErrors) : Cell::Null(),
                      Cell::OptionalText(!policy.empty(), policy), Cell::Number(report.dwRefusal),
                      Cell::Text(RefusalMeaning(report.dwRefusal)), Cell::Number(trust.flags),
                      Cell::Bool(report.bAdmitted)});
        table.PrintJson(Out());
    } else {
        OutputStream& out = Out();
        out << L"class identifier   " << WideFromAnsi(GuidText(clsid)) << L"\n";
        out << L"module             " << (resolved ? path : L"(no absolute path results)") << L"\n";
        out << L"module exists      " << YesNo(report.bModuleExists) << L"\n";
        if (report.bLoadedUnchecked) out << L"already loaded     yes, from a file no trust-checked activation loaded\n";
        out << L"trust verdict      " << (verdictKnown ? verdict + L" " + meaning : L"(not asked)") << L"\n";
        out << L"signer             " << (signerKnown ? signer : L"(none found)") << L"\n";
        if (signerKnown && !report.bSignerExact) {
            out << L"                   holds a NUL or is not spelled exactly in the ANSI code page\n";
        }
        if (certificateKnown) {
            out << L"signing time       " << signingTime
                << (report.bTimestamped ? L" (time stamp)" : L" (now: no verified time stamp)") << L"\n";
            out << L"valid              " << TimeText(report.ftNotBefore) << L" to " << TimeText(report.ftNotAfter)
                << L", " << (report.bTimeValid ? L"at the signing time" : L"not at the signing time") << L"\n";
            out << L"code signing       " << LimitText(report.bHasEnhancedKeyUsage, report.bCodeSigningUsage) << L"\n";
            out << L"digital signature  " << LimitText(report.bHasKeyUsage, report.bDigitalSignatureUsage) << L"\n";
            out << L"trusted root       " << YesNo(report.bTrustedRoot) << (report.bSelfSigned ? L" (self-signed)" : L"")
                << L"\n";
            if (report.bChainKnown) out << L"chain policy       " << policy << L"\n";
        }
        out << L"publisher 1        " << YesNo(report.bPublisher1) << L"\n";
        out << L"publisher 2        " << YesNo(report.bPublisher2) << L"\n";
        out << L"admitted           " << YesNo(report.bAdmitted) << L" (trust bits " << std::to_wstring(trust.flags)
            << L")\n";
        if (!report.bAdmitted) out << L"refused because    " << RefusalMeaning(report.dwRefusal) << L"\n";
    }
    return report.bAdmitted ? kExitOk : kExitNotAdmitted;
}

}  // namespace qztool
