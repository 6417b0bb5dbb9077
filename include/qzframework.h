// Public interface of the component framework: result codes, value types, the registry
// layout of the component registry and every exported framework function.
//
// The functions are C++ functions with the __stdcall convention, exported under their
// type-decorated names twice: the GCC names (import library libqzframework.dll.a) and the
// Microsoft names (import library qzframework.lib), bound to the same code.
#ifndef QZFRAMEWORK_H
#define QZFRAMEWORK_H

#include <windows.h>
#include <objbase.h>

#ifdef QZFRAMEWORK_BUILD
#define QZ_FRAMEWORK_CLASS __declspec(dllexport)
#else
#define QZ_FRAMEWORK_CLASS __declspec(dllimport)
#endif

// Outcome of every exported framework function except QZMeasureTiming and
// QZFreeUnusedLibraries.
enum tagQZINTRFCRESULT {
    QZ_S_OK = 0,
    QZ_E_LOADLIBRARY = 1,         // the component's module cannot be loaded
    QZ_E_NOCLASSOBJECTENTRY = 2,  // the module has no DllGetClassObject export
    QZ_E_GETCLASSOBJECT = 3,      // DllGetClassObject failed
    QZ_E_CREATEINSTANCE = 4,      // the class factory's CreateInstance failed
    QZ_E_NOTREGISTERED = 5,       // component or category key missing or unreadable
    QZ_E_CLSIDTOSTRING = 6,       // a class identifier cannot be formatted
    QZ_E_STRINGTOCLSID = 7,       // a key name is not a class identifier (internal only)
    QZ_E_OBJECTIDTOSTRING = 8,    // an object identifier cannot be formatted
    QZ_E_MOREDATA = 10,           // buffer too small; the required size has been stored
    QZ_E_INVALIDARG = 12,         // a required argument is missing, empty or too long
    QZ_E_REGISTRY = 13,           // any other registry failure
    QZ_E_ACCESSDENIED = 14,       // the registry or the file system refused access
    QZ_E_INIFILE = 15             // any other initialisation-file failure
};

// Type of a stored property value; maps one-to-one onto registry value types.
enum tagQZVALUETYPE {
    QZ_VT_OTHER = -1,  // read back: any registry type but the three below
    QZ_VT_BINARY = 0,  // REG_BINARY
    QZ_VT_DWORD = 1,   // REG_DWORD
    QZ_VT_STRING = 2   // REG_SZ; any other number is written as REG_NONE
};

// Longest client name, in characters, that tagQZCLIENTID holds (the NUL not counted).
// 255 is the registry's own limit for one key name.
#define QZ_MAX_CLIENTNAME 255

// Identity of one client program of an object's settings. An empty name stands for
// "Default Client". A backslash in the name adds key levels.
struct tagQZCLIENTID {
    char szClientName[QZ_MAX_CLIENTNAME + 1];
};

// The component registry, under HKEY_LOCAL_MACHINE (and HKEY_CURRENT_USER for the
// per-user object maps and settings).
#define QZ_KEY_MAKER_ROOT       "SOFTWARE\\Norvane\\"
#define QZ_KEY_COMPONENT_ROOT   "SOFTWARE\\Norvane\\Component Installed\\"
#define QZ_KEY_CATEGORY_ROOT    "SOFTWARE\\Norvane\\Component Installed\\Category\\"
#define QZ_KEY_CATEGORY         "Category\\"
#define QZ_KEY_OBJECT_ID_MAP    "\\Object ID Map"
#define QZ_KEY_OBJECT           "\\Object"
#define QZ_KEY_OBJECT_BASE      "\\Object\\"
#define QZ_KEY_SEPARATOR        "\\"
#define QZ_KEY_USER_SETTINGS    "\\User Settings\\"
#define QZ_KEY_DEFAULT_SETTINGS "\\Default Settings"
#define QZ_VALUE_FILE           "File"
#define QZ_VALUE_REFCOUNT       "RefCount"
#define QZ_DEFAULT_CLIENT       "Default Client"

