// The broker object: creation, identity, its module's path and the trust settings.
#include "product_enumerator.h"

#include "module_state.h"

#include <new>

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
    if (IsEqualIID(riid, IID_IQZProductEnumeratorW)) {
        IQZProductEnumeratorW* unicode = this;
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
