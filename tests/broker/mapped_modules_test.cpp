// Every module a checked activation maps is one it admitted: system imports bound to the
// system's own file whatever is planted beside the provider, imports followed to the end of
// their chain, forwarders in helpers and in the entry points, API-set names the system does
// not know, and pins that need no more than to pass through a folder. Every run of an
// impostor is counted by its own DllMain.
#include "marked_sandbox.h"

#include "child_process.h"
#include "component_activation.h"
#include "loaded_libraries.h"
#include "loader_list.h"
#include "module_imports.h"
#include "pinned_module.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "system_modules.h"
#include "temp_folder.h"
#include "test_guids.h"
#include "trust.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qztest;

namespace {

std::wstring ImportsFixture(const char* name) { return Wide(ExecutableDirectory() + "\\imports\\" + name); }
std::wstring PlantedFixture(const char* name) { return Wide(ExecutableDirectory() + "\\planted\\" + name); }

bool SameName(const std::wstring& first, const wchar_t* second) { return lstrcmpiW(first.c_str(), second) == 0; }

// Whether the loader maps a module from this very file.
bool MappedFrom(const std::wstring& path) { return qz::FindLoadedModule(path.c_str()) != nullptr; }

class MappedModules : public MarkedSandbox {
protected:
    static std::wstring Signed(const char* name) { return Wide(SignedProvider(name)); }

    // Copies `source` into `folder` as `name`.
    static void Place(const TempFolder& folder, const std::wstring& source, const wchar_t* name) {
        ASSERT_TRUE(CopyFileW(source.c_str(), (folder.path() + L"\\" + name).c_str(), FALSE)) << Narrow(source);
    }

