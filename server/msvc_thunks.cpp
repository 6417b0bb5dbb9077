// Entry points that clients built with the Microsoft toolchain reach under their own
// decorated names where the two compilers' conventions differ. Every other member and
// function is exported to them as an alias of the MinGW code itself.
//
// What was checked of the Microsoft ABI against MinGW's (i686, GCC) for CQZGlobalMemObj
// and the exported functions of qzframework.h:
// - Member functions are __thiscall in both: the object in ECX, the arguments on the
//   stack, removed by the callee; Create's pointer, Destroy's BOOL and operator='s
//   reference come back in EAX in both. Their Microsoft names are aliases of the GCC code.
// - The constructor differs: Microsoft's returns the object in EAX, and MSVC's code uses
//   that value; GCC's returns nothing. The Microsoft name is bound to a thunk that runs the
//   GCC constructor in place and returns the object.
// - The destructor is non-virtual and returns nothing in both, so there is no deleting
//   destructor to provide; the Microsoft name is an alias of the complete-object one.
// - Layout: one pointer, no base, no virtual function, so the same 4 bytes in both. A
//   client's new and delete use the client's own heap for these 4 bytes only; the shared
//   record behind the pointer is allocated and freed inside the module.
// - The class-key is part of the Microsoft names (class, not struct), as are the SDK's tags
//   of the argument types (struct HKEY__, struct _GUID, union _LARGE_INTEGER, ...).
// - The free functions are __stdcall in both; the result enums are 4 bytes in EAX; GUIDs
//   and records travel by reference, that is as pointers; no structure is passed or
//   returned by value, where the two ABIs would differ. No exception leaves the module.
// - x64: both compilers use the one x64 convention (the object, then the arguments, in RCX,
//   RDX, R8, R9 and on the stack; results in RAX), so every member and function is an alias
//   there too, the constructor again excepted (Microsoft's returns the object in RAX). The
//   class is 8 bytes. The Microsoft names differ from x86 ones only as that ABI spells them
//   (no __stdcall or __thiscall, PEA/PEB pointers, AEB references, QEAA members).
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
