// "qz verify": what the trust check finds for one component, step by step, so that a user
// can see why "--trusted" passes a provider over. The module itself answers, through
// QZVerifyComponentW: the verdict is the broker's own, not a copy of its code.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

#include "qzbroker.h"
#include "verdict_rules.h"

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
        // Failure codes have the top bit set and so are negative in a LONG, which lets the sign
        // separate a refusal from an answer that decides nothing: 2 gives "no verdict", an
        // unlisted negative code "the signature is refused".
        default: return verdict > 0 ? "no verdict (a positive answer is not a yes)" : "the signature is refused";
    }
}

// A NUL inside a name is shown as \0, since it is what the name hides.
std::wstring Displayed(const std::wstring& text) {
    std::wstring shown;
    for (wchar_t c : text) {
        // The two visible characters keep the text behind the NUL in view: A, NUL, B comes out as
        // A\0B. Everything else passes through unchanged, the backslashes of a path included.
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

// A limit a certificate sets: "none", or whether the needed purpose is among it.
const wchar_t* LimitText(BOOL limited, BOOL allows) {
    if (!limited) return allows ? L"none set" : L"none set, but an issuer's excludes it";
    return allows ? L"allows it" : L"excludes it";
}

// What the verdict shows, as the JSON form names it and the text form prints it.
struct Shown {
    const GUID& clsid;
    DWORD flags;
    const tagQZCOMPONENTVERDICTW& r;
    bool resolved, verdictKnown, signerKnown, certificateKnown;
    std::wstring path, verdict, meaning, signer, signingTime, policy;
};

// A fact of the signature in a member of a later form: null without a signing certificate
// or when the module that answered did not write it.
#define QZ_LATER_BOOL(member)                                                                      \
    [](const Shown& v) {                                                                           \
        return v.certificateKnown && QZ_COMPONENTVERDICTW_HAS(&v.r, member) ? Cell::Bool(v.r.member) \
                                                                            : Cell::Null();         \
    }

// The JSON form: one row per member.
struct VerifyField {
    const wchar_t* name;
    Cell (*cell)(const Shown& shown);
};
const VerifyField kVerifyFields[] = {
    {L"clsid", [](const Shown& v) { return Cell::Text(WideFromAnsi(GuidText(v.clsid))); }},
    {L"module", [](const Shown& v) { return Cell::OptionalText(v.resolved, v.path); }},
    {L"exists", [](const Shown& v) { return Cell::Bool(v.r.bModuleExists); }},
    {L"loaded_unchecked", [](const Shown& v) { return Cell::Bool(v.r.bLoadedUnchecked); }},
    {L"verdict", [](const Shown& v) { return Cell::OptionalText(v.verdictKnown, v.verdict); }},
    {L"verdict_meaning", [](const Shown& v) { return Cell::OptionalText(v.verdictKnown, v.meaning); }},
    {L"file_digest_sound", QZ_LATER_BOOL(bFileDigestSound)},
    {L"signer", [](const Shown& v) { return Cell::OptionalText(v.signerKnown, v.signer); }},
    {L"signer_exact", [](const Shown& v) { return Cell::Bool(v.r.bSignerExact); }},
    {L"publisher1", [](const Shown& v) { return Cell::Bool(v.r.bPublisher1); }},
    {L"publisher2", [](const Shown& v) { return Cell::Bool(v.r.bPublisher2); }},
    {L"signing_time", [](const Shown& v) { return Cell::OptionalText(v.certificateKnown, v.signingTime); }},
    {L"timestamped", [](const Shown& v) { return Cell::Bool(v.r.bTimestamped); }},
    {L"not_before", [](const Shown& v) { return Cell::OptionalText(v.certificateKnown, TimeText(v.r.ftNotBefore)); }},
    {L"not_after", [](const Shown& v) { return Cell::OptionalText(v.certificateKnown, TimeText(v.r.ftNotAfter)); }},
    {L"time_valid", [](const Shown& v) { return Cell::Bool(v.r.bTimeValid); }},
    {L"code_signing_usage", [](const Shown& v) { return Cell::Bool(v.certificateKnown && v.r.bCodeSigningUsage); }},
    {L"digital_signature_usage",
     [](const Shown& v) { return Cell::Bool(v.certificateKnown && v.r.bDigitalSignatureUsage); }},
    {L"chain_digests_sound", QZ_LATER_BOOL(bChainDigestsSound)},
    {L"self_signed", [](const Shown& v) { return Cell::Bool(v.r.bSelfSigned); }},
    {L"trusted_root", [](const Shown& v) { return Cell::Bool(v.r.bTrustedRoot); }},
    {L"chain_errors",
     [](const Shown& v) { return v.certificateKnown && v.r.bChainKnown ? Cell::Number(v.r.dwChainErrors) : Cell::Null(); }},
    {L"chain_policy", [](const Shown& v) { return Cell::OptionalText(!v.policy.empty(), v.policy); }},
    {L"refused_module",
     [](const Shown& v) {
         return QZ_COMPONENTVERDICTW_HAS(&v.r, szRefusedModule) && v.r.szRefusedModule[0] != L'\0'
                    ? Cell::Text(Displayed(v.r.szRefusedModule))
                    : Cell::Null();
     }},
    {L"refusal", [](const Shown& v) { return Cell::Number(v.r.dwRefusal); }},
    {L"refusal_meaning", [](const Shown& v) { return Cell::Text(qz::RefusalMeaning(v.r.dwRefusal)); }},
    {L"trust_bits", [](const Shown& v) { return Cell::Number(v.flags); }},
    {L"admitted", [](const Shown& v) { return Cell::Bool(v.r.bAdmitted); }},
};
#undef QZ_LATER_BOOL

void PrintJson(const Shown& shown) {
    std::vector<std::wstring> names;
    std::vector<Cell> cells;
    for (const VerifyField& field : kVerifyFields) {
        names.push_back(field.name);
        cells.push_back(field.cell(shown));
    }
    Table table(names);
    table.AddRow(cells);
    table.PrintJson(Out());
}

// "sound", "broken", or nothing when the module did not say.
const wchar_t* DigestText(bool present, BOOL sound) {
    if (!present) return nullptr;
    return sound ? L"sound" : L"broken (MD2, MD4 or MD5)";
}

// Why it is refused, in words. A signature the trust service refuses is refused for the
// service's own reason, which the verdict line has just named: saying it again in general
// words would read as a second, different reason.
std::wstring RefusalText(const Shown& v) {
    if (v.r.dwRefusal == QZ_REFUSAL_SIGNATURE && v.verdictKnown) return v.meaning;
    return qz::RefusalMeaning(v.r.dwRefusal);
}

void PrintText(const Shown& v) {
    const tagQZCOMPONENTVERDICTW& report = v.r;
    OutputStream& out = Out();
    out << L"class identifier   " << WideFromAnsi(GuidText(v.clsid)) << L"\n";
    out << L"module             " << (v.resolved ? v.path : L"(no absolute path results)") << L"\n";
    out << L"module exists      " << YesNo(report.bModuleExists) << L"\n";
    if (report.bLoadedUnchecked) out << L"already loaded     yes, from a file no trust-checked activation loaded\n";
    out << L"trust verdict      " << (v.verdictKnown ? v.verdict + L" " + v.meaning : L"(not asked)") << L"\n";
    const wchar_t* fileDigest = DigestText(QZ_COMPONENTVERDICTW_HAS(&report, bFileDigestSound) && v.certificateKnown,
                                           report.bFileDigestSound);
    if (fileDigest != nullptr) out << L"file digest        " << fileDigest << L"\n";
    out << L"signer             " << (v.signerKnown ? v.signer : L"(none found)") << L"\n";
    if (v.signerKnown && !report.bSignerExact) {
        out << L"                   holds a NUL or is not spelled exactly in the ANSI code page\n";
    }
    if (v.certificateKnown) {
        out << L"signing time       " << v.signingTime
            << (report.bTimestamped ? L" (time stamp)" : L" (now: no verified time stamp)") << L"\n";
        out << L"valid              " << TimeText(report.ftNotBefore) << L" to " << TimeText(report.ftNotAfter) << L", "
            << (report.bTimeValid ? L"at the signing time" : L"not at the signing time") << L"\n";
        out << L"code signing       " << LimitText(report.bHasEnhancedKeyUsage, report.bCodeSigningUsage) << L"\n";
        out << L"digital signature  " << LimitText(report.bHasKeyUsage, report.bDigitalSignatureUsage) << L"\n";
        const wchar_t* chainDigests =
            DigestText(QZ_COMPONENTVERDICTW_HAS(&report, bChainDigestsSound), report.bChainDigestsSound);
        if (chainDigests != nullptr) out << L"chain signatures   " << chainDigests << L"\n";
        out << L"trusted root       " << YesNo(report.bTrustedRoot) << (report.bSelfSigned ? L" (self-signed)" : L"")
            << L"\n";
        if (report.bChainKnown) out << L"chain policy       " << v.policy << L"\n";
    }
    out << L"publisher 1        " << YesNo(report.bPublisher1) << L"\n";
    out << L"publisher 2        " << YesNo(report.bPublisher2) << L"\n";
    out << L"admitted           " << YesNo(report.bAdmitted) << L" (trust bits " << std::to_wstring(v.flags) << L")\n";
    if (!report.bAdmitted) out << L"refused because    " << RefusalText(v) << L"\n";
    if (QZ_COMPONENTVERDICTW_HAS(&report, szRefusedModule) && report.szRefusedModule[0] != L'\0') {
        out << L"refused module     " << Displayed(report.szRefusedModule) << L"\n";
    }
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

    Shown shown{clsid, trust.flags, report, report.bPathResolved != FALSE, report.bTrustVerdictKnown != FALSE,
                report.bSignerKnown != FALSE, report.bSignerKnown != FALSE,  // a named signer's certificate is judged
                {}, {}, {}, {}, {}, {}};
    if (shown.resolved) shown.path = Displayed(report.szModulePath);
    if (shown.verdictKnown) {
        shown.verdict = HresultText(report.hrTrustVerdict);
        shown.meaning = WideFromAnsi(VerdictMeaning(report.hrTrustVerdict));
    }
    if (shown.signerKnown) {
        shown.signer = Displayed(std::wstring(report.szSigner, std::min<DWORD>(report.cchSigner, QZ_SIGNER_NAME_CHARS - 1)));
    }
    if (shown.certificateKnown) {
        shown.signingTime = TimeText(report.ftSigningTime);
        if (report.bChainKnown) shown.policy = HresultText(report.hrChainPolicy);
    }
    if (parsed.Has("json")) {
        PrintJson(shown);
    } else {
        PrintText(shown);
    }
    return report.bAdmitted ? kExitOk : kExitNotAdmitted;
}

}  // namespace qztool