    // The broker's and the report's answer for the provider registered as `host` in
    // `folder`, and that no impostor ran.
    void ExpectRefused(const TempFolder& folder, qz::Refusal why, const wchar_t* module) {
        RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");
        const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
        EXPECT_FALSE(report.admitted);
        EXPECT_EQ(why, report.cause.reason);
        EXPECT_EQ(DWORD(why == qz::Refusal::ForwarderRefused ? QZ_REFUSAL_FORWARDER : QZ_REFUSAL_IMPORT),
                  report.refusal);
        EXPECT_TRUE(SameName(report.cause.module, module)) << Narrow(report.cause.module);
        EXPECT_EQ(0, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
        const Verdict verdict = TrustedWalkW(kSignedProvider);
        EXPECT_FALSE(verdict.asked);
        EXPECT_EQ(QZ_SKIP_IMPORT_NOT_TRUSTED, verdict.skipped);
        ExpectNoImpostorRan();
    }

    void ExpectAdmitted(const TempFolder& folder) {
        RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");
        const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
        EXPECT_TRUE(report.admitted) << "refused for " << Narrow(report.cause.module);
        const Verdict verdict = TrustedWalkW(kSignedProvider);
        EXPECT_TRUE(verdict.asked);
        EXPECT_EQ(S_OK, verdict.skipped);
        ExpectNoImpostorRan();
    }

    void ExpectNoImpostorRan() {
        for (int module = 0; module < kRunMarkModules; ++module) {
            EXPECT_EQ(0, marks().unsignedRuns[module]) << "unsigned code ran: mark " << module;
        }
    }
};

// The check of the provider's helper plants an unsigned module named like the provider's
// system import beside it, then admits the helper: the import was bound to the system's
// file before the load, so the loader never maps the one planted.
struct Planting {
    std::wstring source, target;
    bool planted = false;
};
bool CheckAndPlant(HANDLE file, const wchar_t* path, DWORD flags, void* context) {
    auto* plant = static_cast<Planting*>(context);
    if (plant != nullptr && !plant->planted) plant->planted = CopyFileW(plant->source.c_str(), plant->target.c_str(), FALSE);
    return qz::AdmitsModuleFile(file, path, flags);
}

TEST_F(MappedModules, ASystemImportPlantedBesideTheProviderAfterItsCheckIsNeverMapped) {
    ASSERT_EQ(nullptr, GetModuleHandleW(L"userenv.dll")) << "the case needs a system module nothing has loaded";
    TempFolder folder(L"planted-after");
    Place(folder, Signed("sys_host_one"), L"host.dll");
    Place(folder, Signed("imp_helper_one"), L"imp_helper.dll");
    RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");

    Planting plant{PlantedFixture("userenv.dll"), folder.path() + L"\\userenv.dll"};
    const qz::FileCheck check{&CheckAndPlant, QZ_TRUST_SIGNER1, nullptr, &plant};
    qz::RefusalCause refusal;
    void* provider = nullptr;
    EXPECT_EQ(QZ_S_OK, qz::ActivateComponent(kSignedProvider, nullptr, &check, nullptr, IID_IQZProductProvider,
                                             &provider, &refusal));
    EXPECT_TRUE(plant.planted);
    EXPECT_EQ(qz::Refusal::None, refusal.reason) << Narrow(refusal.module);
    EXPECT_FALSE(MappedFrom(plant.target)) << "the planted file was mapped";
    wchar_t userenv[MAX_PATH] = L"";
    EXPECT_NE(nullptr, qz::FindLoadedModuleByName(L"userenv.dll", userenv));
    EXPECT_TRUE(qz::IsSystemModulePath(userenv, qz::ProcessSystemFolders())) << Narrow(userenv);
    EXPECT_EQ(0, marks().unsignedRuns[kPlanted]) << "the planted file ran";
    if (provider != nullptr) static_cast<IUnknown*>(provider)->Release();
    qz::g_loadedLibraries.ReleaseUnused();
}

// The module's own folder is searched before the system folder: a file beside it with a
// system module's name is what the loader would map, so it must pass the check itself.
TEST_F(MappedModules, AFileBesideNamedLikeASystemImportIsCheckedAsAHelper) {
    ASSERT_EQ(nullptr, GetModuleHandleW(L"userenv.dll")) << "the case needs a system module nothing has loaded";
    TempFolder folder(L"planted-before");
    Place(folder, Signed("sys_host_one"), L"host.dll");
    Place(folder, Signed("imp_helper_one"), L"imp_helper.dll");
    Place(folder, PlantedFixture("userenv.dll"), L"userenv.dll");
    ExpectRefused(folder, qz::Refusal::ImportRefused, L"userenv.dll");
}

// The peer of the planting race: copies its first argument to its second and deletes it
// again, over and over, until the event named by its third argument is set. The exit code
// is the number of copies made.
QZ_CHILD_ROLE(plant_file) {
    if (arguments.size() != 3) return -1;
    const std::wstring source = Wide(arguments[0]), target = Wide(arguments[1]);
    const qz::UniqueKernelHandle stop(OpenEventW(SYNCHRONIZE, FALSE, Wide(arguments[2]).c_str()));
    if (!stop) return -1;
    int copies = 0;
    while (WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT) {
        if (CopyFileW(source.c_str(), target.c_str(), FALSE)) ++copies;
        DeleteFileW(target.c_str());
    }
    return copies;
}

// A Windows process keeps planting an unsigned userenv.dll beside a signed provider that
// imports the system's: a walk whose check finds it refuses the provider, one whose check
// does not binds the import to the system's file, and the unsigned file never runs.
TEST_F(MappedModules, AWindowsProcessPlantingASystemImportNeverGetsItRun) {
    constexpr int kWalks = 1000;
    TempFolder folder(L"planter");
    Place(folder, Signed("sys_host_one"), L"host.dll");
    Place(folder, Signed("imp_helper_one"), L"imp_helper.dll");
    RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");

    const std::wstring stopName = L"Local\\qz-stop-planting-" + std::to_wstring(GetCurrentProcessId());
    const qz::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    ASSERT_TRUE(stop);
    const qz::UniqueKernelHandle planter(StartChild(
        "plant_file", {Narrow(PlantedFixture("userenv.dll")), Narrow(folder.path() + L"\\userenv.dll"), Narrow(stopName)}));
    ASSERT_TRUE(planter);
    const int records = TrustedWalks(kWalks);
    SetEvent(stop.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(planter.get(), 60000));
    DWORD copies = 0;
    GetExitCodeProcess(planter.get(), &copies);
    std::printf("[ figures  ] %d trusted walks, %lu files planted: provider asked %d times, planted file ran %ld times\n",
                kWalks, static_cast<unsigned long>(copies), records / kAnsiRecordCount, marks().unsignedRuns[kPlanted]);

    EXPECT_EQ(0, marks().unsignedRuns[kPlanted]) << "the planted file ran";
    EXPECT_GT(static_cast<LONG>(copies), 0);
    EXPECT_GT(records, 0) << "no walk admitted the provider";
}

// A signed helper that imports an unsigned second helper: the chain is followed to its end.
TEST_F(MappedModules, EveryHelperOfAChainOfImportsIsChecked) {
    const std::wstring signedHelper = Signed("imp_helper_one");
    const std::wstring unsignedHelper = ImportsFixture("imp_helper.dll");
    for (const std::wstring* helper : {&unsignedHelper, &signedHelper}) {
        const bool admitted = helper == &signedHelper;
        SCOPED_TRACE(admitted ? "second helper signed" : "second helper unsigned");
        TempFolder folder(admitted ? L"chain-signed" : L"chain-unsigned");
        Place(folder, Signed("imp_mid_host_one"), L"host.dll");
        Place(folder, Signed("imp_mid_one"), L"imp_mid.dll");
        Place(folder, *helper, L"imp_helper.dll");
        if (admitted) {
            ExpectAdmitted(folder);
            EXPECT_EQ(1, marks().signedRuns[kImportHelper]);
        } else {
            ExpectRefused(folder, qz::Refusal::ImportRefused, L"imp_helper.dll");
        }
    }
}

// A module of the import's name that the process loaded from elsewhere is what the loader
// binds the import to: only the system's own counts, so the provider is refused.
TEST_F(MappedModules, AnImportAlreadyLoadedFromAnotherFolderIsRefused) {
    TempFolder folder(L"loaded-elsewhere");
    Place(folder, Signed("imp_host_one"), L"host.dll");
    Place(folder, Signed("imp_helper_one"), L"imp_helper.dll");
    const qz::UniqueModule elsewhere(LoadLibraryW(ImportsFixture("imp_helper.dll").c_str()));
    ASSERT_TRUE(elsewhere);
    RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");
    const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
    EXPECT_FALSE(report.admitted);
    EXPECT_EQ(qz::Refusal::ImportRefused, report.cause.reason);
    EXPECT_TRUE(SameName(report.cause.module, L"imp_helper.dll")) << Narrow(report.cause.module);
    EXPECT_EQ(QZ_SKIP_IMPORT_NOT_TRUSTED, TrustedWalkW(kSignedProvider).skipped);
}

// A helper whose name beside the provider is a Unix link to a signed helper in another
// folder (scripts/link-race.sh makes it, in the broker_link_race entry): the folder is
// pinned, its target is not, so the name is refused however the file it reaches is signed.
TEST_F(MappedModules, AHelperThatIsALinkOutOfTheFolderIsRefused) {
    const char* race = std::getenv("QZ_LINK_RACE_DIR");
    if (race == nullptr) GTEST_SKIP() << "needs a Unix link, made in the broker_link_race entry";
    RegisterFile(kSignedProvider, Wide(race) + L"\\linked\\host.dll");
    const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
    EXPECT_FALSE(report.admitted);
    EXPECT_EQ(qz::Refusal::ImportRefused, report.cause.reason);
    EXPECT_TRUE(SameName(report.cause.module, L"imp_helper.dll")) << Narrow(report.cause.module);
    EXPECT_EQ(QZ_SKIP_IMPORT_NOT_TRUSTED, TrustedWalkW(kSignedProvider).skipped);
    EXPECT_EQ(0, marks().signedRuns[kImportHelper] + marks().signedRuns[kImportHost]);
}

// An API-set name the system's schema does not resolve is a file name like any other: the
// loader would map a file of that name beside the provider, so it is checked as a helper.
TEST_F(MappedModules, AnApiSetNameNoSystemResolvesIsAFileNameLikeAnyOther) {
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "an unsigned file of that name beside it" : "no file of that name");
        TempFolder folder(planted ? L"apiset-planted" : L"apiset-absent");
        Place(folder, Signed("apiset_host_one"), L"host.dll");
        if (planted) Place(folder, PlantedFixture("api-ms-win-qz-absent-l1-1-0.dll"), L"api-ms-win-qz-absent-l1-1-0.dll");
        ExpectRefused(folder, qz::Refusal::ImportRefused, L"api-ms-win-qz-absent-l1-1-0.dll");
    }
}

