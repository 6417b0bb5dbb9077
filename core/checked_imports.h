// Every module that loading a checked module maps: its static imports and the targets of
// its exports' forwarders, and theirs in turn. Each must be a system module, bound to the
// system's own file before the load, or a file beside the module that passes the same
// check and stays held until the load returns.
#ifndef QZ_CHECKED_IMPORTS_H
#define QZ_CHECKED_IMPORTS_H

#include "handles.h"
#include "refusal.h"

#include <string>
#include <vector>

namespace qz {

struct FileCheck;

class HeldImports {
public:
    HeldImports() = default;
    HeldImports(const HeldImports&) = delete;
    HeldImports& operator=(const HeldImports&) = delete;

    // Whether every module that loading the module at `path` (held as `file`, in a pinned
    // folder) maps is admitted:
    //   a system module: a name the system's API-set schema resolves, a module already
    //   loaded from a system folder, or, when no file of that name lies beside the module,
    //   a file of the system folder;
    //   the framework module (qzframework.dll), already loaded: the loader binds the
    //   import to it by name and maps nothing new;
    //   else a file beside the module that passes `check` (its own imports and forwarders
    //   in turn), held from then on.
    // On false nothing is held and `refusal` names the first module refused.
    bool Admit(HANDLE file, const std::wstring& path, const FileCheck& check, RefusalCause& refusal);

    // Just before the module is loaded: loads each system module admitted by its full
    // system path, and each file beside that an export forwards to by its full path, so
    // that the loader binds the imports and forwarders to these and to nothing else lying
    // beside; holds them until Release. False with `refusal` when one does not load from
    // where it was admitted.
    bool Bind(RefusalCause& refusal);

    // Once the module is loaded: the references on the modules its forwarders resolve in,
    // for the loaded-library entry to keep as long as the module.
    std::vector<UniqueModule> TakeForwardTargets();

    // Whether a module the loader maps under `path` is one admitted here (the module
    // itself, a file held beside it) or a system module.
    bool Admits(const std::wstring& path) const;

    void Release();

private:
    struct Beside {
        std::wstring name;
        UniqueFile file;
        bool forwarded;  // an export forwards to it: loaded by its path before the module
    };
    struct System {
        std::wstring name;
        std::wstring path;  // the file to load, or the API-set name the system resolves
        bool forwarded;     // an export forwards to it
    };
    enum class Source { Admitted, System, Beside, Refused };

    Source SourceOf(const std::wstring& name, std::wstring& systemPath) const;
    bool AdmitName(const std::wstring& name, bool forwarded, const FileCheck& check, size_t depth,
                   RefusalCause& refusal);
    bool AdmitBeside(const std::wstring& name, bool forwarded, const FileCheck& check, RefusalCause& refusal);

    // Deeper chains or more modules beside than any provider has are refused.
    static constexpr size_t kMaxDepth = 8;
    static constexpr size_t kMaxHeld = 32;
    std::wstring folder_;
    std::wstring self_;
    std::vector<Beside> beside_;
    std::vector<size_t> depth_;  // of each file beside: its distance from the module
    std::vector<System> system_;
    std::vector<UniqueModule> bound_;
    std::vector<UniqueModule> forwardTargets_;
};

}  // namespace qz

#endif
