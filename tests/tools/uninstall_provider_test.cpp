// The uninstall-registry provider against uninstall entries made in the registry sandbox:
// which entries count as installed programs, what each record carries, the order and the
// stop request of the callback, and a key it may not read.
#include "provider_support.h"
#include "qzproviders.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Taken relative to HKEY_LOCAL_MACHINE. The tests delete this whole tree, so they may run only
// while the fixture's sandbox is in place.
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Serves both as a key name, through GuidString, and as the code expected in the record. Two cases
// share it, so the only difference between them is the installer's mark.
constexpr GUID kInstallerCode = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// Every record of this provider comes from the machine's uninstall registry. A 32-bit
// module in the 32-bit test prefix reads the one view there is. A 64-bit module reads the
// 64-bit view, then the 32-bit one; the sandbox's machine key lies under HKEY_CURRENT_USER,
// which both views share, so each entry is reported once for each view.
#ifdef _WIN64
constexpr DWORD kViews[] = {64, 32};
#else
constexpr DWORD kViews[] = {32};
#endif

// A null version or publisher means that the record carries none. The default code lets a
// three-value initialiser stand for an entry without a product code.
struct Listed {
    const char* name;
    const char* version;
    const char* publisher;
    GUID code = GUID_NULL;
};

// The records of the entries, view by view, each view's in registry order.
std::vector<std::string> Expected(const std::vector<Listed>& entries) {
    std::vector<std::string> records;
    // The view is the outer loop because the provider finishes one view before it starts the next.
    // On 64-bit, entries A and B give A/64, B/64, A/32, B/32; with the loops swapped, each test
    // with several entries would fail on order.
    for (const DWORD view : kViews) {
        for (const Listed& e : entries) {
            records.push_back(ExpectedRecord(e.name, e.version, e.publisher, QZ_PRODUCT_SOURCE_UNINSTALL,
                                             QZ_PRODUCT_SCOPE_MACHINE, view, e.code));
        }
    }
    return records;
}

class UninstallProvider : public RegistrySandbox {
protected:
    void SetUp() override {
        // The base set-up comes first, so that registration already runs inside the sandbox. A
        // failed assertion in the lines below keeps the test body from running.
        RegistrySandbox::SetUp();
        ASSERT_TRUE(module_.loaded());
        ASSERT_EQ(S_OK, module_.Register());
    }
    static std::string Entry(const std::string& name) { return kUninstall + "\\" + name; }
    // Without an argument the tests expect the full list; Ask(2) expects the callback to end the
    // listing after two records.
    static ProviderReport Ask(int stopAfter = -1) {
        return AskRegisteredProvider(CLSID_QZUninstallProvider, false, stopAfter);
    }

    ProviderModule module_{"qzprov_uninstall.dll"};
};

