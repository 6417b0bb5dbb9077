// Entering components into the component registry and taking them out again.
#include "qzframework.h"

#include "component_key.h"
#include "guid_text.h"
#include "handles.h"
#include "key_path.h"
#include "registry.h"
#include "result.h"

#include <shlwapi.h>

namespace {

// The keys one component's registration touches.
struct RegistrationKeys {
    qz::KeyPath component;   // component root + {CLSID}
    qz::KeyPath membership;  // component root + "Category\" + category + "\" + {CLSID}
    qz::KeyPath category;    // component root + "Category\" + category
};

// Builds every path before anything is written, so that a path that does not fit fails
// the call without a partial registration.
tagQZINTRFCRESULT BuildKeys(REFCLSID rclsid, LPCSTR pszCategory, RegistrationKeys& keys) {
    qz::GuidText text;
    if (!text.Format(rclsid)) return QZ_E_CLSIDTOSTRING;
    keys.component = qz::KeyPath(QZ_KEY_COMPONENT_ROOT, text.text);
    if (!keys.component.fits()) return QZ_E_INVALIDARG;
    if (pszCategory == nullptr) return QZ_S_OK;
    keys.category = qz::KeyPath(QZ_KEY_COMPONENT_ROOT, QZ_KEY_CATEGORY, pszCategory);
    keys.membership = qz::KeyPath(QZ_KEY_COMPONENT_ROOT, QZ_KEY_CATEGORY, pszCategory, QZ_KEY_SEPARATOR, text.text);
    return keys.membership.fits() ? QZ_S_OK : QZ_E_INVALIDARG;
}

// The registration count; false when it cannot be read (absent, above all). Only a
// four-byte REG_DWORD is a count: another program's string "2" would otherwise be read
// as its character bytes, 50, and keep the component registered for good.
bool ReadRegistrationCount(const char* componentKey, DWORD& count) {
    DWORD read = 0;
    tagQZVALUETYPE type = QZ_VT_OTHER;
    DWORD size = 0;
    count = 0;
    if (qz::ReadTypedValue(HKEY_LOCAL_MACHINE, componentKey, QZ_VALUE_REFCOUNT, &type, reinterpret_cast<BYTE*>(&read),
                           sizeof read, &size) != ERROR_SUCCESS ||
        type != QZ_VT_DWORD || size != sizeof read) {
        return false;
    }
    count = read;
    return true;
}

DWORD WriteRegistrationCount(const char* componentKey, DWORD count) {
    return qz::WriteTypedValue(HKEY_LOCAL_MACHINE, componentKey, QZ_VALUE_REFCOUNT, QZ_VT_DWORD,
                               reinterpret_cast<const BYTE*>(&count), sizeof count);
}

// "File" is written wide, as the module's own path is had: a module under a folder that
// the ANSI code page cannot spell registers as it is, not as a look-alike.
DWORD WriteModuleFile(const char* componentKey, const wchar_t* file) {
    qz::UniqueHKey key;
    const DWORD code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, componentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_WRITE, nullptr, key.put(), nullptr);
    if (code != ERROR_SUCCESS) return code;
    return RegSetValueExW(key.get(), qz::kFileValueW, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                          static_cast<DWORD>((lstrlenW(file) + 1) * sizeof(wchar_t)));
}

tagQZINTRFCRESULT FoldWrite(DWORD code) { return qz::Fold(qz::FoldRule::Write, code); }

}  // namespace

tagQZINTRFCRESULT WINAPI QZRegisterServer(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                          LPCSTR pszCategory, LPCSTR pszReserved1, LPCSTR pszReserved2) {
    return QZRegisterServerEx(hModule, rclsid, pszFriendlyName, pszCategory, pszReserved1, pszReserved2, FALSE);
}

tagQZINTRFCRESULT WINAPI QZRegisterServerEx(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                            LPCSTR pszCategory, LPCSTR /*pszReserved1*/, LPCSTR /*pszReserved2*/,
                                            BOOL bCounted) {
    if (hModule == nullptr || (pszCategory != nullptr && *pszCategory == '\0')) return QZ_E_INVALIDARG;

    // A handle that yields no whole path would register a module nobody can load.
    wchar_t modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(hModule, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return QZ_E_INVALIDARG;
    // A counted registration records the bare name; activation finds it in the
    // activating program's directory or in the one its caller names.
    wchar_t file[MAX_PATH];
    lstrcpynW(file, bCounted ? PathFindFileNameW(modulePath) : modulePath, MAX_PATH);

    RegistrationKeys keys;
    const tagQZINTRFCRESULT built = BuildKeys(rclsid, pszCategory, keys);
    if (built != QZ_S_OK) return built;

    DWORD code = qz::WriteStringValue(HKEY_LOCAL_MACHINE, keys.component.c_str(), nullptr, pszFriendlyName);
    if (code != ERROR_SUCCESS) return FoldWrite(code);
    code = WriteModuleFile(keys.component.c_str(), file);
    if (code != ERROR_SUCCESS) return FoldWrite(code);
    if (pszCategory != nullptr) {
        code = qz::WriteStringValue(HKEY_LOCAL_MACHINE, keys.membership.c_str(), nullptr, pszFriendlyName);
        if (code != ERROR_SUCCESS) return FoldWrite(code);
    }
    if (!bCounted) return QZ_S_OK;

    DWORD count = 0;
    ReadRegistrationCount(keys.component.c_str(), count);  // an unreadable count starts from 0
    return FoldWrite(WriteRegistrationCount(keys.component.c_str(), count + 1));
}

tagQZINTRFCRESULT WINAPI QZUnregisterServer(REFCLSID rclsid, LPCSTR pszCategory, LPCSTR /*pszReserved1*/,
                                            LPCSTR /*pszReserved2*/) {
    if (pszCategory != nullptr && *pszCategory == '\0') return QZ_E_INVALIDARG;
    RegistrationKeys keys;
    const tagQZINTRFCRESULT built = BuildKeys(rclsid, pszCategory, keys);
    if (built != QZ_S_OK) return built;

    // The count is consulted before anything is removed: while other counted
    // registrations remain, only the count goes down. A stored 0 is treated as the last
    // registration rather than wrapped round to 4294967295.
    DWORD count = 0;
    if (ReadRegistrationCount(keys.component.c_str(), count) && count > 1) {
        return FoldWrite(WriteRegistrationCount(keys.component.c_str(), count - 1));
    }

    if (pszCategory != nullptr) {
        const DWORD code = qz::DeleteKeyTree(HKEY_LOCAL_MACHINE, keys.membership.c_str());
        if (code != ERROR_SUCCESS) return FoldWrite(code);
        SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, keys.category.c_str());
    }
    SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, QZ_KEY_COMPONENT_ROOT QZ_KEY_CATEGORY);

    const DWORD code = qz::DeleteKeyTree(HKEY_LOCAL_MACHINE, keys.component.c_str());
    if (code == ERROR_ACCESS_DENIED) return QZ_E_ACCESSDENIED;
    // Nothing of this component is left to remove; the roots are left as they are.
    if (code != ERROR_SUCCESS) return QZ_S_OK;
    SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, QZ_KEY_COMPONENT_ROOT);
    SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, QZ_KEY_MAKER_ROOT);
    return QZ_S_OK;
}
