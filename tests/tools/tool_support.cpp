// Child processes with collected output, and readers of qz's output.
#include "tool_support.h"

#include "component_fixtures.h"

#include <thread>

namespace qztest {
namespace {

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

std::string WithoutCarriageReturns(std::string text) {
    std::string result;
    for (const char c : text) {
        if (c != '\r') result += c;
    }
    return result;
}

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    bool ReadRows(std::vector<Row>* rows) {
        if (!Expect('[')) return false;
        if (Peek() == ']') return Expect(']') && AtEnd();
        for (;;) {
            Row row;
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
    bool ReadObject(Row* row) {
        if (!Expect('{')) return false;
        if (Peek() == '}') return Expect('}');
        for (;;) {
            std::string name, value;
            if (!ReadString(&name) || !Expect(':') || !ReadString(&value)) return false;
            if (row->count(name)) return Fail("member \"" + name + "\" twice");
            (*row)[name] = value;
            if (Peek() == ',') {
                ++position_;
                continue;
            }
            return Expect('}');
        }
    }

    bool ReadString(std::string* value) {
        if (!Expect('"')) return false;
        for (;;) {
            if (position_ >= text_.size()) return Fail("unterminated string");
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
                    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                        return Fail("bad \\u escape");
                    }
                    position_ += 4;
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
    bool Fail(const std::string& error) {
        if (error_.empty()) error_ = error;
        return false;
    }

    const std::string& text_;
    size_t position_ = 0;
    std::string error_;
};

std::string Convert(const std::wstring& text, UINT codePage) {
    if (text.empty()) return "";
    const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string converted(length, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &converted[0], length, nullptr,
                        nullptr);
    return converted;
}

}  // namespace

ProgramRun RunProgram(const std::string& commandLine, unsigned timeoutMs) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return run;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    std::string mutableLine = commandLine;
    const BOOL started = CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    // The child holds its own copies; the readers see the end once it exits.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        std::string err;
        std::thread errReader([&] { err = ReadAll(errRead); });
        std::string out = ReadAll(outRead);
        DWORD exitCode = static_cast<DWORD>(-1);
        if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
        } else {
            TerminateProcess(process.hProcess, 1);
        }
        errReader.join();
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        run.exitCode = static_cast<int>(exitCode);
        run.out = WithoutCarriageReturns(out);
        run.err = WithoutCarriageReturns(err);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

ProgramRun RunQz(const std::string& arguments) {
    return RunProgram("\"" + ExecutableDirectory() + "\\qz.exe\" " + arguments);
}

bool ParseJsonRows(const std::string& text, std::vector<Row>* rows, std::string* error) {
    rows->clear();
    JsonReader reader(text);
    if (reader.ReadRows(rows)) return true;
    *error = reader.error();
    return false;
}

bool ParseTextTable(const std::string& text, const std::vector<std::string>& columns, std::vector<Row>* rows) {
    rows->clear();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.empty()) return false;
    // Each column starts where its name starts in the header.
    std::vector<size_t> starts;
    size_t from = 0;
    for (const std::string& column : columns) {
        const size_t at = lines[0].find(column, from);
        if (at == std::string::npos || (at > 0 && lines[0][at - 1] != ' ')) return false;
        starts.push_back(at);
        from = at + column.size();
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        Row row;
        for (size_t c = 0; c < columns.size(); ++c) {
            const size_t begin = starts[c];
            const size_t length = c + 1 < columns.size() ? starts[c + 1] - begin : std::string::npos;
            std::string cell = begin < lines[i].size() ? lines[i].substr(begin, length) : "";
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
            row[columns[c]] = cell;
        }
        rows->push_back(row);
    }
    return true;
}

std::string Utf8(const std::wstring& text) { return Convert(text, CP_UTF8); }
std::string Ansi(const std::wstring& text) { return Convert(text, CP_ACP); }

std::wstring WideFromAnsi(const std::string& text) {
    if (text.empty()) return L"";
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string WindowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace qztest
