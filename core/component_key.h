// Paths of the component registry that several operations share, and the component's
// "File" value, which is read and written in wide characters.
#ifndef QZ_COMPONENT_KEY_H
#define QZ_COMPONENT_KEY_H

#include "guid_text.h"
#include "key_path.h"

namespace qz {

// The name of the value that names a component's module, for the wide registry functions.
constexpr wchar_t kFileValueW[] = L"" QZ_VALUE_FILE;

// The component key of a class: component root + {CLSID}. Fails with
// QZ_E_CLSIDTOSTRING when the class identifier cannot be formatted.
tagQZINTRFCRESULT ComponentKeyPath(REFCLSID clsid, KeyPath& path);

// Reads a string value of a component key under HKEY_LOCAL_MACHINE (null `value`: the
// default value) as the registry holds it, so that no code page stands between the stored
// text and its use. ERROR_SUCCESS, the registry's code, kErrorWrongType for a value that
// is not REG_SZ, or ERROR_MORE_DATA for a text of `capacity` characters or more;
// `capacity` is at most MAX_PATH.
DWORD ReadComponentText(const KeyPath& componentKey, const wchar_t* value, wchar_t* text, DWORD capacity);

// "File" of a component key, read as above: the stored path and the file opened are one.
inline DWORD ReadComponentFile(const KeyPath& componentKey, wchar_t (&file)[MAX_PATH]) {
    return ReadComponentText(componentKey, kFileValueW, file, MAX_PATH);
}

}  // namespace qz

#endif
