// The registry primitives offered to clients, behind the framework's result codes.
#include "qzframework.h"

#include "registry.h"
#include "result.h"

using qz::Fold;
using qz::FoldRule;

// The one export here folded with the Read rule; the others, which change the registry, use Write,
// so the same Win32 code need not give the same result in both groups.
tagQZINTRFCRESULT WINAPI QZGetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPSTR pszBuffer, DWORD cbBuffer, DWORD* pcbRequired) {
    return Fold(FoldRule::Read, qz::ReadStringValue(hRoot, pszSubKey, pszValueName, pszBuffer, cbBuffer, pcbRequired));
}

// Takes narrow text only. A path the ANSI code page cannot spell does not survive that, which is
// why WriteModuleFile in registration.cpp calls the wide API itself.
tagQZINTRFCRESULT WINAPI QZSetRegistryStringValueData(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName,
                                                      LPCSTR pszValue) {
    return Fold(FoldRule::Write, qz::WriteStringValue(hRoot, pszSubKey, pszValueName, pszValue));
}

tagQZINTRFCRESULT WINAPI QZAddRegistryKey(HKEY hRoot, LPCSTR pszSubKey) {
    return Fold(FoldRule::Write, qz::CreateKey(hRoot, pszSubKey));
}

tagQZINTRFCRESULT WINAPI QZDeleteRegistryValueName(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName) {
    return Fold(FoldRule::Write, qz::DeleteValue(hRoot, pszSubKey, pszValueName));
}

// Goes straight to the deletion without consulting a registration count, unlike
// QZUnregisterServer.
tagQZINTRFCRESULT WINAPI QZDeleteRegistryKey(HKEY hRoot, LPCSTR pszSubKey) {
    return Fold(FoldRule::Write, qz::DeleteKeyTree(hRoot, pszSubKey));
}

// Both roots come first, then both subkeys; a swapped pair still compiles and reverses the copy.
tagQZINTRFCRESULT WINAPI QZCopyRegistryKey(HKEY hSourceRoot, HKEY hDestinationRoot, LPCSTR pszSourceSubKey,
                                           LPCSTR pszDestinationSubKey) {
    // One code covers both sides, so a failure to read the source is folded by the Write rule too.
    return Fold(FoldRule::Write,
                qz::CopyKeyTree(hSourceRoot, hDestinationRoot, pszSourceSubKey, pszDestinationSubKey));
}
