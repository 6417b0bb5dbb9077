// The component registry as the framework sees it, read through the framework's exports.
#ifndef QZ_TOOL_COMPONENT_DIRECTORY_H
#define QZ_TOOL_COMPONENT_DIRECTORY_H

#include <windows.h>

#include <string>
#include <vector>

namespace qztool {

struct ComponentInfo {
    GUID clsid;
    std::string clsidText;
    std::wstring friendlyName;       // read wide, as the registry holds it
    std::wstring modulePath;          // the "File" value as registered
    std::wstring resolvedModulePath;  // the module activation would load
    bool resolvedModuleExists = false;  // a file is at resolvedModulePath
    bool counted = false;            // registered with a registration count
    DWORD registrationCount = 0;
    std::vector<std::string> categories;
};

// Every category under the category root.
std::vector<std::string> ListCategories();
// The members of one category, in registry order; false when it is not registered.
bool ListCategoryMembers(const std::string& category, std::vector<GUID>* members);
// Every registered component (every component key named by a class identifier).
std::vector<GUID> ListComponents();
// False when the class has no component key.
bool DescribeComponent(const GUID& clsid, ComponentInfo* info);
// A component's friendly name as the registry holds it; empty when it has none.
std::wstring FriendlyName(const GUID& clsid);

std::string GuidText(const GUID& guid);
bool ParseGuidText(const std::string& text, GUID* guid);

}  // namespace qztool

#endif
