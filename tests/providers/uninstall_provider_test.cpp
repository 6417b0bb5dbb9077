// The uninstall-registry provider against uninstall entries made in the registry sandbox:
// which entries count as installed programs, what each wide record and each extended
// record carries, the machine's and the user's entries, the order and the stop request of
// the callback, and a key it may not read.
#include "handles.h"
#include "provider_support.h"
#include "qzframework.h"
#include "qzproviders.h"
#include "registry_sandbox.h"
#include "temp_folder.h"
#include "test_guids.h"
#include "tool_support.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// The path has no leading or trailing backslash because it is joined on both sides: Entry appends
// "\name" to it, and UsersEntry puts a hive name and a backslash in front. Under the machine's and
// the current user's root it is used as it stands.
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// All sixteen bytes differ, so a product code read from the key name with two fields or bytes
// swapped cannot compare equal to this one.
constexpr GUID kInstallerCode = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// Every machine record is reported once per registry view the provider reads. A 32-bit
// module in the 32-bit test prefix reads the one view there is. A 64-bit module reads the
// 64-bit view, then the 32-bit one; the sandbox's machine key lies under HKEY_CURRENT_USER,
// which both views share, so each entry is reported once for each view.
#ifdef _WIN64
constexpr DWORD kViews[] = {64, 32};
#else
// Tests that expect the same line for every view size their list with std::size(kViews), so a
// change here changes the expected record counts throughout: one machine record per entry in this
// build, two in the 64-bit one.
constexpr DWORD kViews[] = {32};
#endif

// A null text is expected as "(null)" in the record line. The pointers are borrowed, so the
// strings behind them must live until Expected has built its lines.
struct Listed {
    const char* name;
    const char* version;
    const char* publisher;
    // The default lets a table leave the code out, as {"alpha", nullptr, nullptr} does; GUID_NULL
    // is then expected as "code=0".
    GUID code = GUID_NULL;
};

// The records of the machine's entries, view by view, each view's in registry order.
std::vector<std::string> Expected(const std::vector<Listed>& entries) {
    std::vector<std::string> records;
    // The view is the outer loop because the provider finishes one view before it starts the next.
    // In a 64-bit build the entries A and B give A in 64, B in 64, A in 32, B in 32.
    for (const DWORD view : kViews) {
        for (const Listed& e : entries) {
            records.push_back(ExpectedRecord(e.name, e.version, e.publisher, QZ_PRODUCT_SOURCE_UNINSTALL,
                                             QZ_PRODUCT_SCOPE_MACHINE, view, e.code));
        }
    }
    return records;
}
std::vector<std::string> Expected(const char* name, const char* version, const char* publisher,
                                  const GUID& code = GUID_NULL) {
    // The braces make a list of one entry and so pick the overload above. The result still holds
    // one record per view, two in a 64-bit build.
    return Expected({{name, version, publisher, code}});
}
// A record from the current user's, which no registry view splits.
std::string ExpectedForUser(const char* name) {
    // A user's record has view 0, and there is one of it in either build, so the list of expected
    // records takes it once and not once per view.
    return ExpectedRecord(name, nullptr, nullptr, QZ_PRODUCT_SOURCE_UNINSTALL, QZ_PRODUCT_SCOPE_USER, 0, GUID_NULL);
}

