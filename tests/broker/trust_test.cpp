// The trust check of provider modules against files signed at build time: the verdict of
// the trust service, the signer's name, and which file is checked.
#include "trust.h"

#include "component_activation.h"
#include "crypt_handles.h"
#include "handle_count.h"
#include "loaded_libraries.h"
#include "qzbroker.h"
#include "registry_sandbox.h"
#include "temp_folder.h"
#include "test_guids.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
#include <winternl.h>

#include <iterator>
#include <string>
#include <vector>

using namespace qztest;

namespace {

std::string SignedFixture(const char* file) { return ExecutableDirectory() + "\\signed\\" + file; }

std::string Narrow(const std::wstring& text) {
    std::string narrow(text.size() * 2 + 1, '\0');
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], static_cast<int>(narrow.size()),
                                           nullptr, nullptr);
    narrow.resize(length > 0 ? length - 1 : 0);
    return narrow;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

// The trust service's own answer for a file, asked directly.
LONG TrustServiceVerdict(const std::string& path) {
    const qz::UniqueModule wintrust(LoadLibraryA("wintrust.dll"));
    if (!wintrust) return -1;
    const auto verify = reinterpret_cast<decltype(&WinVerifyTrust)>(
        reinterpret_cast<void*>(GetProcAddress(wintrust.get(), "WinVerifyTrust")));
    const std::wstring widePath = Wide(path);
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath.c_str();
    WINTRUST_DATA request = {};
    request.cbStruct = sizeof request;
    request.dwUIChoice = WTD_UI_NONE;
    request.dwUnionChoice = WTD_CHOICE_FILE;
    request.pFile = &file;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return verify ? verify(nullptr, &action, &request) : -1;
}

struct SignatureCertificates {
    std::string signer;              // the signer's display name, uncut
    std::vector<std::string> names;  // every certificate's, in the store's order
};

// The certificates a file's signature carries, read independently of the module.
SignatureCertificates ReadCertificates(const std::string& path) {
    SignatureCertificates result;
    const std::wstring widePath = Wide(path);
    qz::UniqueCertStore storeOwner;
    qz::UniqueCryptMsg messageOwner;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath.c_str(), CERT_QUERY_CONTENT_FLAG_ALL,
                          CERT_QUERY_FORMAT_FLAG_ALL, 0, nullptr, nullptr, nullptr, storeOwner.put(),
                          messageOwner.put(), nullptr)) {
        ADD_FAILURE() << "no signature in " << path;
        return result;
    }
    const HCERTSTORE store = storeOwner.get();
    const HCRYPTMSG message = messageOwner.get();
    DWORD size = 0;
    CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size);
    std::vector<BYTE> signerInfo(size);
    const auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo.data());
    EXPECT_TRUE(size > 0 && CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signerInfo.data(), &size));
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate != nullptr;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        const DWORD length = CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::string name(length, '\0');
        CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0], length);
        name.resize(length > 0 ? length - 1 : 0);
        result.names.push_back(name);
        if (size > 0 &&
            CertCompareIntegerBlob(&certificate->pCertInfo->SerialNumber,
                                   const_cast<CRYPT_INTEGER_BLOB*>(&signer->SerialNumber)) &&
            CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Issuer,
                                       const_cast<CERT_NAME_BLOB*>(&signer->Issuer))) {
            result.signer = name;
        }
    }
    return result;
}

// A path of exactly `length` characters that leads to signed/one.dll through "." steps.
std::string PaddedPathToSignedOne(size_t length) {
    const std::string directory = ExecutableDirectory();  // ends in "\bin"
    const std::string tail = "\\signed\\one.dll";
    std::string path = directory;
    if ((length - directory.size() - tail.size()) % 2 != 0) path += "\\..\\bin";
    while (path.size() + tail.size() < length) path += "\\.";
    path += tail;
    EXPECT_EQ(length, path.size());
    return path;
}

