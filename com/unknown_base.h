// Base of every object the server serves: the inner (non-delegating) IUnknown, the
// reference count, aggregation and the live-object count.
#ifndef QZ_UNKNOWN_BASE_H
#define QZ_UNKNOWN_BASE_H

#include <windows.h>
#include <unknwn.h>

// The first three virtual operations occupy the slots of IUnknown's three methods, with
// the same signatures and calling convention, so the object itself is handed out as its
// inner IUnknown: to an aggregating outer object and to anyone who asks for IID_IUnknown.
// Derived interfaces forward QueryInterface, AddRef and Release to the controlling
// IUnknown: the outer object when aggregated, the inner IUnknown otherwise.
class CQZUnknownBase {
public:
    // The outer object is not reference-counted: it owns this object, not the reverse.
    explicit CQZUnknownBase(IUnknown* pUnkOuter);
    CQZUnknownBase(const CQZUnknownBase&) = delete;
    CQZUnknownBase& operator=(const CQZUnknownBase&) = delete;

    // A derived class tests its own identifiers first and ends here.
    virtual HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID riid, void** ppv);
    virtual ULONG STDMETHODCALLTYPE InnerAddRef();
    virtual ULONG STDMETHODCALLTYPE InnerRelease();
    virtual ~CQZUnknownBase();
    // Lets a derived class fail a creation after construction.
    virtual HRESULT CompleteCreation();
    // Runs once the count has reached zero, just before the object is destroyed.
    virtual void PrepareDestruction();

    IUnknown* InnerUnknown() { return reinterpret_cast<IUnknown*>(this); }

protected:
    IUnknown* ControllingUnknown() const { return controlling_; }

private:
    volatile LONG refCount_;
    IUnknown* controlling_;
};

#endif
