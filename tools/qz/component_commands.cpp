// "qz components" and "qz show": the component registry as the framework sees it.
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"
#include "registry_limits.h"

#include "ansi_text.h"

namespace qztool {
namespace {

// Lists the registered components or describes a single one. RunComponents collects class
// identifiers, from one category or from the whole component root, and turns each into a table
// row; RunShow describes one class and prints it as a one-row JSON table or as labelled lines.
// Both build their cells through ComponentRow, whose order must match these column names. The
// labels in RunShow and the hand-built row in RunComponents follow the same order, so a new column
// has to be added in all four places.
const std::vector<std::wstring> kComponentColumns = {L"clsid", L"name", L"module", L"resolved", L"resolved_exists",
                                                     L"count", L"categories"};

Cell TextOrNull(const std::wstring& text) { return text.empty() ? Cell::Null() : Cell::Text(text); }

// A text in the ANSI code page exactly: no look-alike and no default character could
// name another category than the one asked for.
bool AnsiExactly(const std::wstring& text, std::string* ansi) {
    // The length of -1 makes the size include the terminator: a name of three single-byte
    // characters gives 4, is converted into 4 chars and is then cut back to 3.
    const int size = qz::ToAnsiExactly(text.c_str(), -1, nullptr, 0);
    if (size <= 0) return false;
    std::string converted(size, '\0');
    // A second result of another size counts as failure too. The caller's string is touched only
    // by the swap below, so it keeps its old content on each false return.
    if (qz::ToAnsiExactly(text.c_str(), -1, &converted[0], size) != size) return false;
    converted.resize(size - 1);
    ansi->swap(converted);
    return true;
}

// The table shows a resolved module that is not there as "(missing) <path>".
Cell ResolvedCell(const ComponentInfo& info) {
    Cell cell = TextOrNull(info.resolvedModulePath);
    if (!info.resolvedModulePath.empty() && !info.resolvedModuleExists) {
        cell.Shown(L"(missing) " + info.resolvedModulePath);
    }
    return cell;
}

std::vector<Cell> ComponentRow(const ComponentInfo& info) {
    std::vector<std::wstring> categories;
    for (const std::string& category : info.categories) categories.push_back(WideFromAnsi(category));
    // Null and a value differ here: resolved_exists is null when no path could be resolved, and
    // false when a path was resolved but no file is there. In the same way a null count means not
    // counted, which is not a count of 0.
    return {Cell::Text(WideFromAnsi(info.clsidText)), TextOrNull(info.friendlyName), TextOrNull(info.modulePath),
            ResolvedCell(info), info.resolvedModulePath.empty() ? Cell::Null() : Cell::Bool(info.resolvedModuleExists),
            info.counted ? Cell::Number(info.registrationCount) : Cell::Null(), Cell::List(categories)};
}

Table ComponentTable() {
    Table table(kComponentColumns);
    // The resolved cell already marks an absent file with "(missing)", so the aligned table does
    // not need this column as well.
    table.HideInText(L"resolved_exists");
    return table;
}

}  // namespace

int RunComponents(const Arguments& arguments) {
    ParsedArguments parsed;
    std::string error;
    // The error stays empty when parsing succeeded and only a stray positional is at fault, which
    // is why the message below has a fallback.
    if (!ParseArguments(arguments, {"json"}, {"category"}, &parsed, &error) || !parsed.positionals.empty()) {
        return Fail(kExitUsage, error.empty() ? "components takes no positional arguments" : error);
    }
    std::vector<GUID> components;
    std::string category;  // in the ANSI code page, as the framework names categories
    if (parsed.Has("category")) {
        const std::wstring name = WideFromUtf8(parsed.Get("category"));
        // The registry's limit is in characters, whatever any code page makes of them.
        if (name.size() > qz::kMaxKeyNameLength) {
            return Fail(kExitUsage, "a category name has at most " + std::to_string(qz::kMaxKeyNameLength) +
                                        " characters; this one has " + std::to_string(name.size()));
        }
        // Shared by both failures below: a name the code page cannot hold and a name the framework
        // does not know end with the same exit code.
        const std::wstring notRegistered = L"category \"" + name + L"\" is not registered";
        if (!AnsiExactly(name, &category)) {
            return Fail(kExitNotRegistered, notRegistered + L": the framework names categories in the ANSI code page "
                                                            L"(" + std::to_wstring(GetACP()) + L"), which cannot hold this name");
        }
        // A registered category without members succeeds here and leads to an empty table, not to
        // the not-registered exit code.
        if (!ListCategoryMembers(category, &components)) return Fail(kExitNotRegistered, notRegistered);
    } else {
        components = ListComponents();
    }

    Table table = ComponentTable();
    for (const GUID& clsid : components) {
        // Declared inside the loop on purpose: DescribeComponent appends to categories and sets
        // the paths only when they can be read, so a reused object would carry values over from
        // the previous class.
        ComponentInfo info;
        if (!DescribeComponent(clsid, &info)) {
            // A membership without a component key: listed, but not activatable.
            const Cell categories = parsed.Has("category") ? Cell::List({WideFromAnsi(category)}) : Cell::List({});
            table.AddRow({Cell::Text(WideFromAnsi(GuidText(clsid))), Cell::Null(), Cell::Null(), Cell::Null(),
                          Cell::Null(), Cell::Null(), categories});
            continue;
        }
        table.AddRow(ComponentRow(info));
    }
    table.Print(Out(), parsed.Has("json"), L"no components registered");
    return kExitOk;
}

int RunShow(const Arguments& arguments) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(arguments, {"json"}, {}, &parsed, &error)) return Fail(kExitUsage, error);
    GUID clsid;
    if (parsed.positionals.size() != 1 || !ParseGuidText(parsed.positionals[0], &clsid)) {
        return Fail(kExitUsage, "show needs one class identifier, for example {58409000-133C-11D6-B95B-B0E5FCA41674}");
    }
    ComponentInfo info;
    if (!DescribeComponent(clsid, &info)) return Fail(kExitNotRegistered, parsed.positionals[0] + " is not registered");

    // The same table as in RunComponents, with one row, so a script finds the same column names in
    // both commands.
    if (parsed.Has("json")) {
        Table table = ComponentTable();
        table.AddRow(ComponentRow(info));
        table.PrintJson(Out());
        return kExitOk;
    }
    const std::vector<Cell> row = ComponentRow(info);
    // One label per cell of ComponentRow, in its order. The null entry skips resolved_exists,
    // whose news the resolved module line already gives.
    const wchar_t* const labels[] = {L"class identifier   ", L"friendly name      ", L"module path        ",
                                     L"resolved module    ", nullptr, L"registration count ", L"categories         "};
    for (size_t i = 0; i < row.size(); ++i) {
        if (labels[i] == nullptr) continue;
        // Index 5 is the count cell. A component registered with a count of 0 still prints its
        // number; only one without a count gets the words.
        const std::wstring shown = i == 5 && !info.counted ? L"(not counted)" : row[i].TableText();
        Out() << labels[i] + shown << L"\n";
    }
    return kExitOk;
}

}  // namespace qztool
