// The members of the extended wide record beyond the wide record, as the shipped providers
// collect them: kept by the record's member table while the record is reported, and the
// checks that decide whether a source's date or language may be reported at all.
#ifndef QZ_PRODUCT_DETAILS_H
#define QZ_PRODUCT_DETAILS_H

#include "qzproviders.h"

#include <string>

namespace qzprov {

using qzrecord::MemberId;

class ProductDetails {
public:
    // A text member; an empty text is reported as null.
    void SetText(MemberId member, std::wstring text) { texts_[member] = std::move(text); }
    const std::wstring& Text(MemberId member) const { return texts_[member]; }
    // A number, or a mark (non-zero: set), that the source holds.
    void SetNumber(MemberId member, DWORD value) {
        known_[member] = true;
        numbers_[member] = value;
    }

    // Takes an LCID when it names one specific language the system knows; false (nothing
    // kept) for any other number, the neutral and default identifiers among them.
    bool SetLanguage(DWORD lcid);
    // Keeps the date as the source holds it, and its ISO form where it is a date.
    void SetInstallDate(std::wstring text);
    // Points the record's members after base at these values, as far as a record of
    // `size` bytes (a published form's size) holds them, and gives it that size; the wide
    // part is left as it is.
    void Fill(tagQZPRODUCTRECORDEXW* record, DWORD size) const;

private:
    std::wstring texts_[qzrecord::kMemberCount];
    bool known_[qzrecord::kMemberCount] = {};
    DWORD numbers_[qzrecord::kMemberCount] = {};
};

// A date of the forms installers write, YYYYMMDD or YYYY-MM-DD, as YYYY-MM-DD; empty for
// any other text or a day the calendar lacks.
std::wstring IsoDate(const std::wstring& text);

// A Windows Installer GUID in the packed form its registry uses (32 hex digits, each group
// reversed) as a braced GUID text; empty for any other text.
std::wstring UnpackedGuid(const std::wstring& packed);

// A SID's text form, and the account it names as "DOMAIN\user"; empty where it does not
// resolve.
std::wstring SidText(PSID sid);
std::wstring AccountName(const std::wstring& sidText);
// The SID of the user the process runs as, as text; empty when it cannot be read.
std::wstring CurrentUserSid();

}  // namespace qzprov

#endif
