// The COM entry points of the module this executable imports, as a client that loads the
// module itself finds them.
#ifndef QZ_TEST_MODULE_ENTRIES_H
#define QZ_TEST_MODULE_ENTRIES_H

#include <windows.h>
#include <objbase.h>

namespace qztest {

struct ModuleEntries {
    HMODULE module = GetModuleHandleA("qzframework.dll");
    LPFNGETCLASSOBJECT getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(Find("DllGetClassObject"));
    LPFNCANUNLOADNOW canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(Find("DllCanUnloadNow"));

    bool found() const { return module && getClassObject && canUnloadNow; }

private:
    void* Find(const char* name) const {
        return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    }
};

}  // namespace qztest

#endif