// Longest key path, NUL included, that the framework assembles.
#define QZ_MAX_KEYPATH 1024
// Characters of a class identifier's text form, NUL included: {XXXXXXXX-...-XXXXXXXXXXXX}.
#define QZ_GUID_TEXT_SIZE 39

// Sizes and results shared by the exports below.
// - Text handed out: pass a buffer (or null), its size in bytes and a size pointer. No
//   buffer: the size needed is stored and QZ_S_OK returned. Too small: the size needed is
//   stored and QZ_E_MOREDATA returned. Large enough: the text is copied and the size
//   pointer is left alone. Registry strings report the stored size plus one; names and
//   paths the module builds report their length plus one.
// - A null or empty required name, or a key path longer than QZ_MAX_KEYPATH, gives
//   QZ_E_INVALIDARG; ERROR_ACCESS_DENIED gives QZ_E_ACCESSDENIED; any other registry
//   failure QZ_E_REGISTRY.
// - Updates of several keys are not transactional: a failing step ends the call and what
//   earlier steps wrote stays.

// Registry exports: any key below any root, with the framework's result codes. Paths are
// ANSI in the ANSI code page, as the system's ANSI registry functions take them (also
// after SetFileApisToOEM); inside, names and data travel wide, so a copy or a deletion
// keeps every name and byte as the registry holds it.

// Reads a REG_SZ value (null name: the default value) into pszBuffer under the rule above;
// a value of another type gives QZ_E_REGISTRY.
tagQZINTRFCRESULT WINAPI QZGetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired);
// Writes pszValue as REG_SZ, creating the key and its parents as needed.
tagQZINTRFCRESULT WINAPI QZSetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPCSTR pszValue);
// Creates the key and its parents; an existing key is success.
tagQZINTRFCRESULT WINAPI QZAddRegistryKey(HKEY hRoot, LPCSTR pszSubKey);
// Deletes one value of the key.
tagQZINTRFCRESULT WINAPI QZDeleteRegistryValueName(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName);
// Deletes the key with everything below it. A path that names the root itself (empty, or
// nothing but backslashes) gives QZ_E_INVALIDARG and deletes nothing.
tagQZINTRFCRESULT WINAPI QZDeleteRegistryKey(HKEY hRoot, LPCSTR pszSubKey);
// Copies the source key with everything below it into the destination key, merging into
// what is there. A destination inside the source (same root, compared name by name as the
// registry compares them) gives QZ_E_INVALIDARG; any failure on the way fails the call.
tagQZINTRFCRESULT WINAPI QZCopyRegistryKey(HKEY hSourceRoot, HKEY hDestinationRoot, LPCSTR pszSourceSubKey,
                                           LPCSTR pszDestinationSubKey);

// Component enumeration and naming.

// The members of a category, as class identifiers. *pdwCount is in-out: with a null array
// it receives the number of members; with an array it gives the array's capacity and
// receives the number filled (at most the capacity). Sub-keys that are not braced class
// identifiers are passed over. An unregistered category gives QZ_E_NOTREGISTERED.
tagQZINTRFCRESULT WINAPI QZEnumComponents(LPCSTR pszCategory, GUID* pClsids, DWORD* pdwCount);
// The component's friendly name (its key's default value), under the text rule above.
tagQZINTRFCRESULT WINAPI QZGetComponentFriendlyName(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                    DWORD* pcbRequired);
// The braced text form of a class identifier; cbBuffer must be at least QZ_GUID_TEXT_SIZE,
// else QZ_E_INVALIDARG.
tagQZINTRFCRESULT WINAPI QZConvertCLSIDToString(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer);
// The component key's path below HKEY_LOCAL_MACHINE, under the text rule above; nothing is
// opened.
tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForComponent(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                               DWORD* pcbRequired);

