// The module the trust filter admits is the only code that runs, whatever happens around
// its file: folders renamed by another process, a link in the path retargeted, the path
// spelled as the loader would not record it, a drive-relative "File" value, and the
// modules the provider imports. Every run is counted by the fixtures' own DllMain.
#include "marked_sandbox.h"

#include "child_process.h"
#include "component_fixtures.h"
#include "qzframework.h"
#include "run_marks.h"
#include "temp_folder.h"
#include "test_guids.h"
#include "trust.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qztest;

namespace {

bool SamePath(const std::wstring& first, const std::wstring& second) {
    return lstrcmpiW(first.c_str(), second.c_str()) == 0;
}

class TrustedPaths : public MarkedSandbox {
protected:
    static std::wstring SignedMarked() { return Wide(SignedProvider("prov_marked_one")); }
    static std::wstring UnsignedMarked() { return Wide(Provider("prov_marked")); }
};

// The walks of the races: enough that the old check let the unsigned module run tens of
// times, few enough for seconds on a loaded machine.
constexpr int kRaceWalks = 1000;

// The peer of the folder race: swaps the folders "t" and "u" of its argument through a
// third name, each rename retried until it goes through, until the event named by its
// second argument is set. The exit code is the number of whole swaps.
QZ_CHILD_ROLE(swap_folders) {
    if (arguments.size() != 2) return -1;
    const std::wstring base = Wide(arguments[0]);
    const qz::UniqueKernelHandle stop(OpenEventW(SYNCHRONIZE, FALSE, Wide(arguments[1]).c_str()));
    if (!stop) return -1;
    const std::wstring t = base + L"\\t", u = base + L"\\u", parked = base + L"\\parked";
    const std::wstring steps[][2] = {{t, parked}, {u, t}, {parked, u}};
    int swaps = 0;
    for (size_t step = 0; WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT;) {
        if (!MoveFileExW(steps[step][0].c_str(), steps[step][1].c_str(), 0)) continue;
        step = (step + 1) % 3;
        if (step == 0) ++swaps;
    }
    return swaps;
}

// A Windows process keeps swapping the provider's folder with one holding an unsigned
// module of the same name. The folders of the module checked are held until it is
// loaded, so the swap can never land between the check and the load.
TEST_F(TrustedPaths, FoldersRenamedByAnotherProcessNeverGetTheUnsignedModuleRun) {
    TempFolder base(L"renamed-folders");
    ASSERT_TRUE(CreateDirectoryW((base.path() + L"\\t").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((base.path() + L"\\u").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(SignedMarked().c_str(), (base.path() + L"\\t\\x.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(UnsignedMarked().c_str(), (base.path() + L"\\u\\x.dll").c_str(), FALSE));
    RegisterFile(kSignedProvider, base.path() + L"\\t\\x.dll");

    const std::wstring stopName = L"Local\\qz-stop-swaps-" + std::to_wstring(GetCurrentProcessId());
    const qz::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    ASSERT_TRUE(stop);
    const qz::UniqueKernelHandle swapper(StartChild("swap_folders", {Narrow(base.path()), Narrow(stopName)}));
    ASSERT_TRUE(swapper);
    const int records = TrustedWalks(kRaceWalks);
    SetEvent(stop.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(swapper.get(), 60000));
    DWORD swaps = 0;
    GetExitCodeProcess(swapper.get(), &swaps);
    std::printf("[ figures  ] %d trusted walks, %lu folder swaps: signed module ran %ld times, unsigned %ld\n",
                kRaceWalks, static_cast<unsigned long>(swaps), marks().signedRuns[kMarkedProvider],
                marks().unsignedRuns[kMarkedProvider]);

    EXPECT_EQ(0, marks().unsignedRuns[kMarkedProvider]) << "the unsigned module ran";
    // The folders did move while the broker walked, and the signed module was asked.
    EXPECT_GT(static_cast<LONG>(swaps), 0);
    EXPECT_GT(marks().signedRuns[kMarkedProvider], 0);
    EXPECT_EQ(records, marks().signedRuns[kMarkedProvider] * kAnsiRecordCount);
}

// A Unix process keeps retargeting the link "t" of the provider's path between a folder
// with the signed module and one with the unsigned module (scripts/link-race.sh starts
// it, in the broker_link_race entry; the suite's own run skips this). The path is
// resolved through the held file, so the link stays usable and what loads is what was
// checked.
TEST_F(TrustedPaths, ALinkRetargetedByAUnixProcessNeverGetsTheUnsignedModuleRun) {
    const char* race = std::getenv("QZ_LINK_RACE_DIR");
    if (race == nullptr) GTEST_SKIP() << "runs with a Unix process retargeting a link, in the broker_link_race entry";
    RegisterFile(kSignedProvider, Wide(race) + L"\\t\\x.dll");
    const int records = TrustedWalks(kRaceWalks);
    std::printf("[ figures  ] %d trusted walks through a link being retargeted: signed module ran %ld times, "
                "unsigned %ld\n",
                kRaceWalks, marks().signedRuns[kMarkedProvider], marks().unsignedRuns[kMarkedProvider]);

    EXPECT_EQ(0, marks().unsignedRuns[kMarkedProvider]) << "the unsigned module ran";
    EXPECT_GT(marks().signedRuns[kMarkedProvider], 0) << "the signed module never ran through the link";
    EXPECT_EQ(records, marks().signedRuns[kMarkedProvider] * kAnsiRecordCount);
}

// The Unix form of a Windows path under Wine, or empty outside Wine.
std::wstring UnixForm(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName != nullptr ? unixName(path.c_str()) : nullptr;
    if (name == nullptr) return L"";
    std::wstring wide = Wide(name);
    HeapFree(GetProcessHeap(), 0, name);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}

// Spellings the loader records as another name are checked and loaded as the file's
// final path: what qz verify reports and what the broker does agree, and nothing of a
// module runs before it is refused.
TEST_F(TrustedPaths, PathSpellingsGetTheSameVerdictFromTheReportAndTheBrokerBeforeAnyCodeRuns) {
    TempFolder folder(L"spellings");
    const std::wstring signedPath = folder.path() + L"\\signed.dll";
    const std::wstring unsignedPath = folder.path() + L"\\unsigned.dll";
    ASSERT_TRUE(CopyFileW(SignedMarked().c_str(), signedPath.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(UnsignedMarked().c_str(), unsignedPath.c_str(), FALSE));
    ASSERT_FALSE(UnixForm(signedPath).empty());

    struct Case {
        const char* name;
        std::wstring (*spell)(const std::wstring& path);
    };
    const Case kCases[] = {
        {"\\\\?\\ prefix", [](const std::wstring& path) { return L"\\\\?\\" + path; }},
        {"\\\\.\\ prefix", [](const std::wstring& path) { return L"\\\\.\\" + path; }},
        {"\\\\?\\unix form", [](const std::wstring& path) { return L"\\\\?\\unix" + UnixForm(path); }},
    };
    for (const Case& c : kCases) {
        for (const bool isSigned : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (isSigned ? ", signed" : ", unsigned"));
            const std::wstring path = isSigned ? signedPath : unsignedPath;
            RegisterFile(kSignedProvider, c.spell(path));

            const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
            EXPECT_EQ(isSigned, report.admitted);
            EXPECT_TRUE(SamePath(path, report.path)) << Narrow(report.path);
            EXPECT_EQ(isSigned ? 1 : 0, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
            EXPECT_EQ(0, marks().signedRuns[kMarkedProvider] + marks().unsignedRuns[kMarkedProvider])
                << "the check ran the module";

            const Verdict verdict = TrustedWalkW(kSignedProvider);
            EXPECT_EQ(isSigned, verdict.asked);
            EXPECT_EQ(isSigned ? S_OK : QZ_SKIP_NOT_TRUSTED, verdict.skipped);
            EXPECT_EQ(isSigned ? 1 : 0, marks().signedRuns[kMarkedProvider]);
            EXPECT_EQ(0, marks().unsignedRuns[kMarkedProvider]);
        }
    }
}

// "X:name" names a file of the drive's current folder, which the process chooses: it
// resolves to nothing, for an unchecked activation as for a checked one, even with a
// signed module of that name in the current folder.
TEST_F(TrustedPaths, DriveRelativeFileValuesLoadNothing) {
    TempFolder folder(L"drive-relative");
    ASSERT_TRUE(CreateDirectoryW((folder.path() + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(SignedMarked().c_str(), (folder.path() + L"\\x.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(SignedMarked().c_str(), (folder.path() + L"\\sub\\x.dll").c_str(), FALSE));
    const CurrentDirectory current(folder.path());
    const wchar_t drive = folder.path()[0];

    for (const std::wstring& file : {std::wstring(1, drive) + L":x.dll", std::wstring(1, drive | 0x20) + L":x.dll",
                                     std::wstring(1, drive) + L":sub\\x.dll"}) {
        SCOPED_TRACE(Narrow(file));
        RegisterFile(kSignedProvider, file);
        void* provider = nullptr;
        EXPECT_EQ(QZ_E_LOADLIBRARY, QZCreateInstance(kSignedProvider, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_IQZProductProvider, &provider));
        EXPECT_EQ(nullptr, provider);
        EXPECT_EQ(0, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
        EXPECT_NE(QZ_S_OK, qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1).resolved);
        const Verdict verdict = TrustedWalkW(kSignedProvider);
        EXPECT_FALSE(verdict.asked);
        EXPECT_EQ(QZ_HRESULT_FROM_RESULT(QZ_E_LOADLIBRARY), verdict.skipped);
        EXPECT_EQ(0, marks().signedRuns[kMarkedProvider] + marks().unsignedRuns[kMarkedProvider]);
    }
}

// A signed provider that imports imp_helper.dll: its helper counts only as a file beside
// it that passes the same check; one in the current directory is never searched.
TEST_F(TrustedPaths, ImportsOfASignedProviderMustLieBesideItAndPassTheSameCheck) {
    const std::wstring signedHost = Wide(SignedProvider("imp_host_one"));
    const std::wstring signedHelper = Wide(SignedProvider("imp_helper_one"));
    const std::wstring unsignedHelper = Wide(ExecutableDirectory() + "\\imports\\imp_helper.dll");
    struct Case {
        const char* name;
        const std::wstring* beside;   // the helper copied beside the provider, if any
        const std::wstring* current;  // the helper copied into the current directory, if any
        bool admitted;
    };
    const Case kCases[] = {
        {"unsigned helper in the current directory", nullptr, &unsignedHelper, false},
        {"unsigned helper beside it", &unsignedHelper, nullptr, false},
        {"signed helper beside it", &signedHelper, nullptr, true},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Folders of each case's own: Wine keeps a module file busy after a load that
        // failed for a missing import.
        const std::wstring name = L"importer-" + std::to_wstring(index++);
        TempFolder provider(name.c_str()), current((name + L"-cwd").c_str());
        const std::wstring host = provider.path() + L"\\host.dll";
        ASSERT_TRUE(CopyFileW(signedHost.c_str(), host.c_str(), FALSE));
        if (c.beside) {
            ASSERT_TRUE(CopyFileW(c.beside->c_str(), (provider.path() + L"\\imp_helper.dll").c_str(), FALSE));
        }
        if (c.current) {
            ASSERT_TRUE(CopyFileW(c.current->c_str(), (current.path() + L"\\imp_helper.dll").c_str(), FALSE));
        }
        const CurrentDirectory inCurrent(current.path());
        RegisterFile(kSignedProvider, host);

        const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
        EXPECT_EQ(c.admitted, report.admitted);
        EXPECT_EQ(c.admitted ? DWORD(QZ_REFUSAL_NONE) : DWORD(QZ_REFUSAL_IMPORT), report.refusal);
        EXPECT_EQ(c.admitted ? 1 : 0, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
        const Verdict verdict = TrustedWalkW(kSignedProvider);
        EXPECT_EQ(c.admitted, verdict.asked);
        EXPECT_EQ(c.admitted ? S_OK : QZ_SKIP_IMPORT_NOT_TRUSTED, verdict.skipped);
        EXPECT_EQ(c.admitted ? 1 : 0, marks().signedRuns[kImportHost]);
        EXPECT_EQ(c.admitted ? 1 : 0, marks().signedRuns[kImportHelper]);
        EXPECT_EQ(0, marks().unsignedRuns[kImportHelper] + marks().unsignedRuns[kImportHost]) << "unsigned code ran";

        // Without the filter the loader still looks beside the module and in the system
        // folder only: a helper in the current directory is not found.
        ClearMarks();
        void* object = nullptr;
        EXPECT_EQ(c.current ? QZ_E_LOADLIBRARY : QZ_S_OK,
                  QZCreateInstance(kSignedProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductProvider, &object));
        if (object != nullptr) static_cast<IUnknown*>(object)->Release();
        QZFreeUnusedLibraries();
        if (c.current) {
            EXPECT_EQ(0, marks().unsignedRuns[kImportHelper]) << "the current directory was searched";
        }
    }
}

}  // namespace
