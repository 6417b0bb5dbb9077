// Activation of components from their component key, without the system's class registry.
#include "qzframework.h"

#include "handles.h"
#include "loaded_libraries.h"
#include "module_path.h"

namespace {

tagQZINTRFCRESULT CreateFromModule(REFCLSID rclsid, LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv,
                                   LPCSTR pszDirectory) {
    if (ppv == nullptr) return QZ_E_INVALIDARG;
    *ppv = nullptr;

    char path[MAX_PATH];
    const tagQZINTRFCRESULT resolved = qz::ResolveComponentModulePath(rclsid, pszDirectory, path);
    if (resolved != QZ_S_OK) return resolved;

    // Every return below that leaves `module` owned gives its reference back.
    qz::UniqueModule module(LoadLibraryA(path));
    if (!module) return QZ_E_LOADLIBRARY;
    const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    if (getClassObject == nullptr) return QZ_E_NOCLASSOBJECTENTRY;

    IClassFactory* factory = nullptr;
    // A success without a factory would leave nothing to create the object with.
    if (FAILED(getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || factory == nullptr) {
        return QZ_E_GETCLASSOBJECT;
    }
    const HRESULT created = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // The pointer stays as CreateInstance left it: null under the rules of COM.
    if (FAILED(created)) return QZ_E_CREATEINSTANCE;

    if (!qz::g_loadedLibraries.Append(module.get())) {
        // Without an entry the module's reference would never be given back, so the
        // object goes before its module does.
        if (*ppv != nullptr) static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
        return QZ_E_CREATEINSTANCE;
    }
    static_cast<void>(module.release());  // now held by the list entry
    return QZ_S_OK;
}

}  // namespace

// The class context is not looked at: every activation is in-process.
tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD /*dwClsContext*/, REFIID riid,
                                          LPVOID* ppv) {
    return CreateFromModule(rclsid, pUnkOuter, riid, ppv, nullptr);
}

tagQZINTRFCRESULT WINAPI QZCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD /*dwClsContext*/, REFIID riid,
                                          LPVOID* ppv, LPCSTR pszDirectory) {
    return CreateFromModule(rclsid, pUnkOuter, riid, ppv, pszDirectory);
}

void WINAPI QZFreeUnusedLibraries() { qz::g_loadedLibraries.ReleaseUnused(); }
