// What qz keeps of an extended record beyond the wide record: the product's location,
// date, size, language, removal commands and identifiers.
#ifndef QZ_TOOL_PRODUCT_DETAILS_H
#define QZ_TOOL_PRODUCT_DETAILS_H

#include "qzbroker.h"

#include <string>

namespace qztool {

// A text of a record: absent for a null pointer.
struct RecordText {
    bool present = false;
    std::wstring text;
};
RecordText CopyText(LPCWSTR text);

// A number of a record that counts only where the record says so.
struct RecordNumber {
    bool present = false;
    DWORD value = 0;
};

struct ProductDetails {
    RecordText installLocation, installSource, installDate, installDateIso, uninstallCommand, quietUninstallCommand;
    RecordText languageTag, productId, providerKey;
    RecordNumber sizeKiB, language;
    DWORD productIdKind = QZ_PRODUCT_ID_NONE;
    RecordNumber systemComponent, update;  // 1 or 0
};

// The members after the wide record; all absent unless the record is extended.
ProductDetails CopyDetails(const tagQZPRODUCTRECORDEXW& record);

}  // namespace qztool

#endif
