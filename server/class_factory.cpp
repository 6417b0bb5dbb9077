// Creation of served objects through their class-table entry.
#include "class_factory.h"

#include "module_state.h"
#include "unknown_base.h"

HRESULT STDMETHODCALLTYPE CQZClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CQZClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE CQZClassFactory::Release() {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CQZClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // An aggregated object is reachable only through the inner IUnknown that its outer
    // object keeps.
    if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;

    CQZUnknownBase* object = nullptr;
    HRESULT result = entry_->pfnCreate(pUnkOuter, &object);
    if (FAILED(result)) return result;
    if (object == nullptr) return E_UNEXPECTED;
    result = object->CompleteCreation();
    if (FAILED(result)) {
        object->InnerRelease();
        return result;
    }
    result = object->InnerQueryInterface(riid, ppv);
    // Drops the creation reference; when the query failed this destroys the object.
    object->InnerRelease();
    return result;
}

HRESULT STDMETHODCALLTYPE CQZClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        qz::LockModule();
    } else {
        qz::UnlockModule();
    }
    return S_OK;
}
