// Heap walking for the soak runs.
#include "soak_support.h"

#include <vector>

namespace qztest {

// Adds up the busy blocks of the process's heaps, holding each heap's lock during its walk so
// other threads cannot change it midway.
HeapUse MeasureHeapUse() {
    HeapUse use;
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // A count above the array's size means the list did not fit, so it is fetched again with room.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++use.blocks;
                use.bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return use;
}

}  // namespace qztest
