// Why the loader refuses a module file that exists, told from the file itself without
// loading it (nothing of the module runs): not a module, a module of the other flavour, or
// a module it imports that cannot be found.
#ifndef QZ_TOOL_MODULE_IMAGE_H
#define QZ_TOOL_MODULE_IMAGE_H

#include <string>

namespace qztool {

// What keeps the module at `path` from loading into this process, as the rest of a
// sentence that begins with the path ("is not a Windows module", "needs x.dll, which cannot
// be found"); empty when the file shows no reason.
std::wstring WhyModuleCannotLoad(const std::wstring& path);

}  // namespace qztool

#endif
