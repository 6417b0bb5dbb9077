// The part of the Windows SDK that the public headers and the Microsoft-toolchain client
// use, for clang in its Microsoft mode, which cannot compile MinGW-w64's windows.h.
//
// Every type keeps the SDK's own tag and kind (HKEY is struct HKEY__*, GUID is struct
// _GUID, LARGE_INTEGER is union _LARGE_INTEGER, IUnknown is a struct, DWORD is unsigned
// long, BOOL is int, BYTE is unsigned char): the decorated names of the framework's
// exports are made from these types, so they must come out as the real SDK's would.
#ifndef QZ_MSVC_SDK_WINDOWS_H
#define QZ_MSVC_SDK_WINDOWS_H

#define WINAPI __stdcall
#define STDMETHODCALLTYPE __stdcall
#define DECLSPEC_IMPORT __declspec(dllimport)

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned long ULONG;
typedef long HRESULT;
typedef __int64 LONGLONG;
#ifdef _WIN64
typedef unsigned __int64 ULONG_PTR;
#else
typedef unsigned long ULONG_PTR;
#endif
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef wchar_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define S_OK ((HRESULT)0L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct HKEY__ { int unused; };
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HINSTANCE__ { int unused; };
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

typedef struct _GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define CLSCTX_INPROC_SERVER 0x1
#define ERROR_SUCCESS 0L
#define KEY_ALL_ACCESS 0xF003FL
#define KEY_READ 0x20019L
#define STD_OUTPUT_HANDLE ((DWORD)-11)

extern "C" {
// kernel32
DECLSPEC_IMPORT HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
DECLSPEC_IMPORT BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                      DWORD* lpNumberOfBytesWritten, void* lpOverlapped);
DECLSPEC_IMPORT __declspec(noreturn) void WINAPI ExitProcess(unsigned int uExitCode);
DECLSPEC_IMPORT HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
DECLSPEC_IMPORT BOOL WINAPI FreeLibrary(HMODULE hLibModule);
DECLSPEC_IMPORT HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
DECLSPEC_IMPORT DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DECLSPEC_IMPORT DWORD WINAPI GetCurrentProcessId();
DECLSPEC_IMPORT DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DECLSPEC_IMPORT BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
DECLSPEC_IMPORT HANDLE WINAPI GetProcessHeap();
DECLSPEC_IMPORT LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, ULONG_PTR dwBytes);
DECLSPEC_IMPORT BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// advapi32
DECLSPEC_IMPORT LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                            DWORD dwOptions, DWORD samDesired, void* lpSecurityAttributes,
                                            PHKEY phkResult, DWORD* lpdwDisposition);
DECLSPEC_IMPORT LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, DWORD samDesired,
                                          PHKEY phkResult);
DECLSPEC_IMPORT LONG WINAPI RegCloseKey(HKEY hKey);
DECLSPEC_IMPORT LONG WINAPI RegOverridePredefKey(HKEY hKey, HKEY hNewHKey);
DECLSPEC_IMPORT LONG WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
DECLSPEC_IMPORT LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
}

#endif
