// The system libraries the trust check calls into, loaded at run time by full path and kept
// for the life of the process, and the exception that carries the check's failures to its
// entry.
#ifndef QZ_TRUST_SYSTEM_LIBRARY_H
#define QZ_TRUST_SYSTEM_LIBRARY_H

#include <windows.h>

namespace qz {

// Failures inside the check travel as this exception and end as the answer "not trusted"
// at the check's entry; it never leaves the trust check.
namespace QZSECURITY {
enum QZSECURITY_ERROR : DWORD {
    QZSECURITY_E_UNAVAILABLE = 1,  // a system library or one of its functions is missing
    QZSECURITY_E_FILE = 2,         // the file cannot be read, or its signature cannot be parsed
};
}  // namespace QZSECURITY

using QZSECURITY::QZSECURITY_E_FILE;
using QZSECURITY::QZSECURITY_E_UNAVAILABLE;
using QZSECURITY::QZSECURITY_ERROR;

// The trust service (wintrust.dll) and the certificate functions (crypt32.dll) of the
// system directory. Each is loaded by its full path the first time it is asked for and then
// kept, so that no check depends on another component holding it: where nothing does, a
// load and a free map and unmap the library again for every check (4.3 ms for wintrust.dll
// under Wine, as long as a check). The reference is never given back; a FreeLibrary at the
// module's detach would run under the loader's lock. Throws QZSECURITY_E_UNAVAILABLE, and
// is asked again on the next call after a failure.
HMODULE TrustServiceLibrary();
HMODULE CertificateLibrary();

// A function of a loaded library; throws QZSECURITY_E_UNAVAILABLE when it lacks it.
template <typename Function>
Function FindFunction(HMODULE module, const char* name) {
    const FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) throw QZSECURITY_E_UNAVAILABLE;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace qz

#endif
