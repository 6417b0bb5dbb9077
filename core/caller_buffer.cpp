// One implementation of the no-buffer / too-small / large-enough convention.
#include "caller_buffer.h"

#include "result.h"

#include <cstring>

namespace qz {

DWORD HandOutToCaller(const void* data, DWORD requiredSize, void* buffer, DWORD bufferSize, DWORD* requiredSizeOut) {
    if (buffer != nullptr && bufferSize >= requiredSize) {
        std::memcpy(buffer, data, requiredSize);
        return ERROR_SUCCESS;
    }
    // Checked only after the copy has been ruled out, so a caller whose buffer is large enough may
    // pass null here.
    if (requiredSizeOut == nullptr) return kErrorInvalidArgument;
    *requiredSizeOut = requiredSize;
    return buffer == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

DWORD HandOutText(const char* text, char* buffer, DWORD bufferSize, DWORD* requiredSizeOut) {
    // The NUL is counted, so "abc" needs 4 bytes: a 3-byte buffer gets ERROR_MORE_DATA with 4
    // stored, not a cut text.
    return HandOutToCaller(text, static_cast<DWORD>(std::strlen(text) + 1), buffer, bufferSize, requiredSizeOut);
}

}  // namespace qz