// The loader's reference count of a loaded module, read from the process's module list
// (the PEB and its loader entries, laid out for the flavour's pointer size); -1 when the
// module is not found.
int LoaderReferenceCount(const char* module) {
    struct LoaderEntry {
        LIST_ENTRY inLoadOrder, inMemoryOrder, inInitializationOrder;
        void* base;
        void* entryPoint;
        ULONG imageSize;
        UNICODE_STRING fullName, baseName;
        ULONG flags;
        SHORT loadCount;
    };
    const HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) return -1;
    // The PEB pointer straight from the thread block: an optimising build warns about
    // the header's segment read (NtCurrentTeb) as an access beyond an array.
    const BYTE* peb = nullptr;
#ifdef _WIN64
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
    const BYTE* loaderData = *reinterpret_cast<BYTE* const*>(peb + 0x18);
    const auto* head = reinterpret_cast<const LIST_ENTRY*>(loaderData + 0x10);
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
    const BYTE* loaderData = *reinterpret_cast<BYTE* const*>(peb + 0x0C);
    const auto* head = reinterpret_cast<const LIST_ENTRY*>(loaderData + 0x0C);
#endif
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = reinterpret_cast<const LoaderEntry*>(link);
        if (entry->base == handle) return entry->loadCount;
    }
    return -1;
}

class Trust : public RegistrySandbox {
protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        // Without them Wine's trust service accepts every file, and keeps doing so.
        CopyCryptographySettings();
    }
    void RegisterFile(const std::string& file) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), "File", file.c_str());
    }
    void RegisterFile(const std::wstring& file) {
        char narrow[MAX_PATH];
        ASSERT_NE(0, WideCharToMultiByte(CP_ACP, 0, file.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr));
        RegisterFile(std::string(narrow));
    }
    // An activation as the broker makes one, with the filter on; the object, if any, is
    // released at once and the module it came from given back.
    static HRESULT Admit(DWORD flags) {
        IUnknown* object = nullptr;
        const HRESULT result =
            qz::CreateAdmittedInstance(kClsidAlpha, TRUE, flags, IID_IUnknown, reinterpret_cast<void**>(&object));
        EXPECT_EQ(result == S_OK, object != nullptr);
        if (object != nullptr) object->Release();
        qz::g_loadedLibraries.ReleaseUnused();
        return result;
    }
};

// The fixtures carry what the cases below rely on, so that no case passes for want of a
// signature, a bad digest or a misleading certificate.
TEST_F(Trust, FixturesAreWhatTheirNamesSay) {
    EXPECT_EQ(0, TrustServiceVerdict(SignedFixture("one.dll")));
    EXPECT_EQ(TRUST_E_NOSIGNATURE, TrustServiceVerdict(SignedFixture("unsigned.dll")));
    EXPECT_EQ(TRUST_E_BAD_DIGEST, TrustServiceVerdict(SignedFixture("tampered.dll")));
    // A signed cabinet, no program image: the service accepts it when it is not told what
    // kind of file it is to judge.
    EXPECT_EQ(0, TrustServiceVerdict(SignedFixture("cabinet.cab")));
    // Wine's answer for a missing file is positive, not an error.
    EXPECT_LT(0, TrustServiceVerdict(SignedFixture("missing.dll")));

    EXPECT_EQ(QZ_TEST_PUBLISHER1_NAME, ReadCertificates(SignedFixture("one.dll")).signer);
    EXPECT_EQ(QZ_TEST_PUBLISHER2_NAME, ReadCertificates(SignedFixture("two.dll")).signer);

    const std::string longName = ReadCertificates(SignedFixture("long_name.dll")).signer;
    EXPECT_GT(longName.size(), 127u);
    EXPECT_EQ(QZ_TEST_PUBLISHER2_NAME, longName.substr(0, 127));

    // The CA of this signature bears publisher 1's name and comes first; its signer has
    // another name.
    const SignatureCertificates alike = ReadCertificates(SignedFixture("name_alike_ca.dll"));
    EXPECT_EQ("QZ Subordinate Publisher", alike.signer);
    ASSERT_EQ(2u, alike.names.size());
    EXPECT_EQ(QZ_TEST_PUBLISHER1_NAME, alike.names[0]);
}

