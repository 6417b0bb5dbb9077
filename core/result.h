// Folding of Win32 and the module's private codes into the framework's result codes.
#ifndef QZ_RESULT_H
#define QZ_RESULT_H

#include "qzframework.h"

namespace qz {

// Private codes beside the Win32 ones.
constexpr DWORD kErrorWrongType = ERROR_BADDB;   // value of another type; no match; nothing read
constexpr DWORD kErrorNoSubKey = ERROR_BADKEY;   // recursive deletion given no sub-key path
// A caller's argument is missing, or an assembled path would not fit its buffer. The
// customer bit keeps it apart from every system code.
constexpr DWORD kErrorInvalidArgument = 0x20000000u | ERROR_INVALID_PARAMETER;

enum class FoldRule {
    Write,          // registry writes, deletes, copies; property retrievals
    Read,           // string-value read; per-user stage of the object-key look-up
    ComponentRead,  // friendly-name read of a component key
    ComponentPath,  // "File" read of activation
    Profile,        // initialisation-file reads
    ProfileWrite,   // initialisation-file writes and deletes
};

tagQZINTRFCRESULT Fold(FoldRule rule, DWORD code);

}  // namespace qz

#endif
