// The eight registry primitives. Each opens its key itself, does one job, closes every
// key before it returns and answers with a Win32 code or a private code of result.h.
#ifndef QZ_REGISTRY_H
#define QZ_REGISTRY_H

#include "qzframework.h"

namespace qz {

// Deepest level below the source that the recursive copy descends to; the registry's
// own depth limit.
constexpr int kMaxKeyDepth = 512;

DWORD WriteTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE type, const BYTE* data,
                      DWORD size);
DWORD WriteStringValue(HKEY root, const char* path, const char* name, const char* text);
DWORD CreateKey(HKEY root, const char* path);

// Stores the value's size through `size` on success and on ERROR_MORE_DATA, and its
// type through `type` on success when a buffer was given.
DWORD ReadTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE* type, BYTE* buffer,
                     DWORD bufferSize, DWORD* size);

// REG_SZ only. Stores the registry's size of the value plus one through `requiredSize`
// when no buffer is given or the buffer is too small. Text handed out is always
// NUL-terminated, also when the value was stored without its NUL.
DWORD ReadStringValue(HKEY root, const char* path, const char* name, char* buffer, DWORD bufferSize,
                      DWORD* requiredSize);

DWORD DeleteValue(HKEY root, const char* path, const char* name);

// Removes the key and its whole subtree, depth first. The root itself is never removed.
DWORD DeleteKeyTree(HKEY root, const char* path);

// Merges the source tree into the destination: every sub-key and value, default values
// and types included. A destination inside the source is refused.
DWORD CopyKeyTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourcePath, const char* destinationPath);

}  // namespace qz

#endif
