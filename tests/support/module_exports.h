// The exports of a loaded module as its export table lists them, and the lists of exports
// that the suites' sweeps walk: every export of qzframework.dll is walked by the handle-leak
// walk, the buffer sweep or both, or is named exempt with the reason. The table below is
// also the record of the shipped ordinals, which never move.
#ifndef QZ_TEST_MODULE_EXPORTS_H
#define QZ_TEST_MODULE_EXPORTS_H

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace qztest {

struct ModuleExport {
    std::string name;  // as the export table spells it
    WORD ordinal;
    DWORD address;     // relative to the module's base
};

// The named exports of a loaded module, by ordinal.
std::vector<ModuleExport> NamedExports(HMODULE module);

// The function a GCC (Itanium-mangled) name stands for, without its parameters:
// "QZEnumComponents", "CQZGlobalMemObj::Create", "CQZGlobalMemObj::~CQZGlobalMemObj". A name
// that is not mangled is returned as it is.
std::string FunctionOfGccName(const std::string& name);

// Which sweeps walk an export.
enum ExportWalk : unsigned {
    kExempt = 0,
    kHandleLeakWalk = 1,  // tests/framework/components_test.cpp: no handle left open
    kBufferSweep = 2,     // tests/robustness/bad_input_test.cpp: every buffer size between guards
};

struct WalkedExport {
    WORD ordinal;
    const char* function;  // FunctionOfGccName of the export's name
    unsigned walks;        // ExportWalk bits
    const char* exemptBecause;
};

// Every export of qzframework.dll but the Microsoft-decorated aliases (which share the code
// of the GCC export they stand beside), by ordinal.
extern const std::vector<WalkedExport> kWalkedExports;

// The functions whose exports one sweep must walk.
std::set<std::string> FunctionsWalkedBy(ExportWalk walk);

}  // namespace qztest

#endif
