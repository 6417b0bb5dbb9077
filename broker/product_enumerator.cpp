// The broker object: creation, identity, its module's path, the trust settings and the
// enumerating methods of both interfaces, each a walk of the provider categories.
#include "product_enumerator.h"

#include "module_state.h"
#include "qzframework.h"

#include <new>

using qz::AskForAnsiProducts;
using qz::AskForWideProducts;
using qz::IsAnsiProvider;
using qz::IsWideProvider;
using qz::WalkCategory;

HRESULT WINAPI CreateProductEnumerator(IUnknown* pUnkOuter, CQZUnknownBase** ppObject) {
    if (ppObject == nullptr) return E_POINTER;
    CQZProductEnumerator* object = new (std::nothrow) CQZProductEnumerator(pUnkOuter);
    *ppObject = object;
    return object != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::InnerQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IQZProductEnumerator) || IsEqualIID(riid, IID_IQZProductEnumerator2) ||
        IsEqualIID(riid, IID_IQZProductEnumerator3)) {
        IQZProductEnumerator* main = this;
        *ppv = main;
        main->AddRef();  // counts on the controlling IUnknown, the outer one when aggregated
        return S_OK;
    }
    if (IsEqualIID(riid, IID_IQZProductEnumeratorW) || IsEqualIID(riid, IID_IQZProductEnumeratorExW) ||
        IsEqualIID(riid, IID_IQZProductEnumeratorEx2W)) {
        IQZProductEnumeratorEx2W* unicode = this;
        *ppv = unicode;
        unicode->AddRef();
        return S_OK;
    }
    return CQZUnknownBase::InnerQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::QueryInterface(REFIID riid, void** ppv) {
    return ControllingUnknown()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CQZProductEnumerator::AddRef() { return ControllingUnknown()->AddRef(); }

ULONG STDMETHODCALLTYPE CQZProductEnumerator::Release() { return ControllingUnknown()->Release(); }

DWORD STDMETHODCALLTYPE CQZProductEnumerator::GetModulePath(LPSTR pszBuffer, DWORD cchBuffer) {
    // The system would write through a null buffer, in the client's process.
    if (pszBuffer == nullptr) return 0;
    return GetModuleFileNameA(qz::ModuleInstance(), pszBuffer, cchBuffer);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::SetTrustFilter(BOOL bEnable, DWORD dwFlags) {
    trustFilter_.on = bEnable;
    trustFilter_.flags = dwFlags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviders(QZPROVIDERCALLBACK pfnCallback, LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    // Naming creates nothing, so the filter is asked here.
    const auto name = [&](const GUID& clsid) {
        if (!qz::Admits(trustFilter_, clsid)) return true;
        char friendlyName[qz::kFriendlyNameSize];
        qz::ReadFriendlyName(clsid, friendlyName);
        return pfnCallback(&clsid, friendlyName, pContext) != 0;
    };
    // A zero answer ends the walk of one category only: the wide one is still listed.
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS, name);
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W, name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProducts(QZPRODUCTCALLBACKA pfnCallback, LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    // ANSI providers hand their records straight to the caller, wide ones through the
    // narrowing relay; a member of both categories is asked once in each form.
    const auto askEach = [&](LPCSTR category, bool wide) {
        WalkCategory(category, [&](const GUID& clsid) {
            AskForAnsiProducts(clsid, trustFilter_, wide, pfnCallback, pContext);
            return true;
        });
    };
    askEach(QZ_CATEGORY_PRODUCT_PROVIDERS, false);
    askEach(QZ_CATEGORY_PRODUCT_PROVIDERS_W, true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProducts(REFCLSID rclsidProvider,
                                                                     QZPRODUCTCALLBACKA pfnCallback,
                                                                     LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    // Only membership of the wide category matters: anything else reports ANSI records.
    AskForAnsiProducts(rclsidProvider, trustFilter_, IsWideProvider(rclsidProvider), pfnCallback, pContext);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProvidersW(QZPROVIDERCALLBACKW pfnCallback,
                                                               QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                               LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    return qz::WalkProvidersW(pfnSkipped, pContext, [&](const GUID& clsid, bool) {
        // Created and released unasked, so that one that cannot be created is reported
        // here rather than named.
        const HRESULT created = qz::CreateProvider(clsid, trustFilter_);
        if (FAILED(created)) return created;
        WCHAR name[qz::kFriendlyNameSize];
        qz::ReadFriendlyName(clsid, name);
        return pfnCallback(&clsid, name, pContext) != 0 ? S_OK : S_FALSE;
    });
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProductsW(QZPRODUCTCALLBACKW pfnCallback,
                                                              QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                              LPVOID pContext) {
    return AllProductsW(pfnCallback, pfnSkipped, pContext, qz::WideRecords::kWide);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProductsW(REFCLSID rclsidProvider,
                                                                      QZPRODUCTCALLBACKW pfnCallback,
                                                                      QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                      LPVOID pContext) {
    return ProviderProductsW(rclsidProvider, pfnCallback, pfnSkipped, pContext, qz::WideRecords::kWide);
}

// The extended record begins with the wide one, so the callback takes what a wide
// provider reports as it is.
HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProductsExW(QZPRODUCTCALLBACKEXW pfnCallback,
                                                                QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                LPVOID pContext) {
    return AllProductsW(reinterpret_cast<QZPRODUCTCALLBACKW>(pfnCallback), pfnSkipped, pContext,
                        qz::WideRecords::kFirstForm);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProductsExW(REFCLSID rclsidProvider,
                                                                        QZPRODUCTCALLBACKEXW pfnCallback,
                                                                        QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                        LPVOID pContext) {
    return ProviderProductsW(rclsidProvider, reinterpret_cast<QZPRODUCTCALLBACKW>(pfnCallback), pfnSkipped, pContext,
                             qz::WideRecords::kFirstForm);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProductsEx2W(QZPRODUCTCALLBACKEXW pfnCallback,
                                                                 QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                 LPVOID pContext) {
    return AllProductsW(reinterpret_cast<QZPRODUCTCALLBACKW>(pfnCallback), pfnSkipped, pContext,
                        qz::WideRecords::kGrowing);
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProductsEx2W(REFCLSID rclsidProvider,
                                                                         QZPRODUCTCALLBACKEXW pfnCallback,
                                                                         QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                         LPVOID pContext) {
    return ProviderProductsW(rclsidProvider, reinterpret_cast<QZPRODUCTCALLBACKW>(pfnCallback), pfnSkipped, pContext,
                             qz::WideRecords::kGrowing);
}

HRESULT CQZProductEnumerator::AllProductsW(QZPRODUCTCALLBACKW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                           LPVOID pContext, qz::WideRecords records) {
    if (pfnCallback == nullptr) return E_POINTER;
    return qz::WalkProvidersW(pfnSkipped, pContext, [&](const GUID& clsid, bool wide) {
        return AskForWideProducts(clsid, trustFilter_, wide, pfnCallback, pContext, records);
    });
}

HRESULT CQZProductEnumerator::ProviderProductsW(REFCLSID rclsidProvider, QZPRODUCTCALLBACKW pfnCallback,
                                                QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext,
                                                qz::WideRecords records) {
    if (pfnCallback == nullptr) return E_POINTER;
    qz::SkipReports skips(pfnSkipped, pContext);
    const GUID clsid = rclsidProvider;
    const bool wide = IsWideProvider(clsid);
    HRESULT outcome = QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED);
    if (wide || IsAnsiProvider(clsid)) {
        outcome = AskForWideProducts(clsid, trustFilter_, wide, pfnCallback, pContext, records);
    }
    skips.Check(clsid, outcome);
    return skips.Result();
}
