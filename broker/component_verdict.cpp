// QZVerifyComponentW: the trust check's verdict on one component, step by step, from the
// same check the broker's walk makes.
#include "qzbroker.h"

#include "trust.h"

#include <algorithm>
#include <new>

namespace {

BOOL Flag(bool value) { return value ? TRUE : FALSE; }

bool PublisherAccepted(const qz::TrustReport& report, DWORD flags) {
    return flags == 0 || ((flags & QZ_TRUST_SIGNER1) && report.publisher1) ||
           ((flags & QZ_TRUST_SIGNER2) && report.publisher2);
}

// The first reason, in the order the check meets them.
DWORD RefusalOf(const qz::TrustReport& report, DWORD flags) {
    if (report.admitted) return QZ_REFUSAL_NONE;
    if (report.resolved == QZ_E_NOTREGISTERED) return QZ_REFUSAL_NOT_REGISTERED;
    if (report.resolved != QZ_S_OK) return QZ_REFUSAL_NO_PATH;
    if (!report.exists) return QZ_REFUSAL_MODULE_MISSING;
    if (report.loadedUnchecked) return QZ_REFUSAL_LOADED_UNCHECKED;
    if (!report.verdictKnown) return QZ_REFUSAL_OTHER;
    if (report.verdict != 0) return QZ_REFUSAL_SIGNATURE;
    const qz::CertificateFacts& certificate = report.certificate;
    if (!certificate.known) return QZ_REFUSAL_CHAIN;
    if (!certificate.timeValid) return QZ_REFUSAL_NOT_TIME_VALID;
    if (!certificate.codeSigning) return QZ_REFUSAL_WRONG_USAGE;
    if (!certificate.digitalSignature) return QZ_REFUSAL_KEY_USAGE;
    if (!certificate.chainKnown) return QZ_REFUSAL_CHAIN;
    if (!certificate.trustedRoot) return QZ_REFUSAL_UNTRUSTED_ROOT;
    if (!certificate.valid) return QZ_REFUSAL_CHAIN;
    if (!PublisherAccepted(report, flags)) return QZ_REFUSAL_PUBLISHER;
    if (report.importRefused) return QZ_REFUSAL_IMPORT;
    return QZ_REFUSAL_OTHER;
}

// The reason the broker's walk reports for the same outcome.
HRESULT ResultOf(const qz::TrustReport& report, DWORD refusal) {
    if (refusal == QZ_REFUSAL_NONE) return S_OK;
    if (report.resolved != QZ_S_OK) return QZ_HRESULT_FROM_RESULT(report.resolved);
    if (refusal == QZ_REFUSAL_MODULE_MISSING) return QZ_SKIP_MODULE_MISSING;
    if (refusal == QZ_REFUSAL_IMPORT) return QZ_SKIP_IMPORT_NOT_TRUSTED;
    return QZ_SKIP_NOT_TRUSTED;
}

void Fill(const qz::TrustReport& report, DWORD flags, tagQZCOMPONENTVERDICTW& verdict) {
    verdict.dwFlags = flags;
    verdict.bAdmitted = Flag(report.admitted);
    verdict.dwRefusal = RefusalOf(report, flags);
    verdict.bPathResolved = Flag(report.resolved == QZ_S_OK);
    if (verdict.bPathResolved) lstrcpynW(verdict.szModulePath, report.path, MAX_PATH);
    verdict.bModuleExists = Flag(report.exists);
    verdict.bLoadedUnchecked = Flag(report.loadedUnchecked);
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
    verdict.bTimeValid = Flag(certificate.timeValid);
    verdict.bHasEnhancedKeyUsage = Flag(certificate.hasEnhancedKeyUsage);
    verdict.bCodeSigningUsage = Flag(certificate.codeSigning);
    verdict.bHasKeyUsage = Flag(certificate.hasKeyUsage);
    verdict.bDigitalSignatureUsage = Flag(certificate.digitalSignature);
    verdict.bSelfSigned = Flag(certificate.selfSigned);
    verdict.bChainKnown = Flag(certificate.chainKnown);
    verdict.bTrustedRoot = Flag(certificate.trustedRoot);
    verdict.dwChainErrors = certificate.chainErrors;
    verdict.hrChainPolicy = certificate.chainPolicy;
}

}  // namespace

HRESULT WINAPI QZVerifyComponentW(REFCLSID rclsid, DWORD dwFlags, tagQZCOMPONENTVERDICTW* pVerdict) {
    if (pVerdict == nullptr) return E_POINTER;
    if (pVerdict->cbSize < sizeof(tagQZCOMPONENTVERDICTW)) return E_INVALIDARG;
    try {
        const qz::TrustReport report = qz::InspectComponentTrust(rclsid, dwFlags);
        tagQZCOMPONENTVERDICTW verdict = {};
        verdict.cbSize = pVerdict->cbSize;
        Fill(report, dwFlags, verdict);
        *pVerdict = verdict;
        return ResultOf(report, verdict.dwRefusal);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
