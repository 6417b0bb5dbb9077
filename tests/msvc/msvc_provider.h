// The product provider built with the Microsoft toolchain, as the client test knows it:
// its class and the records it reports; and the GUID comparison both programs use, having
// neither ole32 nor a C runtime.
#ifndef QZ_MSVC_PROVIDER_H
#define QZ_MSVC_PROVIDER_H

#include "qzbroker.h"

// {7A11C0DE-0300-4000-8000-000000000301}
constexpr CLSID kMsvcProviderClsid = {0x7A11C0DE, 0x0300, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01}};

inline bool SameGuid(const GUID& a, const GUID& b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
    for (unsigned i = 0; i < sizeof(GUID); ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

#define QZ_MSVC_PROVIDER_NAME "MSVC Provider"
#define QZ_MSVC_PROVIDER_RECORDS 2

// The n-th record's first text and first value; its other texts are null.
#define QZ_MSVC_PROVIDER_TEXT(n) ((n) == 0 ? "Alder Suite" : "Birch Tools")
#define QZ_MSVC_PROVIDER_VALUE(n) (0x5100u + (n))

#endif
