// The provider admitted is the provider that runs: the broker's trust filter against files
// renamed, replaced and swapped under it, and against paths spelled in two code pages.
#include "provider_sandbox.h"

#include "component_fixtures.h"
#include "run_marks.h"
#include "temp_folder.h"
#include "qzframework.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <atomic>
#include <string>
#include <thread>

using namespace qztest;

namespace {

std::wstring Wide(const std::string& text) {
    wchar_t wide[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH) ? wide : L"";
}

// Every module of one file name that the loader maps while it lives, told apart by
// whether its image came from a signed file.
class LoadWatch {
public:
    explicit LoadWatch(const wchar_t* fileName) : fileName_(fileName) {
        using Register = LONG(NTAPI*)(ULONG, void*, void*, void**);
        const auto registerNotification = reinterpret_cast<Register>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification")));
        if (registerNotification != nullptr) {
            registered_ = registerNotification(0, reinterpret_cast<void*>(&Notified), this, &cookie_) >= 0;
        }
    }
    ~LoadWatch() {
        using Unregister = LONG(NTAPI*)(void*);
        const auto unregisterNotification = reinterpret_cast<Unregister>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrUnregisterDllNotification")));
        if (registered_ && unregisterNotification != nullptr) unregisterNotification(cookie_);
    }
    bool registered() const { return registered_; }
    int signedLoads() const { return signed_; }
    int unsignedLoads() const { return unsigned_; }

private:
    struct NotificationData {
        ULONG flags;
        const UNICODE_STRING* fullName;
        const UNICODE_STRING* baseName;
        void* base;
        ULONG size;
    };
    static void NTAPI Notified(ULONG reason, const NotificationData* data, void* context) {
        auto* self = static_cast<LoadWatch*>(context);
        if (reason != 1 || data == nullptr || data->baseName == nullptr) return;  // 1: loaded
        const std::wstring name(data->baseName->Buffer, data->baseName->Length / sizeof(wchar_t));
        if (lstrcmpiW(name.c_str(), self->fileName_.c_str()) != 0) return;
        ++(ImageIsSigned(data->base) ? self->signed_ : self->unsigned_);
    }
    std::wstring fileName_;
    void* cookie_ = nullptr;
    bool registered_ = false;
    std::atomic<int> signed_{0}, unsigned_{0};
};

// Records handed on by providers, by the module that reported them.
struct Reported {
    int fromSigned = 0;
    int fromUnsigned = 0;
};

LONG WINAPI CountReported(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    HMODULE module = nullptr;
    auto* reported = static_cast<Reported*>(context);
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(record->pszText1), &module)) {
        ++(ImageIsSigned(module) ? reported->fromSigned : reported->fromUnsigned);
    }
    return 1;
}

class Admission : public ProviderSandbox {
protected:
    Reported Ask() {
        Reported reported;
        EXPECT_EQ(S_OK, broker()->EnumProducts(&CountReported, &reported));
        return reported;
    }
    Reported AskOne(REFCLSID clsid) {
        Reported reported;
        EXPECT_EQ(S_OK, broker()->EnumProviderProducts(clsid, &CountReported, &reported));
        return reported;
    }
    static std::string Narrow(const std::wstring& wide) {
        char narrow[MAX_PATH];
        return WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr) ? narrow : "";
    }
    static bool Loaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }
};

constexpr int kAnsiRecordCount = 2;

// A module loaded from an unsigned file at a path stands for that file, whatever lies at
// the path now.
TEST_F(Admission, AModuleLoadedFromAnUnsignedFileIsRefusedOnceASignedFileTakesItsPlace) {
    TempFolder folder(L"renamed");
    const std::wstring path = folder.path() + L"\\renamed.dll";
    ASSERT_TRUE(CopyFileW(Wide(Provider("prov_ansi")).c_str(), path.c_str(), FALSE));
    HMODULE unsignedModule = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, unsignedModule);
    // The loaded file is renamed away and a signed one copied in.
    ASSERT_TRUE(MoveFileW(path.c_str(), (folder.path() + L"\\renamed.old").c_str()));
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_ansi_one")).c_str(), path.c_str(), FALSE));
    RegisterProvider(Narrow(path), kSignedProvider, "Renamed", QZ_CATEGORY_PRODUCT_PROVIDERS);

    for (DWORD flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(S_OK, broker()->SetTrustFilter(TRUE, flags));
        const Reported all = Ask();
        EXPECT_EQ(0, all.fromSigned + all.fromUnsigned);
        const Reported one = AskOne(kSignedProvider);
        EXPECT_EQ(0, one.fromSigned + one.fromUnsigned);
        EXPECT_TRUE(EnumProviders().empty());
    }
    // Without the filter the loaded module answers: it is the unsigned one.
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(FALSE, 0));
    EXPECT_EQ(kAnsiRecordCount, Ask().fromUnsigned);

    // Once it is gone, the signed file at the path is what loads, and it is admitted.
    ASSERT_TRUE(FreeLibrary(unsignedModule));
    ASSERT_FALSE(Loaded(path));
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(TRUE, 1));
    const Reported after = Ask();
    EXPECT_EQ(kAnsiRecordCount, after.fromSigned);
    EXPECT_EQ(0, after.fromUnsigned);
    EXPECT_EQ(1u, EnumProviders().size());
}

