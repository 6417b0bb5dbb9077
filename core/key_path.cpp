// Fixed-capacity key path assembly.
#include "key_path.h"

#include <cstring>

namespace qz {

KeyPath& KeyPath::Append(const char* piece) {
    if (!fits_ || piece == nullptr) return *this;
    const size_t pieceLength = std::strlen(piece);
    // length_ stays below kCapacity, so the subtraction cannot wrap; equality is refused because
    // the NUL needs a byte.
    if (pieceLength >= kCapacity - length_) {
        fits_ = false;
        return *this;
    }
    // The extra byte keeps text_ terminated.
    std::memcpy(text_ + length_, piece, pieceLength + 1);
    length_ += pieceLength;
    return *this;
}

}  // namespace qz