TEST_F(Trust, VerdictFollowsTheSignatureAndTheSignersName) {
    const DWORD flags[] = {0, 1, 2, 3, 4, 5};
    struct Case {
        const char* file;
        int expected[6];  // for each of the flags above
    };
    const Case cases[] = {
        {"one.dll", {1, 1, 0, 1, 0, 1}},
        {"two.dll", {1, 0, 1, 1, 0, 0}},
        {"other.dll", {1, 0, 0, 0, 0, 0}},
        // The first 127 characters of the signer's name are publisher 2's name.
        {"long_name.dll", {1, 0, 1, 1, 0, 0}},
        // Only the signer's certificate counts, not its CA's, whatever the CA's name.
        {"name_alike_ca.dll", {1, 0, 0, 0, 0, 0}},
        {"unsigned.dll", {0, 0, 0, 0, 0, 0}},
        {"tampered.dll", {0, 0, 0, 0, 0, 0}},
        {"missing.dll", {0, 0, 0, 0, 0, 0}},
        // Signed well, by publisher 1, but not a module.
        {"cabinet.cab", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RegisterFile(SignedFixture(c.file));
        for (size_t i = 0; i < std::size(flags); ++i) {
            SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(flags[i]));
            EXPECT_EQ(c.expected[i], qz::VerifyComponentTrust(kClsidAlpha, flags[i]));
        }
    }
}

// A name that only looks like publisher 1's matches no publisher: one with a NUL before
// its end (a digest of the text up to the NUL would be publisher 1's), one whose first
// letter is the fullwidth form (best-fit conversion to the ANSI code page would give the
// letter). The signer is the one the verification found, read whole and wide.
TEST_F(Trust, NamesThatOnlyLookLikeAPublishersAreRefused) {
    const std::wstring publisher1 = Wide(QZ_TEST_PUBLISHER1_NAME);
    struct Case {
        const char* file;
        std::wstring signer;
        bool exact;
        bool publisher1;
    };
    const Case cases[] = {
        {"one.dll", publisher1, true, true},
        {"nul_name.dll", publisher1 + std::wstring(1, L'\0') + L" but really someone else", false, false},
        {"fullwidth.dll", std::wstring(1, wchar_t(publisher1[0] + 0xFEE0)) + publisher1.substr(1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RegisterFile(SignedFixture(c.file));
        const qz::TrustReport report = qz::InspectComponentTrust(kClsidAlpha, 1);
        EXPECT_EQ(QZ_S_OK, report.resolved);
        EXPECT_TRUE(report.exists);
        EXPECT_TRUE(report.verdictKnown);
        EXPECT_EQ(0, report.verdict);
        EXPECT_TRUE(report.signerKnown);
        EXPECT_TRUE(c.signer == report.signer);
        EXPECT_EQ(c.exact, report.signerExact);
        EXPECT_EQ(c.publisher1, report.publisher1);
        EXPECT_FALSE(report.publisher2);
        EXPECT_EQ(c.publisher1, report.admitted);
        for (DWORD flags : {1u, 3u}) EXPECT_EQ(c.publisher1 ? 1 : 0, qz::VerifyComponentTrust(kClsidAlpha, flags));
        EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, 0)) << "the signature itself is sound";
    }
}

// The signer's name is reported whole, also where it is longer than the part digested.
TEST_F(Trust, ReportsTheSignersWholeName) {
    for (const char* file : {"one.dll", "long_name.dll"}) {
        SCOPED_TRACE(file);
        RegisterFile(SignedFixture(file));
        const qz::TrustReport report = qz::InspectComponentTrust(kClsidAlpha, 0);
        EXPECT_TRUE(report.signerKnown);
        EXPECT_TRUE(Wide(ReadCertificates(SignedFixture(file)).signer) == report.signer);
    }
}

