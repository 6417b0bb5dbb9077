// The broker's enumerating operations: the walk over the provider categories and the
// relay of product records.
//
// NOT IMPLEMENTED YET: the three operations answer E_NOTIMPL until the provider walk,
// the admission through the trust filter and the wide-record relay are written.
#include "product_enumerator.h"

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviders(QZPROVIDERCALLBACK /*pfnCallback*/,
                                                              LPVOID /*pContext*/) {
    return E_NOTIMPL;  // not implemented yet
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProducts(QZPRODUCTCALLBACKA /*pfnCallback*/,
                                                             LPVOID /*pContext*/) {
    return E_NOTIMPL;  // not implemented yet
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProducts(REFCLSID /*rclsidProvider*/,
                                                                     QZPRODUCTCALLBACKA /*pfnCallback*/,
                                                                     LPVOID /*pContext*/) {
    return E_NOTIMPL;  // not implemented yet
}
