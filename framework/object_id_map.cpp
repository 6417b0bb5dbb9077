// Stable object identifiers by key name: the machine-wide and per-user object-ID maps.
#include "qzframework.h"

#include "ansi_text.h"
#include "caller_buffer.h"
#include "guid_text.h"
#include "handles.h"
#include "key_path.h"
#include "registry.h"
#include "registry_limits.h"
#include "result.h"

#include <cstring>

using qz::Fold;
using qz::FoldRule;

namespace {

// The map key of a class: component root + {CLSID} + "\Object ID Map".
tagQZINTRFCRESULT MapPath(const qz::GuidText& clsid, qz::KeyPath& path) {
    path = qz::KeyPath(QZ_KEY_COMPONENT_ROOT, clsid.text, QZ_KEY_OBJECT_ID_MAP);
    return path.fits() ? QZ_S_OK : QZ_E_INVALIDARG;
}

bool IsEntry(DWORD registryType, DWORD size) { return registryType == REG_BINARY && size == sizeof(GUID); }

// One entry of a map. Only a 16-byte binary value is an identifier: anything else would
// hand out a GUID that is partly stale.
bool ReadEntry(HKEY hive, const char* mapPath, const char* keyName, GUID& id) {
    GUID read;
    tagQZVALUETYPE type = QZ_VT_OTHER;
    DWORD size = 0;
    if (qz::ReadTypedValue(hive, mapPath, keyName, &type, reinterpret_cast<BYTE*>(&read), sizeof read, &size) !=
            ERROR_SUCCESS ||
        type != QZ_VT_BINARY || size != sizeof read) {
        return false;
    }
    id = read;
    return true;
}

DWORD WriteEntry(HKEY hive, const char* mapPath, const char* keyName, const GUID& id) {
    return qz::WriteTypedValue(hive, mapPath, keyName, QZ_VT_BINARY, reinterpret_cast<const BYTE*>(&id), sizeof id);
}

bool KeyIsMissing(HKEY root, const char* path) {
    qz::UniqueHKey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_FILE_NOT_FOUND;
}

// The machine-wide identifier replaces a different per-user one: the per-user settings of
// every client follow it, and only once they are safely copied does the old entry go.
void MoveUserSettings(const qz::GuidText& clsid, const char* mapPath, const char* keyName, const GUID& from,
                      const GUID& to) {
    qz::GuidText fromText, toText;
    if (!fromText.Format(from) || !toText.Format(to)) return;
    const qz::KeyPath source(QZ_KEY_COMPONENT_ROOT, clsid.text, QZ_KEY_OBJECT_BASE, fromText.text);
    const qz::KeyPath destination(QZ_KEY_COMPONENT_ROOT, clsid.text, QZ_KEY_OBJECT_BASE, toText.text);
    if (!source.fits() || !destination.fits()) return;

    // Without a per-user tree there is nothing to carry over; the stale entry still goes,
    // or it would outlive every later reconciliation.
    if (KeyIsMissing(HKEY_CURRENT_USER, source.c_str())) {
        qz::DeleteValue(HKEY_CURRENT_USER, mapPath, keyName);
        return;
    }
    if (qz::CopyKeyTree(HKEY_CURRENT_USER, HKEY_CURRENT_USER, source.c_str(), destination.c_str()) !=
        ERROR_SUCCESS) {
        return;
    }
    qz::DeleteValue(HKEY_CURRENT_USER, mapPath, keyName);
    qz::DeleteKeyTree(HKEY_CURRENT_USER, source.c_str());
}

// The per-user identifier stands; it becomes machine-wide when that map can be written.
// The settings tree stays: it is filed under the same identifier.
void PromoteUserEntry(const char* mapPath, const char* keyName, const GUID& id) {
    if (WriteEntry(HKEY_LOCAL_MACHINE, mapPath, keyName, id) == ERROR_SUCCESS) {
        qz::DeleteValue(HKEY_CURRENT_USER, mapPath, keyName);
    }
}

// The ANSI form of a map entry's name, or false when the ANSI code page cannot spell it:
// such a name handed out would name another entry, or none.
bool AnsiName(const wchar_t* name, qz::GrowableArray<char>& ansi) {
    const int size = qz::ToAnsiExactly(name, -1, nullptr, 0);
    if (size <= 0 || !ansi.Reserve(static_cast<DWORD>(size))) return false;
    return qz::ToAnsiExactly(name, -1, ansi.get(), size) == size;
}

// Finds the name of the first binary 16-byte value holding `id` and hands it out.
// kErrorWrongType when nothing matches; a failing read ends the search with its code.
DWORD FindKeyName(HKEY root, const char* mapPath, const GUID& id, char* buffer, DWORD bufferSize,
                  DWORD* requiredSize) {
    qz::UniqueHKey key;
    DWORD code = RegOpenKeyExA(root, mapPath, 0, KEY_READ, key.put());
    if (code != ERROR_SUCCESS) return code;
    qz::ValueReader values;
    qz::GrowableArray<char> name(qz::kAnsiKeyNameSize);
    for (DWORD index = 0;; ++index) {
        code = values.Read(key.get(), index);
        if (code == ERROR_NO_MORE_ITEMS) return qz::kErrorWrongType;
        if (code != ERROR_SUCCESS) return code;
        if (IsEntry(values.type(), values.size()) && std::memcmp(values.data(), &id, sizeof id) == 0 &&
            AnsiName(values.name(), name)) {
            return qz::HandOutText(name.get(), buffer, bufferSize, requiredSize);
        }
    }
}

// A machine-wide outcome that ends the look-up: found (handed out or not), or refused.
bool EndsLookUp(DWORD code) {
    return code == ERROR_SUCCESS || code == ERROR_MORE_DATA || code == ERROR_ACCESS_DENIED ||
           code == qz::kErrorInvalidArgument;
}

}  // namespace

