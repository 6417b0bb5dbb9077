// Trust check of provider modules: Authenticode verification by the system's trust
// service, then, on request, the MD5 digest of the signer's name against the publishers
// this build accepts.
#include "trust.h"

#include "crypt_handles.h"
#include "handles.h"
#include "md5.h"
#include "module_path.h"
#include "trust_signers.h"

#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qz {
namespace {

// Failures inside the check travel as this exception and end as the answer "not trusted"
// at VerifyComponentTrust; it never leaves this file.
namespace QZSECURITY {
enum QZSECURITY_ERROR : DWORD {
    QZSECURITY_E_UNAVAILABLE = 1,  // a system library or one of its functions is missing
    QZSECURITY_E_FILE = 2,         // the file cannot be read, or its signature cannot be parsed
};
}  // namespace QZSECURITY

using QZSECURITY::QZSECURITY_E_FILE;
using QZSECURITY::QZSECURITY_E_UNAVAILABLE;
using QZSECURITY::QZSECURITY_ERROR;

// Looked up at run time, so that the module does not import the trust service.
using WinVerifyTrustFunction = decltype(&::WinVerifyTrust);
using CryptQueryObjectFunction = decltype(&::CryptQueryObject);
using CertEnumCertificatesInStoreFunction = decltype(&::CertEnumCertificatesInStore);

// The trust request in its eleven-member form, without the UI context.
constexpr DWORD kTrustDataSize = offsetof(WINTRUST_DATA, dwUIContext);
static_assert(kTrustDataSize == (sizeof(void*) == 8 ? 76 : 44), "the trust request is the eleven-member form");
static_assert(sizeof(WINTRUST_FILE_INFO) == 4 * sizeof(void*), "the file information is the four-member form");

// The characters of a signer's name that are digested; a longer name is cut.
constexpr size_t kNameLimit = 127;

// Only the system directory is searched: a library of the same name planted beside the
// executable must not answer for the trust service.
UniqueModule LoadSystemLibrary(const char* name) {
    UniqueModule module(LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module) throw QZSECURITY_E_UNAVAILABLE;
    return module;
}

template <typename Function>
Function FindFunction(const UniqueModule& module, const char* name) {
    const FARPROC address = GetProcAddress(module.get(), name);
    if (address == nullptr) throw QZSECURITY_E_UNAVAILABLE;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

int CompareDigest(const BYTE* digest, DWORD count, const DWORD* expected, DWORD expectedCount) {
    if (count != expectedCount) return 0;
    for (DWORD i = 0; i < count; ++i) {
        if (DWORD(digest[i]) != expected[i]) return 0;
    }
    return 1;
}

bool DigestMatches(const BYTE (&digest)[kMd5DigestSize], const ExpectedSignerDigest& expected) {
    return CompareDigest(digest, kMd5DigestSize, expected.elements, expected.count) == 1;
}

// The first signer of the message: the issuer and serial number of its certificate.
std::unique_ptr<BYTE[]> ReadFirstSigner(HCRYPTMSG message) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size < sizeof(CMSG_SIGNER_INFO)) {
        throw QZSECURITY_E_FILE;
    }
    std::unique_ptr<BYTE[]> signer = AllocateArray<BYTE>(size);
    if (!signer || !CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer.get(), &size)) {
        throw QZSECURITY_E_FILE;
    }
    return signer;
}

bool IsSignerCertificate(PCCERT_CONTEXT certificate, CMSG_SIGNER_INFO& signer) {
    return CertCompareCertificateName(certificate->dwCertEncodingType, &certificate->pCertInfo->Issuer,
                                      &signer.Issuer) &&
           CertCompareIntegerBlob(&certificate->pCertInfo->SerialNumber, &signer.SerialNumber);
}

