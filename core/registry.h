// The eight registry primitives, and the wide reads their walks share. Each primitive opens
// its key itself, does one job, closes every key before it returns and answers with a
// Win32 code or a private code of result.h.
#ifndef QZ_REGISTRY_H
#define QZ_REGISTRY_H

#include "qzframework.h"

#include <memory>
#include <new>

namespace qz {

// Deepest level below the source that the recursive copy descends to; the registry's
// own depth limit.
constexpr int kMaxKeyDepth = 512;

DWORD WriteTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE type, const BYTE* data,
                      DWORD size);
DWORD WriteStringValue(HKEY root, const char* path, const char* name, const char* text);
DWORD CreateKey(HKEY root, const char* path);

// Stores the value's size through `size` on success and on ERROR_MORE_DATA, and its
// type through `type` on success when a buffer was given.
DWORD ReadTypedValue(HKEY root, const char* path, const char* name, tagQZVALUETYPE* type, BYTE* buffer,
                     DWORD bufferSize, DWORD* size);

// REG_SZ only. Stores the registry's size of the value plus one through `requiredSize`
// when no buffer is given or the buffer is too small. Text handed out is always
// NUL-terminated, also when the value was stored without its NUL.
DWORD ReadStringValue(HKEY root, const char* path, const char* name, char* buffer, DWORD bufferSize,
                      DWORD* requiredSize);

DWORD DeleteValue(HKEY root, const char* path, const char* name);

// Removes the key and its whole subtree, depth first. The root itself is never removed.
DWORD DeleteKeyTree(HKEY root, const char* path);

// Merges the source tree into the destination: every sub-key and value, default values
// and types included, names and data byte for byte. A destination inside the source
// (compared wide, name by name, ignoring case as the registry does) is refused.
DWORD CopyKeyTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourcePath, const char* destinationPath);

// The walks over a key's sub-keys and values read with the wide functions: an ANSI name
// would lose every character outside the code page, and its byte count is no character
// count. Buffers grow whenever the registry asks for more room, so only the end of the
// list ends a walk.

// A heap array that grows on request; what it held is not kept.
template <typename T>
class GrowableArray {
public:
    explicit GrowableArray(DWORD count) { Reserve(count); }
    // Room for at least `count` elements; false when memory ran out.
    bool Reserve(DWORD count) {
        if (count <= capacity_ && items_) return true;
        items_.reset(new (std::nothrow) T[count ? count : 1]);
        capacity_ = items_ ? count : 0;
        return static_cast<bool>(items_);
    }
    T* get() const { return items_.get(); }
    DWORD capacity() const { return capacity_; }

private:
    std::unique_ptr<T[]> items_;
    DWORD capacity_ = 0;
};

// Reads the name of the sub-key at `index` into `name` (NUL-terminated). ERROR_NO_MORE_ITEMS
// past the last one; any other failure as the registry gave it.
DWORD ReadSubKeyName(HKEY key, DWORD index, GrowableArray<wchar_t>& name);

// Reads a key's values by index, each whole: name (NUL-terminated), type and data.
class ValueReader {
public:
    ValueReader();
    // ERROR_SUCCESS with the value at `index` held here; ERROR_NO_MORE_ITEMS past the last
    // one; any other failure as the registry gave it.
    DWORD Read(HKEY key, DWORD index);
    const wchar_t* name() const { return name_.get(); }
    DWORD type() const { return type_; }
    const BYTE* data() const { return data_.get(); }
    DWORD size() const { return size_; }

private:
    GrowableArray<wchar_t> name_;
    GrowableArray<BYTE> data_;
    DWORD type_ = REG_NONE;
    DWORD size_ = 0;
};

}  // namespace qz

#endif