// Writes a value through the wide function, for texts the ANSI helpers would lose characters of.
// It returns nothing because ASSERT_EQ needs a void function, and a failed ASSERT_EQ leaves only
// this helper: the calling test goes on.
void SetWide(HKEY root, const std::string& path, const wchar_t* name, const std::wstring& value) {
    qz::UniqueHKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// The two values every listed entry of a non-installer program has.
void SetProgram(HKEY root, const std::string& entry, const char* name) {
    // A case that needs another type or text for one of these two values calls this first and then
    // writes the value again, since a later write replaces both the type and the data.
    SetString(root, entry.c_str(), "DisplayName", name);
    SetString(root, entry.c_str(), "UninstallString", "C:\\uninstall.exe");
}

// The framework makes a new fixture object for each test, so each one begins with its own sandbox
// setup, module load and registration, and no test relies on entries left by another.
class UninstallProvider : public RegistrySandbox {
protected:
    void SetUp() override {
        // The sandbox has to be in place before Register runs, because the registration is itself
        // written to the registry. A failed ASSERT below ends the setup, and the test body is then
        // not run.
        RegistrySandbox::SetUp();
        ASSERT_TRUE(module_.loaded());
        ASSERT_EQ(S_OK, module_.Register());
    }
    // Returns a path relative to the root key, by value. Passing Entry(x).c_str() straight into a
    // call is fine, as the temporary lives until that call is done, but the pointer must not be
    // kept.
    static std::string Entry(const std::string& name) { return kUninstall + "\\" + name; }
    static ProviderReport Ask(int stopAfter = -1) {
        // Goes through the framework by class id, so it depends on the registration made in SetUp.
        // The record form is the wide one; with -1 the callback does not ask for a stop.
        return AskRegisteredProvider(CLSID_QZUninstallProvider, true, stopAfter);
    }

    // A member, so the module is loaded before SetUp uses it and stays loaded until the fixture is
    // destroyed, after the test body and its teardown.
    ProviderModule module_{"qzprov_uninstall.dll"};
};

TEST_F(UninstallProvider, ReportsEachEntryThatIsAnInstalledProgram) {
    struct Case {
        const char* name;
        std::string key;
        // Gets the entry's path below the root, not an open key. The pointer is valid only during
        // the call.
        std::function<void(const char* entry)> make;
        std::vector<std::string> expected;  // empty: not reported
    };
    const HKEY m = HKEY_LOCAL_MACHINE;
    // The provider runs as a DLL inside this process, so it expands %QZ_TEST_VENDOR% from the
    // environment set here.
    SetEnvironmentVariableA("QZ_TEST_VENDOR", "Expanded Vendor");
    std::string longName;
    // Each round adds "Long " and one digit, 6 characters, so the name is 1800 characters long.
    // The digits run from 0 to 9 over and over, so a piece lost or read twice is likely to show in
    // the comparison.
    for (int i = 0; i < 300; ++i) longName += "Long " + std::to_string(i % 10);
    const Case cases[] = {
        {"name, version and publisher", "App",
         [m](const char* e) {
             SetProgram(m, e, "App One");
             SetString(m, e, "DisplayVersion", "1.0.2");
             SetString(m, e, "Publisher", "Pub One");
         },
         Expected("App One", "1.0.2", "Pub One")},
        {"a name beyond the ANSI code page", "Unicode",
         [m](const char* e) {
             // This gives the entry its uninstall command and a name that the wide write below
             // replaces. If "replaced" turned up in the record, the wide write would not have
             // taken effect.
             SetProgram(m, e, "replaced");
             SetWide(m, e, L"DisplayName", L"\u03A9mega \u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440 "
                                          L"\u65E5\u672C\u8A9E");
             SetWide(m, e, L"Publisher", L"Caf\u00E9 \u00DCber");
         },
         Expected("\u03A9mega \u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440 \u65E5\u672C\u8A9E", nullptr,
                  "Caf\u00E9 \u00DCber")},
        // The installer removes its own products: no uninstall command is needed.
        {"the Windows Installer's entry: its key name is the product code", GuidString(kInstallerCode),
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Installer App");
             SetDword(m, e, "WindowsInstaller", 1);
         },
         Expected("Installer App", nullptr, nullptr, kInstallerCode)},
        {"named by a GUID without the installer's mark: no product code", GuidString(kInstallerCode),
         [m](const char* e) { SetProgram(m, e, "Other Installer"); }, Expected("Other Installer", nullptr, nullptr)},
        {"the installer's mark on a name that is no GUID: no product code", "{not a guid}",
         [m](const char* e) {
             // The mark stands in for the uninstall command here too, so the entry is listed
             // although its key name cannot be read as a GUID; only the code stays zero.
             SetString(m, e, "DisplayName", "Odd Entry");
             SetDword(m, e, "WindowsInstaller", 1);
         },
         Expected("Odd Entry", nullptr, nullptr)},
        {"no uninstall command", "NoCommand", [m](const char* e) { SetString(m, e, "DisplayName", "No Command"); },
         {}},
        {"an empty uninstall command", "EmptyCommand",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Empty Command");
             // An empty command counts as no command at all, the same outcome as the case before,
             // where the value is missing.
             SetString(m, e, "UninstallString", "");
         },
         {}},
        {"the installer's mark other than 1 and no command", "Mark2",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Mark Two");
             // Only the number 1 excuses a missing command. A check for any non-zero number would
             // list this entry and fail the case.
             SetDword(m, e, "WindowsInstaller", 2);
         },
         {}},
        {"an update of another entry", "KB123",
         [m](const char* e) {
             // The entry is complete before the one value under test is added, so the parent key
             // name alone can explain why it is left out. The system component case further down
             // is built the same way.
             SetProgram(m, e, "Update for App");
             SetString(m, e, "ParentKeyName", "App");
         },
         {}},
        {"an empty parent key name is none", "NoParent",
         [m](const char* e) {
             SetProgram(m, e, "No Parent");
             SetString(m, e, "ParentKeyName", "");
         },
         Expected("No Parent", nullptr, nullptr)},
        {"no display name", "Nameless",
         [m](const char* e) {
             SetString(m, e, "DisplayVersion", "1.0");
             SetString(m, e, "UninstallString", "x");
         },
         {}},
        {"empty display name", "Empty", [m](const char* e) { SetProgram(m, e, ""); }, {}},
        {"blank display name", "Blank", [m](const char* e) { SetProgram(m, e, "  \t "); }, {}},
        {"display name that is no string", "Typed",
         [m](const char* e) {
             SetProgram(m, e, "x");
             // Replaces the string that SetProgram wrote with a number under the same value name,
             // so the entry has a DisplayName but no text in it.
             SetDword(m, e, "DisplayName", 7);
         },
         {}},
        {"system component", "Hidden",
         [m](const char* e) {
             SetProgram(m, e, "Hidden");
             SetDword(m, e, "SystemComponent", 1);
         },
         {}},
        {"system component 0; an empty version and a binary publisher count as none", "Shown",
         [m](const char* e) {
             SetProgram(m, e, "Shown");
             SetDword(m, e, "SystemComponent", 0);
             SetString(m, e, "DisplayVersion", "");
             // Three bytes of binary data that happen to be letters: the type decides, not the
             // content, so the publisher is expected to be null and the entry is still listed.
             SetValue(m, e, "Publisher", REG_BINARY, "Pub", 3);
         },
         Expected("Shown", nullptr, nullptr)},
        {"expandable display name", "Expand",
         [m](const char* e) {
             SetProgram(m, e, "x");
             const char value[] = "%QZ_TEST_VENDOR% Tool";
             // The value is an array and not a pointer so that sizeof gives the length of the text
             // with its NUL, here 21 characters and 1. With a pointer it would give the size of
             // the pointer.
             SetValue(m, e, "DisplayName", REG_EXPAND_SZ, value, sizeof value);
         },
         Expected("Expanded Vendor Tool", nullptr, nullptr)},
        {"texts stored without their NUL", "Unterminated",
         [m](const char* e) {
             SetProgram(m, e, "x");
             // The length given is 12, just the letters of the name, and 1 for the version below.
             // A reader that relied on a terminator, or cut off the last character as if it were
             // one, would give another text.
             SetValue(m, e, "DisplayName", REG_SZ, "Unterminated", 12);
             SetValue(m, e, "DisplayVersion", REG_SZ, "3", 1);
         },
         Expected("Unterminated", "3", nullptr)},
        // Longer than the buffer a value is first read into: read again, whole.
        {"a name longer than the first read", "Long",
         [m, &longName](const char* e) { SetProgram(m, e, longName.c_str()); }, Expected(longName.c_str(), nullptr, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the entries of earlier cases would be reported again. The call takes the
        // Uninstall key itself away as well, and the case's first write makes it anew; its result
        // is ignored since there may be nothing to delete.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
        c.make(Entry(c.key).c_str());
        const ProviderReport report = Ask();
        EXPECT_EQ(S_OK, report.result);
        // The whole list is compared, so an extra record fails a case as much as a missing one. An
        // entry that is left out is no error either: the result is S_OK with an empty list.
        EXPECT_EQ(c.expected, report.records);
    }
}

