// The signing certificate's judgement. The trust service's own answer does not suffice: Wine
// accepts signatures whose certificate is expired, not yet valid, self-signed, meant for
// other purposes or chained to an unknown root, and judges the chain's time by the file's
// last-write time, which anyone who can write the file sets. So the chain the service built
// is read here, and the rest is checked on its certificates.
#include "certificate_checks.h"

#include "system_library.h"

#include <mssip.h>

#include <vector>

namespace qz {
namespace {

using CertVerifyTimeValidityFunction = decltype(&::CertVerifyTimeValidity);
using CertGetEnhancedKeyUsageFunction = decltype(&::CertGetEnhancedKeyUsage);
using CertGetIntendedKeyUsageFunction = decltype(&::CertGetIntendedKeyUsage);
using CertCompareCertificateNameFunction = decltype(&::CertCompareCertificateName);
using CertVerifyCertificateChainPolicyFunction = decltype(&::CertVerifyCertificateChainPolicy);

// Chain errors that say the chain does not end in a trusted root.
constexpr DWORD kUntrustedRootErrors = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC;

// Broken digests and the signature algorithms built on them.
constexpr const char* kBrokenAlgorithms[] = {
    szOID_RSA_MD2, szOID_RSA_MD4, szOID_RSA_MD5, szOID_RSA_MD2RSA, szOID_RSA_MD4RSA, szOID_RSA_MD5RSA,
    szOID_OIWSEC_md4RSA, szOID_OIWSEC_md5RSA, szOID_OIWSEC_md4RSA2,
};

// The certificate functions, looked up at run time like the trust service, once.
struct CertificateFunctions {
    CertVerifyTimeValidityFunction timeValidity;
    CertGetEnhancedKeyUsageFunction enhancedKeyUsage;
    CertGetIntendedKeyUsageFunction intendedKeyUsage;
    CertCompareCertificateNameFunction compareName;
    CertVerifyCertificateChainPolicyFunction chainPolicy;
};

const CertificateFunctions& Functions() {
    static const CertificateFunctions functions = {
        FindFunction<CertVerifyTimeValidityFunction>(CertificateLibrary(), "CertVerifyTimeValidity"),
        FindFunction<CertGetEnhancedKeyUsageFunction>(CertificateLibrary(), "CertGetEnhancedKeyUsage"),
        FindFunction<CertGetIntendedKeyUsageFunction>(CertificateLibrary(), "CertGetIntendedKeyUsage"),
        FindFunction<CertCompareCertificateNameFunction>(CertificateLibrary(), "CertCompareCertificateName"),
        FindFunction<CertVerifyCertificateChainPolicyFunction>(CertificateLibrary(), "CertVerifyCertificateChainPolicy"),
    };
    return functions;
}

// The time a verified time stamp gives the signature, else now: a time the signer wrote
// into the signature itself proves nothing.
FILETIME SigningTime(const CRYPT_PROVIDER_SGNR& signer, bool& timestamped) {
    for (DWORD i = 0; i < signer.csCounterSigners; ++i) {
        const CRYPT_PROVIDER_SGNR& stamp = signer.pasCounterSigners[i];
        if (stamp.dwError == 0 && stamp.csCertChain > 0) {
            timestamped = true;
            return stamp.sftVerifyAsOf;
        }
    }
    timestamped = false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Whether the certificate limits its purposes (`limited`) and, if so, code signing is one.
bool AllowsCodeSigning(const CertificateFunctions& functions, PCCERT_CONTEXT certificate, bool& limited) {
    DWORD size = 0;
    limited = functions.enhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) != FALSE;
    if (!limited) return true;
    // The usage list and the identifiers it points at, in one block.
    std::vector<BYTE> room(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(room.data());
    if (!functions.enhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (lstrcmpA(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return true;
    }
    return false;
}

}  // namespace

bool SoundDigestAlgorithm(const char* oid) {
    if (oid == nullptr) return false;
    for (const char* broken : kBrokenAlgorithms) {
        if (lstrcmpA(oid, broken) == 0) return false;
    }
    return true;
}

bool FileDigestSound(const CRYPT_PROVIDER_DATA* data, const CRYPT_PROVIDER_SGNR* signer) {
    if (data == nullptr || data->pPDSip == nullptr || data->pPDSip->psIndirectData == nullptr) return false;
    if (signer == nullptr || signer->psSigner == nullptr) return false;
    return SoundDigestAlgorithm(data->pPDSip->psIndirectData->DigestAlgorithm.pszObjId) &&
           SoundDigestAlgorithm(signer->psSigner->HashAlgorithm.pszObjId);
}

CertificateFacts JudgeSigningCertificate(const CRYPT_PROVIDER_SGNR* signer) {
    CertificateFacts facts;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
        return facts;
    }
    const CertificateFunctions& functions = Functions();
    const PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    const CERT_INFO* info = certificate->pCertInfo;
    facts.known = true;
    facts.signingTime = SigningTime(*signer, facts.timestamped);
    facts.notBefore = info->NotBefore;
    facts.notAfter = info->NotAfter;
    facts.selfSigned = functions.compareName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                             const_cast<CERT_NAME_BLOB*>(&info->Issuer)) != FALSE;

    BYTE keyUsage = 0;
    facts.hasKeyUsage = functions.intendedKeyUsage(X509_ASN_ENCODING, const_cast<CERT_INFO*>(info), &keyUsage, 1) != FALSE;
    facts.digitalSignature = !facts.hasKeyUsage || (keyUsage & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0;

    const CERT_CHAIN_CONTEXT* chain = signer->pChainContext;
    facts.chainKnown = chain != nullptr && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0;
    if (!facts.chainKnown) {
        // Without the chain nothing says what the certificate chains to: judged by itself.
        facts.timeValid = functions.timeValidity(&facts.signingTime, const_cast<CERT_INFO*>(info)) == 0;
        facts.codeSigning = AllowsCodeSigning(functions, certificate, facts.hasEnhancedKeyUsage);
        facts.chainDigestsSound = SoundDigestAlgorithm(info->SignatureAlgorithm.pszObjId);
        return facts;
    }

    // Each certificate of the chain, the signing one first, at the signing time; a purpose
    // limit anywhere in the chain binds the signing certificate too.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    facts.timeValid = true;
    facts.codeSigning = true;
    facts.chainDigestsSound = true;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
        if (functions.timeValidity(&facts.signingTime, element->pCertInfo) != 0) facts.timeValid = false;
        // A root is trusted as the store holds it, not by its signature on itself.
        const bool root = i + 1 == simple->cElement && i > 0 &&
                          functions.compareName(X509_ASN_ENCODING, &element->pCertInfo->Subject,
                                                &element->pCertInfo->Issuer);
        if (!root && !SoundDigestAlgorithm(element->pCertInfo->SignatureAlgorithm.pszObjId)) {
            facts.chainDigestsSound = false;
        }
        bool limited = false;
        if (!AllowsCodeSigning(functions, element, limited)) facts.codeSigning = false;
        if (i == 0) facts.hasEnhancedKeyUsage = limited;
    }

    facts.chainErrors = chain->TrustStatus.dwErrorStatus;
    facts.trustedRoot = (facts.chainErrors & kUntrustedRootErrors) == 0;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    facts.chainPolicy = functions.chainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy, &status)
                            ? static_cast<LONG>(status.dwError)
                            : static_cast<LONG>(CERT_E_CHAINING);
    return facts;
}

}  // namespace qz
