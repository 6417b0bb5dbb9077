// "qz diff": the products installed, removed and changed between two snapshots of
// "qz products --json", or between one and the current listing.
#include "command_line.h"
#include "commands.h"
#include "csv_output.h"
#include "handles.h"
#include "json_reader.h"
#include "output.h"
#include "product_columns.h"
#include "product_filter.h"

#include <algorithm>
#include <map>
#include <set>

namespace qztool {
namespace {

// The exit codes a script reads, as diff(1) has them: 0 and 1 answer the question, every
// other code says that it could not be answered. The current listing's own 3, 4 and 5 pass
// through; a failure of the output is the command table's kExitDiffFailed.
constexpr int kNoChange = 0;
constexpr int kChanges = 1;
constexpr int kBadInput = 2;

// One side of the comparison: its products, merged as "qz products" merges them, and the
// columns it carries (a snapshot of an earlier qz lacks some).
struct Snapshot {
    std::string name;  // the file, or "the current listing"
    std::vector<ProductRow> rows;
    std::vector<bool> has;
};

// A file as text: UTF-8 (with or without a byte-order mark) or, as a PowerShell redirection
// writes it, UTF-16 with its byte-order mark. False with a message.
bool ReadSnapshotText(const std::wstring& path, std::wstring* text, std::string* error) {
    qz::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string name = Utf8FromWide(path);
    const auto failed = [&](DWORD code) {
        *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                     ? "there is no snapshot " + name + ": no such file"
                     : "cannot read the snapshot " + name + ": " + Utf8FromWide(FailureText(HRESULT_FROM_WIN32(code)));
        return false;
    };
    if (!file) return failed(GetLastError());
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) return failed(GetLastError());
        if (read == 0) break;
        bytes.append(chunk, read);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text->assign((bytes.size() - 2) / sizeof(wchar_t), L'\0');
        std::copy(bytes.begin() + 2, bytes.begin() + 2 + text->size() * sizeof(wchar_t),
                  reinterpret_cast<char*>(&(*text)[0]));
        return true;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text->clear();
    if (bytes.empty()) return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
    if (length <= 0) {
        *error = name + " is not a qz snapshot: it is not UTF-8 text";
        return false;
    }
    text->resize(length);
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &(*text)[0], length);
    return true;
}

const char* TypeName(JsonType type) {
    switch (type) {
        case JsonType::kString: return "a text";
        case JsonType::kNumber: return "a number";
        case JsonType::kBool: return "true or false";
        case JsonType::kStringOrNumber: return "a text or a number";
        case JsonType::kStrings: return "an array of texts";
    }
    return "";
}

// A snapshot's value as the cell qz gave it; false when the column holds no such value.
bool CellOf(const JsonValue& value, JsonType type, Cell* cell) {
    const bool text = type == JsonType::kString || type == JsonType::kStringOrNumber;
    const bool number = type == JsonType::kNumber || type == JsonType::kStringOrNumber;
    switch (value.kind) {
        case JsonValue::kNull: *cell = Cell::Null(); return true;
        case JsonValue::kString: *cell = Cell::Text(value.text); return text;
        case JsonValue::kBool: *cell = Cell::Bool(value.text == L"true"); return type == JsonType::kBool;
        case JsonValue::kNumber:
            *cell = Cell::Text(value.text);
            cell->kind = Cell::kNumber;
            return number;
        case JsonValue::kArray: {
            std::vector<std::wstring> items;
            for (const JsonValue& item : value.items) {
                if (item.kind != JsonValue::kString) return false;
                items.push_back(item.text);
            }
            *cell = Cell::List(std::move(items));
            return type == JsonType::kStrings;
        }
        default: return false;
    }
}

// A snapshot file: a JSON array of qz's product objects. Members qz does not know (a later
// qz's) are passed over; members an earlier qz did not write are absent. False with a
// message that says why the file is none.
bool ReadSnapshot(const std::wstring& path, Snapshot* snapshot, std::string* error) {
    std::wstring text;
    if (!ReadSnapshotText(path, &text, error)) return false;
    const std::string name = snapshot->name = Utf8FromWide(path);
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
    const auto& columns = ProductColumns();
    const size_t provider = ColumnIndex(L"provider"), providers = ColumnIndex(L"providers");
    snapshot->has.assign(columns.size(), false);
    for (size_t i = 0; i < document.items.size(); ++i) {
        const JsonValue& item = document.items[i];
        const std::string which = name + " is not a qz snapshot: item " + std::to_string(i + 1);
        if (item.kind != JsonValue::kObject || item.Find(L"provider_clsid") == nullptr || item.Find(L"name") == nullptr) {
            *error = which + " is not a product of \"qz products --json\"";
            return false;
        }
        ProductRow row(columns.size());
        for (const auto& member : item.members) {
            const size_t column = FindColumn(member.first);
            if (column == columns.size()) continue;
            if (!CellOf(member.second, columns[column].type, &row[column])) {
                *error = which + "'s " + Utf8FromWide(member.first) + " is not " + TypeName(columns[column].type) +
                         " or null";
                return false;
            }
            snapshot->has[column] = true;
        }
        // An earlier qz wrote one row per provider and named it alone.
        if (row[providers].kind == Cell::kNull) row[providers] = Cell::List({row[provider].TableText()});
        snapshot->rows.push_back(std::move(row));
    }
    snapshot->has[providers] = true;
    // No product, no form: nothing it lacks.
    if (snapshot->rows.empty()) snapshot->has.assign(columns.size(), true);
    snapshot->rows = MergeSources(std::move(snapshot->rows));
    return true;
}

