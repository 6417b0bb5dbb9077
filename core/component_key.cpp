// Component key paths.
#include "component_key.h"

namespace qz {

tagQZINTRFCRESULT ComponentKeyPath(REFCLSID clsid, KeyPath& path) {
    GuidText text;
    if (!text.Format(clsid)) return QZ_E_CLSIDTOSTRING;
    path = KeyPath(QZ_KEY_COMPONENT_ROOT, text.text);
    return path.fits() ? QZ_S_OK : QZ_E_INVALIDARG;
}

}  // namespace qz
