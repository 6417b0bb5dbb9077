// The product-identification broker object, served by this module's class factory.
#ifndef QZ_PRODUCT_ENUMERATOR_H
#define QZ_PRODUCT_ENUMERATOR_H

#include "qzbroker.h"
#include "unknown_base.h"

// The creator of the class-table entry.
HRESULT WINAPI CreateProductEnumerator(IUnknown* pUnkOuter, CQZUnknownBase** ppObject);

// What SetTrustFilter set: whether only checked providers are named or asked, and the
// publisher bits the check demands.
struct TrustFilter {
    BOOL on = FALSE;
    DWORD flags = 0;
};

// IQZProductEnumerator is answered under its three identifiers with one pointer, and
// IQZProductEnumeratorW under its own; the IUnknown methods of both go to the controlling
// IUnknown. The enumerating operations live with the provider walk; this file's class
// keeps only the settings and the relay state they use.
class CQZProductEnumerator final : public CQZUnknownBase, public IQZProductEnumerator, public IQZProductEnumeratorW {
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

private:
    // The product callback handed to wide providers: converts each record to the ANSI
    // form and passes it to the relay callback. The context is the broker object.
    static LONG WINAPI RelayWideProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext);
    // Whether the trust filter lets this provider be named by EnumProviders, which
    // creates nothing; the other walks are admitted by the creation itself.
    bool Admits(REFCLSID rclsid) const;
    // Every admitted member of a category, in the registry's order, until `visit`
    // answers false.
    template <typename Visit>
    void WalkAdmitted(LPCSTR pszCategory, Visit visit) const;
    // The Unicode interface's walk: every provider once, in the registry's order, the
    // ANSI category's first and a member of both categories as a wide provider. `visit`
    // (class, wide) answers S_OK to go on, S_FALSE to stop, or a failure, which is
    // reported as the provider's skip reason like a refusal of the trust filter.
    // S_OK when nothing was reported, else S_FALSE.
    template <typename Visit>
    HRESULT WalkProvidersW(QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext, Visit visit) const;

    // The caller's callback and context while a wide provider's records are relayed.
    LPVOID relayContext_ = nullptr;
    QZPRODUCTCALLBACKA relayCallback_ = nullptr;
    // The trust filter: off until SetTrustFilter switches it on.
    TrustFilter trustFilter_;
    const TrustFilter& Filter() const { return trustFilter_; }
};

#endif