// The current listing as a snapshot; the listing's exit code.
int CurrentSnapshot(const TrustOption& trust, Snapshot* snapshot) {
    std::vector<ListedProduct> products;
    const int listed = ListProducts(trust, nullptr, &products);
    snapshot->name = "the current listing";
    snapshot->rows = ProductRows(products, false);
    snapshot->has.assign(ProductColumns().size(), true);
    return listed;
}

struct Change {
    const wchar_t* kind;  // installed, removed, changed
    const ProductRow* before;
    const ProductRow* after;
    std::vector<size_t> fields;  // the compared columns that differ
};

// The positions of the columns that name a product and match it across snapshots.
struct Identity {
    size_t name = ColumnIndex(L"name"), id = ColumnIndex(L"product_id"), code = ColumnIndex(L"product_code"),
           clsid = ColumnIndex(L"provider_clsid"), scope = ColumnIndex(L"scope"), view = ColumnIndex(L"view"),
           version = ColumnIndex(L"version"), providers = ColumnIndex(L"providers");

    // What a product is matched by: its stable identifier (its name where there is none,
    // or where a snapshot of the earliest form has no identifiers) and its scope; a
    // Windows Installer product whichever provider reports it, any other by its provider
    // and registry view, since one entry name may stand in both views.
    std::wstring Key(const ProductRow& row, bool byName) const {
        const Cell& given = row[id];
        const std::wstring product = byName || given.kind == Cell::kNull ? L"name:" + row[name].text : L"id:" + given.text;
        if (row[code].kind != Cell::kNull) return L"installer|" + product + L"|" + row[scope].TableText();
        return row[clsid].text + L"|" + product + L"|" + row[scope].TableText() + L"|" + row[view].TableText();
    }
};

bool Same(const Cell& a, const Cell& b) { return a.kind == b.kind && a.text == b.text && a.list == b.list; }

std::vector<Change> Compare(const Snapshot& before, const Snapshot& after, const std::vector<size_t>& fields) {
    const Identity identity;
    const bool byName = !before.has[identity.id] || !after.has[identity.id];
    // Products that share a key are paired in the order they were listed.
    std::multimap<std::wstring, const ProductRow*> left;
    for (const ProductRow& row : before.rows) left.emplace(identity.Key(row, byName), &row);
    std::set<const ProductRow*> matched;
    std::vector<Change> changes;
    for (const ProductRow& row : after.rows) {
        const auto found = left.find(identity.Key(row, byName));
        if (found == left.end()) {
            changes.push_back({L"installed", nullptr, &row, {}});
            continue;
        }
        const ProductRow* old = found->second;
        left.erase(found);
        matched.insert(old);
        Change change = {L"changed", old, &row, {}};
        for (const size_t field : fields) {
            if (!Same((*old)[field], row[field])) change.fields.push_back(field);
        }
        if (!change.fields.empty()) changes.push_back(std::move(change));
    }
    for (const ProductRow& row : before.rows) {
        if (matched.count(&row) == 0) changes.push_back({L"removed", &row, nullptr, {}});
    }
    // Installed first, then removed, then changed; each kind in the order it was listed.
    const auto rank = [](const Change& change) {
        return change.before == nullptr ? 0 : change.after == nullptr ? 1 : 2;
    };
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const Change& a, const Change& b) { return rank(a) < rank(b); });
    return changes;
}

const ProductRow& Either(const Change& change) { return change.after != nullptr ? *change.after : *change.before; }

Cell Side(const ProductRow* row, size_t column) { return row == nullptr ? Cell::Null() : (*row)[column]; }

Table ChangeTable(const std::vector<Change>& changes, const std::vector<size_t>& fields) {
    const auto& all = ProductColumns();
    const std::vector<size_t> named = {ColumnIndex(L"name"), ColumnIndex(L"provider"), ColumnIndex(L"provider_clsid"),
                                       ColumnIndex(L"product_id"), ColumnIndex(L"providers")};
    std::vector<std::wstring> columns = {L"change"};
    for (const size_t column : named) columns.push_back(all[column].name);
    columns.push_back(L"changed_fields");
    for (const size_t field : fields) {
        columns.push_back(std::wstring(all[field].name) + L"_before");
        columns.push_back(std::wstring(all[field].name) + L"_after");
    }
    Table table(columns);
    for (const Change& change : changes) {
        std::vector<Cell> row = {Cell::Text(change.kind)};
        for (const size_t column : named) row.push_back(Either(change)[column]);
        std::vector<std::wstring> differing;
        for (const size_t field : change.fields) differing.push_back(all[field].name);
        row.push_back(Cell::List(differing));
        for (const size_t field : fields) {
            row.push_back(Side(change.before, field));
            row.push_back(Side(change.after, field));
        }
        table.AddRow(std::move(row));
    }
    return table;
}

