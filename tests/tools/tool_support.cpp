// Child processes with collected output, and readers of qz's output.
#include "tool_support.h"

#include <sddl.h>

#include "child_process.h"
#include "component_fixtures.h"
#include "handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qztest {
namespace {

// Reads until every write end of the pipe is closed, when ReadFile fails and ends the loop. The
// caller must therefore close its own copy of the write end first, as Run does, or this waits for
// ever.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// Takes out every carriage return, not just those before a line feed, so a test about line ends
// has to ask Run to keep them.
std::string WithoutCarriageReturns(std::string text) {
    std::string result;
    for (const char c : text) {
        if (c != '\r') result += c;
    }
    return result;
}

// A recursive-descent reader in which all methods move one shared position_ through the text. Each
// one returns false as soon as something does not fit, and the callers pass that straight up, so
// nothing is read past the first error.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Rows read before an error stay in `rows`. A comma must be followed by another object, so
    // `[{},]` is refused when ReadObject finds the bracket.
    bool ReadRows(std::vector<JsonRow>* rows) {
        if (!Expect('[')) return false;
        // The loop below demands at least one object, so the empty array is settled here.
        if (Peek() == ']') return Expect(']') && AtEnd();
        for (;;) {
            JsonRow row;
            if (!ReadObject(&row)) return false;
            rows->push_back(row);
            if (Peek() == ',') {
                ++position_;
                continue;
            }
            return Expect(']') && AtEnd();
        }
    }
    const std::string& error() const { return error_; }

private:
    bool ReadObject(JsonRow* row) {
        if (!Expect('{')) return false;
        if (Peek() == '}') return Expect('}');
        for (;;) {
            std::string name;
            JsonValue value;
            if (!ReadString(&name) || !Expect(':') || !ReadValue(&value)) return false;
            // The map would keep just one of two equal names, so {"a":1,"a":2} is refused instead
            // of hiding a value.
            if (row->count(name)) return Fail("member \"" + name + "\" twice");
            (*row)[name] = value;
            if (Peek() == ',') {
                ++position_;
                continue;
            }
            return Expect('}');
        }
    }

    // The first character decides: a quote, a bracket, then the three words, then digits. An
    // object as a member's value is not taken; its brace falls through to the digit check and
    // fails there.
    bool ReadValue(JsonValue* value) {
        // Peek has moved position_ past any white space, so the comparisons below can start at
        // position_ directly.
        const char next = Peek();
        if (next == '"') {
            value->kind = JsonValue::kString;
            return ReadString(&value->text);
        }
        if (next == '[') {
            ++position_;
            value->kind = JsonValue::kArray;
            if (Peek() == ']') return Expect(']');
            for (;;) {
                JsonValue item;
                // Arrays may nest, as each item comes through this same method. In `[1,]` the item
                // after the comma is the closing bracket, which fails as a value.
                if (!ReadValue(&item)) return false;
                value->items.push_back(item);
                if (Peek() != ',') return Expect(']');
                ++position_;
            }
        }
        for (const auto& word : {std::make_pair("null", JsonValue::kNull), std::make_pair("true", JsonValue::kBool),
                                 std::make_pair("false", JsonValue::kBool)}) {
            // This matches a beginning only: `nullx` passes here and fails at the caller, which
            // then expects a comma or a closing bracket.
            if (text_.compare(position_, std::strlen(word.first), word.first) == 0) {
                position_ += std::strlen(word.first);
                value->kind = word.second;
                // Null keeps its text empty, which makes it equal to JsonNull().
                if (word.second == JsonValue::kBool) value->text = word.first;
                return true;
            }
        }
        // qz prints only whole numbers that are not negative.
        const size_t end = text_.find_first_not_of("0123456789", position_);
        // Equal offsets mean no digit at all, as with a minus sign. Digits up to the very end are
        // refused too, because a value always has at least a closing bracket after it.
        if (end == position_ || end == std::string::npos) return Fail("expected a value at offset " + std::to_string(position_));
        // A lone `0` has a length of 1 and passes, while `07` has 2 and is refused.
        if (text_[position_] == '0' && end - position_ > 1) return Fail("a number with a leading zero");
        value->kind = JsonValue::kNumber;
        // The digits are kept as text, so a large number loses nothing and compares directly with
        // the text JsonNumber makes.
        value->text = text_.substr(position_, end - position_);
        position_ = end;
        return true;
    }

