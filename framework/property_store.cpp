// Typed property values of components and of their objects, per client and per user.
#include "qzframework.h"

#include "caller_buffer.h"
#include "component_key.h"
#include "registry.h"
#include "result.h"

#include <cstring>

using qz::Fold;
using qz::FoldRule;

namespace {

// What one property operation addresses. Without an object it is the component key.
struct Settings {
    const GUID& clsid;
    const GUID* object;            // null: the component's own properties
    const tagQZCLIENTID* client;   // not read for component properties or default settings
    BOOL perUser;
    BOOL defaults;
};

// The client's name, or null when the record holds no NUL within its array: the name is
// never read beyond the record.
const char* ClientName(const tagQZCLIENTID& client) {
    const char* name = client.szClientName;
    if (std::memchr(name, '\0', sizeof client.szClientName) == nullptr) return nullptr;
    return *name == '\0' ? QZ_DEFAULT_CLIENT : name;
}

// The one choice of hive and key for every property operation. Default settings are
// provisioned machine-wide for all clients, so neither the per-user flag nor the client
// record matters for them.
tagQZINTRFCRESULT Locate(const Settings& settings, qz::KeyPath& path, HKEY& hive) {
    const bool perUserObject = settings.object != nullptr && !settings.defaults && settings.perUser;
    hive = perUserObject ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;

    qz::KeyPath component;
    const tagQZINTRFCRESULT formatted = qz::ComponentKeyPath(settings.clsid, component);
    if (formatted != QZ_S_OK) return formatted;
    if (settings.object == nullptr) {
        path = component;
        return QZ_S_OK;
    }

    qz::GuidText object;
    if (!object.Format(*settings.object)) return QZ_E_OBJECTIDTOSTRING;
    path = qz::KeyPath(component.c_str(), QZ_KEY_OBJECT, QZ_KEY_SEPARATOR, object.text);
    if (settings.defaults) {
        path.Append(QZ_KEY_DEFAULT_SETTINGS);
    } else {
        const char* client = ClientName(*settings.client);
        if (client == nullptr) return QZ_E_INVALIDARG;
        path.Append(QZ_KEY_USER_SETTINGS).Append(client);
    }
    return path.fits() ? QZ_S_OK : QZ_E_INVALIDARG;
}

tagQZINTRFCRESULT Save(const Settings& settings, LPCSTR name, tagQZVALUETYPE type, const BYTE* data, DWORD size) {
    if (data == nullptr && size != 0) return QZ_E_INVALIDARG;
    qz::KeyPath path;
    HKEY hive = nullptr;
    const tagQZINTRFCRESULT located = Locate(settings, path, hive);
    if (located != QZ_S_OK) return located;
    return Fold(FoldRule::Write, qz::WriteTypedValue(hive, path.c_str(), name, type, data, size));
}

// A buffer that is too small folds to QZ_E_REGISTRY here, with the size already stored.
tagQZINTRFCRESULT Retrieve(const Settings& settings, LPCSTR name, tagQZVALUETYPE* type, BYTE* buffer,
                           DWORD bufferSize, DWORD* size) {
    qz::KeyPath path;
    HKEY hive = nullptr;
    const tagQZINTRFCRESULT located = Locate(settings, path, hive);
    if (located != QZ_S_OK) return located;
    return Fold(FoldRule::Write, qz::ReadTypedValue(hive, path.c_str(), name, type, buffer, bufferSize, size));
}

}  // namespace

tagQZINTRFCRESULT WINAPI QZSaveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE type,
                                                      const BYTE* pData, DWORD cbData) {
    return Save({rclsid, nullptr, nullptr, FALSE, FALSE}, pszName, type, pData, cbData);
}

tagQZINTRFCRESULT WINAPI QZRetrieveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE* pType,
                                                          BYTE* pBuffer, DWORD cbBuffer, DWORD* pcbData) {
    return Retrieve({rclsid, nullptr, nullptr, FALSE, FALSE}, pszName, pType, pBuffer, cbBuffer, pcbData);
}

tagQZINTRFCRESULT WINAPI QZSaveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                   BOOL bPerUser, LPCSTR pszName, tagQZVALUETYPE type,
                                                   const BYTE* pData, DWORD cbData) {
    return Save({rclsid, &robjid, &client, bPerUser, FALSE}, pszName, type, pData, cbData);
}

tagQZINTRFCRESULT WINAPI QZRetrieveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                       BOOL bPerUser, BOOL bDefault, LPCSTR pszName,
                                                       tagQZVALUETYPE* pType, BYTE* pBuffer, DWORD cbBuffer,
                                                       DWORD* pcbData) {
    return Retrieve({rclsid, &robjid, &client, bPerUser, bDefault}, pszName, pType, pBuffer, cbBuffer, pcbData);
}

tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForObjectSettings(REFCLSID rclsid, REFGUID robjid,
                                                                    const tagQZCLIENTID& client, BOOL bDefault,
                                                                    LPSTR pszBuffer, DWORD cbBuffer,
                                                                    DWORD* pcbRequired) {
    // The same path serves both hives; the caller picks one.
    qz::KeyPath path;
    HKEY hive = nullptr;
    const tagQZINTRFCRESULT located = Locate({rclsid, &robjid, &client, FALSE, bDefault}, path, hive);
    if (located != QZ_S_OK) return located;
    return Fold(FoldRule::Read, qz::HandOutText(path.c_str(), pszBuffer, cbBuffer, pcbRequired));
}
