// "qz verify": what the trust check finds for one component, step by step, so that a user
// can see why "--trusted" passes a provider over.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

#include "trust.h"

#include <wintrust.h>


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
    const qz::TrustReport report = qz::InspectComponentTrust(clsid, trust.flags);
    if (report.resolved == QZ_E_NOTREGISTERED) {
        return Fail(kExitNotRegistered, parsed.positionals[0] + " is not registered (no component key or \"File\" value)");
    }

    const bool resolved = report.resolved == QZ_S_OK;
    const std::wstring path = resolved ? Displayed(report.path) : L"";
    const std::wstring verdict = report.verdictKnown ? HresultText(report.verdict) : L"";
    const std::wstring meaning = report.verdictKnown ? WideFromAnsi(VerdictMeaning(report.verdict)) : L"";
    const std::wstring signer = report.signerKnown ? Displayed(report.signer) : L"";
    if (parsed.Has("json")) {
        Table table({L"clsid", L"module", L"exists", L"loaded_unchecked", L"verdict", L"verdict_meaning", L"signer",
                     L"signer_exact", L"publisher1", L"publisher2", L"trust_bits", L"admitted"});
        table.AddRow({Cell::Text(WideFromAnsi(GuidText(clsid))), Cell::OptionalText(resolved, path),
                      Cell::Bool(report.exists), Cell::Bool(report.loadedUnchecked),
                      Cell::OptionalText(report.verdictKnown, verdict), Cell::OptionalText(report.verdictKnown, meaning),
                      Cell::OptionalText(report.signerKnown, signer), Cell::Bool(report.signerExact),
                      Cell::Bool(report.publisher1), Cell::Bool(report.publisher2), Cell::Number(trust.flags),
                      Cell::Bool(report.admitted)});
        table.PrintJson(Out());
    } else {
        OutputStream& out = Out();
        out << L"class identifier   " << WideFromAnsi(GuidText(clsid)) << L"\n";
        out << L"module             " << (resolved ? path : L"(no absolute path results)") << L"\n";
        out << L"module exists      " << YesNo(report.exists) << L"\n";
        if (report.loadedUnchecked) out << L"already loaded     yes, from a file no trust-checked activation loaded\n";
        out << L"trust verdict      " << (report.verdictKnown ? verdict + L" " + meaning : L"(not asked)") << L"\n";
        out << L"signer             " << (report.signerKnown ? signer : L"(none found)") << L"\n";
        if (report.signerKnown && !report.signerExact) {
            out << L"                   holds a NUL or is not spelled exactly in the ANSI code page\n";
        }
        out << L"publisher 1        " << YesNo(report.publisher1) << L"\n";
        out << L"publisher 2        " << YesNo(report.publisher2) << L"\n";
        out << L"admitted           " << YesNo(report.admitted) << L" (trust bits " << std::to_wstring(trust.flags)
            << L")\n";
    }
    return report.admitted ? kExitOk : kExitNotAdmitted;
}

}  // namespace qztool
