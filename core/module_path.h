// Resolution of a component's "File" value to the module that activation loads.
#ifndef QZ_MODULE_PATH_H
#define QZ_MODULE_PATH_H

#include "qzframework.h"

namespace qz {

// Reads "File" of the component key and resolves it:
//   a bare file name is taken from `directory`, else from the executable's directory;
//   a path with a directory part is used as it stands, unless the side-by-side marker
//   "<executable>.sxs" exists and the same file name exists in `directory` (or the
//   executable's directory), which then wins.
// Results: QZ_S_OK, QZ_E_CLSIDTOSTRING, QZ_E_ACCESSDENIED, QZ_E_NOTREGISTERED, or
// QZ_E_LOADLIBRARY when a bare name and its directory do not fit one path.
tagQZINTRFCRESULT ResolveComponentModulePath(REFCLSID clsid, const char* directory, char (&path)[MAX_PATH]);

}  // namespace qz

#endif
