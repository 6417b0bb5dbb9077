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

// Registry exports: any key, the framework's result codes.
tagQZINTRFCRESULT WINAPI QZGetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired);
tagQZINTRFCRESULT WINAPI QZSetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPCSTR pszValue);
tagQZINTRFCRESULT WINAPI QZAddRegistryKey(HKEY hRoot, LPCSTR pszSubKey);
tagQZINTRFCRESULT WINAPI QZDeleteRegistryValueName(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName);
tagQZINTRFCRESULT WINAPI QZDeleteRegistryKey(HKEY hRoot, LPCSTR pszSubKey);
tagQZINTRFCRESULT WINAPI QZCopyRegistryKey(HKEY hSourceRoot, HKEY hDestinationRoot, LPCSTR pszSourceSubKey,
                                           LPCSTR pszDestinationSubKey);

// Component enumeration and naming.
tagQZINTRFCRESULT WINAPI QZEnumComponents(LPCSTR pszCategory, GUID* pClsids, DWORD* pdwCount);
tagQZINTRFCRESULT WINAPI QZGetComponentFriendlyName(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                    DWORD* pcbRequired);
tagQZINTRFCRESULT WINAPI QZConvertCLSIDToString(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer);
tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForComponent(REFCLSID rclsid, LPSTR pszBuffer, DWORD cbBuffer,
                                                               DWORD* pcbRequired);

// Activation without the system's class registry.
tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                          LPVOID* ppv);
tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                          LPVOID* ppv, LPCSTR pszDirectory);
void WINAPI QZFreeUnusedLibraries();

// Registration in the component registry.
tagQZINTRFCRESULT WINAPI QZRegisterServer(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                          LPCSTR pszCategory, LPCSTR pszReserved1, LPCSTR pszReserved2);
tagQZINTRFCRESULT WINAPI QZRegisterServerEx(HINSTANCE hModule, REFCLSID rclsid, LPCSTR pszFriendlyName,
                                            LPCSTR pszCategory, LPCSTR pszReserved1, LPCSTR pszReserved2,
                                            BOOL bCounted);
tagQZINTRFCRESULT WINAPI QZUnregisterServer(REFCLSID rclsid, LPCSTR pszCategory, LPCSTR pszReserved1,
                                            LPCSTR pszReserved2);

// Typed settings of components and of their objects, per client and per user.
tagQZINTRFCRESULT WINAPI QZSaveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE type,
                                                      const BYTE* pData, DWORD cbData);
tagQZINTRFCRESULT WINAPI QZRetrieveComponentPropertyValue(REFCLSID rclsid, LPCSTR pszName, tagQZVALUETYPE* pType,
                                                          BYTE* pBuffer, DWORD cbBuffer, DWORD* pcbData);
tagQZINTRFCRESULT WINAPI QZSaveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                   BOOL bPerUser, LPCSTR pszName, tagQZVALUETYPE type,
                                                   const BYTE* pData, DWORD cbData);
tagQZINTRFCRESULT WINAPI QZRetrieveObjectPropertyValue(REFCLSID rclsid, REFGUID robjid, const tagQZCLIENTID& client,
                                                       BOOL bPerUser, BOOL bDefault, LPCSTR pszName,
                                                       tagQZVALUETYPE* pType, BYTE* pBuffer, DWORD cbBuffer,
                                                       DWORD* pcbData);
tagQZINTRFCRESULT WINAPI QZQueryRegistrySubKeyNameForObjectSettings(REFCLSID rclsid, REFGUID robjid,
                                                                    const tagQZCLIENTID& client, BOOL bDefault,
                                                                    LPSTR pszBuffer, DWORD cbBuffer,
                                                                    DWORD* pcbRequired);

// Stable object identifiers by key name.
tagQZINTRFCRESULT WINAPI QZGenerateObjectID(REFCLSID rclsid, LPCSTR pszKeyName, GUID* pObjectId, BOOL bForce);
tagQZINTRFCRESULT WINAPI QZGetObjectKey(REFCLSID rclsid, REFGUID robjid, LPSTR pszBuffer, DWORD cbBuffer,
                                        DWORD* pcbRequired);

// Initialisation-file helpers.
tagQZINTRFCRESULT WINAPI QZSetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPCSTR pszValue);
tagQZINTRFCRESULT WINAPI QZGetIniFileStringValueData(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey,
                                                     LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired);
tagQZINTRFCRESULT WINAPI QZGetIniFileKeyNames(LPCSTR pszFile, LPCSTR pszSection, LPSTR pszBuffer, DWORD cbBuffer,
                                              DWORD* pcbRequired);
tagQZINTRFCRESULT WINAPI QZDeleteIniFileKeyName(LPCSTR pszFile, LPCSTR pszSection, LPCSTR pszKey);
tagQZINTRFCRESULT WINAPI QZDeleteIniFileSectionName(LPCSTR pszFile, LPCSTR pszSection);

// Timing probe: a start call fills *pFrequency and *pStart; a stop call measures from them.
// Returns the counter's result (non-zero for success).
BOOL WINAPI QZMeasureTiming(BOOL bStart, LARGE_INTEGER* pFrequency, LARGE_INTEGER* pStart, DWORD* pdwMicroseconds,
                            LPCSTR pszCaption, LPCSTR pszLabel);

// A named block of paging-file-backed memory shared between processes.
//
// The class serves clients of both compilers. What was checked of the Microsoft ABI
// against MinGW's (i686, GCC) for it and for the functions above:
// - Member functions are __thiscall in both: the object in ECX, the arguments on the
//   stack, removed by the callee; Create's pointer, Destroy's BOOL and operator='s
//   reference come back in EAX in both. Their Microsoft names are aliases of the GCC code.
// - The constructor differs: Microsoft's returns the object in EAX, and MSVC's code uses
//   that value; GCC's returns nothing. The Microsoft name is bound to a thunk that runs the
//   GCC constructor in place and returns the object.
// - The destructor is non-virtual and returns nothing in both, so there is no deleting
//   destructor to provide; the Microsoft name is an alias of the complete-object one.
// - Layout: one pointer, no base, no virtual function, so the same 4 bytes in both. A
//   client's new and delete use the client's own heap for these 4 bytes only; the shared
//   record behind the pointer is allocated and freed inside the module.
// - The class-key is part of the Microsoft names (class, not struct), as are the SDK's tags
//   of the argument types (struct HKEY__, struct _GUID, union _LARGE_INTEGER, ...).
// - The free functions are __stdcall in both; the result enums are 4 bytes in EAX; GUIDs
//   and records travel by reference, that is as pointers; no structure is passed or
//   returned by value, where the two ABIs would differ. No exception leaves the module.
// - x64: both compilers use the one x64 convention (the object, then the arguments, in RCX,
//   RDX, R8, R9 and on the stack; results in RAX), so every member and function is an alias
//   there too, the constructor again excepted (Microsoft's returns the object in RAX). The
//   class is 8 bytes. The Microsoft names differ from x86 ones only as that ABI spells them
//   (no __stdcall or __thiscall, PEA/PEB pointers, AEB references, QEAA members).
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
