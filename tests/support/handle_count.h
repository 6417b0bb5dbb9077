// Counts the handles this process holds, for leak checks around a batch of calls.
#ifndef QZ_TEST_HANDLE_COUNT_H
#define QZ_TEST_HANDLE_COUNT_H

#include <cstddef>

namespace qztest {

// The number of open handles of this process, from the system's handle table.
size_t CountProcessHandles();

}  // namespace qztest

#endif
