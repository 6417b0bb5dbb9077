// A caller buffer with guard bytes on both sides, to show that nothing is written beyond it.
#ifndef QZ_TEST_GUARDED_BUFFER_H
#define QZ_TEST_GUARDED_BUFFER_H

#include <windows.h>

#include <string>

namespace qztest {

class GuardedBuffer {
public:
    static constexpr char kGuard = '\x7E';
    static constexpr size_t kGuardSize = 8;

    explicit GuardedBuffer(DWORD size) : size_(size), bytes_(size + 2 * kGuardSize, kGuard) {}
    // The buffer's first byte. A zero-sized buffer is still a buffer: it has an address,
    // that of the trailing guard, which no write may reach.
    char* data() { return &bytes_[kGuardSize]; }
    DWORD size() const { return size_; }
    // The bytes between the guards.
    std::string contents() const { return bytes_.substr(kGuardSize, size_); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuardSize; ++i) {
            if (bytes_[i] != kGuard || bytes_[bytes_.size() - 1 - i] != kGuard) return false;
        }
        return true;
    }

private:
    DWORD size_;
    std::string bytes_;
};

}  // namespace qztest

#endif