tagQZINTRFCRESULT WINAPI QZGenerateObjectID(REFCLSID rclsid, LPCSTR pszKeyName, GUID* pObjectId, BOOL bForce) {
    if (pObjectId == nullptr) return QZ_E_INVALIDARG;
    qz::GuidText clsid;
    if (!clsid.Format(rclsid)) return QZ_E_CLSIDTOSTRING;
    qz::KeyPath mapPath;
    const tagQZINTRFCRESULT built = MapPath(clsid, mapPath);
    if (built != QZ_S_OK) return built;

    GUID machineId, userId;
    const bool inMachineMap = ReadEntry(HKEY_LOCAL_MACHINE, mapPath.c_str(), pszKeyName, machineId);
    const bool inUserMap = ReadEntry(HKEY_CURRENT_USER, mapPath.c_str(), pszKeyName, userId);

    // Reconcile: the machine-wide entry wins wherever both exist.
    if (inMachineMap) {
        *pObjectId = machineId;
        if (inUserMap && !IsEqualGUID(machineId, userId)) {
            MoveUserSettings(clsid, mapPath.c_str(), pszKeyName, userId, machineId);
        }
    } else if (inUserMap) {
        *pObjectId = userId;
        PromoteUserEntry(mapPath.c_str(), pszKeyName, userId);
    }
    if ((inMachineMap || inUserMap) && !bForce) return QZ_S_OK;

    // A new identifier, recorded per user when the machine-wide map cannot take it.
    GUID fresh;
    if (FAILED(CoCreateGuid(&fresh))) return QZ_E_REGISTRY;
    *pObjectId = fresh;
    if (WriteEntry(HKEY_LOCAL_MACHINE, mapPath.c_str(), pszKeyName, fresh) == ERROR_SUCCESS) return QZ_S_OK;
    return Fold(FoldRule::Write, WriteEntry(HKEY_CURRENT_USER, mapPath.c_str(), pszKeyName, fresh));
}

tagQZINTRFCRESULT WINAPI QZGetObjectKey(REFCLSID rclsid, REFGUID robjid, LPSTR pszBuffer, DWORD cbBuffer,
                                        DWORD* pcbRequired) {
    qz::GuidText clsid;
    if (!clsid.Format(rclsid)) return QZ_E_CLSIDTOSTRING;
    qz::KeyPath mapPath;
    const tagQZINTRFCRESULT built = MapPath(clsid, mapPath);
    if (built != QZ_S_OK) return built;

    const DWORD machine = FindKeyName(HKEY_LOCAL_MACHINE, mapPath.c_str(), robjid, pszBuffer, cbBuffer, pcbRequired);
    if (EndsLookUp(machine)) return Fold(FoldRule::Read, machine);
    return Fold(FoldRule::Read,
                FindKeyName(HKEY_CURRENT_USER, mapPath.c_str(), robjid, pszBuffer, cbBuffer, pcbRequired));
}
