// GUID text conversions through the system's own formatter and parser.
#include "guid_text.h"

#include "handles.h"

#include <objbase.h>

#include <cstring>

namespace qz {

bool FormatGuid(REFGUID guid, char* buffer, DWORD limit) {
    UniqueCoTaskText wide;
    if (FAILED(StringFromCLSID(guid, wide.put()))) return false;
    char narrow[QZ_GUID_TEXT_SIZE];
    if (WideCharToMultiByte(CP_ACP, 0, wide.get(), -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return false;
    lstrcpynA(buffer, narrow, static_cast<int>(limit < sizeof narrow ? limit : sizeof narrow));
    return true;
}

tagQZINTRFCRESULT ParseGuid(const char* text, GUID* guid) {
    // Only the braced form counts: CLSIDFromString would also resolve a program
    // identifier through the class registry.
    if (std::strlen(text) != QZ_GUID_TEXT_SIZE - 1 || text[0] != '{') return QZ_E_STRINGTOCLSID;
    wchar_t wide[QZ_GUID_TEXT_SIZE];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, QZ_GUID_TEXT_SIZE) <= 0) return QZ_E_STRINGTOCLSID;
    GUID parsed;
    if (FAILED(CLSIDFromString(wide, &parsed))) return QZ_E_STRINGTOCLSID;
    *guid = parsed;
    return QZ_S_OK;
}

}  // namespace qz