// Activation without the system's class registry: the component's "File" value names its
// module (a full path, or a bare name resolved against a directory); the module is loaded,
// its DllGetClassObject asked for the class factory and the factory for the object. The
// module stays loaded until QZFreeUnusedLibraries finds that it allows unloading.
// dwClsContext is not looked at: every activation is in-process. *ppv is null on failure.
// Results: QZ_E_NOTREGISTERED (no component key or "File"), QZ_E_LOADLIBRARY (the module
// cannot be found or loaded), QZ_E_NOCLASSOBJECTENTRY, QZ_E_GETCLASSOBJECT,
// QZ_E_CREATEINSTANCE.
// A bare name is looked for in the directory of the process's executable.
tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                          LPVOID* ppv);
// A bare name is looked for in pszDirectory (an absolute path; null or empty: the
// executable's directory); a relative pszDirectory gives QZ_E_INVALIDARG.
tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                          LPVOID* ppv, LPCSTR pszDirectory);
// Asks every module that activation loaded, oldest first, whether it can unload
// (DllCanUnloadNow == S_OK) and unloads those that can; a module without DllCanUnloadNow
// stays. Safe to call from inside a component's own entry points.
void WINAPI QZFreeUnusedLibraries();

// Registration in the component registry. The reserved arguments are not looked at.

// Writes the component key (friendly name, "File" = the full path of hModule's file) and,
// when pszCategory is not null, the membership in that category. An empty category gives
// QZ_E_INVALIDARG.
tagQZINTRFCRESULT WINAPI QZRegisterServer(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                          LPCSTR pszCategory, LPCSTR pszReserved1, LPCSTR pszReserved2);
// bCounted non-zero: "File" holds the bare file name (resolved at activation against the
// activating program's directory or the one its caller names) and the registration count
// "RefCount" goes up by one, so that the keys stay until as many unregistrations. bCounted
// zero: as QZRegisterServer, the count left alone.
tagQZINTRFCRESULT WINAPI QZRegisterServerEx(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                            LPCSTR pszCategory, LPCSTR pszReserved1, LPCSTR pszReserved2,
                                            BOOL bCounted);
// While the registration count is above 1, lowers it and removes nothing; otherwise removes
// the membership in pszCategory (when given), the component key and the roots left empty.
// A component that is not registered is success.
tagQZINTRFCRESULT WINAPI QZUnregisterServer(REFCLSID rclsid, LPCSTR pszCategory, LPCSTR pszReserved1,
                                            LPCSTR pszReserved2);

// Typed settings of components and of their objects, per client and per user. Sizes are
// exact byte counts, *pcbData written on every success; a buffer that is too small gives
// QZ_E_REGISTRY with *pcbData set to the size needed; *pType receives QZ_VT_OTHER for a
// value of any other registry type.

// A setting of the component itself, in its component key.
tagQZINTRFCRESULT WINAPI QZSaveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE type,
                                                      const BYTE* pData, DWORD cbData);
tagQZINTRFCRESULT WINAPI QZRetrieveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE* pType,
                                                          BYTE* pBuffer, DWORD cbBuffer, DWORD* pcbData);
// A client's setting of one object: bPerUser non-zero keeps it under HKEY_CURRENT_USER
// (this user only), zero under HKEY_LOCAL_MACHINE. An empty client name is "Default Client".
tagQZINTRFCRESULT WINAPI QZSaveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                   BOOL bPerUser, LPCSTR pszName, tagQZVALUETYPE type,
                                                   const BYTE* pData, DWORD cbData);
// bDefault non-zero reads the object's default settings (HKEY_LOCAL_MACHINE, provisioned
// from outside) whatever bPerUser and the client say; zero reads the client's setting as
// bPerUser selects.
tagQZINTRFCRESULT WINAPI QZRetrieveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                       BOOL bPerUser, BOOL bDefault, LPCSTR pszName,
                                                       tagQZVALUETYPE* pType, BYTE* pBuffer, DWORD cbBuffer,
                                                       DWORD* pcbData);
// The key path of a client's settings (bDefault zero) or of the default settings (non-zero),
// under the text rule above; nothing is opened.
tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForObjectSettings(REFCLSID rclsid, REFGUID robjid,
                                                                    const tagQZCLIENTID& client, BOOL bDefault,
                                                                    LPSTR pszBuffer, DWORD cbBuffer,
                                                                    DWORD* pcbRequired);

