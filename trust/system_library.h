// The system libraries the trust check calls into, loaded at run time by full path, and the
// exception that carries the check's failures to its entry.
#ifndef QZ_TRUST_SYSTEM_LIBRARY_H
#define QZ_TRUST_SYSTEM_LIBRARY_H

#include <windows.h>

#include "handles.h"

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

// The library of the system directory named `name`; throws QZSECURITY_E_UNAVAILABLE.
UniqueModule LoadSystemLibrary(const wchar_t* name);

// A function of a loaded library; throws QZSECURITY_E_UNAVAILABLE when it lacks it.
template <typename Function>
Function FindFunction(const UniqueModule& module, const char* name) {
    const FARPROC address = GetProcAddress(module.get(), name);
    if (address == nullptr) throw QZSECURITY_E_UNAVAILABLE;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace qz

#endif