std::wstring Shown(const Cell& cell) { return cell.kind == Cell::kNull ? L"(none)" : cell.TableText(); }

// One line per change, what a person reads: the product, the providers that reported it,
// and what changed. The stream shows each text's control characters, so a name cannot
// make a line of its own; the line ends are the program's.
void PrintChangeText(const std::vector<Change>& changes) {
    if (changes.empty()) {
        Err() << L"no changes\n";
        return;
    }
    const Identity identity;
    const auto& all = ProductColumns();
    for (const Change& change : changes) {
        const ProductRow& row = Either(change);
        std::wstring line = std::wstring(change.kind) + std::wstring(10 - std::wcslen(change.kind), L' ') +
                            Shown(row[identity.name]);
        if (change.fields.empty() && row[identity.version].kind != Cell::kNull) {
            line += L" " + row[identity.version].TableText();
        }
        line += L" (" + row[identity.providers].TableText() + L")";
        for (size_t i = 0; i < change.fields.size(); ++i) {
            const size_t field = change.fields[i];
            line += (i == 0 ? L": " : L"; ") + std::wstring(all[field].name) + L" " + Shown((*change.before)[field]) +
                    L" -> " + Shown((*change.after)[field]);
        }
        Out() << line << L"\n";
    }
}

// The columns compared: those named by --fields, or the default ones.
bool ComparedFields(const ParsedArguments& options, std::vector<size_t>* fields, std::string* error) {
    if (!options.Has("fields")) {
        *fields = ColumnsUsed(kCompared);
        return true;
    }
    if (!ParseColumnList(options.Get("fields"), fields, error)) {
        *error = "--fields: " + *error;
        return false;
    }
    return true;
}

// Says which compared columns a snapshot lacks (one from an earlier qz): they are not
// compared, and every field compared stays one both sides carry.
std::vector<size_t> FieldsBothHave(const std::vector<size_t>& fields, const Snapshot& before, const Snapshot& after) {
    std::vector<size_t> kept;
    for (const Snapshot* side : {&before, &after}) {
        std::wstring lacking;
        for (const size_t field : fields) {
            if (!side->has[field]) lacking += (lacking.empty() ? L"" : L", ") + std::wstring(ProductColumns()[field].name);
        }
        if (!lacking.empty()) {
            Err() << L"qz: " << WideFromUtf8(side->name) << L" has no " << lacking
                  << L" (an earlier qz wrote it): not compared\n";
        }
    }
    for (const size_t field : fields) {
        if (before.has[field] && after.has[field]) kept.push_back(field);
    }
    return kept;
}

}  // namespace

int RunDiff(const Arguments& arguments) {
    ParsedArguments options;
    std::string error;
    std::set<std::string> valued = ProductFilter::Options();
    valued.insert({"csv", "csv-separator", "trusted", "fields"});
    ProductFilter filter;
    if (!ParseArguments(arguments, {"json", "csv", "ndjson", "trusted"}, valued, &options, &error) ||
        !filter.Parse(options, &error)) {
        return Fail(kBadInput, error);
    }
    OutputForm form = OutputForm::kText;
    TrustOption trust;
    std::vector<size_t> fields;
    if (!ParseOutputForm(options, &form, &error) ||
        !ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &trust, &error) ||
        !ComparedFields(options, &fields, &error)) {
        return Fail(kBadInput, error);
    }
    if (options.positionals.empty() || options.positionals.size() > 2) {
        return Fail(kBadInput, "diff takes a snapshot file and, optionally, a second one to compare it with");
    }
    Snapshot before, after;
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
        // A listing that failed is trouble, never "changes".
        if (listed == kExitFailure) return kExitDiffListingFailed;
        if (listed != kExitOk) return listed;
    }
    fields = FieldsBothHave(fields, before, after);
    std::vector<Change> changes = Compare(before, after, fields);
    // A change is kept when the product passes the filter on either side: a product
    // renamed out of the pattern still shows as changed, not as removed.
    const auto passes = [&](const ProductRow* row) { return row != nullptr && filter.Admits(*row); };
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [&](const Change& c) { return !passes(c.before) && !passes(c.after); }),
                  changes.end());
    if (form == OutputForm::kText) {
        PrintChangeText(changes);
    } else {
        PrintTable(Out(), ChangeTable(changes, fields), form, L"");
    }
    return changes.empty() ? kNoChange : kChanges;
}

}  // namespace qztool
