// Buffered standard streams, table and JSON output.
#include "output.h"

#include "console_chunks.h"
#include "handles.h"
#include "terminal_width.h"

#include <algorithm>
#include <cwchar>

namespace qztool {
namespace {

wchar_t VisibleCharacter(wchar_t c, bool keepLineFeeds) {
    if (c < 0x20) return keepLineFeeds && c == L'\n' ? c : static_cast<wchar_t>(0x2400 + c);  // U+241B for ESC
    if (c == 0x7F) return 0x2421;
    if (c >= 0x80 && c <= 0x9F) return 0xFFFD;  // the C1 controls have no pictures
    return c;
}

// A console takes at most this many characters per WriteConsoleW call comfortably.
constexpr size_t kConsoleChunk = 8192;

bool WriteConsoleAll(HANDLE handle, const std::wstring& text) {
    for (size_t at = 0; at < text.size();) {
        DWORD written = 0;
        const size_t chunk = ConsoleChunkLength(text, at, kConsoleChunk);
        if (!WriteConsoleW(handle, text.data() + at, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

}  // namespace

bool WriteAll(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // At most 1 MiB goes into one call, which also keeps the size within a DWORD when size_t
        // is 64 bits wide.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
        // A successful call that wrote nothing counts as failure; otherwise size would not shrink
        // and the loop would not end.
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        // WriteFile may take less than it was offered, so the loop goes on from what was really
        // written.
        data += written;
        size -= written;
    }
    return true;
}

std::wstring SystemMessage(DWORD code) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&words), 0, nullptr);
    const qz::UniqueLocalBlock owner(words);
    std::wstring text = length > 0 && words != nullptr ? std::wstring(words, length) : L"";
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

bool OutputStream::Flush() {
    // With nothing to write, the handle is not touched and the result just tells whether an
    // earlier flush failed.
    if (text_.empty()) return !failed_;
    const HANDLE handle = GetStdHandle(which_);
    DWORD mode = 0;
    bool ok = false;
    // Without a usable standard handle ok stays false, so pending text that has nowhere to go is
    // reported as a failure.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        // The call succeeds only for a console, which makes it the test for one; the mode itself
        // is not used. A console gets UTF-16 directly, while a file or pipe gets UTF-8 bytes.
        if (GetConsoleMode(handle, &mode)) {
            ok = WriteConsoleAll(handle, text_);
        } else {
            const std::string utf8 = Utf8FromWide(text_);
            ok = WriteAll(handle, utf8.data(), utf8.size());
        }
    }
    // Dropped even after a failed write, so a second flush does not send the same text again.
    text_.clear();
    // A failure sticks: a later flush that works still returns false, so main learns of it at the
    // end.
    failed_ = failed_ || !ok;
    return !failed_;
}

OutputStream& Out() {
    // Created on the first call and shared by all callers, so the commands and main work on the
    // same buffer and failure state.
    static OutputStream stream(STD_OUTPUT_HANDLE);
    return stream;
}

OutputStream& Err() {
    static OutputStream stream(STD_ERROR_HANDLE);
    return stream;
}

namespace {

std::wstring Widened(UINT codePage, const std::string& text) {
    if (text.empty()) return L"";
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return L"";
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace

std::wstring WideFromAnsi(const std::string& text) { return Widened(CP_ACP, text); }

std::wstring WideFromUtf8(const std::string& text) { return Widened(CP_UTF8, text); }

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) return "";
    // Measured first because the byte count differs from the unit count: a Latin letter takes 1
    // byte, most Han characters take 3.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return "";
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

Cell Cell::Text(std::wstring text) {
    Cell cell;
    cell.kind = kText;
    cell.text = std::move(text);
    return cell;
}

// Presence is decided by the flag and not by the text: a present but empty text stays a text cell
// and is "" in JSON, where an absent one is null.
Cell Cell::OptionalText(bool present, std::wstring text) { return present ? Text(std::move(text)) : Null(); }

Cell Cell::Number(DWORD value) {
    Cell cell;
    cell.kind = kNumber;
    // Kept as decimal text; the kind tells PrintJson to leave out the quotes.
    cell.text = std::to_wstring(value);
    return cell;
}

Cell Cell::Bool(bool value) {
    Cell cell;
    cell.kind = kBool;
    // Lower case because PrintJson copies the word as it is, and JSON knows only true and false in
    // that form.
    cell.text = value ? L"true" : L"false";
    return cell;
}

Cell Cell::List(std::vector<std::wstring> items) {
    Cell cell;
    cell.kind = kList;
    // The items stay apart so that JSON can write an array; TableText joins them for the table.
    cell.list = std::move(items);
    return cell;
}

// The stream shows the text: the table measures it as it stands, since a control
// character and its picture each take one column.
std::wstring Cell::TableText() const {
    // A replacement set for the table wins over the value, whatever the cell's kind.
    if (!shown.empty()) return shown;
    if (kind != kList) return text;
    std::wstring joined;
    for (const std::wstring& item : list) joined += (joined.empty() ? L"" : L", ") + item;
    return joined;
}

OutputStream& OutputStream::Append(const wchar_t* text, size_t length, bool keepLineFeeds) {
    const size_t start = text_.size();
    text_.append(text, length);
    // One test per character for the common text: nothing below U+00A0 but printable ASCII.
    for (size_t i = start; i < text_.size(); ++i) {
        const wchar_t c = text_[i];
        if (c < 0xA0 && (c < 0x20 || c >= 0x7F)) text_[i] = VisibleCharacter(c, keepLineFeeds);
    }
    return *this;
}

std::wstring JsonString(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
            case L'"': quoted += L"\\\""; break;
            case L'\\': quoted += L"\\\\"; break;
            case L'\n': quoted += L"\\n"; break;
            case L'\r': quoted += L"\\r"; break;
            case L'\t': quoted += L"\\t"; break;
            default:
                // DEL and the C1 controls too: valid JSON either way, and so a terminal
                // shown the JSON is sent no control character.
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    wchar_t escaped[8];
                    std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + L"\"";
}

bool Table::ShownInText(size_t column) const {
    // Columns are hidden by name, so the list of hidden names does not depend on their order.
    return std::find(hiddenInText_.begin(), hiddenInText_.end(), columns_[column]) == hiddenInText_.end();
}

void Table::PrintText(OutputStream& out) const {
    // Each cell's text and its width in columns, measured once.
    struct Shown {
        std::wstring text;
        size_t width;
    };
    const auto shown = [](std::wstring text) {
        const size_t width = TextWidth(text);
        return Shown{std::move(text), width};
    };
    std::vector<std::vector<Shown>> lines(1);
    for (const std::wstring& column : columns_) lines[0].push_back(shown(column));
    for (const auto& row : rows_) {
        std::vector<Shown> line;
        for (size_t i = 0; i < columns_.size(); ++i) {
            line.push_back(shown(Cut(i < row.size() ? row[i].TableText() : L"", kMaxCellWidth)));
        }
        lines.push_back(std::move(line));
    }
    std::vector<size_t> widths(columns_.size(), 0);
    for (const auto& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].width);
    }
    std::wstring text;
    for (const auto& line : lines) {
        text.clear();
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!ShownInText(i)) continue;
            text += line[i].text;
            text.append(widths[i] - line[i].width + 2, L' ');
        }
        while (!text.empty() && text.back() == L' ') text.pop_back();
        out << text << L"\n";
    }
}

