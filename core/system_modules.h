// Which modules are the system's: by the folder the loader names a module's file in, the
// system folder or, for a 32-bit process on 64-bit Windows, the WOW64 system folder too.
#ifndef QZ_SYSTEM_MODULES_H
#define QZ_SYSTEM_MODULES_H

#include <windows.h>

#include <string>

namespace qz {

// The folders a process's system modules are mapped from: GetSystemDirectoryW, and
// GetSystemWow64DirectoryW in a WOW64 process (empty elsewhere: a 64-bit process has
// the folder too, but none of its modules come from it).
struct SystemFolders {
    std::wstring system;
    std::wstring wow64;
};

// The folders of this process, read once.
const SystemFolders& ProcessSystemFolders();

// Whether a module's full path, as the loader names it ("\\?\" forms included), is a file
// directly inside one of the system folders. Compared ordinally, ignoring case.
bool IsSystemModulePath(const wchar_t* path, const SystemFolders& folders);

}  // namespace qz

#endif
