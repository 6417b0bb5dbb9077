// "qz verify": what the trust check finds for one component, step by step, so that a user
// can see why "--trusted" passes a provider over.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

#include "trust.h"

#include <wintrust.h>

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

// Wide text for the ANSI output; a NUL inside a name is shown as \0, since it is what
// the name hides.
std::string Displayed(const std::wstring& text) {
    std::string shown;
    for (wchar_t c : text) {
        if (c == L'\0') {
            shown += "\\0";
            continue;
        }
        char bytes[8];
        const int length = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
        shown.append(bytes, length > 0 ? length : 0);
    }
    return shown;
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string Hex(LONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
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
    if (!ParseTrustOption(parsed.Has("trusted"), parsed.Get("trusted"), &trust)) {
        return Fail(kExitUsage, "--trusted=BITS needs a 32-bit number, for example --trusted=3 or --trusted=0x1");
    }
    const qz::TrustReport report = qz::InspectComponentTrust(clsid, trust.flags);
    if (report.resolved == QZ_E_NOTREGISTERED) {
        return Fail(kExitNotRegistered, parsed.positionals[0] + " is not registered (no component key or \"File\" value)");
    }

    const bool resolved = report.resolved == QZ_S_OK;
    const std::string path = resolved ? Displayed(report.path) : "";
    const std::string verdict = report.verdictKnown ? Hex(report.verdict) : "";
    const std::string meaning = report.verdictKnown ? VerdictMeaning(report.verdict) : "";
    const std::string signer = report.signerKnown ? Displayed(report.signer) : "";
    Table table({"clsid", "module", "exists", "loaded_unchecked", "verdict", "verdict_meaning", "signer",
                 "signer_exact", "publisher1", "publisher2", "trust_bits", "admitted"});
    table.AddRow({GuidText(clsid), path, YesNo(report.exists), YesNo(report.loadedUnchecked), verdict, meaning, signer,
                  YesNo(report.signerExact), YesNo(report.publisher1), YesNo(report.publisher2),
                  std::to_string(trust.flags), YesNo(report.admitted)});
    if (parsed.Has("json")) {
        table.PrintJson();
    } else {
        std::printf("class identifier   %s\n", GuidText(clsid).c_str());
        std::printf("module             %s\n", resolved ? path.c_str() : "(no absolute path results)");
        std::printf("module exists      %s\n", YesNo(report.exists).c_str());
        if (report.loadedUnchecked) std::printf("already loaded     yes, from a file no trust-checked activation loaded\n");
        std::printf("trust verdict      %s\n", report.verdictKnown ? (verdict + " " + meaning).c_str() : "(not asked)");
        std::printf("signer             %s\n", report.signerKnown ? signer.c_str() : "(none found)");
        if (report.signerKnown && !report.signerExact) {
            std::printf("                   holds a NUL or is not spelled exactly in the ANSI code page\n");
        }
        std::printf("publisher 1        %s\n", YesNo(report.publisher1).c_str());
        std::printf("publisher 2        %s\n", YesNo(report.publisher2).c_str());
        std::printf("admitted           %s (trust bits %lu)\n", YesNo(report.admitted).c_str(),
                    static_cast<unsigned long>(trust.flags));
    }
    return report.admitted ? kExitOk : kExitNotAdmitted;
}

}  // namespace qztool