    // Appends to `value`, so the caller hands in an empty string. Past the opening quote it steps
    // through the text without Peek, which would swallow spaces that belong to the string.
    bool ReadString(std::string* value) {
        if (!Expect('"')) return false;
        for (;;) {
            if (position_ >= text_.size()) return Fail("unterminated string");
            // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative
            // and be refused as control characters below.
            const unsigned char c = text_[position_++];
            if (c == '"') return true;
            if (c < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                *value += static_cast<char>(c);
                continue;
            }
            if (position_ >= text_.size()) return Fail("unterminated escape");
            const char escape = text_[position_++];
            switch (escape) {
                case '"': *value += '"'; break;
                case '\\': *value += '\\'; break;
                case '/': *value += '/'; break;
                case 'b': *value += '\b'; break;
                case 'f': *value += '\f'; break;
                case 'n': *value += '\n'; break;
                case 'r': *value += '\r'; break;
                case 't': *value += '\t'; break;
                case 'u': {
                    if (position_ + 4 > text_.size()) return Fail("short \\u escape");
                    const std::string digits = text_.substr(position_, 4);
                    // Checked before std::stoul, which would also accept a sign or leading space,
                    // stop early at a wrong character, or throw when it finds no digit.
                    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                        return Fail("bad \\u escape");
                    }
                    position_ += 4;
                    // For example, the digits 00e9 give the unit 0xE9, which is added as the two
                    // UTF-8 bytes C3 A9.
                    const wchar_t unit = static_cast<wchar_t>(std::stoul(digits, nullptr, 16));
                    *value += Utf8(std::wstring(1, unit));
                    break;
                }
                default: return Fail(std::string("unknown escape \\") + escape);
            }
        }
    }

    void SkipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\n' ||
                                            text_[position_] == '\t' || text_[position_] == '\r')) {
            ++position_;
        }
    }
    // The end of the text reads as a NUL, which fits none of the characters the callers look for,
    // so text that is cut short fails like any other mismatch.
    char Peek() {
        SkipSpace();
        return position_ < text_.size() ? text_[position_] : '\0';
    }
    bool Expect(char c) {
        if (Peek() != c) return Fail(std::string("expected '") + c + "' at offset " + std::to_string(position_));
        ++position_;
        return true;
    }
    bool AtEnd() {
        SkipSpace();
        return position_ == text_.size() || Fail("text after the array");
    }
    // Keeps the first message, the one nearest the cause, and returns false so that a caller can
    // return the call itself.
    bool Fail(const std::string& error) {
        if (error_.empty()) error_ = error;
        return false;
    }

    // A reference, not a copy: the string given to the constructor must outlive the reader.
    const std::string& text_;
    size_t position_ = 0;
    std::string error_;
};

std::string Convert(const std::wstring& text, UINT codePage) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    // Otherwise the first call measures and the second fills a buffer of exactly that size; with
    // the length passed in, no terminator is counted.
    if (text.empty()) return "";
    const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string converted(length, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &converted[0], length, nullptr,
                        nullptr);
    return converted;
}