// A verified module that stays loaded (no DllCanUnloadNow) was loaded from a checked file:
// later enumerations still admit it.
TEST_F(Admission, AVerifiedModuleThatStaysLoadedIsStillAdmitted) {
    const std::string path = SignedProvider("prov_stays_one");
    RegisterProvider(path, kSignedProvider, "Stays", QZ_CATEGORY_PRODUCT_PROVIDERS);
    ASSERT_FALSE(Loaded(Wide(path)));
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(TRUE, 1));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(kAnsiRecordCount, Ask().fromSigned);
        EXPECT_TRUE(Loaded(Wide(path)));
        EXPECT_EQ(1u, EnumProviders().size());
        EXPECT_EQ(kAnsiRecordCount, AskOne(kSignedProvider).fromSigned);
    }
}

// A second thread keeps putting a signed and an unsigned file at the provider's path. The
// file verified is held open until it is loaded, so the unsigned one never runs.
TEST_F(Admission, FilesSwappedFromAnotherThreadNeverGetTheUnsignedModuleRun) {
    TempFolder folder(L"swapped");
    const std::wstring path = folder.path() + L"\\swapped.dll";
    const std::wstring signedCopy = folder.path() + L"\\signed.bin";
    const std::wstring unsignedCopy = folder.path() + L"\\unsigned.bin";
    const std::wstring next = folder.path() + L"\\next.bin";
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_ansi_one")).c_str(), signedCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Wide(Provider("prov_ansi")).c_str(), unsignedCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(signedCopy.c_str(), path.c_str(), FALSE));
    RegisterProvider(Narrow(path), kSignedProvider, "Swapped", QZ_CATEGORY_PRODUCT_PROVIDERS);

    LoadWatch watch(L"swapped.dll");
    ASSERT_TRUE(watch.registered());
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (int turn = 0; !stop; ++turn) {
            // Copied beside it, then renamed over it: the path changes in one step.
            if (CopyFileW((turn % 2 ? signedCopy : unsignedCopy).c_str(), next.c_str(), FALSE) &&
                MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                ++swaps;
            }
        }
    });
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(TRUE, 1));
    Reported reported;
    constexpr int kEnumerations = 300;
    for (int i = 0; i < kEnumerations; ++i) {
        EXPECT_EQ(S_OK, broker()->EnumProducts(&CountReported, &reported));
    }
    stop = true;
    swapper.join();

    EXPECT_EQ(0, watch.unsignedLoads()) << "the unsigned module was loaded";
    EXPECT_EQ(0, reported.fromUnsigned) << "the unsigned module reported products";
    // Both files were at the path while the broker ran, and the signed one was asked.
    EXPECT_GT(swaps, kEnumerations / 10);
    EXPECT_GT(reported.fromSigned, 0);
    EXPECT_EQ(reported.fromSigned, watch.signedLoads() * kAnsiRecordCount);
}

// The path is resolved once in wide characters: after SetFileApisToOEM the check and the
// load cannot read the same bytes as two different folders.
TEST_F(Admission, TheFileApisCodePageDoesNotSplitThePathInTwo) {
    // 0xE9 is U+00E9 in the ANSI code page 1252 and U+0398 in the OEM code page 437.
    ASSERT_EQ(1252u, GetACP());
    ASSERT_EQ(437u, GetOEMCP());
    TempFolder folder(L"codepages");
    const std::wstring ansiFolder = folder.path() + L"\\\u00E9";
    const std::wstring oemFolder = folder.path() + L"\\\u0398";
    ASSERT_TRUE(CreateDirectoryW(ansiFolder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(oemFolder.c_str(), nullptr));
    const std::wstring signedPath = ansiFolder + L"\\codepage.dll";
    const std::wstring unsignedPath = oemFolder + L"\\codepage.dll";
    ASSERT_TRUE(CopyFileW(Wide(SignedProvider("prov_ansi_one")).c_str(), signedPath.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Wide(Provider("prov_ansi")).c_str(), unsignedPath.c_str(), FALSE));
    RegisterProvider(Narrow(signedPath), kSignedProvider, "Code pages", QZ_CATEGORY_PRODUCT_PROVIDERS);

    LoadWatch watch(L"codepage.dll");
    ASSERT_TRUE(watch.registered());
    SetFileApisToOEM();
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(TRUE, 1));
    const Reported reported = Ask();
    const Reported one = AskOne(kSignedProvider);
    SetFileApisToANSI();

    EXPECT_EQ(kAnsiRecordCount, reported.fromSigned);
    EXPECT_EQ(kAnsiRecordCount, one.fromSigned);
    EXPECT_EQ(0, reported.fromUnsigned + one.fromUnsigned);
    EXPECT_EQ(0, watch.unsignedLoads());
}

}  // namespace
