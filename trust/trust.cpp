// Trust check of provider modules: Authenticode verification by the system's trust
// service through the open module file, then, on request, the MD5 digest of the name of
// the signer that this verification found, against the publishers this build accepts.
#include "trust.h"

#include "ansi_text.h"
#include "certificate_checks.h"
#include "component_activation.h"
#include "md5.h"
#include "system_library.h"
#include "qzbroker.h"
#include "trust_signers.h"
#include "verdict_rules.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <new>

namespace qz {
namespace {

// Looked up at run time, so that the module imports neither the trust service nor the
// certificate functions.
using WinVerifyTrustFunction = decltype(&::WinVerifyTrust);
using ProvDataFromStateDataFunction = decltype(&::WTHelperProvDataFromStateData);
using ProvSignerFromChainFunction = decltype(&::WTHelperGetProvSignerFromChain);
using CertGetNameStringWFunction = decltype(&::CertGetNameStringW);

// The trust request in its eleven-member form, without the UI context.
constexpr DWORD kTrustDataSize = offsetof(WINTRUST_DATA, dwUIContext);
static_assert(kTrustDataSize == (sizeof(void*) == 8 ? 76 : 44), "the trust request is the eleven-member form");
static_assert(sizeof(WINTRUST_FILE_INFO) == 4 * sizeof(void*), "the file information is the four-member form");

// The bytes of a signer's ANSI name that are digested; a longer name is cut.
constexpr int kNameLimit = 127;

// The subject interface package of portable executable images.
constexpr GUID kPortableImageSubject = {0xC689AAB8, 0x8E78, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

// Room for as much of a signer's name as is digested, so that one call reads the names
// that can match.
constexpr DWORD kUsualNameSize = kNameLimit + 1;

// The trust service's functions, looked up once in the library that stays loaded.
struct TrustServiceFunctions {
    WinVerifyTrustFunction verify;
    ProvDataFromStateDataFunction provData;
    ProvSignerFromChainFunction provSigner;
};

const TrustServiceFunctions& TrustService() {
    static const TrustServiceFunctions functions = {
        FindFunction<WinVerifyTrustFunction>(TrustServiceLibrary(), "WinVerifyTrust"),
        FindFunction<ProvDataFromStateDataFunction>(TrustServiceLibrary(), "WTHelperProvDataFromStateData"),
        FindFunction<ProvSignerFromChainFunction>(TrustServiceLibrary(), "WTHelperGetProvSignerFromChain"),
    };
    return functions;
}

// One verification of an open file with its state kept, so that the signer it found can
// be read from it; the state is closed with the object.
class Verification {
public:
    Verification(HANDLE file, const wchar_t* path) : service_(TrustService()) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = path;
        file_.hFile = file;
        // The file is to be loaded as a module, so it is judged as the image it is to be:
        // a file that only some other subject package takes as signed is refused.
        file_.pgKnownSubject = &portableImageSubject_;
        request_.cbStruct = kTrustDataSize;
        request_.dwUIChoice = WTD_UI_NONE;
        request_.fdwRevocationChecks = WTD_REVOKE_NONE;
        request_.dwUnionChoice = WTD_CHOICE_FILE;
        request_.pFile = &file_;
        request_.dwStateAction = WTD_STATEACTION_VERIFY;
        verdict_ = service_.verify(nullptr, &action_, &request_);
    }
    ~Verification() {
        if (request_.hWVTStateData == nullptr) return;
        request_.dwStateAction = WTD_STATEACTION_CLOSE;
        service_.verify(nullptr, &action_, &request_);
    }
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;

    LONG verdict() const { return verdict_; }

    // What the verification read from the file; null when it kept nothing. Valid while
    // this object lives.
    CRYPT_PROVIDER_DATA* Data() const {
        return request_.hWVTStateData != nullptr ? service_.provData(request_.hWVTStateData) : nullptr;
    }

    // The signer the verification found, with its certificates and their chain; null when
    // it found none. Valid while this object lives.
    const CRYPT_PROVIDER_SGNR* Signer() const {
        CRYPT_PROVIDER_DATA* data = Data();
        return data != nullptr ? service_.provSigner(data, 0, FALSE, 0) : nullptr;
    }

    // The certificate that signed the file, as the verification found it; null when it
    // found none. Valid while this object lives.
    PCCERT_CONTEXT SignerCertificate() const {
        const CRYPT_PROVIDER_SGNR* signer = Signer();
        if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return nullptr;
        return signer->pasCertChain[0].pCert;
    }

private:
    const TrustServiceFunctions& service_;
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    GUID portableImageSubject_ = kPortableImageSubject;
    WINTRUST_FILE_INFO file_ = {};
    WINTRUST_DATA request_ = {};
    LONG verdict_ = 0;
};

// The signer's subject display name, read wide and whole: every character the
// certificate holds, a NUL inside it included.
std::wstring SignerName(PCCERT_CONTEXT certificate) {
    static const auto getName = FindFunction<CertGetNameStringWFunction>(CertificateLibrary(), "CertGetNameStringW");
    // A name that fills the buffer may have been cut: then its size is asked for.
    std::wstring name(kUsualNameSize, L'\0');
    DWORD written = getName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0], kUsualNameSize);
    if (written >= kUsualNameSize) {
        const DWORD size = getName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        name.assign(size, L'\0');
        written = std::min(getName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0], size), size);
    }
    name.resize(written > 0 ? written - 1 : 0);
    return name;
}