void Table::Print(OutputStream& out, bool json, const wchar_t* whenEmpty) const {
    if (json) {
        PrintJson(out);
    } else if (rows_.empty()) {
        // Standard output carries data only: a pipe reads nothing for nothing.
        Err() << whenEmpty << L"\n";
    } else {
        PrintText(out);
    }
}

std::wstring Table::JsonMembers(size_t r) const {
    std::wstring text;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Cell cell = i < rows_[r].size() ? rows_[r][i] : Cell::Null();
        text += (i ? L", " : L"") + JsonString(columns_[i]) + L": ";
        switch (cell.kind) {
            case Cell::kText: text += JsonString(cell.text); break;
            case Cell::kNumber:
            case Cell::kBool: text += cell.text; break;
            case Cell::kNull: text += L"null"; break;
            case Cell::kList:
                text += L"[";
                for (size_t k = 0; k < cell.list.size(); ++k) text += (k ? L", " : L"") + JsonString(cell.list[k]);
                text += L"]";
                break;
        }
    }
    return text;
}

void Table::PrintJson(OutputStream& out) const {
    std::wstring text = L"[";
    for (size_t r = 0; r < rows_.size(); ++r) text += (r ? L",\n  {" : L"\n  {") + JsonMembers(r) + L"}";
    text += rows_.empty() ? L"]\n" : L"\n]\n";
    out.Document(text);
}

}  // namespace qztool