// The members of an extended record beyond the wide record, in one line.
std::string DescribeDetails(const tagQZPRODUCTRECORDEXW& record) {
    // A present text is put in quotes and a null one is the bare word null, so an empty string,
    // printed as "", cannot pass for a missing one.
    const auto text = [](LPCWSTR value) { return value != nullptr ? "\"" + Utf8(value) + "\"" : std::string("null"); };
    // The labels take 43 characters and five 32-bit numbers at most 10 digits each, 93 in all with
    // the NUL still to come, so 128 is enough. A further number or label has to be counted in.
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "; size=%lu; language=%lu; kind=%lu; present=%lu; flags=%lu",
                  static_cast<unsigned long>(record.dwEstimatedSizeKiB), static_cast<unsigned long>(record.dwLanguage),
                  static_cast<unsigned long>(record.dwProductIdKind), static_cast<unsigned long>(record.dwPresent),
                  static_cast<unsigned long>(record.dwFlags));
    return "location=" + text(record.pszInstallLocation) + "; source=" + text(record.pszInstallSource) +
           "; date=" + text(record.pszInstallDate) + "; iso=" + text(record.pszInstallDateIso) +
           "; uninstall=" + text(record.pszUninstallCommand) + "; quiet=" + text(record.pszQuietUninstallCommand) +
           "; tag=" + text(record.pszLanguageTag) + "; id=" + text(record.pszProductId) +
           "; key=" + text(record.pszProviderKey) + numbers;
}

LONG WINAPI CollectDetails(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    // The size of the record is checked before any extended member is read, as a plain wide record
    // ends before them. The texts are copied into the line during the callback, so nothing here
    // depends on how long the provider keeps them. The 1 returned asks for the next record.
    static_cast<std::vector<std::string>*>(context)->push_back(
        QZ_PRODUCTRECORD_IS_EXTENDED(&record->base) ? DescribeDetails(*record) : "not extended");
    return 1;
}

