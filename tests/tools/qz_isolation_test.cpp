// qz beside a provider that crashes or hangs: every other provider is still reported, the
// bad one is named with what happened, the run ends within the time limit, no process is
// left, and the documents stay whole. One case per row of the bad providers' table, each
// walked beside the shipped providers and two good fixtures, in the tools suite's prefix.
#include "bad_providers/bad_providers.h"
#include "component_fixtures.h"
#include "handles.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "qzproviders.h"
#include "registry_sandbox.h"
#include "sample_packages.h"
#include "shipped_providers.h"
#include "test_guids.h"
#include "tool_provider_records.h"
#include "tool_support.h"
#include "wide_registry.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace qztest;

namespace {

// Walked in this order: the ANSI category (the good ANSI fixture, then the bad provider),
// then the wide one (the good wide fixture, the uninstall and the installer providers), so
// that good providers come both before and after the bad one.
// {9B0A0D00-0BAD-4E00-9000-000000000001}
constexpr CLSID kBadProvider = {0x9B0A0D00, 0x0BAD, 0x4E00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QZ Isolation Tool";
const char kEntryName[] = "QZ Isolation Tool";
const char kAnsiName[] = "QZ Tool ANSI";
const char kWideName[] = "QZ Tool Wide";
// What a run may take beyond the limit on a loaded machine: starting qz, the providers and
// a process of its own for each provider after the bad one.
constexpr unsigned kOwnWorkSeconds = 15;

// A provider that hangs is waited for until the limit, which is kept short so that the case
// ends soon; every other way to fail ends its turn at once. The providers after the bad one
// are asked in processes of their own under the same limit, so it must leave a good
// provider (the Windows Installer's starts slowly on a loaded machine) time to answer.
bool WaitsOutTheLimit(const bad::Provider& row) { return row.way == bad::kHang || row.way == bad::kLoop; }
unsigned LimitFor(const bad::Provider& row) { return WaitsOutTheLimit(row) ? 5 : 60; }

std::string BadName(const bad::Provider& row) { return std::string("QZ Bad ") + row.name; }

// A file of the test's own in the temporary folder.
std::string TempPath(const std::string& name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "qz_isolation_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int Regsvr32(const std::string& module) {
    return RunProgram("regsvr32 /s \"" + ExecutableDirectory() + "\\" + module + "\"").exitCode;
}

// The qz processes running in the prefix.
int QzProcesses() {
    const qz::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        if (lstrcmpiA(entry.szExeFile, "qz.exe") == 0) ++count;
    }
    return count;
}

// How the bad provider must be named: what happened, in qz's words.
std::vector<std::string> ExpectedReasons(const bad::Provider& row) {
    const std::string module = std::string("in bad_") + row.name + ".dll at offset 0x";
    switch (row.way) {
        case bad::kAccessViolation:
            // The loader catches what DllMain raises and fails the load.
            if (row.entry == bad::kDllMain) return {"was not asked: its module cannot be loaded"};
            return {"crashed: exception 0xC0000005 (access violation) " + module};
        case bad::kStackOverflow: return {"crashed: exception 0xC00000FD (stack overflow) " + module};
        // x86 unwinds by tables of each module, which end at the provider's edge, and so
        // calls abort; x64 unwinds by the system's exceptions, which nothing catches.
        case bad::kCppException:
            return {"crashed: it called abort", "crashed: exception 0x20474343 (a C++ exception that nothing caught) " + module};
        case bad::kAbort: return {"crashed: it called abort"};
        case bad::kHang:
        case bad::kLoop: return {"did not answer within " + std::to_string(LimitFor(row)) + " s"};
    }
    return {};
}

class QzIsolation : public WithSamplePackages {
protected:
    void SetUp() override {
        WithSamplePackages::SetUp();
        if (HasFatalFailure()) return;
        Clear();
        for (const std::string& module : ModuleAndShippedProviders()) ASSERT_EQ(0, Regsvr32(module)) << module;
        RegisterProvider(kToolProviderAnsi, kAnsiName, QZ_CATEGORY_PRODUCT_PROVIDERS, FixturePath("tool_prov_ansi"));
        RegisterProvider(kToolProviderWide, kWideName, QZ_CATEGORY_PRODUCT_PROVIDERS_W,
                         ExecutableDirectory() + "\\signed\\tool_prov_wide_one.dll");
        SetString(HKEY_LOCAL_MACHINE, kEntryKey, "DisplayName", kEntryName);
        SetString(HKEY_LOCAL_MACHINE, kEntryKey, "UninstallString", "C:\\QZ Isolation Tool\\uninstall.exe");
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kEntryKey);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane");
    }
    static void RegisterProvider(const GUID& clsid, const std::string& name, const char* category,
                                 const std::string& path) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), nullptr, name.c_str());
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), QZ_VALUE_FILE, path.c_str());
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(category, clsid).c_str(), nullptr, name.c_str());
    }
    static void RegisterBad(const bad::Provider& row, const std::string& path) {
        RegisterProvider(kBadProvider, BadName(row), QZ_CATEGORY_PRODUCT_PROVIDERS, path);
    }

    // Runs qz with the limit; checks that it ended within the limit and its own work, left
    // no process behind, and named the bad provider with its reason and nothing else.
    static ProgramRun RunBeside(const bad::Provider& row, const std::string& arguments) {
        const ULONGLONG start = GetTickCount64();
        const unsigned limit = LimitFor(row);
        const ProgramRun run = RunQz(arguments + " --provider-timeout " + std::to_string(limit));
        const ULONGLONG took = GetTickCount64() - start;
        SCOPED_TRACE(arguments);
        if (WaitsOutTheLimit(row)) {
            EXPECT_GE(took, limit * 1000ull);
            EXPECT_LT(took, (limit + kOwnWorkSeconds) * 1000ull);
        } else {
            EXPECT_LT(took, kOwnWorkSeconds * 1000ull) << "a turn waited for the limit";
        }
        // Only the bad provider may outlast the limit: a good one that did would be lost.
        size_t outlasted = 0;
        for (size_t at = run.err.find("did not answer"); at != std::string::npos;
             at = run.err.find("did not answer", at + 1)) {
            ++outlasted;
        }
        EXPECT_EQ(WaitsOutTheLimit(row) ? 1u : 0u, outlasted) << run.err;
        EXPECT_EQ(0, QzProcesses()) << "a qz process was left behind";
        const std::string named = "qz: provider " + BadName(row) + " " + GuidString(kBadProvider) + " ";
        const size_t at = run.err.find(named);
        EXPECT_NE(std::string::npos, at) << run.err;
        if (at != std::string::npos) {
            const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
            const auto reasons = ExpectedReasons(row);
            EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                                    [&](const std::string& r) { return line.find(named + r) == 0; }))
                << line;
        }
        EXPECT_EQ(std::string::npos, run.err.find("qz: provider QZ Tool")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("qz itself failed")) << run.err;
        return run;
    }

    static std::vector<Row> Json(const ProgramRun& run) {
        std::vector<Row> rows;
        std::string error;
        EXPECT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        return rows;
    }
};

