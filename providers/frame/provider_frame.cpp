// The provider object, its class factory and the module's COM entry points.
#include "provider_frame.h"

#include "qzframework.h"

#include <olectl.h>

#include <cstring>
#include <cwchar>
#include <new>

// The module's own handle, without a DllMain to catch it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qzprov {
namespace {

// Everything that keeps the module in use: provider objects, references to the class
// factory and the balance of LockServer calls.
LONG g_objects = 0;
LONG g_factoryReferences = 0;
LONG g_locks = 0;

// QueryInterface of an object with one interface besides IUnknown.
template <typename Interface>
HRESULT AnswerQuery(Interface* self, REFIID own, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, own)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = self;
    self->AddRef();
    return S_OK;
}

class Provider final : public IQZProductProvider {
public:
    Provider() { InterlockedIncrement(&g_objects); }
    ~Provider() { InterlockedDecrement(&g_objects); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return AnswerQuery<IQZProductProvider>(this, IID_IQZProductProvider, riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE EnumProducts(LPVOID pfnCallback, LPVOID pContext) override {
        if (pfnCallback == nullptr) return E_POINTER;
        try {
            return kProviderClass.reportProducts(pfnCallback, pContext);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    LONG references_ = 1;
};

// One static factory; its references are counted so the module stays while one is held.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return AnswerQuery<IClassFactory>(this, IID_IClassFactory, riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&g_factoryReferences); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&g_factoryReferences); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        Provider* provider = new (std::nothrow) Provider;
        if (provider == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = provider->QueryInterface(riid, ppv);
        provider->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock) {
            InterlockedIncrement(&g_locks);
        } else {
            InterlockedDecrement(&g_locks);
        }
        return S_OK;
    }
};

Factory g_factory;

HRESULT RegistrationResult(tagQZINTRFCRESULT result) {
    if (result == QZ_S_OK) return S_OK;
    return result == QZ_E_ACCESSDENIED ? E_ACCESSDENIED : SELFREG_E_CLASS;
}

}  // namespace

bool ProductCodeFromText(const wchar_t* text, BYTE (&block)[16]) {
    // IIDFromString alone would also take forms other than the braced one on some systems.
    if (text == nullptr || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}') return false;
    GUID code;
    if (FAILED(IIDFromString(text, &code))) return false;
    std::memcpy(block, &code, sizeof block);
    return true;
}

}  // namespace qzprov

using qzprov::kProviderClass;

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, *kProviderClass.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return qzprov::g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
    const bool inUse = qzprov::g_objects > 0 || qzprov::g_factoryReferences > 0 || qzprov::g_locks > 0;
    return inUse ? S_FALSE : S_OK;
}

// Counted: the component key names the module by its bare file name, found beside the
// program that activates it, and stays until every registration has been undone.
STDAPI DllRegisterServer() {
    return qzprov::RegistrationResult(QZRegisterServerEx(reinterpret_cast<HINSTANCE>(&__ImageBase),
                                                         *kProviderClass.clsid, kProviderClass.friendlyName,
                                                         kProviderClass.category, nullptr, nullptr, TRUE));
}

STDAPI DllUnregisterServer() {
    return qzprov::RegistrationResult(
        QZUnregisterServer(*kProviderClass.clsid, kProviderClass.category, nullptr, nullptr));
}
