// Resolution of a component's "File" value to the one path that activation loads and the
// trust check verifies.
#ifndef QZ_MODULE_PATH_H
#define QZ_MODULE_PATH_H

#include "qzframework.h"

namespace qz {

// True for a fully qualified path: a drive and a root ("C:\...") or a UNC share
// ("\\server\share\..."). Anything else would be completed by the current directory.
bool IsAbsolutePath(const wchar_t* path);

// Reads "File" of the component key (wide) and resolves it into one absolute path, the
// same string for the existence tests, the trust check and the load:
//   a bare file name, or a name with a relative directory part, is taken from
//   `directory` (absolute, or null for none), else from the executable's directory;
//   a path with a directory part is used as it stands, unless the side-by-side marker
//   "<executable>.sxs" exists and the same file name exists in `directory` (or the
//   executable's directory), which then wins.
// Results: QZ_S_OK, QZ_E_CLSIDTOSTRING, QZ_E_ACCESSDENIED, QZ_E_NOTREGISTERED, or
// QZ_E_LOADLIBRARY when no absolute path of fewer than 260 characters results (the
// executable's directory cannot be had, or a combination does not fit) or the value is
// drive-relative ("X:name", which would name a file of that drive's current folder).
// `tooLong` (may be null) tells a QZ_E_NOTREGISTERED that came of a value too long for a path.
tagQZINTRFCRESULT ResolveModulePath(REFCLSID clsid, const wchar_t* directory, wchar_t (&path)[MAX_PATH],
                                    bool* tooLong = nullptr);

}  // namespace qz

#endif
