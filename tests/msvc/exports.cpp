// Refers to every function and member that qzframework.h declares, and to qzbroker.h's
// free functions, so that compiling this
// file leaves each one's decorated name behind as an undefined symbol. It is compiled
// twice, by the MinGW compiler and by clang for the Microsoft ABI, and the two symbol sets
// become the module's export list (scripts/msvc-names.sh). Never called, never linked.
#include "qzbroker.h"
#include "qzframework.h"

template <typename T>
void Use(T) {}

void ReferToEveryExport(const CQZGlobalMemObj& other) {
    Use(&QZGetRegistryStringValueData);
    Use(&QZSetRegistryStringValueData);
    Use(&QZAddRegistryKey);
    Use(&QZDeleteRegistryValueName);
    Use(&QZDeleteRegistryKey);
    Use(&QZCopyRegistryKey);

    Use(&QZEnumComponents);
    Use(&QZGetComponentFriendlyName);
    Use(&QZConvertCLSIDToString);
    Use(&QZQueryRegistrySubKeyNameForComponent);

    Use(static_cast<tagQZINTRFCRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(&QZCreateInstance));
    Use(static_cast<tagQZINTRFCRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*, LPCSTR)>(
        &QZCreateInstance));
    Use(&QZFreeUnusedLibraries);

    Use(&QZRegisterServer);
    Use(&QZRegisterServerEx);
    Use(&QZUnregisterServer);

    Use(&QZSaveComponentPropertyValue);
    Use(&QZRetrieveComponentPropertyValue);
    Use(&QZSaveObjectPropertyValue);
    Use(&QZRetrieveObjectPropertyValue);
    Use(&QZQueryRegistrySubKeyNameForObjectSettings);

    Use(&QZGenerateObjectID);
    Use(&QZGetObjectKey);

    Use(&QZSetIniFileStringValueData);
    Use(&QZGetIniFileStringValueData);
    Use(&QZGetIniFileKeyNames);
    Use(&QZDeleteIniFileKeyName);
    Use(&QZDeleteIniFileSectionName);

    Use(&QZMeasureTiming);

    CQZGlobalMemObj object;  // constructor and destructor
    object = other;
    Use(&CQZGlobalMemObj::Create);
    Use(&CQZGlobalMemObj::Destroy);

    Use(&QZVerifyComponentW);
}