// The name in the ANSI code page, exactly; false when it holds a NUL or a character the
// code page has no exact counterpart for (a best-fit look-alike would otherwise stand in).
bool ExactAnsiName(const std::wstring& name, std::string& ansi) {
    if (name.empty() || name.find(L'\0') != std::wstring::npos) return false;
    const int length = static_cast<int>(name.size());
    const int size = ToAnsiExactly(name.data(), length, nullptr, 0);
    if (size <= 0) return false;
    ansi.assign(size, '\0');
    if (ToAnsiExactly(name.data(), length, &ansi[0], size) != size) return false;
    // The way back must give the same characters.
    std::wstring back(length, L'\0');
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), size, &back[0], length) == length &&
           back == name;
}

struct PublisherMatch {
    bool exact = false;
    bool publisher1 = false;
    bool publisher2 = false;
};

// The digest form is the one expected-signer settings are made in: MD5 of the ANSI name,
// its first 127 bytes.
PublisherMatch MatchPublishers(const std::wstring& name) {
    PublisherMatch match;
    std::string ansi;
    if (!ExactAnsiName(name, ansi)) return match;
    match.exact = true;
    BYTE digest[kMd5DigestSize];
    Md5Digest(reinterpret_cast<const BYTE*>(ansi.data()),
              static_cast<DWORD>(std::min(static_cast<int>(ansi.size()), kNameLimit)), digest);
    match.publisher1 = SignerDigestMatches(digest, kExpectedSigner1);
    match.publisher2 = SignerDigestMatches(digest, kExpectedSigner2);
    return match;
}

// What the held file shows, every fact the rules judge: the service's verdict, the
// digests, the signing certificate and its chain, the signer's name and publishers.
void ReadModuleFile(HANDLE file, const wchar_t* path, TrustReport& facts) {
    const Verification verification(file, path);
    // Only zero is the service's yes. Positive answers are no verdict at all: for a file
    // that does not exist Wine answers 2.
    if (verification.verdict() == CRYPT_E_FILE_ERROR) throw QZSECURITY_E_FILE;
    facts.verdictKnown = true;
    facts.verdict = verification.verdict();
    // Accepted by the service is not yet valid: the certificate is judged too, whatever the
    // flag bits, so that a signature counts the same on Wine as on Windows.
    const CRYPT_PROVIDER_SGNR* signer = verification.Signer();
    facts.fileDigestSound = FileDigestSound(verification.Data(), signer);
    facts.certificate = JudgeSigningCertificate(signer);
    const PCCERT_CONTEXT certificate = verification.SignerCertificate();
    if (certificate == nullptr) return;
    facts.signerKnown = true;
    facts.signer = SignerName(certificate);
    const PublisherMatch match = MatchPublishers(facts.signer);
    facts.signerExact = match.exact;
    facts.publisher1 = match.publisher1;
    facts.publisher2 = match.publisher2;
}

