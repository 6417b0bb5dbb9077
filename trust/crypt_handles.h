// Owners of the certificate objects the trust check opens: store, signed message and
// certificate context.
#ifndef QZ_CRYPT_HANDLES_H
#define QZ_CRYPT_HANDLES_H

#include "handles.h"

#include <wincrypt.h>

namespace qz {

inline void CloseCertStore(HCERTSTORE store) { CertCloseStore(store, 0); }

using UniqueCertStore = UniqueHandle<HCERTSTORE, &CloseCertStore>;
using UniqueCryptMsg = UniqueHandle<HCRYPTMSG, &::CryptMsgClose>;
using UniqueCertContext = UniqueHandle<PCCERT_CONTEXT, &::CertFreeCertificateContext>;

}  // namespace qz

#endif
