// The product-identification broker object, served by this module's class factory.
#ifndef QZ_PRODUCT_ENUMERATOR_H
#define QZ_PRODUCT_ENUMERATOR_H

#include "provider_walk.h"
#include "qzbroker.h"
#include "unknown_base.h"

// The creator of the class-table entry.
HRESULT WINAPI CreateProductEnumerator(IUnknown* pUnkOuter, CQZUnknownBase** ppObject);

// IQZProductEnumerator is answered under its three identifiers with one pointer, and
// IQZProductEnumeratorEx2W under its own and under IQZProductEnumeratorExW's and
// IQZProductEnumeratorW's, from which it derives; the IUnknown methods of both go to the controlling
// IUnknown. The walks, the provider call and the relays the methods use are the provider
// walk's; the object keeps only the trust settings.
class CQZProductEnumerator final : public CQZUnknownBase, public IQZProductEnumerator, public IQZProductEnumeratorEx2W {
public:
    explicit CQZProductEnumerator(IUnknown* pUnkOuter) : CQZUnknownBase(pUnkOuter) {}
    ~CQZProductEnumerator() override = default;

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE EnumProviders(QZPROVIDERCALLBACK pfnCallback, LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProducts(QZPRODUCTCALLBACKA pfnCallback, LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProviderProducts(REFCLSID rclsidProvider, QZPRODUCTCALLBACKA pfnCallback,
                                                   LPVOID pContext) override;
    DWORD STDMETHODCALLTYPE GetModulePath(LPSTR pszBuffer, DWORD cchBuffer) override;
    HRESULT STDMETHODCALLTYPE SetTrustFilter(BOOL bEnable, DWORD dwFlags) override;

    HRESULT STDMETHODCALLTYPE EnumProvidersW(QZPROVIDERCALLBACKW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                             LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProductsW(QZPRODUCTCALLBACKW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                            LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProviderProductsW(REFCLSID rclsidProvider, QZPRODUCTCALLBACKW pfnCallback,
                                                    QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) override;

    HRESULT STDMETHODCALLTYPE EnumProductsExW(QZPRODUCTCALLBACKEXW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                              LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProviderProductsExW(REFCLSID rclsidProvider, QZPRODUCTCALLBACKEXW pfnCallback,
                                                      QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) override;

    HRESULT STDMETHODCALLTYPE EnumProductsEx2W(QZPRODUCTCALLBACKEXW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                               LPVOID pContext) override;
    HRESULT STDMETHODCALLTYPE EnumProviderProductsEx2W(REFCLSID rclsidProvider, QZPRODUCTCALLBACKEXW pfnCallback,
                                                       QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) override;

private:
    // The walks of the wide product methods, with and without Ex.
    HRESULT AllProductsW(QZPRODUCTCALLBACKW pfnCallback, QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext,
                         qz::WideRecords records);
    HRESULT ProviderProductsW(REFCLSID rclsidProvider, QZPRODUCTCALLBACKW pfnCallback,
                              QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext, qz::WideRecords records);

    // The trust filter: off until SetTrustFilter switches it on.
    qz::TrustFilter trustFilter_;
};

#endif
