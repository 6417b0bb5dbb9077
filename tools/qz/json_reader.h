// A reader of JSON text (RFC 8259), for the snapshots "qz diff" compares: what qz's own
// JSON output holds, and any other JSON, refused or read as it is.
#ifndef QZ_TOOL_JSON_READER_H
#define QZ_TOOL_JSON_READER_H

#include <string>
#include <utility>
#include <vector>

namespace qztool {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    std::wstring text;  // a string's characters, a number's digits as written, "true"/"false"
    std::vector<JsonValue> items;                              // kArray
    std::vector<std::pair<std::wstring, JsonValue>> members;  // kObject, in the text's order

    // The member of that name, or null when there is none (or this is no object).
    const JsonValue* Find(const std::wstring& name) const;
};

// Parses one JSON value that makes up the whole text, with whitespace around it; false with
// a message that gives the line of the fault.
bool ParseJson(const std::wstring& text, JsonValue* value, std::string* error);

}  // namespace qztool

#endif
