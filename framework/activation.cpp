// Activation of components from their component key, without the system's class registry.
#include "qzframework.h"

#include "component_activation.h"
#include "handles.h"
#include "loaded_libraries.h"

namespace {

tagQZINTRFCRESULT CreateFromModule(REFCLSID rclsid, LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv,
                                   LPCSTR pszDirectory) {
    if (ppv == nullptr) return QZ_E_INVALIDARG;
    *ppv = nullptr;
    // The directory is decoded as the file functions would decode an ANSI path of this
    // process, once; from here on only the wide path is used. It is taken whole: one too
    // long to combine with a name fails as such when the path is resolved.
    if (pszDirectory == nullptr) return qz::ActivateComponent(rclsid, nullptr, nullptr, pUnkOuter, riid, ppv, nullptr);
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, pszDirectory, -1, nullptr, 0);
    const auto directory = qz::AllocateArray<wchar_t>(length > 0 ? length : 1);
    if (length <= 0 || !directory ||
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, pszDirectory, -1, directory.get(), length) != length) {
        return QZ_E_INVALIDARG;
    }
    return qz::ActivateComponent(rclsid, directory.get(), nullptr, pUnkOuter, riid, ppv, nullptr);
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