// The products every good provider must still report, a row each (--each-source): the
// fixtures' every record, the uninstall entry and the machine sample package.
std::multiset<std::pair<std::string, std::string>> GoodProducts() {
    std::multiset<std::pair<std::string, std::string>> products;
    for (const ToolRecord& r : kToolAnsiRecords) products.insert({kAnsiName, Utf8(WideFromAnsi(Ansi(r.name)))});
    for (const ToolRecord& r : kToolWideRecords) products.insert({kWideName, Utf8(r.name)});
    products.insert({"Uninstall registry", kEntryName});
    products.insert({"Windows Installer", kMachineSample.name});
    return products;
}

void ExpectProducts(const std::vector<Row>& rows, const bad::Provider& row, bool badReported) {
    std::multiset<std::pair<std::string, std::string>> listed;
    for (const Row& r : rows) listed.insert({r.at("provider"), r.at("name")});
    for (const auto& product : GoodProducts()) {
        EXPECT_NE(0u, listed.count(product)) << product.first << ": " << product.second;
    }
    // What the bad provider reported before it failed is kept, as for a provider whose
    // EnumProducts fails part-way.
    EXPECT_EQ(badReported ? 1u : 0u, listed.count({BadName(row), bad::kProductName}));
}

// One case per row of the bad providers' table, each a test of its own so that each has the
// suite's time for a test.
class QzBesideABadProvider : public QzIsolation, public ::testing::WithParamInterface<bad::Provider> {};