// Forwarders are read from the held files and their targets admitted as imports are: a
// target beside the provider that passes the check is bound by its path before the load;
// one that is not beside (the program's folder, the current directory) or not signed is
// refused. A helper's forwarder and the provider's own entry points alike.
TEST_F(MappedModules, ForwardersAreAdmittedOnlyToCheckedFilesBesideTheProvider) {
    enum class Where { BesideSigned, BesideUnsigned, ProgramFolder, CurrentDirectory };
    struct Case {
        const char* name;
        const char* host;          // the provider, signed
        const wchar_t* helper;     // a helper beside it, signed, or null
        const char* helperSource;
        const wchar_t* target;     // what the forwarders name
        const std::wstring signedTarget, unsignedTarget;
        Where where;
    };
    const std::wstring signedHelper = Signed("imp_helper_one"), unsignedHelper = ImportsFixture("imp_helper.dll");
    const std::wstring signedImplementation = Signed("prov_marked_one"), unsignedImplementation = Wide(Provider("prov_marked"));
    const Case kCases[] = {
        {"helper forwards to a signed file beside", "fwd_host_one", L"fwd_helper.dll", "fwd_helper_one",
         L"imp_helper.dll", signedHelper, unsignedHelper, Where::BesideSigned},
        {"helper forwards to an unsigned file beside", "fwd_host_one", L"fwd_helper.dll", "fwd_helper_one",
         L"imp_helper.dll", signedHelper, unsignedHelper, Where::BesideUnsigned},
        {"helper forwards to a file in the current directory", "fwd_host_one", L"fwd_helper.dll", "fwd_helper_one",
         L"imp_helper.dll", signedHelper, unsignedHelper, Where::CurrentDirectory},
        {"entry points forward to a signed file beside", "fwd_entry_one", nullptr, nullptr, L"implx.dll",
         signedImplementation, unsignedImplementation, Where::BesideSigned},
        {"entry points forward to an unsigned file beside", "fwd_entry_one", nullptr, nullptr, L"implx.dll",
         signedImplementation, unsignedImplementation, Where::BesideUnsigned},
        {"entry points forward to a file in the program's folder", "fwd_entry_one", nullptr, nullptr, L"implx.dll",
         signedImplementation, unsignedImplementation, Where::ProgramFolder},
        {"entry points forward to a file in the current directory", "fwd_entry_one", nullptr, nullptr, L"implx.dll",
         signedImplementation, unsignedImplementation, Where::CurrentDirectory},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = L"forwarders-" + std::to_wstring(index++);
        TempFolder folder(name.c_str()), current((name + L"-cwd").c_str());
        Place(folder, Signed(c.host), L"host.dll");
        if (c.helper != nullptr) Place(folder, Signed(c.helperSource), c.helper);
        const std::wstring programCopy = Wide(ExecutableDirectory()) + L"\\" + c.target;
        switch (c.where) {
            case Where::BesideSigned: Place(folder, c.signedTarget, c.target); break;
            case Where::BesideUnsigned: Place(folder, c.unsignedTarget, c.target); break;
            case Where::CurrentDirectory: Place(current, c.unsignedTarget, c.target); break;
            case Where::ProgramFolder:
                ASSERT_TRUE(CopyFileW(c.unsignedTarget.c_str(), programCopy.c_str(), FALSE));
                break;
        }
        const CurrentDirectory inCurrent(current.path());
        if (c.where == Where::BesideSigned) {
            ExpectAdmitted(folder);
            EXPECT_EQ(1, marks().signedRuns[c.helper != nullptr ? kImportHelper : kMarkedProvider]);
        } else {
            ExpectRefused(folder, qz::Refusal::ForwarderRefused, c.target);
        }
        if (c.where == Where::ProgramFolder) DeleteFileW(programCopy.c_str());
    }
}