// Runs a command line; its standard output goes to `output`, or to a pipe that is read
// back when `output` is null.
ProgramRun Run(const std::wstring& commandLine, HANDLE output, unsigned timeoutMs, bool keepCarriageReturns) {
    // The exit code starts at -1, and the early returns below leave it so, with both texts empty.
    ProgramRun run;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    qz::UniqueKernelHandle outRead, outWrite, errRead, errWrite;
    if (output == nullptr && !CreatePipe(outRead.put(), outWrite.put(), &inheritable, 0)) return run;
    // A duplicate is inheritable whatever the caller's handle is, and it can be closed below while
    // the caller keeps its own handle open.
    if (output != nullptr && !DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), outWrite.put(), 0,
                                              TRUE, DUPLICATE_SAME_ACCESS)) {
        return run;
    }
    if (!CreatePipe(errRead.put(), errWrite.put(), &inheritable, 0)) return run;
    // CreatePipe made both ends inheritable, but the child needs just the write ends. A read end
    // inherited by it would keep the pipe open after this process had closed its own. There is no
    // read end for output when the caller gave a handle.
    if (outRead) SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy that can be
    // changed.
    std::wstring mutableLine = commandLine;
    const bool started = StartProcessRetryingWineStartFailures([&] {
        // Handles must be inherited for the standard handles in `startup` to be usable in the
        // child.
        return CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &process) != FALSE;
    });
    // The child holds its own copies; the readers see the end once it exits.
    outWrite.reset();
    errWrite.reset();
    if (!started) {
        run.err = "the program could not be started: error " + std::to_string(GetLastError());
        return run;
    }
    const qz::UniqueKernelHandle thread(process.hThread);
    const qz::UniqueKernelHandle child(process.hProcess);
    std::string err;
    // Both streams have to be drained at the same time. If the error stream waited its turn, a
    // child that filled that pipe would block, and its output, read here to the end, would never
    // end.
    std::thread errReader([&] { err = ReadAll(errRead.get()); });
    std::string out = outRead ? ReadAll(outRead.get()) : "";
    // The value that stays when no exit code can be had.
    DWORD exitCode = static_cast<DWORD>(-1);
    std::string ending;
    const DWORD waited = WaitForSingleObject(child.get(), timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        if (!GetExitCodeProcess(child.get(), &exitCode)) {
            ending = "its exit code could not be read: error " + std::to_string(GetLastError());
        } else if (exitCode == static_cast<DWORD>(-1)) {
            // A real exit code of -1 looks just like a program that never started, so the
            // difference is put into words.
            ending = "it ended with exit code -1";
        }
    } else {
        ending = waited == WAIT_TIMEOUT ? "it hung and was ended"
                                        : "it could not be waited for: error " + std::to_string(GetLastError());
        // Ending the child closes its end of the error pipe, which lets the reader thread finish.
        // The result keeps -1, not the 1 passed here.
        TerminateProcess(child.get(), 1);
    }
    // The thread writes `err`, so it must be joined before that text is read below.
    errReader.join();
    run.exitCode = static_cast<int>(exitCode);
    run.out = keepCarriageReturns ? out : WithoutCarriageReturns(out);
    run.err = keepCarriageReturns ? err : WithoutCarriageReturns(err);
    // Said where every failure shows it, whether or not the test prints the error text.
    if (!ending.empty()) {
        run.err += "\n(" + ending + ")";
        std::fprintf(stderr, "program run: %s: %s\n", ending.c_str(), Utf8(commandLine).c_str());
    }
    return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& commandLine, unsigned timeoutMs, bool keepCarriageReturns) {
    return Run(WideFromAnsi(commandLine), nullptr, timeoutMs, keepCarriageReturns);
}

ProgramRun RunProgramWithOutput(const std::string& commandLine, HANDLE output, unsigned timeoutMs) {
    return Run(WideFromAnsi(commandLine), output, timeoutMs, false);
}

ProgramRun RunQz(const std::string& arguments) {
    // The path is quoted because the directory may contain spaces; the arguments are passed on as
    // written, so quoting inside them is up to the caller.
    return RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" " + arguments);
}

ProgramRun RunQzWide(const std::wstring& arguments, bool keepCarriageReturns) {
    // The time limit is in milliseconds and equals RunProgram's default, two minutes.
    return Run(L"\"" + WideFromAnsi(ExecutableDirectory()) + L"\\qz.exe\" " + arguments, nullptr, 120000,
               keepCarriageReturns);
}

