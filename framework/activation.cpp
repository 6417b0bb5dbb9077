// Activation of components from their component key, without the system's class registry.
#include "qzframework.h"

#include "component_activation.h"
#include "loaded_libraries.h"

namespace {

tagQZINTRFCRESULT CreateFromModule(REFCLSID rclsid, LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv,
                                   LPCSTR pszDirectory) {
    if (ppv == nullptr) return QZ_E_INVALIDARG;
    *ppv = nullptr;
    // The directory is decoded as the file functions would decode an ANSI path of this
    // process, once; from here on only the wide path is used.
    wchar_t directory[MAX_PATH];
    if (pszDirectory != nullptr &&
        MultiByteToWideChar(AreFileApisANSI() ? CP_ACP : CP_OEMCP, MB_ERR_INVALID_CHARS, pszDirectory, -1, directory,
                            MAX_PATH) == 0) {
        return QZ_E_INVALIDARG;
    }
    return qz::ActivateComponent(rclsid, pszDirectory != nullptr ? directory : nullptr, nullptr, pUnkOuter, riid, ppv,
                                 nullptr);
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
