// The verdict's rules, in the order the check meets them. A rule that cannot be judged yet
// (no certificate, no chain) leaves the refusal to the rule that says why.
#include "verdict_rules.h"

#include "trust.h"

namespace qz {
namespace {

// Two outcomes only: a rule whose facts are absent must choose Unjudged itself before it comes
// here, since a fact that was never found is also false and would read as a failure.
Judgement When(bool holds) { return holds ? Judgement::Holds : Judgement::Fails; }

bool Resolved(const TrustReport& facts) { return facts.resolved == QZ_S_OK; }

// The certificate rules are judged once the service accepted the signature.
bool Accepted(const TrustReport& facts) { return facts.verdictKnown && facts.verdict == 0; }

// A cause the core gives: the rule of that cause holds unless it is the one.
template <Refusal kCause>
Judgement NotCause(const TrustReport& facts, DWORD) {
    // Never Unjudged: with no cause set each of these rules holds, so they can refuse only once
    // the core has reported its cause.
    return When(facts.cause.reason != kCause);
}

// Registered, but the "File" value is too long to name a path: no path, not unregistered.
bool Unregistered(const TrustReport& facts) {
    // Both resolution rules ask this, so one failure gets one name. With QZ_E_NOTREGISTERED and
    // the cause PathTooLong this is false: "not_registered" holds and "no_path" fails.
    return facts.resolved == QZ_E_NOTREGISTERED && facts.cause.reason != Refusal::PathTooLong;
}

// Any publisher the flag bits accept; 0 demands none.
bool PublisherAccepted(const TrustReport& facts, DWORD flags) {
    // The bits are alternatives, and a match counts only under its own bit: with QZ_TRUST_SIGNER2
    // alone, a file signed by publisher 1 is refused. A nonzero value with neither bit accepts
    // nobody.
    return flags == 0 || ((flags & QZ_TRUST_SIGNER1) && facts.publisher1) ||
           ((flags & QZ_TRUST_SIGNER2) && facts.publisher2);
}

// The order decides which refusal is reported, because judging stops at the first failure: a
// certificate that is both out of date and chained to an unknown root is reported as
// "not_time_valid". Moving a row can therefore change the code, the skip reason and the text a
// caller gets.
const VerdictRule kRules[] = {
    {QZ_REFUSAL_NOT_REGISTERED, "not_registered", [](const TrustReport& f, DWORD) { return When(!Unregistered(f)); },
     nullptr, kResolutionResult, L"not registered"},
    {QZ_REFUSAL_NO_PATH, "no_path",
     [](const TrustReport& f, DWORD) { return Unregistered(f) ? Judgement::Unjudged : When(Resolved(f)); },
     &tagQZCOMPONENTVERDICTW::bPathResolved, kResolutionResult, L"no absolute module path results"},
    {QZ_REFUSAL_MODULE_MISSING, "module_missing",
     [](const TrustReport& f, DWORD) { return Resolved(f) ? When(f.exists) : Judgement::Unjudged; },
     &tagQZCOMPONENTVERDICTW::bModuleExists, QZ_SKIP_MODULE_MISSING, L"the module is missing"},
    {QZ_REFUSAL_PIN_SHARED, "pin_shared", &NotCause<Refusal::PinShared>, nullptr, QZ_SKIP_NOT_PINNED,
     L"a file or folder of its path is open elsewhere without sharing"},
    {QZ_REFUSAL_PIN_DENIED, "pin_denied", &NotCause<Refusal::PinDenied>, nullptr, QZ_SKIP_NOT_PINNED,
     L"a file or folder of its path cannot be opened"},
    {QZ_REFUSAL_PIN_LINK, "pin_link", &NotCause<Refusal::PinLink>, nullptr, QZ_SKIP_NOT_PINNED,
     L"a link lies in its path, or its final path names another file"},
    {QZ_REFUSAL_PIN_MOVING, "pin_moving", &NotCause<Refusal::PinMoving>, nullptr, QZ_SKIP_NOT_PINNED,
     L"its path kept moving while it was being held"},
    {QZ_REFUSAL_LOADED_UNCHECKED, "loaded_unchecked", &NotCause<Refusal::LoadedUnchecked>, nullptr, QZ_SKIP_NOT_TRUSTED,
     L"a module of that path is loaded unchecked"},
    {QZ_REFUSAL_SIGNATURE, "signature",
     [](const TrustReport& f, DWORD) { return f.verdictKnown ? When(f.verdict == 0) : Judgement::Unjudged; }, nullptr,
     QZ_SKIP_NOT_TRUSTED, L"the trust service refuses the signature"},
    {QZ_REFUSAL_WEAK_FILE_DIGEST, "weak_file_digest",
     [](const TrustReport& f, DWORD) {
         // An accepted signature without a known certificate is left unjudged here and refused by
         // the "chain" rule, which demands one.
         return Accepted(f) && f.certificate.known ? When(f.fileDigestSound) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bFileDigestSound, QZ_SKIP_NOT_TRUSTED,
     L"the file's digest is made with a broken algorithm (MD2, MD4, MD5)"},
    {QZ_REFUSAL_WEAK_CERTIFICATE_DIGEST, "weak_certificate_digest",
     [](const TrustReport& f, DWORD) {
         return Accepted(f) && f.certificate.known ? When(f.certificate.chainDigestsSound) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bChainDigestsSound, QZ_SKIP_NOT_TRUSTED,
     L"a certificate is signed with a broken digest (MD2, MD4, MD5)"},
    {QZ_REFUSAL_NOT_TIME_VALID, "not_time_valid",
     [](const TrustReport& f, DWORD) {
         // Not tied to the service's verdict, unlike the digest rules: bTimeValid can be TRUE for
         // a file whose signature was refused.
         return f.certificate.known ? When(f.certificate.timeValid) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bTimeValid, QZ_SKIP_NOT_TRUSTED, L"a certificate is not valid at the signing time"},
    {QZ_REFUSAL_WRONG_USAGE, "wrong_usage",
     [](const TrustReport& f, DWORD) {
         // Covers the whole chain when it is known: an issuer limited to other purposes fails the
         // rule even if the signing certificate sets no limit.
         return f.certificate.known ? When(f.certificate.codeSigning) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bCodeSigningUsage, QZ_SKIP_NOT_TRUSTED, L"a certificate is not for code signing"},
    {QZ_REFUSAL_KEY_USAGE, "key_usage",
     [](const TrustReport& f, DWORD) {
         // A certificate without a key usage limit passes, as digitalSignature is then true.
         return f.certificate.known ? When(f.certificate.digitalSignature) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bDigitalSignatureUsage, QZ_SKIP_NOT_TRUSTED, L"the signing key may not sign"},
    {QZ_REFUSAL_UNTRUSTED_ROOT, "untrusted_root",
     [](const TrustReport& f, DWORD) {
         // Without a chain trustedRoot is merely unset, so the "chain" rule refuses instead.
         return f.certificate.chainKnown ? When(f.certificate.trustedRoot) : Judgement::Unjudged;
     },
     &tagQZCOMPONENTVERDICTW::bTrustedRoot, QZ_SKIP_NOT_TRUSTED, L"the chain does not end in a trusted root"},
    {QZ_REFUSAL_CHAIN, "chain",
     [](const TrustReport& f, DWORD) {
         const CertificateFacts& c = f.certificate;
         // The error status and the policy verdict start at 0, which also means success, so a
         // certificate and chain must be shown to exist before those zeros count. Any chain error
         // not named by an earlier rule ends here, as does a policy call that failed, recorded as
         // CERT_E_CHAINING.
         return f.verdictKnown ? When(c.known && c.chainKnown && c.chainErrors == 0 && c.chainPolicy == 0)
                               : Judgement::Unjudged;
     },
     nullptr, QZ_SKIP_NOT_TRUSTED, L"the certificate chain is refused"},
    {QZ_REFUSAL_PUBLISHER, "publisher",
     [](const TrustReport& f, DWORD flags) {
         return f.verdictKnown ? When(PublisherAccepted(f, flags)) : Judgement::Unjudged;
     },
     nullptr, QZ_SKIP_NOT_TRUSTED, L"the signer is no accepted publisher"},
    {QZ_REFUSAL_IMPORT, "import", &NotCause<Refusal::ImportRefused>, nullptr, QZ_SKIP_IMPORT_NOT_TRUSTED,
     L"a module it imports is not admitted"},
    {QZ_REFUSAL_FORWARDER, "forwarder", &NotCause<Refusal::ForwarderRefused>, nullptr, QZ_SKIP_IMPORT_NOT_TRUSTED,
     L"an export of it forwards to a module that is not admitted"},
    // The loader may hand back a module loaded before from another name of the same file.
    {QZ_REFUSAL_UNADMITTED_MAPPED, "unadmitted_mapped", &NotCause<Refusal::UnadmittedMapped>, nullptr,
     QZ_SKIP_NOT_TRUSTED, L"loading it mapped a module that was not admitted"},
    // Last: the core refused for a reason no rule above names. The file check itself, which
    // runs before the core has decided, sees no cause here.
    {QZ_REFUSAL_OTHER, "other",
     [](const TrustReport& f, DWORD) { return When(Resolved(f) && f.cause.reason == Refusal::None); }, nullptr,
     QZ_SKIP_NOT_TRUSTED, L"refused"},
};

// The walk's reasons in words, as qz names a provider passed over.
struct SkipReasonText {
    HRESULT skip;
    const wchar_t* meaning;
};
// Holds each QZ_SKIP_ code used in kRules; a code without a row here has no text, and SkipMeaning
// gives null for it.
const SkipReasonText kSkipReasons[] = {
    {QZ_SKIP_MODULE_MISSING, L"its module is missing"},
    {QZ_SKIP_NOT_PINNED, L"the path of its module could not be held (qz verify says why)"},
    {QZ_SKIP_NOT_TRUSTED, L"the trust filter did not admit its module"},
    {QZ_SKIP_IMPORT_NOT_TRUSTED, L"the trust filter did not admit a module it imports"},
};

// Null for a code without a rule, QZ_REFUSAL_NONE included, so callers handle that code first.
const VerdictRule* RuleOf(DWORD code) {
    for (const VerdictRule& rule : kRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

}  // namespace

const VerdictRule* VerdictRules::begin() const { return kRules; }
const VerdictRule* VerdictRules::end() const { return kRules + sizeof kRules / sizeof kRules[0]; }

// May run again on the same report: InspectComponentTrust judges once more after the file check,
// when the core's cause is known, and the earlier result is overwritten.
void JudgeReport(TrustReport& facts, DWORD flags) {
    facts.refusal = QZ_REFUSAL_NONE;
    for (const VerdictRule& rule : kRules) {
        // Unjudged does not stop the walk; a later rule has to refuse.
        if (rule.judge(facts, flags) == Judgement::Fails) {
            facts.refusal = rule.code;
            break;
        }
    }
    // Admitted means that no rule failed, not that each one held. CheckModuleFile therefore
    // returns false without judging when the file could not be read.
    facts.admitted = facts.refusal == QZ_REFUSAL_NONE;
}

// Needs JudgeReport to have run on these facts, as it only translates their refusal.
HRESULT SkipReason(const TrustReport& facts) {
    if (facts.refusal == QZ_REFUSAL_NONE) return S_OK;
    const VerdictRule* rule = RuleOf(facts.refusal);
    const HRESULT skip = rule != nullptr ? rule->skip : QZ_SKIP_NOT_TRUSTED;
    // The two resolution rules have no fixed skip code: their marker is replaced by the result
    // that resolving gave.
    return skip == kResolutionResult ? QZ_HRESULT_FROM_RESULT(facts.resolved) : skip;
}

void FillRuleMembers(const TrustReport& facts, DWORD flags, tagQZCOMPONENTVERDICTW& verdict) {
    for (const VerdictRule& rule : kRules) {
        // Each rule is judged afresh, past the first failure, so several members can be FALSE at
        // once. Unjudged also gives FALSE, and rules without a member leave the verdict untouched.
        if (rule.member != nullptr) verdict.*rule.member = rule.judge(facts, flags) == Judgement::Holds ? TRUE : FALSE;
    }
}

const char* RefusalName(DWORD code) {
    if (code == QZ_REFUSAL_NONE) return "none";
    const VerdictRule* rule = RuleOf(code);
    return rule != nullptr ? rule->name : "unknown";
}

const wchar_t* RefusalMeaning(DWORD code) {
    if (code == QZ_REFUSAL_NONE) return L"none";
    const VerdictRule* rule = RuleOf(code);
    return rule != nullptr ? rule->meaning : L"refused";
}

// Null for a code not in the table, S_OK and converted activation results among them, so the
// caller must test it before printing.
const wchar_t* SkipMeaning(HRESULT skip) {
    for (const SkipReasonText& reason : kSkipReasons) {
        if (reason.skip == skip) return reason.meaning;
    }
    return nullptr;
}

}  // namespace qz
