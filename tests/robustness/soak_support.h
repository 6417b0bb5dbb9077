// Figures the load and soak runs compare before and after: heap use and elapsed time.
#ifndef QZ_TEST_SOAK_SUPPORT_H
#define QZ_TEST_SOAK_SUPPORT_H

#include <windows.h>

#include <cstddef>

namespace qztest {

// Busy blocks and their bytes over every heap of the process, walked block by block.
struct HeapUse {
    size_t blocks = 0;
    size_t bytes = 0;
};
HeapUse MeasureHeapUse();

// Milliseconds since construction.
class Stopwatch {
public:
    Stopwatch() { QueryPerformanceCounter(&start_); }
    double Milliseconds() const {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER start_;
};

}  // namespace qztest

#endif