// RFC 4180 as a reader of it sees it: fields split at the separator, records at line ends, a
// quoted field taking commas, quotes (doubled) and line ends as they are. False for text
// that is not CSV: a quote inside an unquoted field, an unclosed quote, a CR alone.
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>* records, char separator) {
    // Records are added to whatever `records` already holds; nothing is cleared here.
    std::vector<std::string> record;
    std::string field;
    // `quoted` is true between the quotes, `wasQuoted` from the opening quote until the field
    // ends. The second one tells a closed quoted field from one that has not begun.
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // A doubled quote is one quote of the text, and the extra step skips its second
                // half: "a""b" gives a"b.
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            // A quote may only open a field, so a"b is refused.
            if (!field.empty() || wasQuoted) return false;
            quoted = wasQuoted = true;
        } else if (c == separator) {
            record.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            // Steps over the line feed of a CR LF pair, so the pair ends one record and not two.
            if (c == '\r' && (i + 1 >= text.size() || text[++i] != '\n')) return false;
            // The last field has no separator after it and is added here. An empty line thus gives
            // a record with one empty field.
            record.push_back(field);
            records->push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
        } else {
            // Text after the closing quote, as in "a"b.
            if (wasQuoted) return false;
            field += c;
        }
    }
    // A record is stored at its line end, so `a,b` without one leaves text over and is refused.
    // Empty text is accepted and gives no records.
    return !quoted && field.empty() && record.empty();
}

bool ParseJsonRows(const std::string& text, std::vector<JsonRow>* rows, std::string* error) {
    rows->clear();
    JsonReader reader(text);
    if (reader.ReadRows(rows)) return true;
    *error = reader.error();
    return false;
}

bool ParseJsonRows(const std::string& text, std::vector<Row>* rows, std::string* error) {
    std::vector<JsonRow> typed;
    rows->clear();
    // Parsed into a list of its own first, so a failure leaves `rows` empty, whereas the typed
    // form keeps the rows it had read.
    if (!ParseJsonRows(text, &typed, error)) return false;
    for (const JsonRow& object : typed) {
        Row row;
        // Flattening drops the kind: null and an empty string become the same, as do the number 3
        // and the string "3". A test that must tell them apart needs the typed form.
        for (const auto& member : object) row[member.first] = member.second.Flat();
        rows->push_back(row);
    }
    return true;
}

std::string JsonValue::Flat() const {
    if (kind != kArray) return text;
    std::string joined;
    // Nested arrays are flattened by the same call, so the items "a" and "b" give `a, b` at every
    // depth, without brackets.
    for (const JsonValue& item : items) joined += (joined.empty() ? "" : ", ") + item.Flat();
    return joined;
}

JsonValue JsonText(const std::string& text) {
    JsonValue value;
    value.kind = JsonValue::kString;
    value.text = text;
    return value;
}

// The reader refuses leading zeros, so a number has just one text and equal text means equal
// numbers. Ordering goes by text as well, which puts 10 before 9.
JsonValue JsonNumber(unsigned long long number) {
    JsonValue value;
    value.kind = JsonValue::kNumber;
    value.text = std::to_string(number);
    return value;
}

// A default JsonValue is already null with empty text.
JsonValue JsonNull() { return JsonValue(); }

JsonValue JsonBool(bool flag) {
    JsonValue value;
    value.kind = JsonValue::kBool;
    value.text = flag ? "true" : "false";
    return value;
}

JsonValue JsonArray(const std::vector<std::string>& texts) {
    JsonValue value;
    value.kind = JsonValue::kArray;
    for (const std::string& text : texts) value.items.push_back(JsonText(text));
    return value;
}

// GoogleTest finds this function through the argument's namespace and uses it to show values in
// failed assertions. Strings are shown without escaping, so this is for reading and not for
// parsing again.
void PrintTo(const JsonValue& value, std::ostream* out) {
    switch (value.kind) {
        case JsonValue::kString: *out << '"' << value.text << '"'; break;
        case JsonValue::kNull: *out << "null"; break;
        case JsonValue::kArray:
            *out << '[';
            for (size_t i = 0; i < value.items.size(); ++i) {
                if (i) *out << ", ";
                PrintTo(value.items[i], out);
            }
            *out << ']';
            break;
        default: *out << value.text;
    }
}

