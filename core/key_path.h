// Builds registry key paths in a fixed buffer and reports overflow instead of cutting.
#ifndef QZ_KEY_PATH_H
#define QZ_KEY_PATH_H

#include "qzframework.h"

#include <cstddef>

namespace qz {

class KeyPath {
public:
    static constexpr size_t kCapacity = QZ_MAX_KEYPATH;  // bytes, NUL included

    KeyPath() { text_[0] = '\0'; }
    template <typename... Pieces>
    explicit KeyPath(const Pieces*... pieces) : KeyPath() {
        (Append(pieces), ...);
    }

    // Appends a piece; a null piece adds nothing. Once a piece does not fit, the path
    // stays unusable.
    KeyPath& Append(const char* piece);

    bool fits() const { return fits_; }
    const char* c_str() const { return text_; }
    size_t length() const { return length_; }

private:
    char text_[kCapacity];
    size_t length_ = 0;
    bool fits_ = true;
};

}  // namespace qz

#endif