// What the extended record says of one entry. Whether the provider reads an entry's values
// in one pass or asks for each by name (an entry with more values than it reads), the
// record is the same: each case is made once with only its own values and once among many
// others, and both must give the expected line.
TEST_F(UninstallProvider, ExtendedRecordsCarryTheEntrysValuesOfTheirTypes) {
    const HKEY m = HKEY_LOCAL_MACHINE;
    SetEnvironmentVariableA("QZ_TEST_VENDOR", "Expanded Vendor");
    const std::string longLocation = "C:\\" + std::string(3000, 'L');
    // These two bits are expected in every case, even where the entry has neither value: for them
    // absence is an answer, namely no. Size and language are known only where a usable value
    // exists, so their bits are added by case.
    const DWORD present = QZ_PRODUCT_HAS_SYSTEM_COMPONENT | QZ_PRODUCT_HAS_UPDATE;
    const DWORD sizeAndLanguage = present | QZ_PRODUCT_HAS_SIZE | QZ_PRODUCT_HAS_LANGUAGE;
    const auto line = [](const std::string& texts, DWORD size, DWORD language, DWORD presentBits, DWORD flags) {
        return texts + "; size=" + std::to_string(size) + "; language=" + std::to_string(language) + "; kind=" +
               std::to_string(QZ_PRODUCT_ID_UNINSTALL_KEY) + "; present=" + std::to_string(presentBits) +
               "; flags=" + std::to_string(flags);
    };
    // "KEY" is exchanged in the loop below for the provider key of the view being checked, so each
    // expected line must contain it once, quotes included.
    const std::string plainTexts = "location=null; source=null; date=null; iso=null; uninstall=\"C:\\uninstall.exe\"; "
                                   "quiet=null; tag=null; id=\"App\"; key=\"KEY\"";
    struct Case {
        const char* name;
        std::function<void(const char* entry)> make;
        std::string expected;
    };
    const Case cases[] = {
        {"every member as installers write them",
         [m](const char* e) {
             SetProgram(m, e, "App");
             SetString(m, e, "InstallLocation", "C:\\Program Files\\App");
             SetString(m, e, "InstallSource", "D:\\setup");
             SetString(m, e, "QuietUninstallString", "C:\\uninstall.exe /S");
             SetString(m, e, "InstallDate", "20240131");
             SetDword(m, e, "EstimatedSize", 1234);
             SetDword(m, e, "Language", 1033);
             // A release type that names an update sets the flag and keeps the entry in the list,
             // whereas a ParentKeyName removes it. The language 1033 is 0x0409, hence the tag
             // en-US.
             SetString(m, e, "ReleaseType", "Security Update");
         },
         line("location=\"C:\\Program Files\\App\"; source=\"D:\\setup\"; date=\"20240131\"; iso=\"2024-01-31\"; "
              "uninstall=\"C:\\uninstall.exe\"; quiet=\"C:\\uninstall.exe /S\"; tag=\"en-US\"; id=\"App\"; key=\"KEY\"",
              1234, 1033, sizeAndLanguage, QZ_PRODUCT_FLAG_UPDATE)},
        {"value names in another case",
         [m](const char* e) {
             // Registry value names ignore case, so a pass that compares enumerated names itself
             // has to ignore it too. SetProgram is not used because it would create the first two
             // values in their usual spelling.
             SetString(m, e, "displayname", "App");
             SetString(m, e, "UNINSTALLSTRING", "C:\\uninstall.exe");
             SetString(m, e, "installlocation", "C:\\App");
             SetDword(m, e, "estimatedSIZE", 7);
         },
         line("location=\"C:\\App\"; source=null; date=null; iso=null; uninstall=\"C:\\uninstall.exe\"; quiet=null; "
              "tag=null; id=\"App\"; key=\"KEY\"",
              7, 0, present | QZ_PRODUCT_HAS_SIZE, 0)},
        {"values of the wrong type are left empty",
         [m](const char* e) {
             SetProgram(m, e, "App");
             // Digits in a string are not converted. The line expects 0 for size and language and
             // neither bit in present, which is how a client tells an unknown size from a size of
             // 0.
             SetString(m, e, "Language", "1033");
             SetString(m, e, "EstimatedSize", "1234");
             SetDword(m, e, "InstallDate", 20240131);
             SetValue(m, e, "InstallLocation", REG_BINARY, "C:\\", 3);
             SetDword(m, e, "ReleaseType", 1);
             const unsigned long long size = 99;
             SetValue(m, e, "QuietUninstallString", REG_QWORD, &size, sizeof size);
         },
         line(plainTexts, 0, 0, present, 0)},
        {"a size of the wrong length and languages no locale has are left empty",
         [m](const char* e) {
             SetProgram(m, e, "App");
             // The type is right but the data is 2 bytes instead of 4. Taking it would mean a
             // number with two bytes that were never read.
             SetValue(m, e, "EstimatedSize", REG_DWORD, "\x01\x02", 2);
             SetDword(m, e, "Language", 0x0400);
         },
         line(plainTexts, 0, 0, present, 0)},
        {"a language above the LCID's bits, a date of no known form, a release that is no update",
         [m](const char* e) {
             SetProgram(m, e, "App");
             // The low 16 bits are 0x0409, en-US, but there are bits set above them that no LCID
             // uses. The value is refused as a whole, not cut down to 1033.
             SetDword(m, e, "Language", 0x12340409);
             // The raw text is passed on unchanged and only the ISO form is null, so a client can
             // still show what the installer wrote.
             SetString(m, e, "InstallDate", "31.01.2024");
             SetString(m, e, "ReleaseType", "Product");
         },
         line("location=null; source=null; date=\"31.01.2024\"; iso=null; uninstall=\"C:\\uninstall.exe\"; quiet=null; "
              "tag=null; id=\"App\"; key=\"KEY\"",
              0, 0, present, 0)},
        {"an expandable location and one longer than any first read",
         [m, &longLocation](const char* e) {
             SetProgram(m, e, "App");
             const char source[] = "%QZ_TEST_VENDOR%\\setup";
             SetValue(m, e, "InstallSource", REG_EXPAND_SZ, source, sizeof source);
             SetString(m, e, "InstallLocation", longLocation.c_str());
         },
         line("location=\"" + longLocation + "\"; source=\"Expanded Vendor\\setup\"; date=null; iso=null; "
              "uninstall=\"C:\\uninstall.exe\"; quiet=null; tag=null; id=\"App\"; key=\"KEY\"",
              0, 0, present, 0)},
    };
    for (const Case& c : cases) {
        for (const bool amongOthers : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (amongOthers ? ", among twenty other values" : ""));
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
            const std::string entry = Entry("App");
            c.make(entry.c_str());
            // The condition includes amongOthers, so the first run adds nothing. The second adds
            // Other0 to Other19 with 300 characters each, which raises both the number of values
            // and the amount of data in the entry.
            for (int i = 0; amongOthers && i < 20; ++i) {
                SetString(m, entry.c_str(), ("Other" + std::to_string(i)).c_str(), std::string(300, 'o').c_str());
            }
            IQZProductProviderEx* provider = nullptr;
            ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZUninstallProvider, nullptr, 0, IID_IQZProductProviderEx,
                                                reinterpret_cast<void**>(&provider)));
            std::vector<std::string> details;
            // The method takes its callback as an LPVOID, so the compiler does not check the
            // signature: CollectDetails must keep its WINAPI convention and parameter types by
            // hand.
            EXPECT_EQ(S_OK, provider->EnumProductsEx(reinterpret_cast<LPVOID>(&CollectDetails), &details));
            // The provider is released before the framework is asked to free unused libraries,
            // since a module with a living object is still in use. This runs on every round, so
            // each one creates the provider afresh.
            provider->Release();
            QZFreeUnusedLibraries();
            std::vector<std::string> expected;
            for (const DWORD view : kViews) {
                std::string one = c.expected;
                const std::string key = (view == 64 ? "HKLM\\64\\" : "HKLM\\32\\") + std::string("App");
                // The 5 is the length of KEY with its two quotes. For the 32-bit view key="KEY"
                // becomes key="HKLM\32\App".
                one.replace(one.find("\"KEY\""), 5, "\"" + key + "\"");
                expected.push_back(one);
            }
            EXPECT_EQ(expected, details);
        }
    }
}

