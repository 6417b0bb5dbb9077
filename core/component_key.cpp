// Component key paths and the component's "File" value.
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

DWORD ReadComponentFile(const KeyPath& componentKey, wchar_t (&file)[MAX_PATH]) {
    UniqueHKey key;
    DWORD code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, componentKey.c_str(), 0, KEY_READ, key.put());
    if (code != ERROR_SUCCESS) return code;
    // One character more than a path may have, so that a value stored without its NUL
    // still ends inside the buffer.
    wchar_t value[MAX_PATH + 1];
    DWORD type = REG_NONE;
    DWORD size = MAX_PATH * sizeof(wchar_t);
    code = RegQueryValueExW(key.get(), kFileValueW, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (code != ERROR_SUCCESS) return code;
    if (type != REG_SZ) return kErrorWrongType;
    value[size / sizeof(wchar_t)] = L'\0';
    const size_t length = std::wcslen(value);
    if (length >= MAX_PATH) return ERROR_MORE_DATA;
    std::wmemcpy(file, value, length + 1);
    return ERROR_SUCCESS;
}

}  // namespace qz
