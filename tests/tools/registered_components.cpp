// The registry state that the framework's and the providers' own registration leave.
#include "registered_components.h"

#include "qzframework.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <gtest/gtest.h>

namespace qztest {

// The module is loaded on the first call and never freed, so entry points taken from it stay
// valid. A failed load is kept as null and not retried.
HMODULE FrameworkModule() {
    static const HMODULE module = LoadLibraryA("qzframework.dll");
    return module;
}

void RegisterBroker() {
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto registerServer =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(FrameworkModule(), "DllRegisterServer")));
    // A failed ASSERT returns from this function only; the caller runs on unless it checks for the
    // failure.
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
}

// Writes the entries directly instead of running the provider's own registration; path is not
// checked here.
void RegisterProvider(const GUID& clsid, const char* name, const char* category, const std::string& path) {
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), nullptr, name);
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), QZ_VALUE_FILE, path.c_str());
    // Membership has its own key, so a second call with another category rewrites the same
    // component values and adds a membership.
    SetString(HKEY_LOCAL_MACHINE, MembershipKey(category, clsid).c_str(), nullptr, name);
}

}  // namespace qztest