// What a client of the second form saw: each record described, or its size where it does
// not hold the second form.
struct SecondFormSink {
    // Travels through the enumeration as the context pointer, so one callback can serve tests that
    // look at different members.
    std::function<std::string(const tagQZPRODUCTRECORDEXW&)> describe;
    std::vector<std::string> lines;
};

LONG WINAPI CollectSecondForm(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    auto* sink = static_cast<SecondFormSink*>(context);
    // Whether the record reaches as far as dwFlags2 is checked before `describe` may read any
    // member of the second form. A shorter record adds its size as a line, which then shows in the
    // failed comparison.
    sink->lines.push_back(QZ_PRODUCTRECORDEX_HAS(record, dwFlags2) ? sink->describe(*record)
                                                                   : "size " + std::to_string(record->base.cbSize));
    return 1;
}

// Asks the provider for records of the second form, each described by `describe`.
std::vector<std::string> AskSecondForm(std::function<std::string(const tagQZPRODUCTRECORDEXW&)> describe) {
    SecondFormSink sink{std::move(describe), {}};
    IQZProductProviderEx2* provider = nullptr;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. Hence the null
    // check below, which returns an empty list and lets the caller's comparison fail as well.
    EXPECT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZUninstallProvider, nullptr, 0, IID_IQZProductProviderEx2,
                                        reinterpret_cast<void**>(&provider)));
    if (provider == nullptr) return {};
    EXPECT_EQ(S_OK, provider->EnumProductsEx2(reinterpret_cast<LPVOID>(&CollectSecondForm), &sink));
    provider->Release();
    QZFreeUnusedLibraries();
    return sink.lines;
}

// The members of the second form, in one line.
std::string DescribeSecondForm(const tagQZPRODUCTRECORDEXW& record) {
    // The marks at the end are the known bits, a slash, and the set bits, so 0/0 means that
    // nothing is known of any mark and not that all are known to be off.
    const auto text = [](LPCWSTR value) { return value != nullptr ? "\"" + Utf8(value) + "\"" : std::string("null"); };
    return "help=" + text(record.pszHelpLink) + "; about=" + text(record.pszAboutLink) +
           "; updates=" + text(record.pszUpdateLink) + "; contact=" + text(record.pszContact) +
           "; comments=" + text(record.pszComments) + "; icon=" + text(record.pszDisplayIcon) +
           "; modify=" + text(record.pszModifyCommand) + "; package=" + text(record.pszLocalPackage) +
           "; marks=" + std::to_string(record.dwPresent2) + "/" + std::to_string(record.dwFlags2);
}

