// Copying an extended record's members for qz.
#include "product_details.h"

namespace qztool {
namespace {

RecordNumber Number(bool present, DWORD value) { return {present, present ? value : 0}; }

}  // namespace

RecordText CopyText(LPCWSTR text) {
    RecordText copy;
    copy.present = text != nullptr;
    if (text != nullptr) copy.text = text;
    return copy;
}

ProductDetails CopyDetails(const tagQZPRODUCTRECORDEXW& record) {
    ProductDetails details;
    if (!QZ_PRODUCTRECORD_IS_EXTENDED(&record.base)) return details;
    details.installLocation = CopyText(record.pszInstallLocation);
    details.installSource = CopyText(record.pszInstallSource);
    details.installDate = CopyText(record.pszInstallDate);
    details.installDateIso = CopyText(record.pszInstallDateIso);
    details.uninstallCommand = CopyText(record.pszUninstallCommand);
    details.quietUninstallCommand = CopyText(record.pszQuietUninstallCommand);
    details.languageTag = CopyText(record.pszLanguageTag);
    details.productId = CopyText(record.pszProductId);
    details.providerKey = CopyText(record.pszProviderKey);
    details.productIdKind = details.productId.present ? record.dwProductIdKind : QZ_PRODUCT_ID_NONE;
    const DWORD present = record.dwPresent;
    details.sizeKiB = Number((present & QZ_PRODUCT_HAS_SIZE) != 0, record.dwEstimatedSizeKiB);
    details.language = Number((present & QZ_PRODUCT_HAS_LANGUAGE) != 0, record.dwLanguage);
    details.systemComponent = Number((present & QZ_PRODUCT_HAS_SYSTEM_COMPONENT) != 0,
                                     (record.dwFlags & QZ_PRODUCT_FLAG_SYSTEM_COMPONENT) != 0);
    details.update = Number((present & QZ_PRODUCT_HAS_UPDATE) != 0, (record.dwFlags & QZ_PRODUCT_FLAG_UPDATE) != 0);
    return details;
}

}  // namespace qztool