// A provider whose DllMain loads an unsigned module beside it by itself: nothing named it
// at check time, but the loader's list after the load shows a module that was not admitted,
// and the activation is refused with its path.
TEST_F(MappedModules, AModuleTheLoadMapsWithoutAdmissionRefusesTheActivation) {
    // A folder for each way in: the provider keeps what it loaded, and a module mapped
    // before a load is no news to the loader's list after it.
    for (const bool throughTheBroker : {false, true}) {
        SCOPED_TRACE(throughTheBroker ? "the broker's walk" : "the core's activation");
        TempFolder folder(throughTheBroker ? L"unadmitted-walk" : L"unadmitted-core");
        Place(folder, Signed("loads_extra_one"), L"host.dll");
        Place(folder, Wide(SignedProvider("unsigned")), L"extra.dll");
        const std::wstring extra = folder.path() + L"\\extra.dll";
        RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");
        EXPECT_TRUE(qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1).admitted);
        if (throughTheBroker) {
            const Verdict verdict = TrustedWalkW(kSignedProvider);
            EXPECT_FALSE(verdict.asked);
            EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, verdict.skipped);
        } else {
            const qz::FileCheck check{&CheckAndPlant, QZ_TRUST_SIGNER1, nullptr, nullptr};
            qz::RefusalCause refusal;
            void* provider = nullptr;
            EXPECT_EQ(QZ_E_LOADLIBRARY, qz::ActivateComponent(kSignedProvider, nullptr, &check, nullptr,
                                                              IID_IQZProductProvider, &provider, &refusal));
            EXPECT_EQ(nullptr, provider);
            EXPECT_EQ(qz::Refusal::UnadmittedMapped, refusal.reason);
            EXPECT_TRUE(SameName(refusal.module, extra.c_str())) << Narrow(refusal.module);
        }
        EXPECT_FALSE(MappedFrom(folder.path() + L"\\host.dll")) << "the refused provider stayed loaded";
        // What the provider loaded and kept goes with the test.
        EXPECT_TRUE(MappedFrom(extra));
        while (const HMODULE kept = qz::FindLoadedModule(extra.c_str())) FreeLibrary(kept);
    }
}

// A folder of the path that another holds open without sharing cannot be pinned: the
// provider is refused for that reason, whichever folder it is, and nothing of it runs.
TEST_F(MappedModules, AFolderHeldWithoutSharingRefusesWithItsOwnReason) {
    TempFolder above(L"held-above");
    const std::wstring inner = above.path() + L"\\inner";
    ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_marked_one")).c_str(), (inner + L"\\x.dll").c_str(), FALSE));
    RegisterFile(kSignedProvider, inner + L"\\x.dll");
    for (const std::wstring& held : {inner, above.path()}) {
        SCOPED_TRACE(Narrow(held));
        {
            const qz::UniqueFile holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(holder);
            const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
            EXPECT_FALSE(report.admitted);
            EXPECT_EQ(qz::Refusal::PinShared, report.cause.reason);
            EXPECT_EQ(DWORD(QZ_REFUSAL_PIN_SHARED), report.refusal);
            const Verdict verdict = TrustedWalkW(kSignedProvider);
            EXPECT_FALSE(verdict.asked);
            EXPECT_EQ(QZ_SKIP_NOT_PINNED, verdict.skipped);
            EXPECT_EQ(0, marks().signedRuns[kMarkedProvider] + marks().unsignedRuns[kMarkedProvider]);
        }
        // Let go, the same provider is admitted.
        EXPECT_EQ(1, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
    }
}

// The pins only pass through a folder: while they are held others may still list the
// folder and make files in it, but nobody can rename it or the folder above it.
struct PinAttempts {
    std::wstring folder, above;
    DWORD renameFolder = 0, renameAbove = 0;
    bool listed = false, created = false, ran = false;
};
bool TryTheHeldFolders(HANDLE, const wchar_t*, DWORD, void* context) {
    auto* attempts = static_cast<PinAttempts*>(context);
    attempts->ran = true;
    if (!MoveFileExW(attempts->folder.c_str(), (attempts->folder + L".moved").c_str(), 0)) {
        attempts->renameFolder = GetLastError();
    }
    if (!MoveFileExW(attempts->above.c_str(), (attempts->above + L".moved").c_str(), 0)) {
        attempts->renameAbove = GetLastError();
    }
    WIN32_FIND_DATAW found;
    const qz::UniqueFind listing(FindFirstFileW((attempts->folder + L"\\*").c_str(), &found));
    attempts->listed = static_cast<bool>(listing);
    const std::wstring made = attempts->folder + L"\\made.txt";
    const qz::UniqueFile file(CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    attempts->created = static_cast<bool>(file);
    return true;
}

TEST_F(MappedModules, PinnedFoldersCanBeListedAndWrittenButNotRenamed) {
    TempFolder above(L"pinned");
    PinAttempts attempts{above.path() + L"\\inner", above.path()};
    ASSERT_TRUE(CreateDirectoryW(attempts.folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_marked_one")).c_str(), (attempts.folder + L"\\x.dll").c_str(), FALSE));
    RegisterFile(kSignedProvider, attempts.folder + L"\\x.dll");
    qz::CheckedModuleFile module;
    qz::RefusalCause refusal;
    ASSERT_EQ(QZ_S_OK, qz::OpenCheckedModule(kSignedProvider, nullptr, qz::FileCheck{&TryTheHeldFolders, 0, &attempts},
                                             module, refusal));
    ASSERT_TRUE(attempts.ran);
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), attempts.renameFolder);
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), attempts.renameAbove);
    EXPECT_TRUE(attempts.listed);
    EXPECT_TRUE(attempts.created);
}

