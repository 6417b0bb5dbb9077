// The module entry point and the COM entry points of the in-process server.
#include "qzframework.h"

#include "class_factory.h"
#include "class_table.h"
#include "module_state.h"

#include <olectl.h>

#include <new>

namespace {

// Turns a registration result into the HRESULT that the two registration entry points return. Both
// a bad argument and a failed CLSID conversion become E_INVALIDARG, and a value not listed becomes
// E_FAIL, so it still stops the caller's loop.
HRESULT RegistrationResult(tagQZINTRFCRESULT result) {
    switch (result) {
        case QZ_S_OK: return S_OK;
        case QZ_E_INVALIDARG:
        case QZ_E_CLSIDTOSTRING: return E_INVALIDARG;
        case QZ_E_ACCESSDENIED: return E_ACCESSDENIED;
        default: return E_FAIL;
    }
}

}  // namespace

// The module's static objects are built before process attach reaches this and torn
// down after process detach has passed it.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
    // Kept for DllRegisterServer, which passes the instance to QZRegisterServer; thread
    // notifications change nothing.
    if (dwReason == DLL_PROCESS_ATTACH) qz::SetModuleInstance(hInstance);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Tested before the class lookup, so an unsupported interface gives E_NOINTERFACE even for an
    // unknown class.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    const tagQZCLASSENTRY* entry = qz::FindClassEntry(rclsid);
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    // Its one reference is the caller's.
    CQZClassFactory* factory = new (std::nothrow) CQZClassFactory(entry);
    *ppv = static_cast<IClassFactory*>(factory);
    // The nothrow new yields null when memory runs out, so *ppv is then null as well.
    return factory != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDAPI DllCanUnloadNow() { return qz::ModuleInUse() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() {
    for (LONG index = 0; index < qz::g_classTable.count; ++index) {
        const tagQZCLASSENTRY& entry = qz::g_classTable.entries[index];
        const HRESULT result =
            RegistrationResult(QZRegisterServer(qz::ModuleInstance(), *entry.pclsid, entry.pszFriendlyName,
                                                entry.pszCategory, entry.pszFurther2, entry.pszFurther1));
        // The first failure ends the loop and is returned; later entries are not tried.
        if (FAILED(result)) return result;
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    for (LONG index = 0; index < qz::g_classTable.count; ++index) {
        const tagQZCLASSENTRY& entry = qz::g_classTable.entries[index];
        // Takes the same strings in the same order as registration, but needs neither the module
        // instance nor the friendly name.
        const HRESULT result = RegistrationResult(
            QZUnregisterServer(*entry.pclsid, entry.pszCategory, entry.pszFurther2, entry.pszFurther1));
        if (FAILED(result)) return result;
    }
    return S_OK;
}
