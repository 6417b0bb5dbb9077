// The provider object, its class factory and the module's COM entry points.
#include "provider_frame.h"

#include "handles.h"
#include "qzframework.h"

#include <olectl.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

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

bool ReportsWideRecords() { return std::strcmp(kProviderClass.category, QZ_CATEGORY_PRODUCT_PROVIDERS_W) == 0; }

class Provider final : public IQZProductProviderEx2 {
public:
    Provider() { InterlockedIncrement(&g_objects); }
    ~Provider() { InterlockedDecrement(&g_objects); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // Extended records are wide: a provider of ANSI records does not offer them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && (IsEqualIID(riid, IID_IQZProductProviderEx) || IsEqualIID(riid, IID_IQZProductProviderEx2)) &&
            ReportsWideRecords()) {
            *ppv = static_cast<IQZProductProviderEx2*>(this);
            AddRef();
            return S_OK;
        }
        return AnswerQuery<IQZProductProvider>(this, IID_IQZProductProvider, riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE EnumProducts(LPVOID pfnCallback, LPVOID pContext) override {
        return Report(pfnCallback, pContext, QZ_PRODUCTRECORD_SIZE);
    }
    HRESULT STDMETHODCALLTYPE EnumProductsEx(LPVOID pfnCallback, LPVOID pContext) override {
        return Report(pfnCallback, pContext, QZ_PRODUCTRECORDEX_SIZE1);
    }
    HRESULT STDMETHODCALLTYPE EnumProductsEx2(LPVOID pfnCallback, LPVOID pContext) override {
        return Report(pfnCallback, pContext, sizeof(tagQZPRODUCTRECORDEXW));
    }

private:
    static HRESULT Report(LPVOID pfnCallback, LPVOID pContext, DWORD size) {
        if (pfnCallback == nullptr) return E_POINTER;
        try {
            return kProviderClass.reportProducts(pfnCallback, pContext, size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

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

// The key that makes the provider a member of `category`, below HKEY_LOCAL_MACHINE.
std::string MembershipKey(const char* category) {
    wchar_t wide[QZ_GUID_TEXT_SIZE];
    char text[QZ_GUID_TEXT_SIZE];
    if (StringFromGUID2(*kProviderClass.clsid, wide, QZ_GUID_TEXT_SIZE) == 0 ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr) == 0) {
        return std::string();
    }
    return std::string(QZ_KEY_CATEGORY_ROOT) + category + "\\" + text;
}

bool IsMember(const char* category) {
    qz::UniqueHKey key;
    const std::string path = MembershipKey(category);
    return !path.empty() && RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Removes the membership of an earlier version's category, and that category's key once
// it is empty; nothing when there is none.
HRESULT LeaveFormerCategory() {
    const char* former = kProviderClass.formerCategory;
    if (former == nullptr || !IsMember(former)) return S_OK;
    const LONG removed = RegDeleteKeyA(HKEY_LOCAL_MACHINE, MembershipKey(former).c_str());
    if (removed != ERROR_SUCCESS) return removed == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : SELFREG_E_CLASS;
    // Fails, and leaves the key, while other members remain.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(QZ_KEY_CATEGORY_ROOT) + former).c_str());
    return S_OK;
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
    const HRESULT left = qzprov::LeaveFormerCategory();
    if (FAILED(left)) return left;
    return qzprov::RegistrationResult(QZRegisterServerEx(reinterpret_cast<HINSTANCE>(&__ImageBase),
                                                         *kProviderClass.clsid, kProviderClass.friendlyName,
                                                         kProviderClass.category, nullptr, nullptr, TRUE));
}

// Unregistering what is not registered succeeds: without its membership the provider is
// unregistered as a plain component, which is nothing once its key is gone too.
STDAPI DllUnregisterServer() {
    const HRESULT left = qzprov::LeaveFormerCategory();
    if (FAILED(left)) return left;
    const char* category = qzprov::IsMember(kProviderClass.category) ? kProviderClass.category : nullptr;
    return qzprov::RegistrationResult(QZUnregisterServer(*kProviderClass.clsid, category, nullptr, nullptr));
}
