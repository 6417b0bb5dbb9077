// A product provider built with the Microsoft toolchain and no C runtime: its class
// factory and object are compiled under the Microsoft ABI, so the broker and activation
// call into Microsoft-built COM objects here. It reports QZ_MSVC_PROVIDER_RECORDS records.
#include "msvc_provider.h"

namespace {

LONG g_locks;  // outstanding references to the factory and the object, and server locks

constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT Answer(IUnknown* object, bool known, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = known ? object : nullptr;
    if (!known) return E_NOINTERFACE;
    object->AddRef();
    return S_OK;
}

class Provider final : public IQZProductProvider {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(this, SameGuid(riid, kIidUnknown) || SameGuid(riid, IID_IQZProductProvider), ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks); }

    HRESULT STDMETHODCALLTYPE EnumProducts(LPVOID pfnCallback, LPVOID pContext) override {
        QZPRODUCTCALLBACKA callback = reinterpret_cast<QZPRODUCTCALLBACKA>(pfnCallback);
        for (DWORD n = 0; n < QZ_MSVC_PROVIDER_RECORDS; ++n) {
            tagQZPRODUCTRECORDA record = {};
            record.cbSize = QZ_PRODUCTRECORD_SIZE;
            record.dwValue1 = QZ_MSVC_PROVIDER_VALUE(n);
            record.pszText1 = QZ_MSVC_PROVIDER_TEXT(n);
            record.abBlock2[15] = 0xA5;
            callback(&record, pContext);
        }
        return S_OK;
    }
};
Provider g_provider;

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(this, SameGuid(riid, kIidUnknown) || SameGuid(riid, kIidClassFactory), ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (pUnkOuter != nullptr) {
            if (ppv != nullptr) *ppv = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return g_provider.QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        g_locks += fLock ? 1 : -1;
        return S_OK;
    }
};
Factory g_factory;

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!SameGuid(rclsid, kMsvcProviderClsid)) {
        if (ppv != nullptr) *ppv = nullptr;
        return 0x80040111L;  // CLASS_E_CLASSNOTAVAILABLE
    }
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return g_locks == 0 ? S_OK : 1 /* S_FALSE */; }

// There is no C runtime to start: the module's entry point has nothing to do.
extern "C" BOOL WINAPI ProviderEntry(HINSTANCE, DWORD, void*) { return TRUE; }
