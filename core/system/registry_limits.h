// The registry's own limits, and buffer sizes for the names its functions hand out.
#ifndef QZ_REGISTRY_LIMITS_H
#define QZ_REGISTRY_LIMITS_H

#include <windows.h>

namespace qz {

// The longest key name the registry allows, in UTF-16 units.
constexpr DWORD kMaxKeyNameLength = 255;
// Wine keeps names one unit longer; a buffer that holds such a name too reads it rather
// than failing on it.
constexpr DWORD kLongestKeptKeyName = kMaxKeyNameLength + 1;
// One key name from the wide functions, NUL included.
constexpr DWORD kKeyNameChars = kLongestKeptKeyName + 1;
// One key name from the ANSI functions, NUL included: a UTF-16 unit takes up to three
// bytes in a multibyte code page (two in a double-byte one, three in UTF-8).
constexpr DWORD kAnsiKeyNameSize = 3 * kLongestKeptKeyName + 1;
// One value name from the wide functions, NUL included: the registry allows 16383
// characters.
constexpr DWORD kValueNameChars = 16384;

}  // namespace qz

#endif
