// Owners of the certificate objects the trust check opens: store, signed message and
// certificate context.
#ifndef QZ_CRYPT_HANDLES_H
#define QZ_CRYPT_HANDLES_H

#include "handles.h"

#include <wincrypt.h>

namespace qz {

struct CertStoreTraits {
    using Pointer = HCERTSTORE;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer store) { CertCloseStore(store, 0); }
};
using UniqueCertStore = UniqueHandle<CertStoreTraits>;

struct CryptMsgTraits {
    using Pointer = HCRYPTMSG;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer message) { CryptMsgClose(message); }
};
using UniqueCryptMsg = UniqueHandle<CryptMsgTraits>;

struct CertContextTraits {
    using Pointer = PCCERT_CONTEXT;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer certificate) { CertFreeCertificateContext(certificate); }
};
using UniqueCertContext = UniqueHandle<CertContextTraits>;

}  // namespace qz

#endif
