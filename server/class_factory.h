// The class factory the server hands out for each class of its table.
#ifndef QZ_CLASS_FACTORY_H
#define QZ_CLASS_FACTORY_H

#include "class_table.h"

#include <unknwn.h>

// Lives from DllGetClassObject to its last Release; it holds neither the module nor a
// served object, so it does not keep the module loaded.
class CQZClassFactory final : public IClassFactory {
public:
    explicit CQZClassFactory(const tagQZCLASSENTRY* entry) : refCount_(1), entry_(entry) {}
    CQZClassFactory(const CQZClassFactory&) = delete;
    CQZClassFactory& operator=(const CQZClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    volatile LONG refCount_;
    const tagQZCLASSENTRY* entry_;  // not owned
};

#endif