// Stable object identifiers by key name.

// The identifier recorded for pszKeyName, machine-wide entry first, else the per-user one
// (moved machine-wide when that can be written, its settings with it: a move that cannot
// copy every setting deletes nothing); a new identifier when neither exists or bForce is
// non-zero (recorded machine-wide, else per user).
tagQZINTRFCRESULT WINAPI QZGenerateObjectID(REFCLSID rclsid, LPCSTR pszKeyName, GUID* pObjectId, BOOL bForce);
// The key name recorded for an identifier (machine-wide map first, then the per-user one),
// under the text rule above; no entry gives QZ_E_REGISTRY.
tagQZINTRFCRESULT WINAPI QZGetObjectKey(REFCLSID rclsid, REFGUID robjid, LPSTR pszBuffer, DWORD cbBuffer,
                                        DWORD* pcbRequired);

// Initialisation-file helpers over the system's profile functions. A null required argument
// gives QZ_E_INVALIDARG, any other failure QZ_E_INIFILE.

// Writes one key of a section, creating the file and the section as needed.
tagQZINTRFCRESULT WINAPI QZSetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPCSTR pszValue);
// Reads one key's text under the text rule above.
tagQZINTRFCRESULT WINAPI QZGetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired);
// The section's key names as a list of NUL-terminated names ended by an empty one, under
// the text rule above.
tagQZINTRFCRESULT WINAPI QZGetIniFileKeyNames(LPCSTR pszFile, LPCSTR pszSection, LPSTR pszBuffer, DWORD cbBuffer,
                                              DWORD* pcbRequired);
tagQZINTRFCRESULT WINAPI QZDeleteIniFileKeyName(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey);
tagQZINTRFCRESULT WINAPI QZDeleteIniFileSectionName(LPCSTR pszFile, LPCSTR pszSection);

// Timing probe: a start call (bStart non-zero) fills *pFrequency and *pStart; a stop call
// measures from them into *pdwMicroseconds and reports the figure with the caption and
// label. Returns the counter's result (non-zero for success).
BOOL WINAPI QZMeasureTiming(BOOL bStart, LARGE_INTEGER* pFrequency, LARGE_INTEGER* pStart, DWORD* pdwMicroseconds,
                            LPCSTR pszCaption, LPCSTR pszLabel);

// A named block of paging-file-backed memory shared between processes. The class serves
// clients of both compilers (server/msvc_thunks.cpp says what that takes).
//
// A Create on an object that holds a block already makes a second block and does not
// release the first: the first view stays mapped, and its address valid, until the process
// ends. Destroy then releases the newer block only. Call Destroy before creating again.
struct tagQZGLOBALMEMINFO;
class QZ_FRAMEWORK_CLASS CQZGlobalMemObj {
public:
    CQZGlobalMemObj();
    ~CQZGlobalMemObj();
    CQZGlobalMemObj(const CQZGlobalMemObj&) = delete;
    CQZGlobalMemObj& operator=(const CQZGlobalMemObj& source);

    // The block's address, or null with the Win32 code in *pdwError.
    LPVOID Create(DWORD cbSize, LPCSTR pszName, BOOL* pbAlreadyExisted, DWORD* pdwError);
    // 1 when the block was released, 0 with the Win32 code in *pdwError.
    BOOL Destroy(DWORD* pdwError);

private:
    tagQZGLOBALMEMINFO* m_pInfo;
};

static_assert(sizeof(tagQZINTRFCRESULT) == 4, "result codes cross the module boundary as 32-bit values");
static_assert(sizeof(tagQZVALUETYPE) == 4, "value types cross the module boundary as 32-bit values");
static_assert(sizeof(tagQZCLIENTID) == QZ_MAX_CLIENTNAME + 1, "client record is the name array alone");
static_assert(sizeof(CQZGlobalMemObj) == sizeof(void*), "CQZGlobalMemObj holds one pointer");

#endif
