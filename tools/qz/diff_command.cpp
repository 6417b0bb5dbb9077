// "qz diff": the products installed, removed and changed between two snapshots of
// "qz products --json", or between one and the current listing.
#include "command_line.h"
#include "commands.h"
#include "csv_output.h"
#include "handles.h"
#include "json_reader.h"
#include "output.h"
#include "product_columns.h"

#include <algorithm>
#include <map>
#include <set>

namespace qztool {
namespace {

// A snapshot's product: its cells by column name.
using SnapshotRow = std::map<std::wstring, Cell>;

// The exit codes a script reads.
constexpr int kNoChange = 0;
constexpr int kChanges = 1;
constexpr int kBadInput = 2;

// What a product is matched by across snapshots: its provider, its stable identifier (its
// name where the provider gives none), scope and view.
std::wstring MatchKey(const SnapshotRow& row) {
    const auto text = [&](const wchar_t* column) {
        const auto found = row.find(column);
        return found == row.end() ? std::wstring() : found->second.text;
    };
    const std::wstring id = row.at(L"product_id").kind == Cell::kNull ? L"name:" + text(L"name") : text(L"product_id");
    return text(L"provider_clsid") + L"|" + id + L"|" + text(L"scope") + L"|" + text(L"view");
}

// A file as text: UTF-8 (with or without a byte-order mark) or, as a PowerShell redirection
// writes it, UTF-16 with its byte-order mark. False with a message.
bool ReadSnapshotText(const std::wstring& path, std::wstring* text, std::string* error) {
    qz::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        *error = "cannot open " + Utf8FromWide(path) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text->assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
        return true;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text->clear();
    if (bytes.empty()) return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
    if (length <= 0) {
        *error = Utf8FromWide(path) + " is not a qz snapshot: it is not UTF-8 text";
        return false;
    }
    text->resize(length);
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &(*text)[0], length);
    return true;
}

bool CellOf(const JsonValue& value, Cell* cell) {
    switch (value.kind) {
        case JsonValue::kNull: *cell = Cell::Null(); return true;
        case JsonValue::kString: *cell = Cell::Text(value.text); return true;
        case JsonValue::kBool: *cell = Cell::Bool(value.text == L"true"); return true;
        case JsonValue::kNumber:
            *cell = Cell::Text(value.text);
            cell->kind = Cell::kNumber;
            return true;
        default: return false;
    }
}

// A snapshot file: a JSON array of qz's product objects, each with the columns a match
// needs. False with a message that says why the file is none.
bool ReadSnapshot(const std::wstring& path, std::vector<SnapshotRow>* rows, std::string* error) {
    std::wstring text;
    if (!ReadSnapshotText(path, &text, error)) return false;
    const std::string name = Utf8FromWide(path);
    JsonValue document;
    std::string problem;
    if (!ParseJson(text, &document, &problem)) {
        *error = name + " is not a qz snapshot: it is not JSON (" + problem + ")";
        return false;
    }
    if (document.kind != JsonValue::kArray) {
        *error = name + " is not a qz snapshot: \"qz products --json\" writes a JSON array";
        return false;
    }
    for (size_t i = 0; i < document.items.size(); ++i) {
        const JsonValue& item = document.items[i];
        const std::string which = name + " is not a qz snapshot: item " + std::to_string(i + 1);
        if (item.kind != JsonValue::kObject || item.Find(L"provider_clsid") == nullptr || item.Find(L"name") == nullptr) {
            *error = which + " is not a product of \"qz products --json\"";
            return false;
        }
        if (item.Find(L"product_id") == nullptr) {
            *error = which + " has no product_id: it comes from an earlier qz; take the snapshot again with "
                             "\"qz products --json\"";
            return false;
        }
        SnapshotRow row;
        for (const auto& member : item.members) {
            Cell cell;
            if (!CellOf(member.second, &cell)) {
                *error = which + "'s " + Utf8FromWide(member.first) + " is not a text, number, truth value or null";
                return false;
            }
            row[member.first] = cell;
        }
        rows->push_back(std::move(row));
    }
    return true;
}

// The current listing as a snapshot; the listing's exit code.
int CurrentSnapshot(const TrustOption& trust, std::vector<SnapshotRow>* rows) {
    std::vector<ListedProduct> products;
    const int listed = ListProducts(trust, nullptr, &products);
    const auto& columns = ProductColumns();
    for (const ListedProduct& product : products) {
        const ProductRow cells = ProductCells(product);
        SnapshotRow row;
        for (size_t i = 0; i < columns.size(); ++i) row[columns[i].name] = cells[i];
        rows->push_back(std::move(row));
    }
    return listed;
}

// The columns whose change "qz diff" reports, and how its text names each.
const std::pair<const wchar_t*, const wchar_t*> kCompared[] = {
    {L"version", L"version"}, {L"install_location", L"location"}, {L"estimated_size_kib", L"size (KiB)"}};

struct Change {
    const wchar_t* kind;  // installed, removed, changed
    const SnapshotRow* before;
    const SnapshotRow* after;
};

Cell Column(const SnapshotRow* row, const wchar_t* column) {
    if (row == nullptr) return Cell::Null();
    const auto found = row->find(column);
    return found == row->end() ? Cell::Null() : found->second;
}

bool Same(const Cell& a, const Cell& b) { return a.kind == b.kind && a.text == b.text; }

std::vector<Change> Compare(const std::vector<SnapshotRow>& before, const std::vector<SnapshotRow>& after) {
    // Products that share a key are paired in the order they were listed.
    std::multimap<std::wstring, const SnapshotRow*> left;
    for (const SnapshotRow& row : before) left.emplace(MatchKey(row), &row);
    std::set<const SnapshotRow*> matched;
    std::vector<Change> changes;
    for (const SnapshotRow& row : after) {
        const auto found = left.find(MatchKey(row));
        if (found == left.end()) {
            changes.push_back({L"installed", nullptr, &row});
            continue;
        }
        const SnapshotRow* old = found->second;
        left.erase(found);
        matched.insert(old);
        const bool changed = std::any_of(std::begin(kCompared), std::end(kCompared), [&](const auto& compared) {
            return !Same(Column(old, compared.first), Column(&row, compared.first));
        });
        if (changed) changes.push_back({L"changed", old, &row});
    }
    for (const SnapshotRow& row : before) {
        if (matched.count(&row) == 0) changes.push_back({L"removed", &row, nullptr});
    }
    // Installed first, then removed, then changed; each kind in the order it was listed.
    const auto rank = [](const Change& change) {
        return change.before == nullptr ? 0 : change.after == nullptr ? 1 : 2;
    };
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const Change& a, const Change& b) { return rank(a) < rank(b); });
    return changes;
}

