// Why a checked activation did not load a module: one cause per refusal, and the module it
// names, so that nobody has to work the cause out again from what was left behind.
#ifndef QZ_REFUSAL_H
#define QZ_REFUSAL_H

#include <windows.h>

namespace qz {

enum class Refusal {
    None,
    ModuleMissing,     // no file at the resolved path
    PathTooLong,       // the "File" value is too long to name a path (activation reports
                       // it as QZ_E_NOTREGISTERED)
    PinShared,         // the file or a folder of its path is open elsewhere without sharing
    PinDenied,         // the file or a folder of its path cannot be opened for another reason
    PinLink,           // a link lies in the path, or the final path names another file
    PinMoving,         // the path kept moving while it was being pinned
    LoadedUnchecked,   // a module of that path is loaded that no checked activation loaded
    CheckRefused,      // the check refused the file
    ImportRefused,     // an import (`module`) is no system module and no file beside the
                       // module that passes the same check
    ForwarderRefused,  // an export forwards to a module (`module`) admitted neither way
    UnadmittedMapped,  // loading it mapped a module (`module`, its full path) that was not
                       // admitted
};

// A refusal and the module it names, where it names one: the file name as the import
// table or the forwarder gives it, or the full path the loader mapped it from.
struct RefusalCause {
    Refusal reason = Refusal::None;
    wchar_t module[MAX_PATH] = L"";

    // False, so that a refusing step can end with `return cause.Set(...)`.
    bool Set(Refusal why, const wchar_t* name = nullptr) {
        reason = why;
        if (name != nullptr) {
            lstrcpynW(module, name, MAX_PATH);
        } else {
            module[0] = L'\0';
        }
        return false;
    }
};

}  // namespace qz

#endif
