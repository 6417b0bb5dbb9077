// The trust check of provider modules: Authenticode verification of the module that
// activation would load and, on request, the identity of its signer; and the broker's
// activation of a provider from the very file that was checked.
#ifndef QZ_TRUST_H
#define QZ_TRUST_H

#include <windows.h>

#include <string>

#include "certificate_checks.h"
#include "component_activation.h"
#include "qzbroker.h"
#include "qzframework.h"

namespace qz {

// An accepted publisher: the MD5 digest of its certificate's subject display name, one
// digest byte per element, and the number of elements in use. A build that accepts no
// publisher for a flag bit has a count of 0, which no digest matches.
struct ExpectedSignerDigest {
    DWORD elements[16];
    DWORD count;
};

// Flag bits are the broker's QZ_TRUST_SIGNER1 and QZ_TRUST_SIGNER2: 0 lets the
// Authenticode verdict alone decide; any other value also requires the signer's name to
// match the publisher of a set bit. A value without either bit accepts no module.

// Whether a signer's 16-byte MD5 digest is the accepted publisher's: all sixteen elements
// in use, each equal to its byte.
bool SignerDigestMatches(const BYTE (&digest)[16], const ExpectedSignerDigest& expected);

// 1 when the module registered for `clsid` may be used, else 0. Never throws.
int VerifyComponentTrust(REFCLSID clsid, DWORD flags);

// The check of one module file held open: true when the file behind `file` may be loaded
// under `flags`. `path` is the name it was opened by; whatever lies there now, the held
// file is what is judged. Never throws.
bool AdmitsModuleFile(HANDLE file, const wchar_t* path, DWORD flags);

// Creates the object registered for `clsid` as the broker creates a provider. With the
// filter on, the module file is opened once, verified through that handle with `flags`
// and loaded from the same path while the handle is held. S_OK with the object in *ppv;
// QZ_SKIP_MODULE_MISSING, QZ_SKIP_NOT_TRUSTED, QZ_SKIP_IMPORT_NOT_TRUSTED, or
// QZ_HRESULT_FROM_RESULT(failure).
HRESULT CreateAdmittedInstance(REFCLSID clsid, BOOL filterOn, DWORD flags, REFIID riid, LPVOID* ppv);

// What the check finds for one component, step by step: the facts the verdict's rules
// (verdict_rules.h) judge, and their judgement.
struct TrustReport {
    tagQZINTRFCRESULT resolved = QZ_E_NOTREGISTERED;  // QZ_S_OK once the module path resolved
    wchar_t path[MAX_PATH] = L"";                     // the module activation would load: its
                                                      // final path once the file is held
    bool exists = false;                              // a file is at that path
    RefusalCause cause;             // why activation would not load it, as the core says
    bool loadedUnchecked = false;   // a module of that path is loaded that no checked activation loaded
    bool verdictKnown = false;      // the trust service was asked
    LONG verdict = 0;               // and answered this (0: the signature is accepted)
    bool fileDigestSound = false;   // the file's digest is made with no broken algorithm
    bool signerKnown = false;       // the verification named a signing certificate
    std::wstring signer;            // its subject display name, as the certificate spells it
    bool signerExact = false;       // no NUL inside it, and spelled exactly in the ANSI code page
    bool publisher1 = false;        // its name is publisher 1's
    bool publisher2 = false;        // its name is publisher 2's
    CertificateFacts certificate;   // what its certificate and chain show
    DWORD refusal = QZ_REFUSAL_OTHER;  // the first rule that fails, QZ_REFUSAL_NONE if none
    bool admitted = false;             // no rule fails: the filter with the flag bits admits it
};
TrustReport InspectComponentTrust(REFCLSID clsid, DWORD flags);

}  // namespace qz

#endif