Table ChangeTable(const std::vector<Change>& changes) {
    std::vector<std::wstring> columns = {L"change", L"name", L"provider", L"provider_clsid", L"product_id"};
    for (const auto& compared : kCompared) {
        columns.push_back(std::wstring(compared.first) + L"_before");
        columns.push_back(std::wstring(compared.first) + L"_after");
    }
    Table table(columns);
    for (const Change& change : changes) {
        const SnapshotRow* either = change.after != nullptr ? change.after : change.before;
        std::vector<Cell> row = {Cell::Text(change.kind), Column(either, L"name"), Column(either, L"provider"),
                                 Column(either, L"provider_clsid"), Column(either, L"product_id")};
        for (const auto& compared : kCompared) {
            row.push_back(Column(change.before, compared.first));
            row.push_back(Column(change.after, compared.first));
        }
        table.AddRow(std::move(row));
    }
    return table;
}

std::wstring Shown(const Cell& cell) { return cell.kind == Cell::kNull ? L"(none)" : cell.text; }

// One line per change: what a person reads.
void PrintChangeText(const std::vector<Change>& changes) {
    if (changes.empty()) {
        Out() << L"no changes\n";
        return;
    }
    for (const Change& change : changes) {
        std::wstring text;
        const SnapshotRow* either = change.after != nullptr ? change.after : change.before;
        const Cell version = Column(either, L"version");
        text += std::wstring(change.kind) + std::wstring(10 - std::wcslen(change.kind), L' ') +
                Shown(Column(either, L"name"));
        if (change.after == nullptr || change.before == nullptr) {
            if (version.kind != Cell::kNull) text += L" " + version.text;
        } else {
            std::wstring what;
            for (const auto& compared : kCompared) {
                const Cell old = Column(change.before, compared.first);
                const Cell now = Column(change.after, compared.first);
                if (Same(old, now)) continue;
                what += (what.empty() ? L": " : L"; ") + std::wstring(compared.second) + L" " + Shown(old) + L" -> " +
                        Shown(now);
            }
            text += what;
        }
        // The stream shows the line's names, a line feed in one too.
        Out() << text << L"\n";
    }
}

}  // namespace

int RunDiff(const Arguments& arguments) {
    ParsedArguments options;
    std::string error;
    if (!ParseArguments(arguments, {"json", "csv", "trusted"}, {"csv", "trusted"}, &options, &error)) {
        return Fail(kBadInput, error);
    }
    OutputForm form = OutputForm::kText;
    TrustOption trust;
    if (!ParseOutputForm(options, &form, &error)) return Fail(kBadInput, error);
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &trust, &error)) return Fail(kBadInput, error);
    if (options.positionals.empty() || options.positionals.size() > 2) {
        return Fail(kBadInput, "diff takes a snapshot file and, optionally, a second one to compare it with");
    }
    std::vector<SnapshotRow> before, after;
    if (!ReadSnapshot(WideFromUtf8(options.positionals[0]), &before, &error)) return Fail(kBadInput, error);
    if (options.positionals.size() == 2) {
        if (!ReadSnapshot(WideFromUtf8(options.positionals[1]), &after, &error)) return Fail(kBadInput, error);
    } else {
        const int listed = CurrentSnapshot(trust, &after);
        // A provider left out would show all its products as removed.
        if (listed == kExitPartial) {
            return Fail(listed, "the current listing is partial, so it is not compared: the products of a provider "
                                "that was not asked would show as removed");
        }
        if (listed != kExitOk) return listed;
    }
    const std::vector<Change> changes = Compare(before, after);
    if (form == OutputForm::kText) {
        PrintChangeText(changes);
    } else {
        PrintTable(Out(), ChangeTable(changes), form, L"");
    }
    return changes.empty() ? kNoChange : kChanges;
}

}  // namespace qztool