// The rest of what an entry says, as the second form carries it: each text as it is, each
// mark known where the entry holds a number for it, set where that number is not 0.
TEST_F(UninstallProvider, TheSecondFormCarriesTheRestOfTheEntry) {
    const HKEY m = HKEY_LOCAL_MACHINE;
    struct Case {
        const char* name;
        std::function<void(const char* entry)> make;
        std::string expected;
    };
    const std::string none = "help=null; about=null; updates=null; contact=null; comments=null; icon=null; "
                             "modify=null; package=null; marks=0/0";
    const Case cases[] = {
        {"every value as installers write them",
         [m](const char* e) {
             SetString(m, e, "HelpLink", "https://help.example/app");
             SetString(m, e, "URLInfoAbout", "https://about.example/app");
             SetString(m, e, "URLUpdateInfo", "https://update.example/app");
             SetString(m, e, "Contact", "Support, \"Team\"");
             SetString(m, e, "Comments", "Line one\nline two");
             SetString(m, e, "DisplayIcon", "C:\\App\\app.exe,0");
             SetString(m, e, "ModifyPath", "C:\\App\\setup.exe /modify");
             SetDword(m, e, "NoModify", 1);
             SetDword(m, e, "NoRemove", 0);
             // The three numbers 1, 0 and 2 give marks=7/5: all three are present, 1 + 2 + 4, and
             // all but NoRemove are set, 1 + 4. The 2 shows that a number other than 1 also counts
             // as set.
             SetDword(m, e, "NoRepair", 2);
         },
         "help=\"https://help.example/app\"; about=\"https://about.example/app\"; "
         "updates=\"https://update.example/app\"; contact=\"Support, \"Team\"\"; comments=\"Line one\nline two\"; "
         "icon=\"C:\\App\\app.exe,0\"; modify=\"C:\\App\\setup.exe /modify\"; package=null; marks=7/5"},
        {"none of them", [](const char*) {}, none},
        {"values of the wrong type are left empty",
         [m](const char* e) {
             SetDword(m, e, "HelpLink", 1);
             SetValue(m, e, "Contact", REG_BINARY, "Me", 2);
             SetString(m, e, "NoModify", "1");
             // One byte instead of four: the mark is left unknown, not known and off, so it shows
             // in neither half of marks=0/0.
             SetValue(m, e, "NoRepair", REG_DWORD, "\x01", 1);
         },
         none},
    };
    for (const Case& c : cases) {
        for (const bool amongOthers : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (amongOthers ? ", among forty other values" : ""));
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
            const std::string entry = Entry("App");
            // Written before the case's own values, so the entry is listed even in the case that
            // adds nothing.
            SetProgram(m, entry, "App");
            c.make(entry.c_str());
            for (int i = 0; amongOthers && i < 40; ++i) {
                SetString(m, entry.c_str(), ("Other" + std::to_string(i)).c_str(), "other");
            }
            // None of the described members names the view, so the records of one entry are equal
            // and the expected line is simply repeated, twice in a 64-bit build.
            EXPECT_EQ(std::vector<std::string>(std::size(kViews), c.expected), AskSecondForm(&DescribeSecondForm));
        }
    }
}

// An install date is a day of the calendar: the leap day of a year divisible by 100 only
// where it is divisible by 400 too.
TEST_F(UninstallProvider, InstallDatesAreDaysOfTheCalendar) {
    struct Case {
        const char* raw;
        const char* iso;  // null: no date
    };
    // 2000 divides by 400 and keeps its leap day; 1900 and 2100 do not. 2023 has none, 20241301
    // has a month 13, and April has no day 31. 1600-12-31 is the day before Windows file times
    // begin and is refused too. Only eight digits, or the form with hyphens, are read: seven
    // digits or slashes give no date.
    const Case cases[] = {
        {"20240229", "2024-02-29"}, {"2024-02-29", "2024-02-29"}, {"20000229", "2000-02-29"},
        {"19000229", nullptr},      {"2100-02-29", nullptr},      {"20230229", nullptr},
        {"20241301", nullptr},      {"20240431", nullptr},        {"16001231", nullptr},
        {"2024022", nullptr},       {"2024/02/28", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
        SetProgram(HKEY_LOCAL_MACHINE, Entry("App"), "App");
        SetString(HKEY_LOCAL_MACHINE, Entry("App").c_str(), "InstallDate", c.raw);
        // The raw text is expected back in every row, including those whose date is refused.
        const std::string expected = "raw=\"" + std::string(c.raw) + "\" iso=" + (c.iso ? c.iso : "null");
        EXPECT_EQ(std::vector<std::string>(std::size(kViews), expected),
                  AskSecondForm([](const tagQZPRODUCTRECORDEXW& record) {
                      return "raw=\"" + Utf8(record.pszInstallDate) + "\" iso=" +
                             (record.pszInstallDateIso ? Utf8(record.pszInstallDateIso) : std::string("null"));
                  }));
    }
}

// A language is one the product is in: the neutral primary language stands for the user's
// or the system's, whichever it is, and is no product's language, with any sublanguage.
TEST_F(UninstallProvider, NeutralLanguagesAreNoProductsLanguage) {
    struct Case {
        DWORD lcid;
        const char* tag;  // null: no language
    };
    // The low 10 bits of a language identifier are the primary language and the next 6 the
    // sublanguage. 0x0409 has primary 9; 0x0400 to 0x1400 have sublanguages 1 to 5 over primary 0,
    // so all of them are refused like plain 0.
    const Case cases[] = {
        {0x0409, "en-US"}, {0x0407, "de-DE"}, {0x0000, nullptr}, {0x0400, nullptr},
        {0x0800, nullptr}, {0x0C00, nullptr}, {0x1000, nullptr}, {0x1400, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcid);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
        SetProgram(HKEY_LOCAL_MACHINE, Entry("App"), "App");
        SetDword(HKEY_LOCAL_MACHINE, Entry("App").c_str(), "Language", c.lcid);
        const std::string expected = c.tag ? std::string(c.tag) + " " + std::to_string(c.lcid) : "none";
        EXPECT_EQ(std::vector<std::string>(std::size(kViews), expected),
                  AskSecondForm([](const tagQZPRODUCTRECORDEXW& record) {
                      // The bit and the tag have to agree. A tag that comes without the bit gives
                      // a line that matches no row of the table.
                      if ((record.dwPresent & QZ_PRODUCT_HAS_LANGUAGE) == 0) {
                          return record.pszLanguageTag == nullptr ? std::string("none") : "tag without language";
                      }
                      return Utf8(record.pszLanguageTag) + " " + std::to_string(record.dwLanguage);
                  }));
    }
}

TEST_F(UninstallProvider, ReportsInRegistryOrderAndStopsWhenAsked) {
    // Created in an order other than the expected one, to show that the key order counts. The
    // registry sorts subkeys without regard to case, so alpha comes first; a sort by character
    // code would put it last.
    for (const char* name : {"Charlie", "alpha", "Bravo"}) SetProgram(HKEY_LOCAL_MACHINE, Entry(name), name);
    SetProgram(HKEY_CURRENT_USER, Entry("Delta"), "Delta");
    // The machine's entries first, then the user's.
    std::vector<std::string> all = Expected({{"alpha", nullptr, nullptr}, {"Bravo", nullptr, nullptr},
                                             {"Charlie", nullptr, nullptr}});
    all.push_back(ExpectedForUser("Delta"));
    EXPECT_EQ(all, Ask().records);

    // Two stops in the middle of the first view. Three stops right after its last entry, so the
    // request must also keep the provider from going on to the next view or to the user's key.
    // Being stopped is a success, S_OK.
    for (int stopAfter : {2, 3}) {
        SCOPED_TRACE(stopAfter);
        const ProviderReport stopped = Ask(stopAfter);
        EXPECT_EQ(S_OK, stopped.result);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + stopAfter), stopped.records);
    }
}

