// qz --output FILE: the document goes to a file that is replaced only once it is complete,
// so that a reader of FILE never sees half a document and a failure leaves FILE as it was.
#ifndef QZ_TOOL_OUTPUT_FILE_H
#define QZ_TOOL_OUTPUT_FILE_H

#include "commands.h"

#include <string>

namespace qztool {

// Takes "--output FILE" or "--output=FILE" out of the arguments; false with a message
// when it has no file or comes twice.
bool TakeOutputOption(Arguments* arguments, bool* given, std::wstring* path, std::string* error);

// Writes `text` as UTF-8 to a new file beside `path` and moves it over `path`; on any
// failure the new file is removed, `path` is untouched, and false comes with the reason.
bool ReplaceFileWith(const std::wstring& path, const std::wstring& text, std::wstring* error);

}  // namespace qztool

#endif
