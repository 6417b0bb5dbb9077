// What qz keeps of an extended record beyond the wide record: every member of the
// record's member table that the record holds, its texts copied.
#ifndef QZ_TOOL_PRODUCT_DETAILS_H
#define QZ_TOOL_PRODUCT_DETAILS_H

#include "qzproviders.h"

#include <string>

namespace qztool {

// A text of a record: absent for a null pointer.
struct RecordText {
    bool present = false;
    std::wstring text;
};
RecordText CopyText(LPCWSTR text);

// A number of a record that counts only where the record says so; a mark is 1 or 0.
struct RecordNumber {
    bool present = false;
    DWORD value = 0;
};

// The members after the wide record, by qzrecord::MemberId; all absent where the record
// does not hold them.
struct ProductDetails {
    RecordText texts[qzrecord::kMemberCount];      // the text members
    RecordNumber numbers[qzrecord::kMemberCount];  // the numbers and marks

    const RecordText& Text(qzrecord::MemberId member) const { return texts[member]; }
    const RecordNumber& Number(qzrecord::MemberId member) const { return numbers[member]; }
};

// The members a record of `size` bytes holds (by the rule of the interface it came
// through: 0 for a record that holds none).
ProductDetails CopyDetails(const tagQZPRODUCTRECORDEXW& record, DWORD size);

}  // namespace qztool

#endif
