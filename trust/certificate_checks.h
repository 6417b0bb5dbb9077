// The judgement of a signature's signing certificate: valid at the signing time, meant for
// code signing, allowed to sign, and chained to a trusted root.
#ifndef QZ_TRUST_CERTIFICATE_CHECKS_H
#define QZ_TRUST_CERTIFICATE_CHECKS_H

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

namespace qz {

// What the signing certificate and its chain show. A fact about a certificate that was
// not found is false.
struct CertificateFacts {
    bool known = false;                // the verification named a signing certificate
    FILETIME signingTime = {};         // the time its validity is judged at (UTC)
    bool timestamped = false;          // that time is a verified time stamp's, else the check's own
    FILETIME notBefore = {};           // the signing certificate's validity period
    FILETIME notAfter = {};
    bool timeValid = false;            // each certificate of the chain is valid at the signing time
    bool hasEnhancedKeyUsage = false;  // the signing certificate limits its purposes
    bool codeSigning = false;          // no certificate of the chain limits them to others than code signing
    bool hasKeyUsage = false;          // the signing certificate limits what its key does
    bool digitalSignature = false;     // and signing is among it, or it sets no limit
    bool selfSigned = false;           // the signing certificate is its own issuer
    bool chainKnown = false;           // the verification built a chain for it
    bool trustedRoot = false;          // that chain ends in a root the machine trusts
    DWORD chainErrors = 0;             // the chain's error status (CERT_TRUST_*)
    LONG chainPolicy = 0;              // the Authenticode chain policy's verdict on it
    bool chainDigestsSound = false;    // no certificate of it is signed with a broken digest
};

// Whether a digest or signature algorithm is none of the broken ones (MD2, MD4, MD5),
// which Windows refuses for code signing.
bool SoundDigestAlgorithm(const char* oid);

// Whether the file's digest, and the signer's digest of its signed attributes, are made
// with sound algorithms; `data` and `signer` may be null (then false).
bool FileDigestSound(const CRYPT_PROVIDER_DATA* data, const CRYPT_PROVIDER_SGNR* signer);

// Judges the signer that a verification with its state kept found; `signer` may be null.
// Throws QZSECURITY_E_UNAVAILABLE when a certificate function is missing.
CertificateFacts JudgeSigningCertificate(const CRYPT_PROVIDER_SGNR* signer);

}  // namespace qz

#endif