TEST_F(Trust, UnreadableRegistrationsAreNotTrusted) {
    const std::string key = ComponentKey(kClsidAlpha);
    struct Case {
        const char* name;
        std::string file;  // empty: no "File" value
        DWORD type;
    };
    const Case cases[] = {
        {"no File value", "", REG_SZ},
        {"File not a string", SignedFixture("one.dll"), REG_EXPAND_SZ},
        {"path of 260 characters", PaddedPathToSignedOne(260), REG_SZ},
        {"path of 300 characters", PaddedPathToSignedOne(300), REG_SZ},
        {"a directory", ExecutableDirectory() + "\\signed", REG_SZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
        SetString(HKEY_LOCAL_MACHINE, key.c_str(), "FriendlyName", "Provider");
        if (!c.file.empty()) {
            SetValue(HKEY_LOCAL_MACHINE, key.c_str(), "File", c.type, c.file.c_str(),
                     static_cast<DWORD>(c.file.size() + 1));
        }
        for (DWORD flags : {0u, 1u}) EXPECT_EQ(0, qz::VerifyComponentTrust(kClsidAlpha, flags)) << flags;
    }
    EXPECT_EQ(0, qz::VerifyComponentTrust(kClsidBeta, 0)) << "no component key";
}

TEST_F(Trust, PathOf259CharactersIsChecked) {
    RegisterFile(PaddedPathToSignedOne(259));
    EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, 0));
    EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, 1));
}

// The file checked is the one activation would load, not the raw "File" value.
TEST_F(Trust, ChecksTheFileThatActivationLoads) {
    const std::string directory = ExecutableDirectory();
    // Beside the executable lies the unsigned payload; signed/ holds a signed copy of the
    // same name.
    ASSERT_EQ(TRUST_E_NOSIGNATURE, TrustServiceVerdict(directory + "\\trust_payload.dll"));
    ASSERT_EQ(0, TrustServiceVerdict(SignedFixture("trust_payload.dll")));

    RegisterFile(SignedFixture("trust_payload.dll"));
    EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, 0)) << "path used as it stands";

    {
        SCOPED_TRACE("bare name: taken from the executable's directory, not the current one");
        char previous[MAX_PATH];
        ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, previous));
        ASSERT_TRUE(SetCurrentDirectoryA((directory + "\\signed").c_str()));
        RegisterFile("trust_payload.dll");
        EXPECT_EQ(0, qz::VerifyComponentTrust(kClsidAlpha, 0));
        SetCurrentDirectoryA(previous);
    }
    {
        SCOPED_TRACE("side-by-side marker: the executable's directory wins");
        const std::string marker = ExecutablePath() + ".sxs";
        ASSERT_TRUE(qz::UniqueFile(CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)));
        RegisterFile(SignedFixture("trust_payload.dll"));
        EXPECT_EQ(0, qz::VerifyComponentTrust(kClsidAlpha, 0));
        EXPECT_TRUE(DeleteFileA(marker.c_str()));
    }
}

TEST_F(Trust, LeavesNoHandleOrLibraryBehind) {
    RegisterFile(SignedFixture("one.dll"));
    // The system's first calls set up caches of their own.
    ASSERT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, 3));
    const size_t handles = CountProcessHandles();
    ASSERT_NE(0u, handles);
    // Wine's own components keep the trust service loaded once it has been used, so the
    // count of references shows whether every load was matched by a free.
    const int references = LoaderReferenceCount("wintrust.dll");
    ASSERT_GT(references, 0);
    for (const char* file : {"one.dll", "other.dll", "name_alike_ca.dll", "unsigned.dll", "tampered.dll", "missing.dll"}) {
        RegisterFile(SignedFixture(file));
        for (DWORD flags : {0u, 1u, 4u}) qz::VerifyComponentTrust(kClsidAlpha, flags);
    }
    EXPECT_EQ(handles, CountProcessHandles());
    EXPECT_EQ(references, LoaderReferenceCount("wintrust.dll"));
}

