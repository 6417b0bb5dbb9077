// Entry points that clients built with the Microsoft toolchain reach under their own
// decorated names where the two compilers' conventions differ. Every other member and
// function is exported to them as an alias of the MinGW code itself.
#include "qzframework.h"

#include <new>

// A Microsoft-ABI constructor hands the constructed object back in EAX (RAX on x64); GCC's
// returns nothing. The client's object arrives in ECX (thiscall; RCX, the first argument,
// on x64), is constructed in place by the MinGW constructor, and is returned. The name is
// "QZMsvcConstruct" and the MinGW name of the constructor it stands for, which is how
// scripts/msvc-names.sh binds the two.
#ifdef _WIN64
#define QZ_MSVC_THISCALL
#else
#define QZ_MSVC_THISCALL __attribute__((thiscall))
#endif
extern "C" QZ_MSVC_THISCALL void* QZMsvcConstruct_ZN15CQZGlobalMemObjC1Ev(void* storage) {
    return new (storage) CQZGlobalMemObj;
}
