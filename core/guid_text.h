// The text form of class and object identifiers: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#ifndef QZ_GUID_TEXT_H
#define QZ_GUID_TEXT_H

#include "qzframework.h"

namespace qz {

// Formats a GUID into `buffer`, writing at most `limit` bytes. False when the system
// cannot format it.
bool FormatGuid(REFGUID guid, char* buffer, DWORD limit);

// A GUID's text in a buffer of its own.
struct GuidText {
    char text[QZ_GUID_TEXT_SIZE];
    bool Format(REFGUID guid) { return FormatGuid(guid, text, QZ_GUID_TEXT_SIZE); }
};

// Parses a key name; QZ_E_STRINGTOCLSID unless it is a GUID's text form.
tagQZINTRFCRESULT ParseGuid(const char* text, GUID* guid);

}  // namespace qz

#endif
