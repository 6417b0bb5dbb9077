// The trust check of provider modules: Authenticode verification of the module that
// activation would load and, on request, the identity of its signer.
#ifndef QZ_TRUST_H
#define QZ_TRUST_H

#include <windows.h>

namespace qz {

// An accepted publisher: the MD5 digest of its certificate's subject display name, one
// digest byte per element, and the number of elements in use. A build that accepts no
// publisher for a flag bit has a count of 0, which no digest matches.
struct ExpectedSignerDigest {
    DWORD elements[16];
    DWORD count;
};

// Flag bits: 0 lets the Authenticode verdict alone decide; any other value also requires
// the signer's name to match the publisher of a set bit (bit 0: the first expected
// publisher, bit 1: the second). A value without either bit accepts no module.
constexpr DWORD kTrustSigner1 = 0x1;
constexpr DWORD kTrustSigner2 = 0x2;

// 1 when the module registered for `clsid` may be used, else 0. Never throws.
int VerifyComponentTrust(REFCLSID clsid, DWORD flags);

}  // namespace qz

#endif