INSTANTIATE_TEST_SUITE_P(EachWayToFail, QzBesideABadProvider, ::testing::ValuesIn(bad::kProviders),
                         [](const ::testing::TestParamInfo<bad::Provider>& info) { return std::string(info.param.name); });

TEST_P(QzBesideABadProvider, EveryGoodProviderIsReported) {
    const bad::Provider& row = GetParam();
    RegisterBad(row, FixturePath((std::string("bad_") + row.name).c_str()));
    // Only a failure in the provider's own code after it reported keeps its record; a
    // DllMain that crashes is a module that cannot be loaded.
    const bool reported = bad::ReportsFirst(row.entry);

    const ProgramRun json = RunBeside(row, "products --json --each-source");
    EXPECT_EQ(5, json.exitCode) << json.err;
    const std::vector<Row> rows = Json(json);
    ExpectProducts(rows, row, reported);

    const ProgramRun csv = RunBeside(row, "products --csv --each-source");
    EXPECT_EQ(5, csv.exitCode) << csv.err;
    std::vector<std::vector<std::string>> records;
    EXPECT_TRUE(ReadCsv(csv.out, &records)) << csv.out;
    EXPECT_EQ(rows.size() + 1, records.size()) << csv.out;

    const ProgramRun table = RunBeside(row, "products");
    EXPECT_EQ(5, table.exitCode) << table.err;
    EXPECT_NE(std::string::npos, table.out.find(kEntryName)) << table.out;

    // Naming a provider creates and releases it unasked: a failure in EnumProducts
    // does not show there, and the bad provider is named with the others.
    const bool naming = row.entry != bad::kEnumProducts;
    const ProgramRun providers = naming ? RunBeside(row, "providers --json") : RunQz("providers --json --provider-timeout 60");
    EXPECT_EQ(naming ? 5 : 0, providers.exitCode) << providers.err;
    std::set<std::string> named, expected = {kAnsiName, kWideName, "Uninstall registry", "Windows Installer"};
    for (const Row& r : Json(providers)) named.insert(r.at("name"));
    if (!naming) expected.insert(BadName(row));
    EXPECT_EQ(expected, named);

    const ProgramRun shown = RunBeside(row, "show-product \"QZ Isolation Tool\" --json");
    EXPECT_EQ(5, shown.exitCode) << shown.err;
    const std::vector<Row> found = Json(shown);
    ASSERT_EQ(1u, found.size()) << shown.out;
    EXPECT_EQ(kEntryName, found[0].at("name"));

    // Against the current listing: one with a provider passed over is not compared.
    const std::string snapshot = TempPath("snapshot.json");
    std::ofstream(snapshot, std::ios::binary) << json.out;
    const ProgramRun diff = RunBeside(row, "diff \"" + snapshot + "\"");
    EXPECT_EQ(5, diff.exitCode) << diff.err;
    DeleteFileA(snapshot.c_str());
}

// The same filter decides in the process that asks a provider after a crash: the signed
// good fixture is asked there, the unsigned shipped providers are named as not admitted.
TEST_F(QzIsolation, TheTrustFilterHoldsInTheProviderProcesses) {
    const bad::Provider& crash =
        *std::find_if(std::begin(bad::kProviders), std::end(bad::kProviders),
                      [](const bad::Provider& row) { return std::strcmp(row.name, "enum_crash") == 0; });
    RegisterBad(crash, ExecutableDirectory() + "\\signed\\bad_enum_crash.dll");
    // Only providers after the crash: those are asked in processes of their own.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, ComponentKey(kToolProviderAnsi).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kToolProviderAnsi).c_str());
    const ProgramRun run = RunBeside(crash, "products --json --trusted=1");
    EXPECT_EQ(5, run.exitCode) << run.err;
    std::set<std::string> providers;
    for (const Row& r : Json(run)) providers.insert(r.at("provider"));
    EXPECT_EQ((std::set<std::string>{BadName(crash), kWideName}), providers);
    for (const char* shipped : {"Uninstall registry", "Windows Installer"}) {
        EXPECT_NE(std::string::npos,
                  run.err.find("qz: provider " + std::string(shipped) + " {"))
            << run.err;
    }
    EXPECT_NE(std::string::npos, run.err.find("was not asked: the trust filter did not admit its module")) << run.err;
}

