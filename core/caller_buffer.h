// The caller-buffer convention for data the module builds or finds.
#ifndef QZ_CALLER_BUFFER_H
#define QZ_CALLER_BUFFER_H

#include <windows.h>

namespace qz {

// Hands `requiredSize` bytes of `data` to a caller's buffer:
//   no buffer        -> the required size is stored, 0;
//   buffer too small -> the required size is stored, ERROR_MORE_DATA, buffer untouched;
//   large enough     -> the bytes are copied, 0, the size is not written.
// A null size pointer where a size must be stored gives kErrorInvalidArgument.
DWORD HandOutToCaller(const void* data, DWORD requiredSize, void* buffer, DWORD bufferSize, DWORD* requiredSizeOut);

// The same for a NUL-terminated text; the required size is its length plus one.
DWORD HandOutText(const char* text, char* buffer, DWORD bufferSize, DWORD* requiredSizeOut);

}  // namespace qz

#endif
