// Move-only owners of the system handles the module opens, so every one is closed on every path.
#ifndef QZ_HANDLES_H
#define QZ_HANDLES_H

#include <windows.h>

#include <memory>
#include <new>

namespace qz {

// Owns one handle; Traits gives its type, its empty value and how it is closed.
template <typename Traits>
class UniqueHandle {
public:
    using Pointer = typename Traits::Pointer;

    UniqueHandle() = default;
    explicit UniqueHandle(Pointer value) : value_(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Pointer get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Empty(); }

    // Out-parameter for an API that fills the handle; closes what was held.
    Pointer* put() {
        reset();
        return &value_;
    }
    Pointer release() {
        Pointer value = value_;
        value_ = Traits::Empty();
        return value;
    }
    void reset(Pointer value = Traits::Empty()) {
        if (value_ != Traits::Empty()) Traits::Close(value_);
        value_ = value;
    }

private:
    Pointer value_ = Traits::Empty();
};

struct HKeyTraits {
    using Pointer = HKEY;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer key) { RegCloseKey(key); }
};
using UniqueHKey = UniqueHandle<HKeyTraits>;

struct ModuleTraits {
    using Pointer = HMODULE;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer module) { FreeLibrary(module); }
};
using UniqueModule = UniqueHandle<ModuleTraits>;

struct KernelHandleTraits {
    using Pointer = HANDLE;
    static Pointer Empty() { return nullptr; }
    static void Close(Pointer handle) { CloseHandle(handle); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

struct FileHandleTraits {
    using Pointer = HANDLE;
    static Pointer Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Pointer handle) { CloseHandle(handle); }
};
using UniqueFile = UniqueHandle<FileHandleTraits>;

// Heap block from the general heap; null when the allocation failed.
template <typename T>
std::unique_ptr<T[]> AllocateArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? count : 1]);
}

}  // namespace qz

#endif
