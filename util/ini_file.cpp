// Initialisation-file helpers: the system's profile functions behind the framework's result codes.
#include "qzframework.h"

#include "caller_buffer.h"
#include "handles.h"
#include "result.h"

using qz::Fold;
using qz::FoldRule;

namespace {

constexpr DWORD kFirstReadSize = 1024;
constexpr DWORD kLastReadSize = 16384;

// Reads one value (key given) or the key list of a section (key null) into a temporary
// buffer that doubles until the system's answer is no longer cut short, then hands the
// text, its NUL (and for a list the final extra NUL) to the caller's buffer.
DWORD ReadProfileText(LPCSTR file, LPCSTR section, LPCSTR key, LPSTR buffer, DWORD bufferSize, DWORD* required) {
    // A cut-short value fills the buffer but for its NUL; a cut-short key list fills it
    // but for the two NULs that end the last, truncated, name.
    const DWORD cutShortMargin = key != nullptr ? 1 : 2;
    for (DWORD size = kFirstReadSize; size <= kLastReadSize; size *= 2) {
        auto text = qz::AllocateArray<char>(size);
        if (!text) return ERROR_NOT_ENOUGH_MEMORY;
        const DWORD length = GetPrivateProfileStringA(section, key, "", text.get(), size, file);
        // Missing file, section or key, an empty value and a section without keys all
        // read as nothing; a larger buffer would not change that.
        if (length == 0) return qz::kErrorWrongType;
        if (length == size - cutShortMargin) continue;
        return qz::HandOutToCaller(text.get(), length + 1, buffer, bufferSize, required);
    }
    return qz::kErrorWrongType;
}

// One WritePrivateProfileStringA call: a null value removes the key, a null key the section.
DWORD WriteProfileEntry(LPCSTR file, LPCSTR section, LPCSTR key, LPCSTR value) {
    if (WritePrivateProfileStringA(section, key, value, file)) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    // A refusal must never read as success, even should the system leave no reason.
    return code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT;
}

}  // namespace

tagQZINTRFCRESULT WINAPI QZSetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPCSTR pszValue) {
    if (!pszFile || !pszSection || !pszKey || !pszValue) return QZ_E_INVALIDARG;
    return Fold(FoldRule::ProfileWrite, WriteProfileEntry(pszFile, pszSection, pszKey, pszValue));
}

tagQZINTRFCRESULT WINAPI QZGetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired) {
    if (!pszFile || !pszSection || !pszKey) return QZ_E_INVALIDARG;
    return Fold(FoldRule::Profile, ReadProfileText(pszFile, pszSection, pszKey, pszBuffer, cbBuffer, pcbRequired));
}

tagQZINTRFCRESULT WINAPI QZGetIniFileKeyNames(LPCSTR pszFile, LPCSTR pszSection, LPSTR pszBuffer, DWORD cbBuffer,
                                              DWORD* pcbRequired) {
    if (!pszFile || !pszSection) return QZ_E_INVALIDARG;
    return Fold(FoldRule::Profile, ReadProfileText(pszFile, pszSection, nullptr, pszBuffer, cbBuffer, pcbRequired));
}

tagQZINTRFCRESULT WINAPI QZDeleteIniFileKeyName(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey) {
    if (!pszFile || !pszSection || !pszKey) return QZ_E_INVALIDARG;
    return Fold(FoldRule::ProfileWrite, WriteProfileEntry(pszFile, pszSection, pszKey, nullptr));
}

tagQZINTRFCRESULT WINAPI QZDeleteIniFileSectionName(LPCSTR pszFile, LPCSTR pszSection) {
    if (!pszFile || !pszSection) return QZ_E_INVALIDARG;
    return Fold(FoldRule::ProfileWrite, WriteProfileEntry(pszFile, pszSection, nullptr, nullptr));
}