// A folder held by another for a moment (a rename in progress holds it) is pinned on a
// later attempt: the seam holds it through the first attempt only.
qz::UniqueFile g_heldOnce;
int g_attempts = 0;
void HoldTheFolderOnce(const wchar_t* path, int attempt) {
    ++g_attempts;
    if (attempt == 0) {
        std::wstring folder(path);
        folder.resize(folder.rfind(L'\\'));
        g_heldOnce.reset(CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    } else {
        g_heldOnce.reset();
    }
}

TEST_F(MappedModules, AFolderHeldThroughOneAttemptIsPinnedOnTheNext) {
    TempFolder folder(L"held-once");
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_marked_one")).c_str(), (folder.path() + L"\\x.dll").c_str(), FALSE));
    RegisterFile(kSignedProvider, folder.path() + L"\\x.dll");
    g_attempts = 0;
    qz::g_pinAttemptSeam = &HoldTheFolderOnce;
    const int verified = qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
    qz::g_pinAttemptSeam = nullptr;
    g_heldOnce.reset();
    EXPECT_EQ(1, verified);
    EXPECT_GE(g_attempts, 2);
}

// A thread of the client's own process keeps swapping the provider's folder with another
// that holds the same signed module. While it swaps, a walk may refuse the provider (the
// folder is moving), never load anything else; once it pauses, the provider is admitted.
TEST_F(MappedModules, ARenamerThreadOnlyDelaysTheProviderUntilItPauses) {
    struct Renamer {
        std::wstring t, u, parked;
        qz::UniqueKernelHandle stop;
        int swaps = 0;
        static DWORD WINAPI Run(void* context) {
            auto* renamer = static_cast<Renamer*>(context);
            const std::wstring* steps[][2] = {{&renamer->t, &renamer->parked}, {&renamer->u, &renamer->t},
                                              {&renamer->parked, &renamer->u}};
            for (size_t step = 0; WaitForSingleObject(renamer->stop.get(), 0) == WAIT_TIMEOUT;) {
                if (!MoveFileExW(steps[step][0]->c_str(), steps[step][1]->c_str(), 0)) continue;
                step = (step + 1) % 3;
                if (step == 0) ++renamer->swaps;
            }
            // Paused with every folder in its place.
            return 0;
        }
    };
    TempFolder base(L"renamer");
    Renamer renamer{base.path() + L"\\t", base.path() + L"\\u", base.path() + L"\\parked",
                    qz::UniqueKernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
    for (const std::wstring* folder : {&renamer.t, &renamer.u}) {
        ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_marked_one")).c_str(), (*folder + L"\\x.dll").c_str(), FALSE));
    }
    RegisterFile(kSignedProvider, renamer.t + L"\\x.dll");
    constexpr int kWalks = 300;
    qz::UniqueKernelHandle thread(CreateThread(nullptr, 0, &Renamer::Run, &renamer, 0, nullptr));
    ASSERT_TRUE(thread);
    const int records = TrustedWalks(kWalks);
    SetEvent(renamer.stop.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), 60000));
    std::printf("[ figures  ] %d trusted walks while a thread swapped the folder %d times: admitted %d\n", kWalks,
                renamer.swaps, records / kAnsiRecordCount);
    EXPECT_GT(renamer.swaps, 0);
    EXPECT_EQ(0, marks().unsignedRuns[kMarkedProvider]);
    // A swap the thread left half done puts the folder back before it pauses.
    for (int step = 0; GetFileAttributesW(renamer.t.c_str()) == INVALID_FILE_ATTRIBUTES && step < 2; ++step) {
        MoveFileExW((step == 0 ? renamer.u : renamer.parked).c_str(), renamer.t.c_str(), 0);
    }
    EXPECT_EQ(1, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
    EXPECT_EQ(kAnsiRecordCount, TrustedWalks(1));
}

// A module whose final path is longer than MAX_PATH, registered by a short spelling of it:
// it is pinned, checked and loaded under its long final path, not refused for its length.
TEST_F(MappedModules, AModuleWhoseFinalPathIsLongIsCheckedNotRefused) {
    TempFolder base(L"long-final");
    std::wstring folder = L"\\\\?\\" + base.path();
    for (int level = 0; level < 5; ++level) {
        folder += L"\\a-folder-name-long-enough-that-five-of-them-pass-the-limit-of-paths";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    const std::wstring file = folder + L"\\x.dll";
    ASSERT_GT(file.size(), size_t(MAX_PATH) + 4);
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_marked_one")).c_str(), file.c_str(), FALSE));
    wchar_t shortPath[MAX_PATH + 8];
    const DWORD length = GetShortPathNameW(file.c_str(), shortPath, MAX_PATH + 8);
    ASSERT_TRUE(length > 4 && length < MAX_PATH) << "no short spelling of the long path";
    RegisterFile(kSignedProvider, shortPath + 4);  // without the prefix, as a "File" value holds it

    const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
    EXPECT_TRUE(report.admitted) << "refused: " << report.refusal;
    EXPECT_EQ(1, qz::VerifyComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1));
    const Verdict verdict = TrustedWalkW(kSignedProvider);
    EXPECT_TRUE(verdict.asked);
    EXPECT_EQ(1, marks().signedRuns[kMarkedProvider]);
}

// A "File" value too long to be a path resolves to no path: activation reports it as not
// registered, as it always has, and the verdict says why, as the module's own export does.
TEST_F(MappedModules, AFileValueTooLongForAPathResolvesToNoPath) {
    const std::wstring tooLong = L"C:\\" + std::wstring(338, L'x') + L".dll";  // 342 characters
    RegisterFile(kSignedProvider, tooLong);
    void* provider = nullptr;
    EXPECT_EQ(QZ_E_NOTREGISTERED,
              QZCreateInstance(kSignedProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductProvider, &provider));
    const qz::TrustReport report = qz::InspectComponentTrust(kSignedProvider, QZ_TRUST_SIGNER1);
    EXPECT_EQ(qz::Refusal::PathTooLong, report.cause.reason);
    tagQZCOMPONENTVERDICTW verdict = {};
    verdict.cbSize = sizeof verdict;
    QZVerifyComponentW(kSignedProvider, QZ_TRUST_SIGNER1, &verdict);
    EXPECT_EQ(DWORD(QZ_REFUSAL_NO_PATH), verdict.dwRefusal);
    EXPECT_FALSE(verdict.bAdmitted);
}

// What a checked activation puts on its caller's stack: an in-process server runs on its
// client's threads, which may have small stacks. The depth is measured where the core hands
// over to the check, at the module and at each helper of a chain of two.
struct StackDepth {
    const BYTE* start = nullptr;
    size_t deepest = 0;
    int checks = 0;
};
bool MeasureDepth(HANDLE file, const wchar_t* path, DWORD flags, void* context) {
    auto* depth = static_cast<StackDepth*>(context);
    const BYTE here = 0;
    const volatile BYTE* const at = &here;
    depth->deepest = std::max<size_t>(depth->deepest, static_cast<size_t>(depth->start - at));
    ++depth->checks;
    return qz::AdmitsModuleFile(file, path, flags);
}

__attribute__((noinline)) tagQZINTRFCRESULT ActivateMeasured(StackDepth& depth, void** provider) {
    const BYTE here = 0;
    const volatile BYTE* const at = &here;
    depth.start = const_cast<const BYTE*>(at);
    const qz::FileCheck check{&MeasureDepth, QZ_TRUST_SIGNER1, &depth, &depth};
    qz::RefusalCause refusal;
    return qz::ActivateComponent(kSignedProvider, nullptr, &check, nullptr, IID_IQZProductProvider, provider, &refusal);
}

TEST_F(MappedModules, ACheckedActivationKeepsItsBuffersOffTheStack) {
    TempFolder folder(L"stack");
    Place(folder, Signed("imp_mid_host_one"), L"host.dll");
    Place(folder, Signed("imp_mid_one"), L"imp_mid.dll");
    Place(folder, Signed("imp_helper_one"), L"imp_helper.dll");
    RegisterFile(kSignedProvider, folder.path() + L"\\host.dll");
    StackDepth depth;
    void* provider = nullptr;
    EXPECT_EQ(QZ_S_OK, ActivateMeasured(depth, &provider));
    if (provider != nullptr) static_cast<IUnknown*>(provider)->Release();
    qz::g_loadedLibraries.ReleaseUnused();
    std::printf("[ figures  ] a checked activation's frames down to the check: %zu bytes at most\n", depth.deepest);
    EXPECT_EQ(3, depth.checks);
    EXPECT_LE(depth.deepest, 4096u);
}

// The pins read the last error after an open that failed, with the handle owner reset
// on the way: a reset keeps the error, whatever closing sets.
BOOL WINAPI CloseSettingAnError(HANDLE handle) {
    CloseHandle(handle);
    SetLastError(ERROR_INVALID_FUNCTION);
    return TRUE;
}

TEST(UniqueHandle, ResetKeepsTheLastError) {
    qz::UniqueHandle<HANDLE, &CloseSettingAnError> handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(handle);
    SetLastError(ERROR_SHARING_VIOLATION);
    handle.reset();
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
}

// Which loaded module is the system's, by the path the loader names it with, as Windows
// would report them: a 32-bit process on 64-bit Windows maps its system modules from the
// WOW64 folder, a 64-bit process has that folder too but none of its modules come from it.
TEST(SystemModulePaths, AreFilesDirectlyInsideTheProcessesSystemFolders) {
    const qz::SystemFolders wow64{L"C:\\Windows\\system32", L"C:\\Windows\\SysWOW64"};
    const qz::SystemFolders native{L"C:\\Windows\\system32", L""};
    struct Case {
        const char* name;
        const qz::SystemFolders* folders;
        const wchar_t* path;
        bool system;
    };
    const Case kCases[] = {
        {"WOW64: kernel32 as the loader names it", &wow64, L"C:\\Windows\\SysWOW64\\KERNEL32.DLL", true},
        {"WOW64: another case", &wow64, L"c:\\windows\\syswow64\\userenv.dll", true},
        {"WOW64: the system folder proper", &wow64, L"C:\\Windows\\System32\\kernel32.dll", true},
        {"WOW64: the prefixed form", &wow64, L"\\\\?\\C:\\Windows\\SysWOW64\\version.dll", true},
        {"WOW64: a folder below", &wow64, L"C:\\Windows\\SysWOW64\\en-US\\userenv.dll", false},
        {"WOW64: a folder that only begins alike", &wow64, L"C:\\Windows\\SysWOW64x\\userenv.dll", false},
        {"WOW64: the folder itself", &wow64, L"C:\\Windows\\SysWOW64", false},
        {"WOW64: the folder and a separator", &wow64, L"C:\\Windows\\SysWOW64\\", false},
        {"64-bit: the WOW64 folder", &native, L"C:\\Windows\\SysWOW64\\kernel32.dll", false},
        {"64-bit: the system folder", &native, L"C:\\Windows\\System32\\kernel32.dll", true},
        {"a provider's folder", &wow64, L"C:\\Program Files (x86)\\Vendor\\userenv.dll", false},
        {"another drive", &wow64, L"D:\\Windows\\SysWOW64\\userenv.dll", false},
        {"a UNC copy", &wow64, L"\\\\server\\C$\\Windows\\SysWOW64\\userenv.dll", false},
        {"forward slashes", &native, L"C:\\Windows\\System32/kernel32.dll", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.system, qz::IsSystemModulePath(c.path, *c.folders));
    }
    // This process's own: its kernel32 is the system's.
    wchar_t kernel32[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"kernel32.dll"), kernel32, MAX_PATH), 0u);
    EXPECT_TRUE(qz::IsSystemModulePath(kernel32, qz::ProcessSystemFolders()));
}

