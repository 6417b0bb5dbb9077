// Paths of the component registry that several operations share.
#ifndef QZ_COMPONENT_KEY_H
#define QZ_COMPONENT_KEY_H

#include "guid_text.h"
#include "key_path.h"

namespace qz {

// The component key of a class: component root + {CLSID}. Fails with
// QZ_E_CLSIDTOSTRING when the class identifier cannot be formatted.
tagQZINTRFCRESULT ComponentKeyPath(REFCLSID clsid, KeyPath& path);

}  // namespace qz

#endif
