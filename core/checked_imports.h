// The statically imported modules of a checked module: each one that is not a system
// module must lie beside it, pass the same check and stay held until the load returns.
#ifndef QZ_CHECKED_IMPORTS_H
#define QZ_CHECKED_IMPORTS_H

#include "handles.h"

namespace qz {

struct FileCheck;

// The files of the imports that passed, held shared for reading only.
class HeldImports {
public:
    HeldImports() = default;
    HeldImports(const HeldImports&) = delete;
    HeldImports& operator=(const HeldImports&) = delete;

    // Whether every module that loading the module at `path` (held as `file`) maps
    // beside the system's own is a file of its folder that passes `check` (its own
    // imports in turn); those files stay held. On false nothing is held.
    //   A system module is one the loader takes from the system: an API set name
    //   ("api-ms-...", "ext-ms-..."), a module already loaded from the system folder, or a
    //   file of the system folder when none of that name lies beside the module.
    //   The framework module (qzframework.dll), already loaded, is taken as it is: the
    //   loader binds the import to it by name and maps nothing new.
    // The folder must be pinned, so that the names looked up in it stay what they are.
    bool Admit(HANDLE file, const wchar_t* path, const FileCheck& check);
    void Release();

private:
    bool AdmitImportsOf(HANDLE file, const wchar_t* folder, const FileCheck& check, int depth);
    bool AdmitBeside(const wchar_t* folder, const wchar_t* name, const FileCheck& check, int depth);

    // Deeper import chains or more modules beside than any provider has are refused.
    static constexpr int kMaxDepth = 8;
    static constexpr size_t kMaxHeld = 32;
    UniqueFile files_[kMaxHeld];
    wchar_t names_[kMaxHeld + 1][256];  // file names: the module itself first, then each held file
    size_t count_ = 0;
};

}  // namespace qz

#endif
