// "qz diff" as a scheduled check uses it: what it compares and matches, the snapshots it
// reads (of each form, as PowerShell writes them) and refuses, and exit codes that tell
// changes from trouble.
#include "component_fixtures.h"
#include "documented_columns.h"
#include "handles.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "registered_components.h"
#include "registry_sandbox.h"
#include "test_guids.h"
#include "tool_provider_records.h"
#include "tool_support.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// A JSON text of snapshot rows, as "qz products --json" writes them.
std::string JsonOf(const JsonValue& value) {
    // Null, numbers and booleans are written bare, an array calls this function again for each of
    // its items, and a string leaves the switch to be quoted and escaped below.
    switch (value.kind) {
        case JsonValue::kNull: return "null";
        case JsonValue::kNumber:
        case JsonValue::kBool: return value.text;
        case JsonValue::kArray: {
            std::string items;
            for (const JsonValue& item : value.items) items += (items.empty() ? "" : ", ") + JsonOf(item);
            return "[" + items + "]";
        }
        case JsonValue::kString: break;
    }
    std::string text = "\"";
    // UTF-8 bytes from 0x80 up are negative where char is signed, so the c >= 0 test further down
    // keeps them from being escaped and they pass through as they are.
    for (const char c : value.text) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if ((c >= 0 && c < 0x20) || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// One object per line, with a line feed after the closing bracket; no rows give "[]" and that line
// feed.
std::string JsonOf(const std::vector<JsonRow>& rows) {
    std::string text = "[";
    for (const JsonRow& row : rows) {
        std::string members;
        // Member names are quoted by the same code as string values, so both follow the same
        // escaping rules.
        for (const auto& member : row) members += (members.empty() ? "" : ", ") + JsonOf(JsonText(member.first)) + ": " + JsonOf(member.second);
        // The text starts as "[", so a size above 1 means that a row is already there and needs a
        // comma after it.
        text += (text.size() > 1 ? ",\n" : "") + std::string("{") + members + "}";
    }
    return text + "]\n";
}

// The provider class that Product gives to every row, so rows differ by provider only where a test
// changes it.
const char kClsidP[] = "{00000000-0000-0000-0000-0000000000AA}";

// A product of one provider, every member present, as "qz products --json" writes it.
JsonRow Product(const std::string& id, const std::string& name, const std::string& version) {
    // Members not set below stay null, and the diff shows such a value as "(none)": a publisher
    // added by a test reads "(none) -> New Corp".
    JsonRow row = NullProductRow();
    row["provider"] = JsonText("P");
    row["provider_clsid"] = JsonText(kClsidP);
    row["providers"] = JsonArray({"P"});
    row["name"] = JsonText(name);
    row["version"] = JsonText(version);
    row["source"] = JsonText("uninstall");
    row["scope"] = JsonText("machine");
    row["view"] = JsonNumber(64);
    row["product_id"] = JsonText(id);
    row["product_id_kind"] = JsonText("uninstall_key");
    // The location follows the name, so two Product calls with different names differ in two
    // compared members. A test that wants only the name to change uses With on an existing row.
    row["install_location"] = JsonText("C:\\" + name);
    row["estimated_size_kib"] = JsonNumber(10);
    return row;
}

// The row is taken by value, so the caller's row stays as it was and calls can be nested to change
// several members.
JsonRow With(JsonRow row, const std::string& column, const JsonValue& value) {
    row[column] = value;
    return row;
}

// Each test starts with a registered broker and one working provider. Tests that give two
// snapshots compare the files with each other; those that give one compare it with what this
// provider lists now.
class QzDiff : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing before registering keeps a provider left by an interrupted run out of the
        // current listing.
        ClearRegistry();
        RegisterBroker();
        RegisterProvider(kToolProviderExtended, "QZ Tool Extended", QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                         FixturePath("tool_prov_extended"));
    }
    void TearDown() override {
        ClearRegistry();
        for (const std::string& file : files_) DeleteFileA(file.c_str());
    }
    // The result is ignored, since the key may not exist yet. The tests also call this halfway
    // through to take the broker away.
    static void ClearRegistry() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"); }

    // A file of the test's own, removed at its end.
    std::string File(const std::string& name, const std::string& content) {
        char directory[MAX_PATH];
        GetTempPathA(MAX_PATH, directory);
        // The process id keeps runs that share the temporary directory apart. Within one test the
        // name must differ for each file that has to exist at the same time, since a second file
        // of that name replaces the first.
        const std::string path =
            std::string(directory) + "qz_diff_" + std::to_string(GetCurrentProcessId()) + "_" + name;
        // Binary mode writes line feeds and UTF-16 bytes exactly as given. The temporary stream is
        // closed at the end of the statement, so the content is on disk before qz is started.
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }
    std::string Snapshot(const std::string& name, const std::vector<JsonRow>& rows) { return File(name, JsonOf(rows)); }

    // An empty second path is left out of the command line, which makes qz compare the snapshot
    // with the current listing. Paths are quoted because the temporary directory may hold spaces.
    static ProgramRun Diff(const std::string& before, const std::string& after, const std::string& options = "") {
        return RunQz("diff " + options + (options.empty() ? "" : " ") + "\"" + before + "\"" +
                     (after.empty() ? "" : " \"" + after + "\""));
    }
    static std::vector<Row> Rows(const ProgramRun& run) {
        std::vector<Row> rows;
        std::string error;
        // A parse failure is recorded but does not stop the test, so a caller checks the number of
        // rows before it indexes them.
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }

    // Paths written by File, which TearDown deletes.
    std::vector<std::string> files_;
};

