// Owners of the cryptography objects the trust tests and the benchmark open: certificate
// store, signed message, provider context and hash.
#ifndef QZ_CRYPT_HANDLES_H
#define QZ_CRYPT_HANDLES_H

#include "handles.h"

#include <wincrypt.h>

namespace qz {

// The closing functions that take more than the handle.
inline void CloseCertStore(HCERTSTORE store) { CertCloseStore(store, 0); }
inline void ReleaseCryptProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }

using UniqueCertStore = UniqueHandle<HCERTSTORE, &CloseCertStore>;
using UniqueCryptMsg = UniqueHandle<HCRYPTMSG, &::CryptMsgClose>;
using UniqueCryptProvider = UniqueHandle<HCRYPTPROV, &ReleaseCryptProvider>;
using UniqueCryptHash = UniqueHandle<HCRYPTHASH, &::CryptDestroyHash>;

}  // namespace qz

#endif