size_t TerminalWidth(wchar_t c) {
    // The order matters: 0x303F also lies within 0x2E80 to 0xA4CF and gets its width of 1 only
    // because its own entry stands earlier. A surrogate pair counts 2 for the high half and 0 for
    // the low one, 2 together.
    struct Range {
        wchar_t first, last;
        size_t width;
    };
    // Enough of the terminal's widths for every text the tests show; the first range that
    // holds a character decides.
    static const Range kRanges[] = {{0xDC00, 0xDFFF, 0}, {0x0300, 0x036F, 0}, {0x200B, 0x200F, 0},
                                    {0x1100, 0x115F, 2}, {0x303F, 0x303F, 1}, {0x2E80, 0xA4CF, 2},
                                    {0xAC00, 0xD7A3, 2}, {0xD800, 0xDBFF, 2}, {0xF900, 0xFAFF, 2},
                                    {0xFE30, 0xFE4F, 2}, {0xFF00, 0xFF60, 2}, {0xFFE0, 0xFFE6, 2}};
    for (const Range& range : kRanges) {
        if (c >= range.first && c <= range.last) return range.width;
    }
    return 1;
}

bool ParseTextTable(const std::string& text, const std::vector<std::string>& columns, std::vector<Row>* rows) {
    rows->clear();
    // Columns are aligned by the terminal width of the characters: each line is read as a
    // list of terminal columns, a wide character's second one empty, a character of no
    // width (a combining mark, a low surrogate) joined to the one before it.
    std::vector<std::vector<std::wstring>> lines;
    // A wide character followed by `a` fills three cells: the character, an empty one and `a`,
    // which so has index 2, its terminal column.
    std::vector<std::wstring> line;
    // The cell of the last character that has a width. After a wide character the last cell is its
    // empty second half, so a combining mark must go by this index and not to the end of the line.
    // It is used only once the line has a cell.
    size_t lastShown = 0;
    for (const wchar_t c : Wide(text)) {
        if (c == L'\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        const size_t width = TerminalWidth(c);
        if (width == 0 && !line.empty()) {
            line[lastShown] += c;
            continue;
        }
        lastShown = line.size();
        line.push_back(std::wstring(1, c));
        if (width == 2) line.push_back(L"");
    }
    // The last line may come without a line feed.
    if (!line.empty()) lines.push_back(line);
    if (lines.empty()) return false;
    const auto joined = [](const std::vector<std::wstring>& cells, size_t begin, size_t end) {
        std::wstring text;
        for (size_t i = begin; i < std::min(end, cells.size()); ++i) text += cells[i];
        return text;
    };
    // Each column starts where its name starts in the header.
    const std::wstring header = joined(lines[0], 0, lines[0].size());
    std::vector<size_t> starts;
    size_t from = 0;
    for (const std::string& column : columns) {
        const std::wstring name = Wide(column);
        const size_t at = header.find(name, from);
        // The name must stand at the start or after a space, so that a column is not found in the
        // middle of a longer word.
        if (at == std::wstring::npos || (at > 0 && header[at - 1] != L' ')) return false;
        // An offset in the header is used as a terminal column from here on, which holds as long
        // as the header's characters each take one column.
        starts.push_back(at);
        // Searching on from behind the last name enforces the given order.
        from = at + name.size();
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        Row row;
        for (size_t c = 0; c < columns.size(); ++c) {
            // A cell reaches to the start of the next column, the last one to the end of its line.
            // With starts 0 and 10, the first cell is columns 0 to 9.
            const size_t end = c + 1 < columns.size() ? starts[c + 1] : lines[i].size();
            // A line may end before a later column begins, which makes that cell empty.
            std::wstring cell = starts[c] < lines[i].size() ? joined(lines[i], starts[c], end) : L"";
            while (!cell.empty() && cell.back() == L' ') cell.pop_back();
            row[columns[c]] = Utf8(cell);
        }
        rows->push_back(row);
    }
    return true;
}

std::string Ansi(const std::wstring& text) { return Convert(text, CP_ACP); }

std::wstring WideFromAnsi(const std::string& text) {
    // As in Convert, a length of 0 would count as an error.
    if (text.empty()) return L"";
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string WindowsPath(const std::string& unixPath) {
    // Wine by default maps drive Z: to the root of the Unix file system, so /tmp/a becomes
    // Z:\tmp\a.
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string CurrentUserSid() {
    qz::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return "";
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed. A size still 0 afterwards is
    // caught below.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    LPSTR text = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return "";
    }
    const std::string sid = text;
    // The system allocated the text, and it has to be freed with LocalFree once it has been
    // copied.
    LocalFree(text);
    return sid;
}

}  // namespace qztest
