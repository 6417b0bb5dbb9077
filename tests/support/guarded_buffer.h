// A caller buffer with guard bytes on both sides, to show that nothing is written beyond it.
#ifndef QZ_TEST_GUARDED_BUFFER_H
#define QZ_TEST_GUARDED_BUFFER_H

#include <windows.h>

#include <string>

namespace qztest {

struct GuardedBuffer {
    static constexpr char kGuard = '\x7E';
    static constexpr size_t kGuardSize = 8;

    explicit GuardedBuffer(DWORD size) : size(size), bytes(size + 2 * kGuardSize, kGuard) {}
    // The buffer's first byte; null for a zero-sized buffer.
    char* data() { return size ? &bytes[kGuardSize] : nullptr; }
    // The bytes between the guards.
    std::string contents() const { return bytes.substr(kGuardSize, size); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuardSize; ++i) {
            if (bytes[i] != kGuard || bytes[bytes.size() - 1 - i] != kGuard) return false;
        }
        return true;
    }

    DWORD size;
    std::string bytes;
};

}  // namespace qztest

#endif
