// The COM frame shared by the provider modules that ship with the framework: the
// provider object and its class factory, the module's unload decision and the counted
// registration into the provider's category. A provider module defines kProviderClass.
#ifndef QZ_PROVIDER_FRAME_H
#define QZ_PROVIDER_FRAME_H

#include "qzbroker.h"

namespace qzprov {

struct ProviderClass {
    const CLSID* clsid;
    const char* friendlyName;
    // QZ_CATEGORY_PRODUCT_PROVIDERS or QZ_CATEGORY_PRODUCT_PROVIDERS_W: it decides whether
    // reportProducts is handed a QZPRODUCTCALLBACKA or a QZPRODUCTCALLBACKW.
    const char* category;
    // Reports every product through the callback (never null), one call per product, and
    // stops early when the callback returns 0. `size` is the record asked for: the wide
    // record (QZ_PRODUCTRECORD_SIZE) through EnumProducts, the first form of the extended
    // record through IQZProductProviderEx, the newest (the whole tagQZPRODUCTRECORDEXW this
    // module is built with) through IQZProductProviderEx2 (a
    // member of the wide category answers both). May throw std::bad_alloc.
    HRESULT (*reportProducts)(LPVOID callback, LPVOID context, DWORD size);
    // The category an earlier version of the provider was a member of, or null: its
    // membership is removed on registration, so that no broker asks the provider for the
    // other record form.
    const char* formerCategory;
};

extern const ProviderClass kProviderClass;

// A product code in its text form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, read into a
// record's 16-byte block; false (block untouched) for any other text.
bool ProductCodeFromText(const wchar_t* text, BYTE (&block)[16]);

}  // namespace qzprov

#endif
