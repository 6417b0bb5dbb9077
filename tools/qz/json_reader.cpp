// A recursive-descent JSON reader.
#include "json_reader.h"

namespace qztool {
namespace {

// Deep enough for any snapshot; a deeper text is refused rather than overflowing the stack.
constexpr int kMaxDepth = 64;

// Reads JSON in one pass with a single position, at_, which the methods share and move forward.
// Document starts Value, which looks at one character and hands over to the method for that kind;
// Array and Object call Value again with a greater depth. Each method expects at_ on its first
// character and leaves it just behind what it read. On a fault they return false all the way up,
// with the message in problem_ and at_ near the fault for the line number.
class Reader {
public:
    explicit Reader(const std::wstring& text) : text_(text) {}

    bool Document(JsonValue* value, std::string* error) {
        // Trailing space is skipped only after a value was read; anything left then is a fault
        // that no method has described, hence the default message.
        if (!Value(value, 0) || (SkipSpace(), at_ != text_.size())) {
            if (problem_.empty()) problem_ = "unexpected text after the value";
            size_t line = 1;
            for (size_t i = 0; i < at_ && i < text_.size(); ++i) line += text_[i] == L'\n';
            *error = problem_ + " on line " + std::to_string(line);
            return false;
        }
        return true;
    }

private:
    // Keeps the first message, the one nearest the fault, and returns false so that callers can
    // return its result directly.
    bool Fail(const char* problem) {
        if (problem_.empty()) problem_ = problem;
        return false;
    }

    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == L' ' || text_[at_] == L'\t' || text_[at_] == L'\n' || text_[at_] == L'\r')) {
            ++at_;
        }
    }

    bool Literal(const wchar_t* word, JsonValue::Kind kind, JsonValue* value) {
        const std::wstring expected = word;
        // Near the end of the text compare sees a shorter piece, which is unequal, so no length
        // check is needed. For "truex" the word matches and the caller refuses the x.
        if (text_.compare(at_, expected.size(), expected) != 0) return Fail("not a JSON value");
        at_ += expected.size();
        value->kind = kind;
        value->text = kind == JsonValue::kNull ? L"" : expected;
        return true;
    }

    bool Value(JsonValue* value, int depth) {
        // The outermost value has depth 0, so 65 levels pass and the 66th is refused.
        if (depth > kMaxDepth) return Fail("nesting too deep");
        SkipSpace();
        if (at_ >= text_.size()) return Fail("the text ends before a value");
        switch (text_[at_]) {
            case L'{': return Object(value, depth);
            case L'[': return Array(value, depth);
            case L'"': value->kind = JsonValue::kString; return String(&value->text);
            case L't': return Literal(L"true", JsonValue::kBool, value);
            case L'f': return Literal(L"false", JsonValue::kBool, value);
            case L'n': return Literal(L"null", JsonValue::kNull, value);
            default: return Number(value);
        }
    }

    bool Digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= L'0' && text_[at_] <= L'9') ++at_;
        return at_ > start;
    }

    bool Number(JsonValue* value) {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == L'-') ++at_;
        // A leading zero stands alone: "01" is read as 0, and the caller then refuses the 1.
        if (at_ < text_.size() && text_[at_] == L'0') {
            ++at_;
        } else if (!Digits()) {
            return Fail("not a JSON value");
        }
        if (at_ < text_.size() && text_[at_] == L'.' && (++at_, !Digits())) return Fail("a number lacks its digits");
        if (at_ < text_.size() && (text_[at_] == L'e' || text_[at_] == L'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == L'+' || text_[at_] == L'-')) ++at_;
            if (!Digits()) return Fail("a number lacks its digits");
        }
        value->kind = JsonValue::kNumber;
        // Kept as written and not converted, so no precision is lost, but 1 and 1.0 remain
        // different texts.
        value->text = text_.substr(start, at_ - start);
        return true;
    }

    // Builds the unit digit by digit, high digit first: 0041 runs through 0, 0, 4 and 65, the
    // letter A.
    bool Hex4(unsigned* unit) {
        if (at_ + 4 > text_.size()) return Fail("a \\u escape lacks its digits");
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const wchar_t c = text_[at_++];
            const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
                              : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
            if (digit < 0) return Fail("a \\u escape lacks its digits");
            *unit = *unit * 16 + digit;
        }
        return true;
    }

    bool String(std::wstring* out) {
        ++at_;  // the opening quote
        out->clear();
        while (at_ < text_.size()) {
            const wchar_t c = text_[at_++];
            if (c == L'"') return true;
            if (c < 0x20) return Fail("a string holds a control character");
            if (c != L'\\') {
                *out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unclosed
            // string.
            if (at_ >= text_.size()) break;
            const wchar_t escaped = text_[at_++];
            unsigned unit = 0;
            switch (escaped) {
                case L'"': *out += L'"'; break;
                case L'\\': *out += L'\\'; break;
                case L'/': *out += L'/'; break;
                case L'b': *out += L'\b'; break;
                case L'f': *out += L'\f'; break;
                case L'n': *out += L'\n'; break;
                case L'r': *out += L'\r'; break;
                case L't': *out += L'\t'; break;
                // UTF-16 units, a pair of surrogates as two escapes: the text is UTF-16 too.
                case L'u':
                    if (!Hex4(&unit)) return false;
                    *out += static_cast<wchar_t>(unit);
                    break;
                default: return Fail("a string holds an unknown escape");
            }
        }
        return Fail("a string is not closed");
    }

    bool Array(JsonValue* value, int depth) {
        ++at_;
        value->kind = JsonValue::kArray;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == L']') return ++at_, true;
        for (;;) {
            // The item is added first and filled in place, which saves copying a nested tree.
            // After a comma a value must follow, so "[1,]" fails in Value on the bracket.
            value->items.emplace_back();
            if (!Value(&value->items.back(), depth + 1)) return false;
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == L',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == L']') return ++at_, true;
            return Fail("an array lacks a comma or its closing bracket");
        }
    }

    bool Object(JsonValue* value, int depth) {
        ++at_;
        value->kind = JsonValue::kObject;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == L'}') return ++at_, true;
        for (;;) {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != L'"') return Fail("an object's member lacks its name");
            // Names are not checked for duplicates: each occurrence is kept in order, and Find
            // returns the first.
            value->members.emplace_back();
            if (!String(&value->members.back().first)) return false;
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != L':') return Fail("an object's member lacks its colon");
            ++at_;
            if (!Value(&value->members.back().second, depth + 1)) return false;
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == L',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == L'}') return ++at_, true;
            return Fail("an object lacks a comma or its closing brace");
        }
    }

    // A reference, not a copy: the text must outlive the reader, as it does for the temporary in
    // ParseJson.
    const std::wstring& text_;
    size_t at_ = 0;
    std::string problem_;
};

}  // namespace

// The pointer leads into this value's own members, so it is valid only while they are left
// unchanged.
const JsonValue* JsonValue::Find(const std::wstring& name) const {
    for (const auto& member : members) {
        if (member.first == name) return &member.second;
    }
    return nullptr;
}

// Clears `value` first, so nothing of an earlier parse remains. After a failure it may hold the
// part read so far, and `error` is written only then.
bool ParseJson(const std::wstring& text, JsonValue* value, std::string* error) {
    *value = JsonValue();
    return Reader(text).Document(value, error);
}

}  // namespace qztool