TEST_F(QzIsolation, TheTimeLimitIsAnOptionOfTheCommandsThatAskProviders) {
    struct Case {
        const char* arguments;
        int exitCode;
    };
    for (const Case& c : {Case{"products --provider-timeout", 2}, Case{"products --provider-timeout x", 2},
                          Case{"products --provider-timeout -1", 2}, Case{"products --provider-timeout=0", 0},
                          Case{"providers --provider-timeout 5", 0}, Case{"components --provider-timeout 5", 2}}) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunQz(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    }
    EXPECT_NE(std::string::npos, RunQz("products --help").out.find("--provider-timeout SECONDS"));
}

// qz ended from outside while a provider process it started hangs: the job it put that
// process in ends it too.
TEST_F(QzIsolation, ProviderProcessesEndWithQz) {
    const auto row = [](const char* name) {
        return *std::find_if(std::begin(bad::kProviders), std::end(bad::kProviders),
                             [&](const bad::Provider& r) { return std::strcmp(r.name, name) == 0; });
    };
    RegisterBad(row("enum_crash"), FixturePath("bad_enum_crash"));
    // {1B0A0D00-0BAD-4E00-9000-000000000002}: the first wide provider, after the crash, so the
    // first asked in a process of its own.
    constexpr CLSID kHanging = {0x1B0A0D00, 0x0BAD, 0x4E00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
    RegisterProvider(kHanging, "QZ Bad enum_hang", QZ_CATEGORY_PRODUCT_PROVIDERS_W, FixturePath("bad_enum_hang"));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + ExecutableDirectory() + "\\qz.exe\" products --provider-timeout 120";
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    const qz::UniqueKernelHandle processHandle(process.hProcess), thread(process.hThread);
    const auto waitFor = [](int processes) {
        for (int i = 0; i < 300 && QzProcesses() != processes; ++i) Sleep(100);
        return QzProcesses();
    };
    ASSERT_EQ(2, waitFor(2)) << "qz and the process asking the hanging provider";
    Sleep(1000);
    ASSERT_EQ(2, QzProcesses()) << "the provider process hangs";
    TerminateProcess(processHandle.get(), 9);
    EXPECT_EQ(0, waitFor(0)) << "a provider process outlived qz";
}

// A crash on a thread of qz's own, not a provider's turn: exit code 1 and a message, never
// the code the exception's number would give.
TEST_F(QzIsolation, ACrashOfQzItselfEndsWithExitCodeOne) {
    const bad::Provider& hang =
        *std::find_if(std::begin(bad::kProviders), std::end(bad::kProviders),
                      [](const bad::Provider& row) { return row.way == bad::kHang; });
    RegisterBad(hang, FixturePath((std::string("bad_") + hang.name).c_str()));
    const std::string errors = TempPath("errors.txt");
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    qz::UniqueFile errorFile(CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0,
                                         nullptr));
    ASSERT_TRUE(errorFile);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errorFile.get();
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + ExecutableDirectory() + "\\qz.exe\" products --provider-timeout 60";
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process));
    const qz::UniqueKernelHandle processHandle(process.hProcess), thread(process.hThread);
    // While qz waits for the hanging provider, a thread of its own jumps to address 16.
    Sleep(3000);
    const qz::UniqueKernelHandle injected(CreateRemoteThread(
        processHandle.get(), nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<ULONG_PTR>(16)), nullptr,
        0, nullptr));
    ASSERT_TRUE(injected) << GetLastError();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(processHandle.get(), 30000));
    DWORD exitCode = 0;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    EXPECT_EQ(1u, exitCode);
    errorFile.reset();
    const std::string err = ReadFileText(errors);
    DeleteFileA(errors.c_str());
    EXPECT_NE(std::string::npos, err.find("qz: qz itself failed (exception 0xC0000005, access violation")) << err;
}

}  // namespace