// A per-user install writes its entry below the current user's key; the same rules count it.
TEST_F(UninstallProvider, ReportsTheCurrentUsersEntriesWithTheirScope) {
    SetProgram(HKEY_CURRENT_USER, Entry("UserApp"), "User App");
    SetString(HKEY_CURRENT_USER, Entry("UserApp").c_str(), "DisplayVersion", "2.0");
    // Has a name but no uninstall command, so it is left out; UserUpdate below is left out for its
    // parent key name. Of the three entries only UserApp remains, once in either build.
    SetString(HKEY_CURRENT_USER, Entry("UserHidden").c_str(), "DisplayName", "No command");
    SetProgram(HKEY_CURRENT_USER, Entry("UserUpdate"), "User update");
    SetString(HKEY_CURRENT_USER, Entry("UserUpdate").c_str(), "ParentKeyName", "UserApp");
    const ProviderReport report = Ask();
    EXPECT_EQ(S_OK, report.result);
    EXPECT_EQ(std::vector<std::string>{ExpectedRecord("User App", "2.0", nullptr, QZ_PRODUCT_SOURCE_UNINSTALL,
                                                      QZ_PRODUCT_SCOPE_USER, 0, GUID_NULL)},
              report.records);
}

// An entry written below a key of HKEY_USERS for the test, removed again.
class UsersEntry {
public:
    UsersEntry(const std::string& hive, const char* name)
        : path_(hive + "\\" + kUninstall + "\\" + name), hive_(hive) {
        qz::UniqueHKey existing;
        // Must be asked before SetProgram, which creates the hive key when it is missing. The
        // answer decides whether the destructor may take the whole hive key away or only the
        // entry.
        made_ = RegOpenKeyExA(HKEY_USERS, hive.c_str(), 0, KEY_READ, existing.put()) != ERROR_SUCCESS;
        SetProgram(HKEY_USERS, path_, name);
    }
    ~UsersEntry() {
        RegDeleteTreeA(HKEY_USERS, path_.c_str());
        RegDeleteKeyA(HKEY_USERS, path_.c_str());
        // A hive key made for the test goes with it, once nothing else is in it.
        if (made_) RegDeleteTreeA(HKEY_USERS, hive_.c_str());
    }
    // A copy would delete the same keys a second time, possibly while the first object still needs
    // them.
    UsersEntry(const UsersEntry&) = delete;
    UsersEntry& operator=(const UsersEntry&) = delete;

private:
    std::string path_, hive_;
    bool made_ = false;
};

