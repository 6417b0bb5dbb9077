// Listing the members of a category and naming components.
#include "qzframework.h"

#include "caller_buffer.h"
#include "component_key.h"
#include "handles.h"
#include "registry.h"
#include "registry_limits.h"
#include "result.h"

#include <cstring>

using qz::Fold;
using qz::FoldRule;

// Works in one pass for both uses: a null array only counts, otherwise each identifier is stored
// as it is found. *pdwCount is written only on success, so after a failure it keeps the caller's
// value even if some array entries were already filled.
tagQZINTRFCRESULT WINAPI QZEnumComponents(LPCSTR pszCategory, GUID* pClsids, DWORD* pdwCount) {
    if (pszCategory == nullptr || *pszCategory == '\0' || pdwCount == nullptr) return QZ_E_INVALIDARG;
    const qz::KeyPath path(QZ_KEY_CATEGORY_ROOT, pszCategory);
    if (!path.fits()) return QZ_E_INVALIDARG;

    qz::UniqueHKey category;
    // Any failure to open, denied access included, is reported as not registered.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, category.put()) != ERROR_SUCCESS) {
        return QZ_E_NOTREGISTERED;
    }
    // The number of sub-keys is taken once and bounds the loop; a key that vanishes meanwhile
    // makes an enumeration call fail, and the whole call with it.
    DWORD subKeys = 0;
    if (RegQueryInfoKeyA(category.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return QZ_E_NOTREGISTERED;
    }

    // Names that are not a class identifier's text are no members, in both calls alike.
    const DWORD capacity = *pdwCount;
    DWORD members = 0;
    for (DWORD index = 0; index < subKeys; ++index) {
        char name[qz::kAnsiKeyNameSize];
        // In-out: each call replaces the buffer size with the name's length, so it is set again
        // for every key.
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(category.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return QZ_E_NOTREGISTERED;
        }
        // Tested before the store, so nothing is written past the array. With capacity 2 and three
        // members the third is left out, the count is 2 and the result is still QZ_S_OK.
        if (pClsids != nullptr && members == capacity) break;
        GUID clsid;
        // Skipping leaves `members` alone, so the array has no gaps.
        if (qz::ParseGuid(name, &clsid) != QZ_S_OK) continue;
        if (pClsids != nullptr) pClsids[members] = clsid;
        ++members;
    }
    *pdwCount = members;
    return QZ_S_OK;
}

tagQZINTRFCRESULT WINAPI QZGetComponentFriendlyName(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                    DWORD* pcbRequired) {
    qz::KeyPath path;
    const tagQZINTRFCRESULT formatted = qz::ComponentKeyPath(rclsid, path);
    if (formatted != QZ_S_OK) return formatted;
    // The null value name selects the key's default value.
    return Fold(FoldRule::ComponentRead,
                qz::ReadStringValue(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, pszBuffer, cbBuffer, pcbRequired));
}

tagQZINTRFCRESULT WINAPI QZConvertCLSIDToString(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer) {
    // A shorter buffer could only receive an unterminated text.
    if (pszBuffer == nullptr || cbBuffer < QZ_GUID_TEXT_SIZE) return QZ_E_INVALIDARG;
    return qz::FormatGuid(rclsid, pszBuffer, cbBuffer) ? QZ_S_OK : QZ_E_CLSIDTOSTRING;
}

tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForComponent(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                               DWORD* pcbRequired) {
    qz::KeyPath path;
    const tagQZINTRFCRESULT formatted = qz::ComponentKeyPath(rclsid, path);
    if (formatted != QZ_S_OK) return formatted;
    // The path comes from the identifier alone, so success does not show that the component is
    // registered.
    return Fold(FoldRule::Read, qz::HandOutText(path.c_str(), pszBuffer, cbBuffer, pcbRequired));
}
