#include "module_exports.h"

#include <cctype>
#include <cstdlib>

namespace qztest {

std::vector<ModuleExport> NamedExports(HMODULE module) {
    std::vector<ModuleExport> exports;
    if (module == nullptr) return exports;
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return exports;
    const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
    const auto* indexes = reinterpret_cast<const WORD*>(base + table->AddressOfNameOrdinals);
    const auto* addresses = reinterpret_cast<const DWORD*>(base + table->AddressOfFunctions);
    for (DWORD i = 0; i < table->NumberOfNames; ++i) {
        exports.push_back({reinterpret_cast<const char*>(base + names[i]),
                           static_cast<WORD>(table->Base + indexes[i]), addresses[indexes[i]]});
    }
    return exports;
}

namespace {

// One length-prefixed source name of a mangled name at `at`, which it moves past; empty
// when none stands there.
std::string SourceName(const std::string& name, size_t* at) {
    size_t end = *at;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    if (end == *at) return "";
    const size_t length = std::strtoul(name.substr(*at, end - *at).c_str(), nullptr, 10);
    if (end + length > name.size()) return "";
    *at = end + length;
    return name.substr(end, length);
}

}  // namespace

std::string FunctionOfGccName(const std::string& name) {
    if (name.compare(0, 3, "_ZN") == 0) {
        size_t at = 3;
        const std::string owner = SourceName(name, &at);
        if (owner.empty()) return name;
        const std::string member = name.substr(at, 2);
        if (member == "C1" || member == "C2") return owner + "::" + owner;
        if (member == "D0" || member == "D1" || member == "D2") return owner + "::~" + owner;
        if (member == "aS") return owner + "::operator=";
        const std::string function = SourceName(name, &at);
        return function.empty() ? name : owner + "::" + function;
    }
    if (name.compare(0, 2, "_Z") == 0) {
        size_t at = 2;
        const std::string function = SourceName(name, &at);
        return function.empty() ? name : function;
    }
    return name;
}

const std::vector<WalkedExport> kWalkedExports = {
    {2, "DllGetClassObject", kExempt, "a COM entry point, reached through COM (the server suite and BadInputCom)"},
    {3, "DllCanUnloadNow", kExempt, "a COM entry point, reached through COM (the server suite and BadInputCom)"},
    {4, "DllRegisterServer", kExempt, "a COM entry point, run by regsvr32 (the server suite)"},
    {5, "DllUnregisterServer", kExempt, "a COM entry point, run by regsvr32 (the server suite)"},
    {6, "QZGetRegistryStringValueData", kHandleLeakWalk | kBufferSweep, nullptr},
    {7, "QZSetRegistryStringValueData", kHandleLeakWalk, nullptr},
    {8, "QZAddRegistryKey", kHandleLeakWalk, nullptr},
    {9, "QZDeleteRegistryValueName", kHandleLeakWalk, nullptr},
    {10, "QZDeleteRegistryKey", kHandleLeakWalk, nullptr},
    {11, "QZCopyRegistryKey", kHandleLeakWalk, nullptr},
    {12, "QZEnumComponents", kHandleLeakWalk, nullptr},
    {13, "QZGetComponentFriendlyName", kHandleLeakWalk | kBufferSweep, nullptr},
    {14, "QZConvertCLSIDToString", kHandleLeakWalk, nullptr},
    {15, "QZQueryRegistrySubKeyNameForComponent", kHandleLeakWalk | kBufferSweep, nullptr},
    {16, "QZCreateInstance", kExempt,
     "activation loads a component's module, which keeps what it opens while it stays loaded (the activation suite)"},
    {17, "QZCreateInstance", kExempt,
     "activation loads a component's module, which keeps what it opens while it stays loaded (the activation suite)"},
    {18, "QZFreeUnusedLibraries", kExempt, "unloads what activation loaded (the activation suite)"},
    {19, "QZRegisterServer", kHandleLeakWalk, nullptr},
    {20, "QZRegisterServerEx", kHandleLeakWalk, nullptr},
    {21, "QZUnregisterServer", kHandleLeakWalk, nullptr},
    {22, "QZSaveComponentPropertyValue", kHandleLeakWalk, nullptr},
    {23, "QZRetrieveComponentPropertyValue", kHandleLeakWalk | kBufferSweep, nullptr},
    {24, "QZSaveObjectPropertyValue", kHandleLeakWalk, nullptr},
    {25, "QZRetrieveObjectPropertyValue", kHandleLeakWalk | kBufferSweep, nullptr},
    {26, "QZQueryRegistrySubKeyNameForObjectSettings", kHandleLeakWalk | kBufferSweep, nullptr},
    {27, "QZGenerateObjectID", kHandleLeakWalk, nullptr},
    {28, "QZGetObjectKey", kHandleLeakWalk | kBufferSweep, nullptr},
    {29, "QZSetIniFileStringValueData", kHandleLeakWalk, nullptr},
    {30, "QZGetIniFileStringValueData", kHandleLeakWalk | kBufferSweep, nullptr},
    {31, "QZGetIniFileKeyNames", kHandleLeakWalk | kBufferSweep, nullptr},
    {32, "QZDeleteIniFileKeyName", kHandleLeakWalk, nullptr},
    {33, "QZDeleteIniFileSectionName", kHandleLeakWalk, nullptr},
    {34, "QZMeasureTiming", kExempt,
     "returns no buffer and holds no handle past the call; its log file is fixed (C:\\QZMeasureTiming.ini), "
     "which only the timing probe's tests may write (the util suite)"},
    {35, "CQZGlobalMemObj::CQZGlobalMemObj", kHandleLeakWalk, nullptr},
    {36, "CQZGlobalMemObj::CQZGlobalMemObj", kExempt,
     "the base-object constructor: the same code as the complete-object one beside it, never called by a client"},
    {37, "CQZGlobalMemObj::~CQZGlobalMemObj", kHandleLeakWalk, nullptr},
    {38, "CQZGlobalMemObj::~CQZGlobalMemObj", kExempt,
     "the base-object destructor: the same code as the complete-object one beside it, never called by a client"},
    {39, "CQZGlobalMemObj::operator=", kHandleLeakWalk, nullptr},
    {40, "CQZGlobalMemObj::Create", kHandleLeakWalk, nullptr},
    {41, "CQZGlobalMemObj::Destroy", kHandleLeakWalk, nullptr},
    {42, "QZVerifyComponentW", kHandleLeakWalk, nullptr},
};

std::set<std::string> FunctionsWalkedBy(ExportWalk walk) {
    std::set<std::string> functions;
    for (const WalkedExport& e : kWalkedExports) {
        if (e.walks & walk) functions.insert(e.function);
    }
    return functions;
}

}  // namespace qztest
