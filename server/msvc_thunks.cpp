// Entry points that clients built with the Microsoft toolchain reach under their own
// decorated names where the two compilers' conventions differ. Every other member and
// function is exported to them as an alias of the MinGW code itself.
#include "qzframework.h"

#include <new>

// A Microsoft-ABI constructor hands the constructed object back in EAX; GCC's returns
// nothing. The client's object arrives in ECX (thiscall), is constructed in place by the
// MinGW constructor, and is returned. The name is "QZMsvcConstruct" and the MinGW name of
// the constructor it stands for, which is how scripts/msvc-names.sh binds the two.
extern "C" __attribute__((thiscall)) void* QZMsvcConstruct_ZN15CQZGlobalMemObjC1Ev(void* storage) {
    return new (storage) CQZGlobalMemObj;
}
