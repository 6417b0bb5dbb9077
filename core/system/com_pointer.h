// An owner of one COM interface pointer: released on every path, moved never copied.
#ifndef QZ_COM_POINTER_H
#define QZ_COM_POINTER_H

#include <windows.h>

#include <objbase.h>

namespace qz {

template <typename Interface>
class ComPointer {
public:
    ComPointer() = default;
    ComPointer(ComPointer&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
    ComPointer& operator=(ComPointer&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = other.pointer_;
            other.pointer_ = nullptr;
        }
        return *this;
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // Out-parameter for a call that hands over a reference; releases what was held.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }
    // Drops what a failed call left in put()'s place, which is no reference to release.
    void forget() { pointer_ = nullptr; }

    // Another interface of the object; empty, with the failure, when it has none.
    template <typename Other>
    HRESULT QueryInto(REFIID iid, ComPointer<Other>* other) const {
        const HRESULT result = pointer_->QueryInterface(iid, other->put());
        // QueryInterface leaves null on failure; a broken one is not trusted to.
        if (FAILED(result)) other->forget();
        return result;
    }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace qz

#endif
