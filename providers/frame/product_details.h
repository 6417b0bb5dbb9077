// The members of the extended wide record beyond the wide record, as the shipped providers
// collect them: kept as texts while the record is reported, and the checks that decide
// whether a source's date or language may be reported at all.
#ifndef QZ_PRODUCT_DETAILS_H
#define QZ_PRODUCT_DETAILS_H

#include "qzbroker.h"

#include <string>

namespace qzprov {

struct ProductDetails {
    std::wstring installLocation, installSource, uninstallCommand, quietUninstallCommand;
    std::wstring productId, providerKey;
    DWORD productIdKind = QZ_PRODUCT_ID_NONE;
    bool hasSize = false;
    DWORD sizeKiB = 0;
    bool hasSystemComponent = false, systemComponent = false;
    bool hasUpdate = false, update = false;

    // Takes an LCID when it names one specific language the system knows; false (nothing
    // kept) for any other number, the neutral and default identifiers among them.
    bool SetLanguage(DWORD lcid);
    // Keeps the date as the source holds it, and its ISO form where it is a date.
    void SetInstallDate(std::wstring text);
    // Points the record's extended members at these values (an empty text is null) and
    // gives it the extended size; the wide part is left as it is.
    void Fill(tagQZPRODUCTRECORDEXW* record) const;

private:
    bool hasLanguage_ = false;
    DWORD language_ = 0;
    std::wstring languageTag_, installDate_, installDateIso_;
};

// A date of the forms installers write, YYYYMMDD or YYYY-MM-DD, as YYYY-MM-DD; empty for
// any other text or a day the calendar lacks.
std::wstring IsoDate(const std::wstring& text);

// A Windows Installer GUID in the packed form its registry uses (32 hex digits, each group
// reversed) as a braced GUID text; empty for any other text.
std::wstring UnpackedGuid(const std::wstring& packed);

}  // namespace qzprov

#endif
