// The registry state that the framework's and the providers' own registration leave, as the
// qz suites set it up before running qz.
#ifndef QZ_TEST_REGISTERED_COMPONENTS_H
#define QZ_TEST_REGISTERED_COMPONENTS_H

#include <windows.h>

#include <string>

namespace qztest {

// The module beside the suite, held for the life of the process as an import would be:
// nothing the suites call imports it.
HMODULE FrameworkModule();

// The broker registered by the module's own DllRegisterServer; a failed assertion otherwise.
void RegisterBroker();

// A provider registered as its own registration would: its component key, its "File" value
// `path`, and its membership of `category`.
void RegisterProvider(const GUID& clsid, const char* name, const char* category, const std::string& path);

}  // namespace qztest

#endif
