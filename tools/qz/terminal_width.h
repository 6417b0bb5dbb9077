// The columns a terminal gives text, as wcwidth counts them: none for combining marks and
// zero-width characters, two for East Asian wide and full-width ones, one for the rest.
#ifndef QZ_TOOL_TERMINAL_WIDTH_H
#define QZ_TOOL_TERMINAL_WIDTH_H

#include <windows.h>

#include <string>

namespace qztool {

size_t CodePointWidth(char32_t c);
// Reads the code point at `at` (a surrogate pair as one) into *c; the index after it.
size_t NextCodePoint(const std::wstring& text, size_t at, char32_t* c);
size_t TextWidth(const std::wstring& text);
// A text of more than `width` columns cut to fit them, its last column an ellipsis; a
// surrogate pair is never split.
std::wstring Cut(const std::wstring& text, size_t width);

}  // namespace qztool

#endif