TEST_F(QzDiff, ListsInstalledRemovedAndChangedProductsWithTheirProviders) {
    // One product of each fate: Keep is equal on both sides and must not appear, Grow differs in
    // two members, Gone is only in the first snapshot and New only in the second.
    const std::string before = Snapshot("before.json", {Product("Keep", "Kept", "1.0"), Product("Grow", "Grower", "1.0"),
                                                        Product("Gone", "Goner", "3.0")});
    const std::string after =
        Snapshot("after.json", {Product("Keep", "Kept", "1.0"),
                                With(Product("Grow", "Grower", "2.0"), "estimated_size_kib", JsonNumber(25)),
                                Product("New", "Newcomer", "0.1")});

    const ProgramRun text = Diff(before, after);
    // Exit code 1 means that there are changes; it is no failure.
    EXPECT_EQ(1, text.exitCode) << text.err;
    EXPECT_EQ("installed Newcomer 0.1 (P)\n"
              "removed   Goner 3.0 (P)\n"
              "changed   Grower (P): version 1.0 -> 2.0; estimated_size_kib 10 -> 25\n",
              text.out);

    // The rows come in the order of the text form: installed, removed, changed. Index 0 is
    // therefore Newcomer and index 2 is Grower.
    const std::vector<Row> json = Rows(Diff(before, after, "--json"));
    ASSERT_EQ(3u, json.size());
    EXPECT_EQ("changed", json[2].at("change"));
    EXPECT_EQ("Grow", json[2].at("product_id"));
    EXPECT_EQ("version, estimated_size_kib", json[2].at("changed_fields"));
    EXPECT_EQ("1.0", json[2].at("version_before"));
    EXPECT_EQ("2.0", json[2].at("version_after"));
    EXPECT_EQ("25", json[2].at("estimated_size_kib_after"));
    EXPECT_EQ("", json[0].at("version_before")) << "an installed product had nothing before";
    EXPECT_EQ("P", json[0].at("providers"));

    const ProgramRun csv = Diff(before, after, "--csv");
    EXPECT_EQ(1, csv.exitCode);
    EXPECT_EQ(0u, csv.out.find("change,name,provider,provider_clsid,product_id,providers,changed_fields,")) << csv.out;
    // Four line ends: the header and one record for each of the three changes.
    EXPECT_EQ(4, std::count(csv.out.begin(), csv.out.end(), '\n')) << csv.out;

    // No change: nothing on standard output, as for "no products found".
    const ProgramRun same = Diff(before, before);
    EXPECT_EQ(0, same.exitCode) << same.err;
    EXPECT_EQ("", same.out);
    EXPECT_EQ("no changes\n", same.err);
}

