// qz's text output with names that hold control characters: an uninstall entry and a
// component registered with such a name, read by the shipped providers and the framework as
// a user has them. No raw control character reaches standard output or the error stream,
// to a pipe or to a file, whatever command shows the name; the table counts columns as a
// terminal does.
#include "component_fixtures.h"
#include "handles.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "test_guids.h"
#include "tool_support.h"
#include "uninstall_entries.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// ESC starting a colour, DEL, the C1 control CSI, a tab and a line feed that would start a
// forged line.
const wchar_t kHostile[] = L"Esc\x1b[31mRed\x7f Del\x9b C1\tTab\ninstalled Forged 6.6.6";
// The same as the table shows it, in UTF-8.
const char kHostileShown[] = u8"Esc\u241B[31mRed\u2421 Del\uFFFD C1\u2409Tab\u240Ainstalled Forged 6.6.6";

// A byte of the UTF-8 text that a terminal would take as a control: C0 but the line feed,
// DEL, and a C1 control's two bytes.
size_t RawControlAt(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return i;
        }
    }
    return std::string::npos;
}

class QzVisibleText : public WithUninstallEntries {};

TEST_F(QzVisibleText, NoCommandWritesAControlCharacterOfAName) {
    const ProgramRun empty = RunQz("products --json");
    ASSERT_EQ(0, empty.exitCode) << empty.err;
    const std::string before = File("before.json", empty.out);
    AddEntry(L"QZ Visible Tool", kHostile, L"1.0", kHostile);
    // A component of that name whose module path holds the same.
    const std::wstring component = Wide(ComponentKey(kClsidAlpha));
    SetValueW(HKEY_LOCAL_MACHINE, component, L"", REG_SZ, WideData(kHostile));
    SetValueW(HKEY_LOCAL_MACHINE, component, L"File", REG_SZ,
              WideData(Wide(ExecutableDirectory()) + L"\\" + kHostile + L".dll"));
    const std::wstring alpha = Wide(GuidString(kClsidAlpha));

    struct Case {
        const char* name;
        std::wstring arguments;
        int exitCode;
        bool onErrorStream;  // where the name is shown
    };
    const Case cases[] = {
        {"products", L"products", 0, false},
        {"products, columns", L"products --columns publisher,name,version", 0, false},
        {"show-product", L"show-product \"QZ Visible Tool\"", 0, false},
        {"show-product, by the name", L"show-product \"" + std::wstring(kHostile) + L"\"", 0, false},
        {"show-product, no such product", L"show-product \"Not " + std::wstring(kHostile) + L"\"", 3, true},
        {"diff with the current listing", L"diff \"" + Wide(before) + L"\"", 1, false},
        {"components", L"components", 0, false},
        {"show", L"show " + alpha, 0, false},
        {"verify", L"verify " + alpha, 6, false},
        {"components, no such category", L"components --category \"" + std::wstring(kHostile) + L"\"", 3, true},
        {"products, no such provider", L"products --provider " + alpha, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunQzWide(c.arguments, true);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        EXPECT_EQ(std::string::npos, RawControlAt(run.out)) << run.out;
        EXPECT_EQ(std::string::npos, RawControlAt(run.err)) << run.err;
        const std::string& shown = c.onErrorStream ? run.err : run.out;
        EXPECT_NE(std::string::npos, shown.find(kHostileShown)) << shown;
        // The line feed of the name starts no line of its own.
        EXPECT_EQ(std::string::npos, (run.out + run.err).find("\ninstalled Forged")) << run.out << run.err;
    }

    // To a file as to a pipe.
    for (const std::string& arguments : {std::string("products --columns name,publisher"), "diff \"" + before + "\""}) {
        SCOPED_TRACE(arguments);
        const std::string path = File("out.txt", "");
        std::string written;
        {
            const qz::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                                  0, nullptr));
            ASSERT_TRUE(file);
            const ProgramRun run =
                RunProgramWithOutput("\"" + ExecutableDirectory() + "\\qz.exe\" " + arguments, file.get());
            EXPECT_LE(0, run.exitCode);
            EXPECT_GE(1, run.exitCode) << run.err;
        }
        written = Read(path);
        EXPECT_EQ(std::string::npos, RawControlAt(written)) << written;
        EXPECT_NE(std::string::npos, written.find(kHostileShown)) << written;
    }
}

// A provider's name in the report of a provider that could not be asked.
TEST_F(QzVisibleText, TheErrorStreamShowsAProvidersNameOnOneLine) {
    const std::string component = ComponentKey(kClsidAlpha);
    SetValueW(HKEY_LOCAL_MACHINE, Wide(component), L"", REG_SZ, WideData(kHostile));
    SetValueW(HKEY_LOCAL_MACHINE, Wide(component), L"File", REG_SZ,
              WideData(Wide(ExecutableDirectory()) + L"\\gone\\qzprov_gone.dll"));
    SetValueW(HKEY_LOCAL_MACHINE, Wide(MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, kClsidAlpha)), L"", REG_SZ,
              WideData(L""));
    for (const wchar_t* arguments : {L"products", L"providers"}) {
        SCOPED_TRACE(Utf8(arguments));
        const ProgramRun run = RunQzWide(arguments, true);
        EXPECT_EQ(5, run.exitCode) << run.err;
        EXPECT_EQ(std::string::npos, RawControlAt(run.out)) << run.out;
        EXPECT_EQ(std::string::npos, RawControlAt(run.err)) << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find(std::string("qz: provider ") + kHostileShown + " " + GuidString(kClsidAlpha) +
                               " was not asked: its module is missing"))
            << run.err;
    }
}

// The columns the table gives a name, as a terminal counts them, where a table is easily
// off by one: the next column stays aligned with its header.
TEST_F(QzVisibleText, TheTableCountsColumnsAsATerminalDoes) {
    struct Case {
        const wchar_t* key;
        const wchar_t* name;
        const char* version;
    };
    const Case cases[] = {
        // U+0300, the first character that takes no column.
        {L"QZ Width Grave", L"Cafe\u0300 Accent", "2.0"},
        // U+02FF, the last one below it, takes one.
        {L"QZ Width Below", L"Gr\u02FF Below", "3.0"},
        // A code point no character has (yet) takes one, as the standard's default has it.
        {L"QZ Width Gap", L"Gap\u0378 One", "4.0"},
    };
    for (const Case& c : cases) AddEntry(c.key, c.name, Wide(c.version), L"Norvane");
    const ProgramRun run = RunQz("products --columns name,version --name \"*\" --publisher Norvane");
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<Row> rows;
    ASSERT_TRUE(ParseTextTable(run.out, {"name", "version"}, &rows)) << run.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.key));
        EXPECT_EQ(1, std::count(rows.begin(), rows.end(), Row{{"name", Utf8(c.name)}, {"version", c.version}}))
            << run.out;
    }
}

}  // namespace