int SignerNameMatches(PCCERT_CONTEXT signer, DWORD flags) {
    // The name is read whole and cut here: Wine hands over an empty name, not a cut one,
    // when the buffer is too small.
    const DWORD size = CertGetNameStringA(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size == 0) return 0;
    const std::unique_ptr<char[]> name = AllocateArray<char>(size);
    if (!name || CertGetNameStringA(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.get(), size) == 0) {
        return 0;
    }
    name[size - 1] = '\0';
    const size_t length = std::min(std::strlen(name.get()), kNameLimit);

    BYTE digest[kMd5DigestSize];
    Md5Digest(reinterpret_cast<const BYTE*>(name.get()), static_cast<DWORD>(length), digest);
    if ((flags & kTrustSigner1) && DigestMatches(digest, kExpectedSigner1)) return 1;
    if ((flags & kTrustSigner2) && DigestMatches(digest, kExpectedSigner2)) return 1;
    return 0;
}

int VerifyFileSignature(const wchar_t* path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path;

    WINTRUST_DATA request = {};
    request.cbStruct = kTrustDataSize;
    request.dwUIChoice = WTD_UI_NONE;
    request.fdwRevocationChecks = WTD_REVOKE_NONE;
    request.dwUnionChoice = WTD_CHOICE_FILE;
    request.pFile = &file;
    request.dwStateAction = WTD_STATEACTION_IGNORE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    UniqueModule wintrust = LoadSystemLibrary("wintrust.dll");
    const auto verify = FindFunction<WinVerifyTrustFunction>(wintrust, "WinVerifyTrust");
    const LONG result = verify(nullptr, &action, &request);
    wintrust.reset();

    // Only zero is the service's yes. Positive answers are no verdict at all: for a file
    // that does not exist Wine answers 2.
    if (result == 0) return 1;
    if (result == CRYPT_E_FILE_ERROR) throw QZSECURITY_E_FILE;
    return 0;
}

int MatchSignerName(const wchar_t* path, DWORD flags) {
    // Declared first, so the library outlives the objects it made.
    UniqueModule crypt32 = LoadSystemLibrary("Crypt32.dll");
    const auto queryObject = FindFunction<CryptQueryObjectFunction>(crypt32, "CryptQueryObject");
    const auto enumCertificates =
        FindFunction<CertEnumCertificatesInStoreFunction>(crypt32, "CertEnumCertificatesInStore");

    UniqueCertStore store;
    UniqueCryptMsg message;
    if (!queryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_ALL, 0,
                     nullptr, nullptr, nullptr, store.put(), message.put(), nullptr)) {
        throw QZSECURITY_E_FILE;
    }
    const std::unique_ptr<BYTE[]> signerInfo = ReadFirstSigner(message.get());
    CMSG_SIGNER_INFO& signer = *reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo.get());

    // Only the signer's own certificate counts: the issuers and any other certificate
    // carried in the signature are passed over, whatever their names.
    for (PCCERT_CONTEXT certificate = enumCertificates(store.get(), nullptr); certificate != nullptr;
         certificate = enumCertificates(store.get(), certificate)) {
        if (!IsSignerCertificate(certificate, signer)) continue;
        // The walk ends here, so this context is no longer freed by the next step.
        const UniqueCertContext signerCertificate(certificate);
        return SignerNameMatches(signerCertificate.get(), flags);
    }
    return 0;
}

int VerifyModuleTrust(const char* path, DWORD flags) {
    WCHAR widePath[MAX_PATH] = {};
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, widePath, MAX_PATH) == 0) {
        throw QZSECURITY_E_FILE;
    }
    if (!VerifyFileSignature(widePath)) return 0;
    if (flags == 0) return 1;
    return MatchSignerName(widePath, flags);
}

}  // namespace

int VerifyComponentTrust(REFCLSID clsid, DWORD flags) {
    // The file verified is the one activation would load, resolved by the same code.
    char path[MAX_PATH];
    if (ResolveComponentModulePath(clsid, nullptr, path) != QZ_S_OK) return 0;
    try {
        return VerifyModuleTrust(path, flags);
    } catch (const QZSECURITY_ERROR&) {
        return 0;
    }
}

}  // namespace qz