// The check run on the held module file: the verdict's rules on what it shows. With a
// report as context the facts are kept there.
bool CheckModuleFile(HANDLE file, const wchar_t* path, DWORD flags, void* context) {
    TrustReport own;
    TrustReport& facts = context != nullptr ? *static_cast<TrustReport*>(context) : own;
    try {
        // Held, so it exists under its final path; what the core decides comes later.
        facts.resolved = QZ_S_OK;
        facts.exists = true;
        ReadModuleFile(file, path, facts);
    } catch (const QZSECURITY_ERROR&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    JudgeReport(facts, flags);
    return facts.admitted;
}

}  // namespace

bool SignerDigestMatches(const BYTE (&digest)[16], const ExpectedSignerDigest& expected) {
    static_assert(kMd5DigestSize == 16, "a signer digest is an MD5 digest");
    if (expected.count != kMd5DigestSize) return false;
    for (DWORD i = 0; i < kMd5DigestSize; ++i) {
        if (DWORD(digest[i]) != expected.elements[i]) return false;
    }
    return true;
}

int VerifyComponentTrust(REFCLSID clsid, DWORD flags) {
    // The file verified is the one activation would load, resolved by the same code.
    CheckedModuleFile module;
    RefusalCause refusal;
    return OpenCheckedModule(clsid, nullptr, FileCheck{&CheckModuleFile, flags, nullptr}, module, refusal) == QZ_S_OK
               ? 1
               : 0;
}

bool AdmitsModuleFile(HANDLE file, const wchar_t* path, DWORD flags) {
    return CheckModuleFile(file, path, flags, nullptr);
}

HRESULT CreateAdmittedInstance(REFCLSID clsid, BOOL filterOn, DWORD flags, REFIID riid, LPVOID* ppv) {
    const FileCheck check{&CheckModuleFile, flags, nullptr};
    TrustReport facts;
    const tagQZINTRFCRESULT result =
        ActivateComponent(clsid, nullptr, filterOn ? &check : nullptr, nullptr, riid, ppv, &facts.cause);
    if (result == QZ_S_OK) return S_OK;
    if (facts.cause.reason == Refusal::None) return QZ_HRESULT_FROM_RESULT(result);
    // The reason is the rules' own, judged on what the core says.
    facts.resolved = facts.cause.reason == Refusal::PathTooLong ? result : QZ_S_OK;
    facts.exists = facts.cause.reason != Refusal::ModuleMissing;
    JudgeReport(facts, flags);
    return SkipReason(facts);
}

TrustReport InspectComponentTrust(REFCLSID clsid, DWORD flags) {
    TrustReport report;
    CheckedModuleFile module;
    report.resolved = OpenCheckedModule(clsid, nullptr, FileCheck{&CheckModuleFile, flags, &report}, module, report.cause);
    // A module refused once its path resolved; a "File" value too long to name a path keeps
    // its code, and the rules call it no path.
    if (report.resolved == QZ_E_LOADLIBRARY && report.cause.reason != Refusal::None) report.resolved = QZ_S_OK;
    if (report.resolved == QZ_S_OK) {
        lstrcpynW(report.path, module.path.c_str(), MAX_PATH);
        // A file held open exists; without one, the file system is asked.
        report.exists = static_cast<bool>(module.file) ||
                        (report.cause.reason != Refusal::ModuleMissing &&
                         GetFileAttributesW(module.path.c_str()) != INVALID_FILE_ATTRIBUTES);
        // The report still wants the verdict on a file loaded unchecked.
        report.loadedUnchecked = report.cause.reason == Refusal::LoadedUnchecked;
        if (report.loadedUnchecked) {
            try {
                ReadModuleFile(module.file.get(), module.path.c_str(), report);
            } catch (const QZSECURITY_ERROR&) {
            }
        }
    }
    JudgeReport(report, flags);
    return report;
}

}  // namespace qz
