// Component key paths and the component key's string values, read wide.
#include "component_key.h"

#include "handles.h"
#include "result.h"

#include <cwchar>

namespace qz {

tagQZINTRFCRESULT ComponentKeyPath(REFCLSID clsid, KeyPath& path) {
    GuidText text;
    if (!text.Format(clsid)) return QZ_E_CLSIDTOSTRING;
    path = KeyPath(QZ_KEY_COMPONENT_ROOT, text.text);
    return path.fits() ? QZ_S_OK : QZ_E_INVALIDARG;
}

DWORD ReadComponentText(const KeyPath& componentKey, const wchar_t* value, wchar_t* text, DWORD capacity) {
    // Every text read here fits a path buffer.
    if (capacity == 0 || capacity > MAX_PATH) return ERROR_INVALID_PARAMETER;
    UniqueHKey key;
    DWORD code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, componentKey.c_str(), 0, KEY_READ, key.put());
    if (code != ERROR_SUCCESS) return code;
    // One character more than the text may have, so that a value stored without its NUL
    // still ends inside the buffer.
    wchar_t stored[MAX_PATH + 1];
    DWORD type = REG_NONE;
    DWORD size = capacity * sizeof(wchar_t);
    code = RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size);
    if (code != ERROR_SUCCESS) return code;
    if (type != REG_SZ) return kErrorWrongType;
    stored[size / sizeof(wchar_t)] = L'\0';
    const size_t length = std::wcslen(stored);
    if (length >= capacity) return ERROR_MORE_DATA;
    std::wmemcpy(text, stored, length + 1);
    return ERROR_SUCCESS;
}

}  // namespace qz
