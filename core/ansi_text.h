// Wide text in the ANSI code page exactly, or not at all.
#ifndef QZ_ANSI_TEXT_H
#define QZ_ANSI_TEXT_H

#include <windows.h>

namespace qz {

// Converts `length` characters (-1: up to and with the NUL) to the ANSI code page, with
// no best-fit look-alike and no default character standing in for one that has no exact
// counterpart. The bytes written, or with no buffer the bytes needed; 0 when the text
// cannot be converted exactly. UTF-8 as the ANSI code page takes neither the flag nor the
// default-character report; there only unpaired surrogates fail.
inline int ToAnsiExactly(const wchar_t* text, int length, char* ansi, int size) {
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int written = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text, length,
                                            ansi, size, nullptr, utf8 ? nullptr : &usedDefault);
    return usedDefault ? 0 : written;
}

}  // namespace qz

#endif
