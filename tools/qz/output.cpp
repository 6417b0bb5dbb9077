// Buffered standard streams, table and JSON output.
#include "output.h"

#include <algorithm>
#include <cwchar>

namespace qztool {
namespace {

// A console takes at most this many characters per WriteConsoleW call comfortably.
constexpr size_t kConsoleChunk = 8192;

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

bool WriteConsoleAll(HANDLE handle, const std::wstring& text) {
    for (size_t at = 0; at < text.size();) {
        DWORD written = 0;
        // If text remains after this chunk, the chunk is the full 8192 units, so giving up one for
        // a surrogate pair still leaves 8191 and the loop moves on.
        size_t chunk = std::min(text.size() - at, kConsoleChunk);
        // A pair of surrogates goes to the console in one call.
        if (at + chunk < text.size() && IS_HIGH_SURROGATE(text[at + chunk - 1])) --chunk;
        if (!WriteConsoleW(handle, text.data() + at, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

// The columns a character takes on a terminal: two for the East Asian wide and full-width
// ranges (and for a character beyond the 16-bit range, counted at its high surrogate),
// none for the low surrogate, one for the rest.
size_t CharacterWidth(wchar_t c) {
    // A surrogate pair thus measures 2 + 0 = 2 columns, though it is two wchar_t units.
    if (c >= 0xDC00 && c <= 0xDFFF) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xD800 && c <= 0xDBFF) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
    return wide ? 2 : 1;
}

// Counts columns, not units: a Latin letter and a Han character together give 3.
size_t TextWidth(const std::wstring& text) {
    size_t width = 0;
    for (const wchar_t c : text) width += CharacterWidth(c);
    return width;
}

// A text of more than `width` columns cut to fit them, its last column an ellipsis.
std::wstring Cut(const std::wstring& text, size_t width) {
    // A text that fits comes back without an ellipsis. The width must be at least 1, because width
    // - 1 below is unsigned.
    if (TextWidth(text) <= width) return text;
    std::wstring cut;
    size_t used = 0;
    for (const wchar_t c : text) {
        // One column is kept for the ellipsis. At width 5, "abcdefg" becomes "abcd" and the
        // ellipsis. At width 6, four wide characters leave room for two (4 columns), since a third
        // would need 6 of the 5 available; the result is then 5 columns, one short of the limit.
        if (used + CharacterWidth(c) > width - 1) break;
        cut += c;
        used += CharacterWidth(c);
    }
    if (!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF) cut.pop_back();  // half a pair
    return cut + L"\u2026";
}

}  // namespace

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

std::wstring WideFromAnsi(const std::string& text) {
    if (text.empty()) return L"";
    // The first call measures, the second converts. Because the length is passed, no terminator is
    // counted and a null character inside the text is kept.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A text that cannot be converted becomes empty.
    if (length <= 0) return L"";
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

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

std::wstring Cell::TableText() const {
    // A replacement set for the table wins over the value, whatever the cell's kind.
    if (!shown.empty()) return shown;
    if (kind != kList) return text;
    std::wstring joined;
    for (const std::wstring& item : list) joined += (joined.empty() ? L"" : L", ") + item;
    return joined;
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
                if (c < 0x20) {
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
    // The headings go in as the first line, so they count towards the column widths; unlike the
    // cells they are not cut.
    std::vector<std::vector<std::wstring>> lines = {columns_};
    for (const auto& row : rows_) {
        std::vector<std::wstring> line;
        for (size_t i = 0; i < columns_.size(); ++i) {
            // A row with fewer cells than columns is filled with blanks, so each line has an entry
            // for each column and can be indexed by it below.
            line.push_back(Cut(i < row.size() ? row[i].TableText() : L"", kMaxCellWidth));
        }
        lines.push_back(std::move(line));
    }
    std::vector<size_t> widths(columns_.size(), 0);
    for (const auto& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], TextWidth(line[i]));
    }
    std::wstring text;
    for (const auto& line : lines) {
        std::wstring printed;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!ShownInText(i)) continue;
            // Pads to the widest entry plus a gap of 2: in a column 6 wide, a cell of 4 columns
            // gets 4 spaces. Padding by TextWidth and not by length keeps wide characters aligned.
            printed += line[i] + std::wstring(widths[i] - TextWidth(line[i]) + 2, L' ');
        }
        while (!printed.empty() && printed.back() == L' ') printed.pop_back();
        text += printed + L"\n";
    }
    out << text;
}

void Table::Print(OutputStream& out, bool json, const wchar_t* whenEmpty) const {
    // JSON is chosen before the empty check, so a program reading it gets an empty array and not
    // the sentence meant for people.
    if (json) {
        PrintJson(out);
    } else if (rows_.empty()) {
        out << whenEmpty << L"\n";
    } else {
        PrintText(out);
    }
}

void Table::PrintJson(OutputStream& out) const {
    std::wstring text = L"[";
    for (size_t r = 0; r < rows_.size(); ++r) {
        text += r ? L",\n  {" : L"\n  {";
        for (size_t i = 0; i < columns_.size(); ++i) {
            // A cell the row lacks is written as null, so every object has all the keys. Columns
            // hidden in the text table are written here too.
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
        text += L"}";
    }
    // No rows give "[]" on one line; otherwise the closing bracket stands on its own line after
    // the last object.
    text += rows_.empty() ? L"]\n" : L"\n]\n";
    out << text;
}

}  // namespace qztool