// The prefix a final path comes with, taken off as the loader records a module's name.
TEST(FinalPathPrefix, IsTakenOffAsTheLoaderRecordsNames) {
    struct Case {
        const wchar_t* final;
        const wchar_t* path;  // null: no absolute path results
    };
    const Case kCases[] = {
        {L"\\\\?\\C:\\Providers\\x.dll", L"C:\\Providers\\x.dll"},
        {L"\\\\?\\UNC\\server\\share\\x.dll", L"\\\\server\\share\\x.dll"},
        {L"\\\\?\\UNC\\s\\t", L"\\\\s\\t"},
        {L"C:\\plain\\x.dll", L"C:\\plain\\x.dll"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\UNC\\", nullptr},
        {L"\\\\?\\Volume{5e1f3b2a-0000-0000-0000-100000000000}\\x.dll", nullptr},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.dll", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Narrow(c.final));
        std::wstring path;
        EXPECT_EQ(c.path != nullptr, qz::StripFinalPathPrefix(c.final, path));
        if (c.path != nullptr) {
            EXPECT_EQ(std::wstring(c.path), path);
        }
    }
}

// Hand-built images for the import reader: what the loader accepts that MinGW never makes.
class ImageBuilder {
public:
    // Two sections, 0x1000 and 0x2000 in the image, whose raw data lie apart in the file:
    // what lies between them belongs to neither.
    ImageBuilder() : bytes_(0x1000, 0) {
        std::fill(bytes_.begin() + 0x400, bytes_.begin() + 0x600, 0xCC);
        auto& dos = At<IMAGE_DOS_HEADER>(0);
        dos.e_magic = IMAGE_DOS_SIGNATURE;
        dos.e_lfanew = 0x40;
        At<DWORD>(0x40) = IMAGE_NT_SIGNATURE;
        auto& file = At<IMAGE_FILE_HEADER>(0x44);
        file.Machine = IMAGE_FILE_MACHINE_I386;
        file.NumberOfSections = 2;
        file.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
        auto& optional = At<IMAGE_OPTIONAL_HEADER32>(kOptional);
        optional.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        optional.SizeOfHeaders = 0x200;
        optional.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        auto* sections = &At<IMAGE_SECTION_HEADER>(kOptional + sizeof(IMAGE_OPTIONAL_HEADER32));
        // The first section's data at 0x200, the second's at 0x600: 0x400 bytes of
        // neither lie between.
        sections[0].VirtualAddress = 0x1000;
        sections[0].SizeOfRawData = 0x200;
        sections[0].PointerToRawData = 0x200;
        sections[1].VirtualAddress = 0x1200;
        sections[1].SizeOfRawData = 0x400;
        sections[1].PointerToRawData = 0x600;
    }

    // The file offset of an image address of either section.
    static size_t OffsetOf(DWORD rva) { return rva < 0x1200 ? rva - 0x1000 + 0x200 : rva - 0x1200 + 0x600; }
    template <typename T>
    T& At(size_t offset) {
        return *reinterpret_cast<T*>(&bytes_[offset]);
    }
    void Directory(int entry, DWORD rva, DWORD size) {
        At<IMAGE_OPTIONAL_HEADER32>(kOptional).DataDirectory[entry] = {rva, size};
    }
    void Name(DWORD rva, const char* text) { std::memcpy(&bytes_[OffsetOf(rva)], text, std::strlen(text) + 1); }
    void Descriptor(DWORD rva, DWORD originalFirstThunk, DWORD name, DWORD firstThunk) {
        // Byte by byte: a descriptor may straddle the two sections.
        IMAGE_IMPORT_DESCRIPTOR descriptor = {};
        descriptor.OriginalFirstThunk = originalFirstThunk;
        descriptor.Name = name;
        descriptor.FirstThunk = firstThunk;
        const auto* bytes = reinterpret_cast<const BYTE*>(&descriptor);
        for (DWORD i = 0; i < sizeof descriptor; ++i) bytes_[OffsetOf(rva + i)] = bytes[i];
    }

    // The image written to a file of `folder`, opened for reading.
    qz::UniqueFile Write(const TempFolder& folder, const wchar_t* name) const {
        const std::wstring path = folder.path() + L"\\" + name;
        {
            const qz::UniqueFile out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            DWORD written = 0;
            if (!out || !WriteFile(out.get(), bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr)) {
                return qz::UniqueFile();
            }
        }
        return qz::UniqueFile(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }

private:
    static constexpr size_t kOptional = 0x44 + sizeof(IMAGE_FILE_HEADER);
    std::vector<BYTE> bytes_;
};

TEST(ImportReader, ReadsWhatTheLoaderReadsInImagesMinGWDoesNotMake) {
    TempFolder folder(L"images");
    struct Case {
        const char* name;
        void (*build)(ImageBuilder& image);
        std::vector<std::string> imports, forwarders;
    };
    const Case kCases[] = {
        {"the first descriptor's OriginalFirstThunk is 0 (bound the old way)",
         [](ImageBuilder& image) {
             image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, 0x1000, 3 * sizeof(IMAGE_IMPORT_DESCRIPTOR));
             image.Descriptor(0x1000, 0, 0x1100, 0x1180);
             image.Descriptor(0x1014, 0x1190, 0x1120, 0x11A0);
             image.Name(0x1100, "first.dll");
             image.Name(0x1120, "second.dll");
         },
         {"first.dll", "second.dll"},
         {}},
        {"the import directory crosses from one section into the next",
         [](ImageBuilder& image) {
             // Nine descriptors and the end: the first eight in the first section, the ninth
             // cut by its end, the last wholly in the second.
             const DWORD first = 0x1200 - 8 * sizeof(IMAGE_IMPORT_DESCRIPTOR) - 6;
             image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, first, 10 * sizeof(IMAGE_IMPORT_DESCRIPTOR));
             static const char* const kNames[] = {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll",
                                                  "f.dll", "g.dll", "h.dll", "i.dll"};
             for (DWORD i = 0; i < 9; ++i) {
                 image.Descriptor(first + i * sizeof(IMAGE_IMPORT_DESCRIPTOR), 0x1400, 0x1300 + i * 16, 0x1400);
                 image.Name(0x1300 + i * 16, kNames[i]);
             }
             image.Descriptor(first + 9 * sizeof(IMAGE_IMPORT_DESCRIPTOR), 0, 0, 0);
         },
         {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll", "f.dll", "g.dll", "h.dll", "i.dll"},
         {}},
        {"exports that forward, one module twice and an API set, beside one that does not",
         [](ImageBuilder& image) {
             image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, 0x1200, 0x100);
             auto& exports = image.At<IMAGE_EXPORT_DIRECTORY>(ImageBuilder::OffsetOf(0x1200));
             exports = {};
             exports.NumberOfFunctions = 4;
             exports.AddressOfFunctions = 0x1240;
             const DWORD addresses[] = {0x1260, 0x1000, 0x1280, 0x12A0};
             std::memcpy(&image.At<DWORD>(ImageBuilder::OffsetOf(0x1240)), addresses, sizeof addresses);
             image.Name(0x1260, "implx.DllGetClassObject");
             image.Name(0x1280, "implx.#2");
             image.Name(0x12A0, "api-ms-win-core-synch-l1-2-0.Sleep");
         },
         {},
         {"implx.dll", "api-ms-win-core-synch-l1-2-0.dll"}},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageBuilder image;
        c.build(image);
        const std::wstring name = L"image-" + std::to_wstring(index++) + L".dll";
        const qz::UniqueFile file = image.Write(folder, name.c_str());
        ASSERT_TRUE(file);
        qz::ModuleDependencies dependencies;
        ASSERT_TRUE(qz::ReadModuleDependencies(file.get(), dependencies));
        EXPECT_EQ(c.imports, dependencies.imports);
        EXPECT_EQ(c.forwarders, dependencies.forwarders);
    }
}

}  // namespace
