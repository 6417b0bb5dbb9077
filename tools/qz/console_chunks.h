// How qz cuts a wide text into console writes.
#ifndef QZ_TOOL_CONSOLE_CHUNKS_H
#define QZ_TOOL_CONSOLE_CHUNKS_H

#include <windows.h>

#include <algorithm>
#include <string>

namespace qztool {

// The characters of `text` from `at` that go to the console in one write: at most `most`,
// one fewer where the last would be the first half of a surrogate pair (the whole pair
// where it is all the write would hold). A console converts each write by itself, so a
// pair split between two would reach the screen as two halves.
inline size_t ConsoleChunkLength(const std::wstring& text, size_t at, size_t most) {
    size_t chunk = std::min(text.size() - at, most);
    if (at + chunk < text.size() && IS_HIGH_SURROGATE(text[at + chunk - 1])) chunk = chunk > 1 ? chunk - 1 : 2;
    return chunk;
}

}  // namespace qztool

#endif