// Each member an integrity check needs is compared by default, and --fields narrows them.
TEST_F(QzDiff, ComparesWhatAnIntegrityCheckNeeds) {
    // Every case changes a single member of this row, so the output names that member and nothing
    // else.
    const JsonRow kept = Product("Keep", "Kept", "1.0");
    const std::string before = Snapshot("before.json", {kept});
    struct Case {
        const char* column;
        JsonValue value;
        const char* line;  // "" for a change that is not compared
    };
    const Case cases[] = {
        {"name", JsonText("Renamed"), "changed   Renamed (P): name Kept -> Renamed\n"},
        {"publisher", JsonText("New Corp"), "changed   Kept (P): publisher (none) -> New Corp\n"},
        {"version", JsonText("1.1"), "changed   Kept (P): version 1.0 -> 1.1\n"},
        {"install_location", JsonText("C:\\elsewhere"), "changed   Kept (P): install_location C:\\Kept -> C:\\elsewhere\n"},
        {"install_source", JsonText("D:\\"), "changed   Kept (P): install_source (none) -> D:\\\n"},
        {"install_date", JsonText("2024-02-02"), "changed   Kept (P): install_date (none) -> 2024-02-02\n"},
        {"estimated_size_kib", JsonNumber(11), "changed   Kept (P): estimated_size_kib 10 -> 11\n"},
        {"language", JsonNumber(1031), "changed   Kept (P): language (none) -> 1031\n"},
        {"uninstall_string", JsonText("evil.exe"), "changed   Kept (P): uninstall_string (none) -> evil.exe\n"},
        {"quiet_uninstall_string", JsonText("evil.exe /S"),
         "changed   Kept (P): quiet_uninstall_string (none) -> evil.exe /S\n"},
        {"system_component", JsonBool(true), "changed   Kept (P): system_component (none) -> true\n"},
        {"update", JsonBool(false), "changed   Kept (P): update (none) -> false\n"},
        // What follows from a compared member, or names the entry, is not compared.
        {"install_date_raw", JsonText("20240202"), ""},
        {"language_tag", JsonText("de-DE"), ""},
        {"provider_key", JsonText("HKLM\\64\\Keep"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // The file is named after the column, so each case writes and reads its own.
        const ProgramRun run = Diff(before, Snapshot(std::string(c.column) + ".json", {With(kept, c.column, c.value)}));
        // An empty expected line stands for a member that is not compared, so the run must report
        // no change: exit code 0 and no output.
        EXPECT_EQ(*c.line != '\0' ? 1 : 0, run.exitCode) << run.err;
        EXPECT_EQ(c.line, run.out);
    }
    // Two members differ here, so each narrowed run below also proves that the other difference is
    // left out.
    const std::string renamed = Snapshot("renamed.json", {With(With(kept, "publisher", JsonText("X")), "version", JsonText("2"))});
    EXPECT_EQ("changed   Kept (P): version 1.0 -> 2\n", Diff(before, renamed, "--fields version").out);
    // Spaces around a column name and its letter case do not matter.
    EXPECT_EQ("changed   Kept (P): publisher (none) -> X\n", Diff(before, renamed, "--fields \" Publisher \"").out);
    // One unknown name refuses the whole run, although "version" beside it is known.
    const ProgramRun unknown = Diff(before, renamed, "--fields version,colour");
    EXPECT_EQ(2, unknown.exitCode);
    EXPECT_NE(std::string::npos, unknown.err.find("--fields: unknown column \"colour\"")) << unknown.err;
}

// One entry name in both registry views is two products: the one removed is the one gone.
TEST_F(QzDiff, MatchesEachRegistryViewApart) {
    // The two rows share product_id and name and differ only in view and version. Matched without
    // the view, the 2.0 entry could be paired with the remaining 1.0 and show as a change of
    // version.
    const std::string before = Snapshot(
        "views.json", {Product("Dual", "Dual Tool", "2.0"), With(Product("Dual", "Dual Tool", "1.0"), "view", JsonNumber(32))});
    const std::string after = Snapshot("view32.json", {With(Product("Dual", "Dual Tool", "1.0"), "view", JsonNumber(32))});
    const ProgramRun run = Diff(before, after);
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ("removed   Dual Tool 2.0 (P)\n", run.out);
}

// A Windows Installer product is one row whichever form the snapshot has: one row per
// source (an earlier qz, --each-source) or merged. An upgrade changes its product code and
// keeps its upgrade code, and shows as one change that names both providers.
TEST_F(QzDiff, MatchesMergedRowsAcrossSnapshotsOfBothForms) {
    // The rows carry the upgrade code as their product_id. It stays the same across the upgrade,
    // while the product code goes from code1 to code2.
    const std::string upgradeCode = "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0201}";
    const std::string code1 = "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0101}", code2 = "{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0102}";
    // The row of the uninstall entry: it has a view, a size and an uninstall string that contains
    // the product code, but no language.
    const auto entry = [&](const std::string& code, const std::string& version) {
        JsonRow row = Product(upgradeCode, "\xC3\x86r\xC3\xB8 Agent", version);
        row.erase("providers");  // as an earlier qz wrote it
        row["provider"] = JsonText("Uninstall registry");
        row["view"] = JsonNumber(32);
        row["product_code"] = JsonText(code);
        row["product_id_kind"] = JsonText("upgrade_code");
        row["uninstall_string"] = JsonText("MsiExec.exe /I" + code);
        return row;
    };
    // The installer's row for the same product. It has no view, uninstall string or size and adds
    // a language, so neither of the two rows alone equals the merged one.
    const auto record = [&](const std::string& code, const std::string& version) {
        JsonRow row = entry(code, version);
        row["provider"] = JsonText("Windows Installer");
        row["provider_clsid"] = JsonText("{00000000-0000-0000-0000-0000000000BB}");
        row["source"] = JsonText("installer");
        row["view"] = JsonNull();
        row["uninstall_string"] = JsonNull();
        row["estimated_size_kib"] = JsonNull();
        row["language"] = JsonNumber(1033);
        return row;
    };
    // The merged row keeps the entry's values, takes the language that only the installer's row
    // knows and lists both providers.
    const auto merged = [&](const std::string& code, const std::string& version) {
        JsonRow row = With(entry(code, version), "language", JsonNumber(1033));
        row["providers"] = JsonArray({"Uninstall registry", "Windows Installer"});
        return row;
    };
    const std::string eachSource = Snapshot("each.json", {entry(code1, "1.0"), record(code1, "1.0")});
    const std::string same = Snapshot("merged1.json", {merged(code1, "1.0")});
    const std::string upgraded = Snapshot("merged2.json", {merged(code2, "2.0")});
    // The two rows stand in the opposite order from each.json, so the result cannot depend on
    // which source comes first.
    const std::string upgradedEach = Snapshot("each2.json", {record(code2, "2.0"), entry(code2, "2.0")});

    // Both directions are tried, since either side may hold the older form, and then the unmerged
    // form against itself.
    for (const auto& pair : {std::make_pair(eachSource, same), std::make_pair(same, eachSource),
                             std::make_pair(eachSource, eachSource)}) {
        const ProgramRun run = Diff(pair.first, pair.second);
        EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    }
    // The providers are named in the same order for both forms of the second snapshot, even where
    // the installer's row comes first. The uninstall string changes only because it contains the
    // product code.
    const std::string change = "changed   \xC3\x86r\xC3\xB8 Agent (Uninstall registry, Windows Installer): version 1.0 -> 2.0; "
                               "uninstall_string MsiExec.exe /I" + code1 + " -> MsiExec.exe /I" + code2 + "\n";
    for (const std::string& after : {upgraded, upgradedEach}) {
        const ProgramRun run = Diff(eachSource, after);
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_EQ(change, run.out);
    }
}

// A snapshot of the earliest form, without identifiers or extended members, is matched by
// name; what it lacks is named on the error stream and not compared.
TEST_F(QzDiff, ReadsASnapshotOfTheEarliestForm) {
    // The other members are absent here, not null. A null would be compared as an empty value, and
    // the install location would then show as a change.
    JsonRow earliest;
    for (const char* column : {"provider", "provider_clsid", "name", "version", "publisher", "source", "scope", "view",
                               "product_code"}) {
        earliest[column] = Product("Keep", "Kept", "1.0").at(column);
    }
    const std::string before = Snapshot("earliest.json", {earliest});
    // The newer snapshot has values for members the old one lacks, such as a location and a size,
    // and still counts as unchanged.
    const ProgramRun same = Diff(before, Snapshot("now.json", {Product("Keep", "Kept", "1.0")}));
    EXPECT_EQ(0, same.exitCode) << same.out << same.err;
    EXPECT_NE(std::string::npos, same.err.find("earliest.json has no install_location, install_source, install_date, "
                                               "uninstall_string"))
        << same.err;
    // A member that both forms have is compared as usual, so the new version is still found.
    const ProgramRun changed = Diff(before, Snapshot("later.json", {Product("Keep", "Kept", "1.1")}));
    EXPECT_EQ(1, changed.exitCode) << changed.err;
    EXPECT_EQ("changed   Kept (P): version 1.0 -> 1.1\n", changed.out);
}

// Anything but a snapshot is refused with exit code 2 and says why.
TEST_F(QzDiff, RefusesWhatIsNoSnapshot) {
    // An empty array is a valid snapshot of no products. It is the second file of every case, so
    // the refusal can only come from the first.
    const std::string good = File("good.json", "[]");
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    // The cases go from text that is no JSON, through JSON of the wrong shape, to product rows
    // whose members have the wrong type. The tab in "raw control" is a real tab byte inside the
    // string, where JSON requires an escape.
    const Case cases[] = {
        {"text", "Name Version\nA 1\n", "is not a qz snapshot: it is not JSON"},
        {"object", "{\"products\": []}", "writes a JSON array"},
        {"components", "[{\"clsid\": \"{x}\", \"name\": \"n\"}]", "item 1 is not a product"},
        {"nested", "[{\"provider_clsid\": \"{x}\", \"name\": [1], \"product_id\": null}]", "item 1's name is not a text"},
        {"typed", "[{\"provider_clsid\": \"{x}\", \"name\": \"n\", \"version\": 3}]", "item 1's version is not a text"},
        {"raw control", "[{\"provider_clsid\": \"{x}\", \"name\": \"Tab\there\"}]", "a string holds a control character"},
        {"cut short", "[{\"provider_clsid\": \"{x}\"", "it is not JSON"},
        {"not UTF-8", "[\"\xFF\xFE\xFD\"]", "it is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Diff(File(std::string(c.name) + ".json", c.content), good);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // Nothing may reach standard output, or a script could take part of a refused comparison
        // for a result.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Neither no snapshot at all nor three of them is a usable command line.
    EXPECT_EQ(2, RunQz("diff").exitCode);
    EXPECT_EQ(2, RunQz("diff \"" + good + "\" \"" + good + "\" \"" + good + "\"").exitCode);
    const ProgramRun missing = RunQz("diff nonexist.json");
    EXPECT_EQ(2, missing.exitCode);
    EXPECT_EQ("qz: there is no snapshot nonexist.json: no such file\n", missing.err);
}

// PowerShell's "qz products --json > snapshot.json" writes UTF-16 with a byte-order mark
// and CR LF line ends: read as the same snapshot.
TEST_F(QzDiff, ReadsASnapshotPowerShellWrote) {
    const std::vector<JsonRow> rows = {Product("Agent", "\xC3\x86r\xC3\xB8 Inventory Agent", "1.0")};
    const std::string utf8 = Snapshot("utf8.json", rows);
    std::wstring text = L"\xFEFF";
    // JsonOf escapes line feeds inside strings, so the ones replaced here are only the line ends
    // of the file. A carriage return never lands inside a value.
    for (const wchar_t c : Wide(JsonOf(rows))) text += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    // The file gets the memory of the wide string, two bytes per unit with the low byte first,
    // which is what the mark at its start announces.
    const std::string utf16 = File("utf16.json", std::string(reinterpret_cast<const char*>(text.data()),
                                                             text.size() * sizeof(wchar_t)));
    // Comparing with the UTF-8 file shows that every compared member was decoded to the same text,
    // the accented name included.
    const ProgramRun same = Diff(utf16, utf8);
    EXPECT_EQ(0, same.exitCode) << same.err;
    const ProgramRun removed = Diff(utf16, File("empty.json", "[]"));
    EXPECT_EQ(1, removed.exitCode) << removed.err;
    EXPECT_EQ("removed   \xC3\x86r\xC3\xB8 Inventory Agent 1.0 (P)\n", removed.out);
}

// A name may hold any character a per-user installer writes: the text shows each control
// character as its picture, so one change stays one line and nothing steers a terminal.
TEST_F(QzDiff, ShowsNoRawControlCharacter) {
    // The name holds an escape, a delete, a C1 control in UTF-8 (C2 85), a tab and a line feed
    // followed by what looks like another report line. The literal is split after \x7F because the
    // C and 1 that follow would otherwise be read as more hex digits.
    const std::string name = "Esc\x1B[31mRed\x7F" "C1\xC2\x85Tab\tLine\ninstalled Forged 6.6";
    const ProgramRun run = Diff(File("empty.json", "[]"), Snapshot("odd.json", {Product("Odd", name, "1\x1B")}));
    EXPECT_EQ(1, run.exitCode) << run.err;
    // A line feed from the name would make a second line, "installed Forged 6.6", that reads like
    // a change of its own.
    EXPECT_EQ(1, std::count(run.out.begin(), run.out.end(), '\n')) << run.out;
    for (const std::string* text : {&run.out, &run.err}) {
        for (size_t i = 0; i < text->size(); ++i) {
            // As unsigned, bytes from 0x80 up are not negative and so do not count as below 0x20.
            const unsigned char c = (*text)[i];
            EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << "byte " << int(c) << " at " << i << " of " << *text;
            // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F. C2 before A0 or higher is
            // an ordinary character and is allowed.
            EXPECT_FALSE(c == 0xC2 && i + 1 < text->size() && (unsigned char)(*text)[i + 1] >= 0x80 &&
                         (unsigned char)(*text)[i + 1] < 0xA0)
                << "a C1 control at " << i;
        }
    }
    // The expected pictures are U+241B for the escape and U+2421 for the delete; the printable
    // "[31m" between them stays.
    EXPECT_NE(std::string::npos, run.out.find("Esc\xE2\x90\x9B[31mRed\xE2\x90\xA1")) << run.out;
}

// Only 0 and 1 answer the question; trouble of every kind has a code of its own above them.
TEST_F(QzDiff, TroubleIsNeverReadAsChanges) {
    // The snapshot is qz's own listing, so the first comparison finds no change. The steps after
    // it break one thing after another, and their order matters because each leaves its damage in
    // place unless it is undone.
    const ProgramRun listing = RunQz("products --json");
    ASSERT_EQ(0, listing.exitCode) << listing.err;
    const std::string snapshot = File("now.json", listing.out);
    EXPECT_EQ(0, Diff(snapshot, "").exitCode) << "the listing itself has not changed";

    // Under Wine, where Z: is usually the Unix root, this is the device that opens normally and
    // fails every write as if the disk were full.
    const qz::UniqueFile full(CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(full);
    // Against an empty snapshot there are removals to print, so this run would end with 1 if its
    // output could be written.
    const ProgramRun unwritten = RunProgramWithOutput(
        "\"" + ExecutableDirectory() + "\\qz.exe\" diff \"" + snapshot + "\" \"" + File("empty.json", "[]") + "\"",
        full.get());
    EXPECT_EQ(8, unwritten.exitCode);
    EXPECT_NE(std::string::npos, unwritten.err.find("qz: cannot write the output")) << unwritten.err;

    // A provider passed over would show each of its products as removed: not compared.
    RegisterProvider(kClsidAlpha, "QZ Tool Missing", QZ_CATEGORY_PRODUCT_PROVIDERS,
                     ExecutableDirectory() + "\\gone\\tool_prov_missing.dll");
    const ProgramRun partial = Diff(snapshot, "");
    EXPECT_EQ(5, partial.exitCode);
    EXPECT_NE(std::string::npos, partial.err.find("the current listing is partial, so it is not compared")) << partial.err;
    EXPECT_EQ("", partial.out);
    // The missing provider is taken out again, so that the next step leaves no provider at all
    // instead of a broken one.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kClsidAlpha).c_str());

    RegDeleteTreeA(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, kToolProviderExtended).c_str());
    EXPECT_EQ(4, Diff(snapshot, "").exitCode) << "no provider left to list";

    // The broker stays registered but its file is not there, which is told apart from having no
    // registration. No provider is left either, so 7 instead of 4 shows that the broker's trouble
    // is reported first.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(CLSID_QZProductEnumerator).c_str(), QZ_VALUE_FILE,
              (ExecutableDirectory() + "\\moved\\qzframework.dll").c_str());
    const ProgramRun failed = Diff(snapshot, "");
    EXPECT_EQ(7, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.err.find("cannot create the product broker")) << failed.err;

    // With the whole key gone the broker is not even registered, which has a code of its own.
    ClearRegistry();
    EXPECT_EQ(3, Diff(snapshot, "").exitCode) << "no broker registered";
}

}  // namespace
