// Copying an extended record's members for qz, by the record's member table.
#include "product_details.h"

namespace qztool {

// A null pointer and an empty string stay distinct through `present`. The characters are copied,
// so the result does not depend on the record's memory.
RecordText CopyText(LPCWSTR text) {
    RecordText copy;
    copy.present = text != nullptr;
    if (text != nullptr) copy.text = text;
    return copy;
}

ProductDetails CopyDetails(const tagQZPRODUCTRECORDEXW& record, DWORD size) {
    using qzrecord::Kind;
    using qzrecord::WordIn;
    ProductDetails details;
    for (int member = 0; member < qzrecord::kMemberCount; ++member) {
        const qzrecord::Member& row = qzrecord::kMembers[member];
        // This test comes before any read: a member outside `size` stays absent.
        if (!row.In(size)) continue;
        if (row.kind == Kind::kText) {
            details.texts[member] = CopyText(qzrecord::TextIn(record, row));
            continue;
        }
        RecordNumber& number = details.numbers[member];
        // A zero `known` means the number needs no presence bit; otherwise one matching bit
        // suffices, so 0x4 against a word of 0x6 counts as present.
        number.present = row.known == 0 || (WordIn(record, row.presentOffset) & row.known) != 0;
        if (!number.present) continue;
        number.value = row.kind == Kind::kNumber ? WordIn(record, row.offset) : (WordIn(record, row.offset) & row.bit) != 0;
    }
    return details;
}

}  // namespace qztool