TEST_F(UninstallProvider, ReportsEachEntryThatIsAnInstalledProgram) {
    struct Case {
        const char* name;
        std::string key;
        std::function<void(const char* entry)> make;
        std::vector<std::string> expected;  // empty: not reported
    };
    const HKEY m = HKEY_LOCAL_MACHINE;
    // Needed by the expandable display name further down: "%QZ_TEST_VENDOR% Tool" must come back
    // as "Expanded Vendor Tool".
    SetEnvironmentVariableA("QZ_TEST_VENDOR", "Expanded Vendor");
    const Case cases[] = {
        {"name, version and publisher", "App",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "App One");
             SetString(m, e, "DisplayVersion", "1.0.2");
             SetString(m, e, "Publisher", "Pub One");
         },
         Expected({{"App One", "1.0.2", "Pub One"}})},
        {"the Windows Installer's entry: its key name is the product code", GuidString(kInstallerCode),
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Installer App");
             // A product code needs both this mark and a key name that is a GUID. Each of the next
             // two cases drops one of them and still expects the entry to be reported, but with
             // GUID_NULL.
             SetDword(m, e, "WindowsInstaller", 1);
         },
         Expected({{"Installer App", nullptr, nullptr, kInstallerCode}})},
        {"named by a GUID without the installer's mark: no product code", GuidString(kInstallerCode),
         [m](const char* e) { SetString(m, e, "DisplayName", "Other Installer"); },
         Expected({{"Other Installer", nullptr, nullptr}})},
        {"the installer's mark on a name that is no GUID: no product code", "{not a guid}",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Odd Entry");
             SetDword(m, e, "WindowsInstaller", 1);
         },
         Expected({{"Odd Entry", nullptr, nullptr}})},
        {"no display name", "Nameless", [m](const char* e) { SetString(m, e, "DisplayVersion", "1.0"); }, {}},
        {"empty display name", "Empty", [m](const char* e) { SetString(m, e, "DisplayName", ""); }, {}},
        {"display name that is no string", "Typed", [m](const char* e) { SetDword(m, e, "DisplayName", 7); }, {}},
        {"system component", "Hidden",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Hidden");
             SetDword(m, e, "SystemComponent", 1);
         },
         {}},
        {"system component 0; an empty version and a binary publisher count as none", "Shown",
         [m](const char* e) {
             SetString(m, e, "DisplayName", "Shown");
             // The value decides, not its presence: 1 in the case above hides the entry, 0 here
             // leaves it listed.
             SetDword(m, e, "SystemComponent", 0);
             SetString(m, e, "DisplayVersion", "");
             // A wrong type in an optional field costs only that field, while a wrong type in
             // DisplayName, as in the "Typed" case, drops the entry.
             SetValue(m, e, "Publisher", REG_BINARY, "Pub", 3);
         },
         Expected({{"Shown", nullptr, nullptr}})},
        {"expandable display name", "Expand",
         [m](const char* e) {
             const char value[] = "%QZ_TEST_VENDOR% Tool";
             SetValue(m, e, "DisplayName", REG_EXPAND_SZ, value, sizeof value);
         },
         Expected({{"Expanded Vendor Tool", nullptr, nullptr}})},
        {"texts stored without their NUL", "Unterminated",
         [m](const char* e) {
             // The text has 12 characters and the stored size is 12, so no NUL reaches the
             // registry. The reader has to go by the stored length, down to the one-byte version
             // "3".
             SetValue(m, e, "DisplayName", REG_SZ, "Unterminated", 12);
             SetValue(m, e, "DisplayVersion", REG_SZ, "3", 1);
         },
         Expected({{"Unterminated", "3", nullptr}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must see its own entry alone. Two cases use the same GUID as key name, and
        // without this the WindowsInstaller value of the first would survive into the second.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
        c.make(Entry(c.key).c_str());
        const ProviderReport report = Ask();
        EXPECT_EQ(S_OK, report.result);
        EXPECT_EQ(c.expected, report.records);
    }
}

TEST_F(UninstallProvider, ReportsInRegistryOrderAndStopsWhenAsked) {
    // Created out of order and in mixed case on purpose. The expected order ignores case; a plain
    // byte comparison would put "alpha" after "Charlie".
    for (const char* name : {"Charlie", "alpha", "Bravo"}) {
        SetString(HKEY_LOCAL_MACHINE, Entry(name).c_str(), "DisplayName", name);
    }
    const std::vector<std::string> all =
        Expected({{"alpha", nullptr, nullptr}, {"Bravo", nullptr, nullptr}, {"Charlie", nullptr, nullptr}});
    EXPECT_EQ(all, Ask().records);

    // The full list has three records on 32-bit and six on 64-bit; in both, the first two are
    // alpha and Bravo of the first view. A stop that the callback asks for is still a success.
    const ProviderReport stopped = Ask(2);
    EXPECT_EQ(S_OK, stopped.result);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 2), stopped.records);
}

TEST_F(UninstallProvider, WithoutAnUninstallKeyReportsNothing) {
    // A missing key counts as a machine with no programs, hence S_OK, unlike the unreadable key in
    // the next test.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall.c_str());
    const ProviderReport report = Ask();
    EXPECT_EQ(S_OK, report.result);
    EXPECT_TRUE(report.records.empty());
}

TEST_F(UninstallProvider, AnUnreadableUninstallKeyIsAFailure) {
    // This entry would be listed if the key could be read, so the empty result below comes from
    // the refusal and not from an empty registry.
    SetString(HKEY_LOCAL_MACHINE, Entry("App").c_str(), "DisplayName", "App");
    // Has to stay in scope until Ask has returned, since the provider must meet the key while it
    // is locked.
    NoAccessKey locked(machine(), kUninstall.c_str());
    ASSERT_TRUE(locked.locked());
    const ProviderReport report = Ask();
    EXPECT_EQ(E_ACCESSDENIED, report.result);
    EXPECT_TRUE(report.records.empty());
}

}  // namespace
