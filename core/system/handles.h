// Move-only owners of the system handles the module, its tools and its tests open, so every
// one is closed on every path: one line per kind of handle.
#ifndef QZ_HANDLES_H
#define QZ_HANDLES_H

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace qz {

// Owns one handle of type Pointer and gives it back with Close; EmptyBits is the value of
// a handle that holds nothing (0, or -1 for the file functions' INVALID_HANDLE_VALUE).
template <typename Pointer, auto Close, std::intptr_t EmptyBits = 0>
class UniqueHandle {
public:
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

    static Pointer Empty() {
        if constexpr (std::is_pointer_v<Pointer>) {
            return reinterpret_cast<Pointer>(EmptyBits);
        } else {
            return static_cast<Pointer>(EmptyBits);
        }
    }

    Pointer get() const { return value_; }
    explicit operator bool() const { return value_ != Empty(); }

    // Out-parameter for an API that fills the handle; closes what was held.
    Pointer* put() {
        reset();
        return &value_;
    }
    // Hands the handle on: whoever takes it closes it, so the value must not be dropped.
    [[nodiscard]] Pointer release() {
        Pointer value = value_;
        value_ = Empty();
        return value;
    }
    // The last error stays what it was: a caller reads it after a failed open that left
    // something to close.
    void reset(Pointer value = Empty()) {
        if (value_ != Empty()) {
            const DWORD error = GetLastError();
            Close(value_);
            SetLastError(error);
        }
        value_ = value;
    }

private:
    Pointer value_ = Empty();
};

using UniqueHKey = UniqueHandle<HKEY, &::RegCloseKey>;
using UniqueModule = UniqueHandle<HMODULE, &::FreeLibrary>;
using UniqueKernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;
using UniqueFile = UniqueHandle<HANDLE, &::CloseHandle, -1>;
using UniqueFind = UniqueHandle<HANDLE, &::FindClose, -1>;
// A file mapping: null when CreateFileMapping failed.
using UniqueMapping = UniqueKernelHandle;
// Blocks the system allocated for the caller: a text from the COM task allocator, a block
// from LocalAlloc (security descriptors among them).
using UniqueCoTaskText = UniqueHandle<LPOLESTR, &::CoTaskMemFree>;
using UniqueLocalBlock = UniqueHandle<HLOCAL, &::LocalFree>;

// Heap block from the general heap (the module's own text copies among them); null when
// the allocation failed.
template <typename T>
std::unique_ptr<T[]> AllocateArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? count : 1]);
}

}  // namespace qz

#endif