// Every user's programs: the entries of each user hive loaded under HKEY_USERS, with scope
// user and the user's SID, the account name where the SID resolves; not those of a hive of
// a user's classes; the current user's once, through HKCU (here the sandbox's), never again
// under its SID; the local system's ".DEFAULT" once, as S-1-5-18. (The current user's
// account does not resolve with the sandbox's machine key, which holds no accounts: its
// name is checked in a real prefix, by the installed-programs suite.)
TEST_F(UninstallProvider, ReportsEveryLoadedUsersEntriesOnce) {
    const std::wstring other = L"S-1-5-21-1111-2222-3333-1001";
    // Declared before the hives, so it is destroyed after them: the hives are unloaded first and
    // their files are no longer in use when the folder goes.
    TempFolder folder(L"hives");
    const LoadedHive user(other, folder.path() + L"\\other.dat", {{"Other App", {}, {}}, {"Other Tool", {}, {}}});
    const LoadedHive classes(other + L"_Classes", folder.path() + L"\\classes.dat", {{"Classes App", {}, {}}});
    // Together with "Classes App" this entry is there to be missing: neither name may appear in
    // the lists below.
    const UsersEntry twice(CurrentUserSid(), "Current Twice");
    const UsersEntry system(".DEFAULT", "System App");
    SetProgram(HKEY_CURRENT_USER, Entry("Mine"), "Mine");

    const std::vector<std::string> users = AskSecondForm([](const tagQZPRODUCTRECORDEXW& record) {
        const auto text = [](LPCWSTR value) { return value != nullptr ? Utf8(value) : std::string("null"); };
        // In the base record pszText1 is the name, dwValue2 the scope and dwValue3 the view.
        const std::string line = text(record.base.pszText1) + " scope=" + std::to_string(record.base.dwValue2) +
                                 " view=" + std::to_string(record.base.dwValue3) + " key=" + text(record.pszProviderKey) +
                                 " sid=" + text(record.pszUserSid);
        // The current user's line ends before the account name, since whether that name resolves
        // is not part of this test. The expected line for "Mine" therefore has no "user=".
        if (text(record.pszUserSid) == CurrentUserSid()) return line;
        return line + " user=" + (record.pszUserName ? "named" : "null");
    });
    const std::string scope = " scope=" + std::to_string(QZ_PRODUCT_SCOPE_USER) + " view=0";
    const std::string sid = Utf8(other.c_str());
    // The order is part of the check: the current user, then the local system, then the other
    // hives. No entry was written under the machine's key, so every record is a user's. The
    // comparison minds case: the key is expected as ".Default", though the entry was written under
    // ".DEFAULT".
    EXPECT_EQ((std::vector<std::string>{
                  "Mine" + scope + " key=HKCU\\Mine sid=" + CurrentUserSid(),
                  "System App" + scope + " key=HKU\\.Default\\System App sid=S-1-5-18 user=named",
                  "Other App" + scope + " key=HKU\\" + sid + "\\Other App sid=" + sid + " user=null",
                  "Other Tool" + scope + " key=HKU\\" + sid + "\\Other Tool sid=" + sid + " user=null",
              }),
              users);
    // A client of the wide record sees them too.
    std::vector<std::string> wide = Ask().records;
    // The four are Mine, System App, Other App and Other Tool.
    EXPECT_EQ(4u, std::count_if(wide.begin(), wide.end(), [](const std::string& line) {
                  return line.find("scope=" + std::to_string(QZ_PRODUCT_SCOPE_USER)) != std::string::npos;
              }));

    // Where the local system's profile is listed by its SID, ".DEFAULT" is that profile
    // again: read under the SID alone.
    const UsersEntry service("S-1-5-18", "Service App");
    const std::vector<std::string> again = AskSecondForm([](const tagQZPRODUCTRECORDEXW& record) {
        return Utf8(record.base.pszText1) + " key=" + Utf8(record.pszProviderKey);
    });
    EXPECT_EQ((std::vector<std::string>{"Mine key=HKCU\\Mine", "Service App key=HKU\\S-1-5-18\\Service App",
                                        "Other App key=HKU\\" + sid + "\\Other App",
                                        "Other Tool key=HKU\\" + sid + "\\Other Tool"}),
              again);
}

TEST_F(UninstallProvider, WithoutAnUninstallKeyReportsNothing) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
    const ProviderReport report = Ask();
    // A key that does not exist is an empty source, not an error; only one that exists and cannot
    // be read makes the result a failure, as the next test shows.
    EXPECT_EQ(S_OK, report.result);
    EXPECT_TRUE(report.records.empty());
}

// The other source is still reported.
TEST_F(UninstallProvider, AnUnreadableUninstallKeyIsAFailure) {
    SetProgram(HKEY_LOCAL_MACHINE, Entry("App"), "App");
    SetProgram(HKEY_CURRENT_USER, Entry("Mine"), "Mine");
    // Made after the entries, since nothing could be written below the key once access is denied.
    NoAccessKey locked(machine(), kUninstall.c_str());
    // If the key could still be read, the test would check nothing, so it stops here.
    ASSERT_TRUE(locked.locked());
    const ProviderReport report = Ask();
    // The failure comes together with records: a caller that sees E_ACCESSDENIED may already have
    // been given the programs of the sources that could be read.
    EXPECT_EQ(E_ACCESSDENIED, report.result);
    EXPECT_EQ(std::vector<std::string>{ExpectedForUser("Mine")}, report.records);
}

}  // namespace
