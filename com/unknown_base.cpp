// The inner IUnknown and lifetime of served objects.
#include "unknown_base.h"

#include "module_state.h"

CQZUnknownBase::CQZUnknownBase(IUnknown* pUnkOuter)
    : refCount_(1), controlling_(pUnkOuter != nullptr ? pUnkOuter : InnerUnknown()) {
    qz::ObjectCreated();
}

CQZUnknownBase::~CQZUnknownBase() { qz::ObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE CQZUnknownBase::InnerQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = InnerUnknown();
    InnerAddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CQZUnknownBase::InnerAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE CQZUnknownBase::InnerRelease() {
    // The decision is made on the value the decrement itself returned.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count != 0) return static_cast<ULONG>(count);
    PrepareDestruction();
    delete this;
    return 0;
}

HRESULT CQZUnknownBase::CompleteCreation() { return S_OK; }

// An AddRef and Release pair made while the object is being destroyed (by an aggregated
// part, for instance) then cannot reach zero a second time.
void CQZUnknownBase::PrepareDestruction() { InterlockedExchange(&refCount_, 1); }