// The file judged is the one held open, whatever the name it was opened by names by the
// time the trust service reads it.
TEST_F(Trust, JudgesTheHeldFileNotTheFileItsPathNames) {
    struct Case {
        const char* held;
        const char* named;
        DWORD flags;
        bool admitted;
    } cases[] = {
        {"unsigned.dll", "one.dll", 0, false},
        {"tampered.dll", "one.dll", 0, false},
        {"two.dll", "one.dll", QZ_TRUST_SIGNER1, false},
        {"cabinet.cab", "one.dll", 0, false},
        {"one.dll", "unsigned.dll", QZ_TRUST_SIGNER1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " held, " + c.named + " named");
        const qz::UniqueFile held(CreateFileA(SignedFixture(c.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(c.admitted, qz::AdmitsModuleFile(held.get(), Wide(SignedFixture(c.named)).c_str(), c.flags));
    }
}

// A digest matches a publisher only in all sixteen bytes, each element holding a byte.
TEST(SignerDigest, MatchesOnlyWhenAllSixteenBytesAgree) {
    const BYTE digest[16] = {0x9e, 0x10, 0x7d, 0x9d, 0x37, 0x2b, 0xb6, 0x82,
                             0x6b, 0xd8, 0x1d, 0x35, 0x42, 0xa4, 0x19, 0xd6};
    qz::ExpectedSignerDigest same = {{}, 16};
    for (int i = 0; i < 16; ++i) same.elements[i] = digest[i];
    struct Case {
        const char* name;
        qz::ExpectedSignerDigest expected;
        bool matches;
    } cases[] = {
        {"every byte equal", same, true},
        {"byte 0 differs", same, false},
        {"byte 15 differs", same, false},
        {"an element beyond a byte's range", same, false},
        {"fifteen elements in use", same, false},
        {"no publisher", same, false},
    };
    cases[1].expected.elements[0] ^= 0x01;
    cases[2].expected.elements[15] ^= 0x80;
    cases[3].expected.elements[7] += 0x100;
    cases[4].expected.count = 15;
    cases[5].expected.count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.matches, qz::SignerDigestMatches(digest, c.expected));
    }
}

// A module admitted by a call that demanded no publisher is loaded from a checked file,
// but that says nothing about its signer: a later call that demands one checks again.
TEST_F(Trust, AModuleAdmittedWithoutAPublisherIsCheckedAgainWhenOneIsDemanded) {
    RegisterFile(SignedFixture("prov_ansi_one.dll"));  // publisher 1's
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, qz::CreateAdmittedInstance(kClsidAlpha, TRUE, 0, IID_IUnknown, reinterpret_cast<void**>(&object)));
    ASSERT_NE(nullptr, GetModuleHandleA(SignedFixture("prov_ansi_one.dll").c_str()));

    EXPECT_EQ(0, qz::VerifyComponentTrust(kClsidAlpha, QZ_TRUST_SIGNER2));
    EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, Admit(QZ_TRUST_SIGNER2));
    EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, QZ_TRUST_SIGNER1));
    EXPECT_EQ(S_OK, Admit(QZ_TRUST_SIGNER1));

    object->Release();
    qz::g_loadedLibraries.ReleaseUnused();
    EXPECT_EQ(nullptr, GetModuleHandleA(SignedFixture("prov_ansi_one.dll").c_str()));
}

// The loader hands out a module already loaded from the same file under another name: a
// module the test loaded unchecked is not admitted through a second name of its file.
TEST_F(Trust, ASecondNameOfAFileLoadedUncheckedDoesNotAdmitItsModule) {
    TempFolder folder(L"hard-link");
    const std::wstring first = folder.path() + L"\\first.dll";
    const std::wstring second = folder.path() + L"\\second.dll";
    ASSERT_TRUE(CopyFileW(Wide(SignedFixture("prov_ansi_one.dll")).c_str(), first.c_str(), FALSE));
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));
    RegisterFile(second);
    {
        const qz::UniqueModule unchecked(LoadLibraryW(first.c_str()));
        ASSERT_TRUE(unchecked);
        EXPECT_EQ(1, qz::VerifyComponentTrust(kClsidAlpha, QZ_TRUST_SIGNER1)) << "the file itself is sound";
        EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, Admit(QZ_TRUST_SIGNER1));
        EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, Admit(0));
    }
    // With the unchecked module gone the second name loads a module of its own.
    EXPECT_EQ(S_OK, Admit(QZ_TRUST_SIGNER1));
}

// What a check saw when it tried to change the file it was given.
struct ChangeAttempts {
    bool ran = false;
    DWORD write = ERROR_SUCCESS;
    DWORD rename = ERROR_SUCCESS;
    DWORD remove = ERROR_SUCCESS;
};

