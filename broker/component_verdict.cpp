// QZVerifyComponentW: the trust check's verdict on one component, step by step, from the
// same check the broker's walk makes.
#include "qzbroker.h"

#include "trust.h"
#include "verdict_rules.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

BOOL Flag(bool value) { return value ? TRUE : FALSE; }

void Fill(const qz::TrustReport& report, DWORD flags, tagQZCOMPONENTVERDICTW& verdict) {
    verdict.dwFlags = flags;
    verdict.bAdmitted = Flag(report.admitted);
    verdict.dwRefusal = report.refusal;
    qz::FillRuleMembers(report, flags, verdict);
    if (verdict.bPathResolved) lstrcpynW(verdict.szModulePath, report.path, MAX_PATH);
    verdict.bLoadedUnchecked = Flag(report.loadedUnchecked);
    lstrcpynW(verdict.szRefusedModule, report.cause.module, MAX_PATH);
    verdict.bTrustVerdictKnown = Flag(report.verdictKnown);
    verdict.hrTrustVerdict = report.verdict;
    verdict.bSignerKnown = Flag(report.signerKnown);
    verdict.bSignerExact = Flag(report.signerExact);
    verdict.bPublisher1 = Flag(report.publisher1);
    verdict.bPublisher2 = Flag(report.publisher2);
    // Copied by length, so that a NUL inside the name reaches the caller too.
    verdict.cchSigner = static_cast<DWORD>(report.signer.size());
    const size_t copied = std::min<size_t>(report.signer.size(), QZ_SIGNER_NAME_CHARS - 1);
    std::copy_n(report.signer.data(), copied, verdict.szSigner);
    verdict.szSigner[copied] = L'\0';

    const qz::CertificateFacts& certificate = report.certificate;
    verdict.ftSigningTime = certificate.signingTime;
    verdict.bTimestamped = Flag(certificate.timestamped);
    verdict.ftNotBefore = certificate.notBefore;
    verdict.ftNotAfter = certificate.notAfter;
    verdict.bHasEnhancedKeyUsage = Flag(certificate.hasEnhancedKeyUsage);
    verdict.bHasKeyUsage = Flag(certificate.hasKeyUsage);
    verdict.bSelfSigned = Flag(certificate.selfSigned);
    verdict.bChainKnown = Flag(certificate.chainKnown);
    verdict.dwChainErrors = certificate.chainErrors;
    verdict.hrChainPolicy = certificate.chainPolicy;
}

// The largest published form that `size` covers; 0 when it covers none.
DWORD FormSize(DWORD size) {
    constexpr DWORD kForms[] = {QZ_COMPONENTVERDICTW_SIZE2, QZ_COMPONENTVERDICTW_SIZE1};
    for (const DWORD form : kForms) {
        if (size >= form) return form;
    }
    return 0;
}

}  // namespace

HRESULT WINAPI QZVerifyComponentW(REFCLSID rclsid, DWORD dwFlags, tagQZCOMPONENTVERDICTW* pVerdict) {
    if (pVerdict == nullptr) return E_POINTER;
    const DWORD form = FormSize(pVerdict->cbSize);
    if (form == 0) return E_INVALIDARG;
    try {
        const qz::TrustReport report = qz::InspectComponentTrust(rclsid, dwFlags);
        tagQZCOMPONENTVERDICTW verdict = {};
        Fill(report, dwFlags, verdict);
        verdict.cbSize = form;
        // An older caller's structure ends at its form: nothing beyond is written.
        memcpy(pVerdict, &verdict, form);
        return qz::SkipReason(report);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
