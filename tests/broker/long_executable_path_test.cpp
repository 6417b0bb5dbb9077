// Activation and the trust check in a process whose executable's path is longer than a
// path buffer holds, so that the executable's directory cannot be had: a name that would
// be completed from that directory is loaded from nowhere, neither from the current
// directory nor from beside the executable. scripts/run-from-long-path.sh starts the
// program so; started from its build directory, these tests are skipped.
#include "trust.h"

#include "fixture_component.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "registry_sandbox.h"
#include "test_guids.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace qztest;

namespace {

// This program's whole path, however long.
std::wstring WholeExecutablePath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

// An environment variable read wide, so that a build directory outside the ANSI code
// page arrives whole; empty when it is not set.
std::wstring EnvironmentW(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

bool AnyModuleNamed(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

class LongExecutablePath : public RegistrySandbox {
protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        const std::wstring executable = WholeExecutablePath();
        fixtures_ = EnvironmentW(L"QZ_FIXTURE_DIRECTORY");
        if (executable.size() < MAX_PATH || fixtures_.empty()) {
            if (std::getenv("QZ_EXPECT_LONG_EXECUTABLE_PATH") != nullptr) {
                FAIL() << "started from a path of " << executable.size() << " characters";
            }
            GTEST_SKIP() << "runs from a long path, in the broker_long_path entry";
        }
        beside_ = executable.substr(0, executable.find_last_of(L'\\'));
        // The executable's own path is cut, as the loader's copy of it is not.
        wchar_t cut[MAX_PATH];
        ASSERT_EQ(DWORD(MAX_PATH), GetModuleFileNameW(nullptr, cut, MAX_PATH));
        ASSERT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        CopyCryptographySettings();
        // Unsigned copies beside the executable, where the bare names would lead if its
        // directory were known.
        for (const wchar_t* module : {L"trust_payload.dll", L"comp_unload_ctl.dll"}) {
            ASSERT_TRUE(CopyFileW((fixtures_ + L"\\" + module).c_str(), (beside_ + L"\\" + module).c_str(), FALSE));
        }
        ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, previousDirectory_));
    }
    void TearDown() override {
        if (previousDirectory_[0] != L'\0') SetCurrentDirectoryW(previousDirectory_);
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }
    static void Register(const GUID& clsid, const std::wstring& file) {
        SetValueW(HKEY_LOCAL_MACHINE, Wide(ComponentKey(clsid)), L"File", REG_SZ, WideData(file));
    }

    std::wstring fixtures_;  // the build directory: the fixtures, signed/ among them
    std::wstring beside_;    // this program's directory
    wchar_t previousDirectory_[MAX_PATH] = L"";
};

// The current directory holds a signed copy of the payload; beside the executable lies
// the unsigned one. A bare or relative name is checked nowhere and admitted to nothing.
TEST_F(LongExecutablePath, NamesNeedingTheExecutablesDirectoryAreNotTrusted) {
    const std::wstring signedDirectory = fixtures_ + L"\\signed";
    ASSERT_TRUE(SetCurrentDirectoryW(signedDirectory.c_str()));
    struct Case {
        std::wstring file;
        int trusted;
        HRESULT created;  // the payload has no class object: a module admitted fails there
    };
    const Case cases[] = {
        {L"trust_payload.dll", 0, QZ_HRESULT_FROM_RESULT(QZ_E_LOADLIBRARY)},
        {L".\\trust_payload.dll", 0, QZ_HRESULT_FROM_RESULT(QZ_E_LOADLIBRARY)},
        {signedDirectory + L"\\trust_payload.dll", 1, QZ_HRESULT_FROM_RESULT(QZ_E_NOCLASSOBJECTENTRY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.file));
        Register(kClsidAlpha, c.file);
        for (DWORD flags : {0u, 1u}) EXPECT_EQ(c.trusted, qz::VerifyComponentTrust(kClsidAlpha, flags)) << flags;
        IUnknown* object = nullptr;
        EXPECT_EQ(c.created, qz::CreateAdmittedInstance(kClsidAlpha, TRUE, 1, IID_IUnknown,
                                                        reinterpret_cast<void**>(&object)));
        EXPECT_EQ(nullptr, object);
        EXPECT_FALSE(AnyModuleNamed(L"trust_payload.dll"));
    }
}

// The component lies both in the current directory and beside the executable: a name
// that needs the executable's directory loads neither; a directory the caller names, or
// a full path, still works.
TEST_F(LongExecutablePath, ActivationLoadsOnlyFromDirectoriesItCanName) {
    ASSERT_TRUE(SetCurrentDirectoryW(fixtures_.c_str()));
    // The caller's directory goes in through the ANSI overload.
    std::string callerDirectory;
    ASSERT_TRUE(ToAnsi(fixtures_, &callerDirectory));
    struct Case {
        std::wstring file;
        const char* directory;
        tagQZINTRFCRESULT result;
    };
    const Case cases[] = {
        {L"comp_unload_ctl.dll", nullptr, QZ_E_LOADLIBRARY},
        {L".\\comp_unload_ctl.dll", nullptr, QZ_E_LOADLIBRARY},
        {L"comp_unload_ctl.dll", callerDirectory.c_str(), QZ_S_OK},
        {fixtures_ + L"\\comp_unload_ctl.dll", nullptr, QZ_S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.file) + (c.directory ? " with a directory" : ""));
        Register(kFixtureClsid, c.file);
        IUnknown* object = nullptr;
        const tagQZINTRFCRESULT result =
            c.directory != nullptr
                ? QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object), c.directory)
                : QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object));
        EXPECT_EQ(c.result, result);
        const std::wstring loadedFrom = fixtures_ + L"\\comp_unload_ctl.dll";
        EXPECT_EQ(c.result == QZ_S_OK, GetModuleHandleW(loadedFrom.c_str()) != nullptr);
        EXPECT_EQ(nullptr, GetModuleHandleW((beside_ + L"\\comp_unload_ctl.dll").c_str()));
        if (object != nullptr) object->Release();
        QZFreeUnusedLibraries();
        EXPECT_FALSE(AnyModuleNamed(L"comp_unload_ctl.dll"));
    }
}

}  // namespace