bool TryToChangeTheFile(HANDLE, const wchar_t* path, DWORD, void* context) {
    auto* attempts = static_cast<ChangeAttempts*>(context);
    attempts->ran = true;
    const qz::UniqueFile writer(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer) attempts->write = GetLastError();
    if (!MoveFileExW(path, (std::wstring(path) + L".moved").c_str(), 0)) attempts->rename = GetLastError();
    if (!DeleteFileW(path)) attempts->remove = GetLastError();
    return true;
}

// While the check runs, nobody can write, rename or delete the module file.
TEST_F(Trust, TheFileUnderCheckCanBeNeitherWrittenNorRenamedNorDeleted) {
    TempFolder folder(L"held");
    const std::wstring path = folder.path() + L"\\held.dll";
    ASSERT_TRUE(CopyFileW(Wide(SignedFixture("one.dll")).c_str(), path.c_str(), FALSE));
    RegisterFile(path);
    ChangeAttempts attempts;
    qz::CheckedModuleFile module;
    qz::RefusalCause refusal;
    ASSERT_EQ(QZ_S_OK, qz::OpenCheckedModule(kClsidAlpha, nullptr, qz::FileCheck{&TryToChangeTheFile, 0, &attempts},
                                             module, refusal));
    ASSERT_TRUE(attempts.ran);
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), attempts.write);
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), attempts.rename);
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), attempts.remove);
    module.file.reset();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

// Each cause the activation gives reaches the verdict as its own refusal, with the module it
// names, and the walk as the reason the verdict export returns.
TEST_F(Trust, EachCauseOfARefusalReachesTheVerdictAndTheWalk) {
    const std::wstring signedHost = Wide(SignedFixture("imp_host_one.dll"));
    const std::wstring unsignedHelper = Wide(ExecutableDirectory() + "\\imports\\imp_helper.dll");
    struct Case {
        const wchar_t* name;
        bool holdFolder;  // the module's folder held open without sharing meanwhile
        const std::wstring* helper;  // copied beside it as imp_helper.dll, if any
        DWORD refusal;
        HRESULT skip;
        const wchar_t* refusedModule;
    } cases[] = {
        {L"cause-admitted", false, nullptr, QZ_REFUSAL_NONE, S_OK, L""},
        {L"cause-held", true, nullptr, QZ_REFUSAL_PIN_SHARED, QZ_SKIP_NOT_PINNED, L""},
        {L"cause-import", false, &unsignedHelper, QZ_REFUSAL_IMPORT, QZ_SKIP_IMPORT_NOT_TRUSTED, L"imp_helper.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        TempFolder folder(c.name);
        const std::wstring module = folder.path() + L"\\" + (c.helper ? L"host.dll" : L"one.dll");
        ASSERT_TRUE(CopyFileW(c.helper ? signedHost.c_str() : Wide(SignedFixture("one.dll")).c_str(), module.c_str(),
                              FALSE));
        if (c.helper) {
            ASSERT_TRUE(CopyFileW(c.helper->c_str(), (folder.path() + L"\\imp_helper.dll").c_str(), FALSE));
        }
        RegisterFile(module);
        qz::UniqueFile held;
        if (c.holdFolder) {
            held.reset(CreateFileW(folder.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(held);
        }
        tagQZCOMPONENTVERDICTW verdict = {};
        verdict.cbSize = sizeof verdict;
        EXPECT_EQ(c.skip, QZVerifyComponentW(kClsidAlpha, QZ_TRUST_SIGNER1, &verdict));
        EXPECT_EQ(c.refusal, verdict.dwRefusal);
        EXPECT_STRCASEEQ(Narrow(c.refusedModule).c_str(), Narrow(verdict.szRefusedModule).c_str());
        // The walk's reason; an admitted one gives no class factory here.
        const HRESULT walked = Admit(QZ_TRUST_SIGNER1);
        EXPECT_EQ(c.skip, walked == HRESULT(QZ_HRESULT_FROM_RESULT(QZ_E_NOCLASSOBJECTENTRY)) ? S_OK : walked);
    }
}

}  // namespace
