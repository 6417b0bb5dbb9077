// The extended members of a product record: filling them, and the date and language
// checks the shipped providers share.
#include "product_details.h"

#include <cwctype>

namespace qzprov {
namespace {

const wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

bool Digits(const std::wstring& text, size_t at, size_t count, int* value) {
    *value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        *value = *value * 10 + (text[i] - L'0');
    }
    return true;
}

int DaysIn(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ProductDetails::SetLanguage(DWORD lcid) {
    // Above 20 bits an LCID has only reserved bits; a neutral primary language stands for
    // "the user's" or "the system's" language, which is not the product's.
    if (lcid > 0xFFFFF || PRIMARYLANGID(LANGIDFROMLCID(lcid)) == LANG_NEUTRAL) return false;
    if (!IsValidLocale(lcid, LCID_SUPPORTED)) return false;
    wchar_t tag[LOCALE_NAME_MAX_LENGTH];
    if (LCIDToLocaleName(lcid, tag, LOCALE_NAME_MAX_LENGTH, 0) <= 1) return false;
    hasLanguage_ = true;
    language_ = lcid;
    languageTag_ = tag;
    return true;
}

void ProductDetails::SetInstallDate(std::wstring text) {
    installDateIso_ = IsoDate(text);
    installDate_ = std::move(text);
}

void ProductDetails::Fill(tagQZPRODUCTRECORDEXW* record) const {
    record->base.cbSize = QZ_PRODUCTRECORDEX_SIZE;
    record->pszInstallLocation = TextOrNull(installLocation);
    record->pszInstallSource = TextOrNull(installSource);
    record->pszInstallDate = TextOrNull(installDate_);
    record->pszInstallDateIso = TextOrNull(installDateIso_);
    record->pszUninstallCommand = TextOrNull(uninstallCommand);
    record->pszQuietUninstallCommand = TextOrNull(quietUninstallCommand);
    record->pszLanguageTag = hasLanguage_ ? languageTag_.c_str() : nullptr;
    record->pszProductId = TextOrNull(productId);
    record->pszProviderKey = TextOrNull(providerKey);
    record->dwPresent = (hasSize ? QZ_PRODUCT_HAS_SIZE : 0) | (hasLanguage_ ? QZ_PRODUCT_HAS_LANGUAGE : 0) |
                        (hasSystemComponent ? QZ_PRODUCT_HAS_SYSTEM_COMPONENT : 0) |
                        (hasUpdate ? QZ_PRODUCT_HAS_UPDATE : 0);
    record->dwEstimatedSizeKiB = hasSize ? sizeKiB : 0;
    record->dwLanguage = hasLanguage_ ? language_ : 0;
    record->dwProductIdKind = productId.empty() ? QZ_PRODUCT_ID_NONE : productIdKind;
    record->dwFlags = (hasSystemComponent && systemComponent ? QZ_PRODUCT_FLAG_SYSTEM_COMPONENT : 0) |
                      (hasUpdate && update ? QZ_PRODUCT_FLAG_UPDATE : 0);
    record->dwReserved = 0;
}

std::wstring IsoDate(const std::wstring& text) {
    int year = 0, month = 0, day = 0;
    const bool compact = text.size() == 8 && Digits(text, 0, 4, &year) && Digits(text, 4, 2, &month) &&
                         Digits(text, 6, 2, &day);
    const bool dashed = text.size() == 10 && text[4] == L'-' && text[7] == L'-' && Digits(text, 0, 4, &year) &&
                        Digits(text, 5, 2, &month) && Digits(text, 8, 2, &day);
    if (!compact && !dashed) return L"";
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return L"";
    wchar_t iso[11];
    swprintf(iso, 11, L"%04d-%02d-%02d", year, month, day);
    return iso;
}

std::wstring UnpackedGuid(const std::wstring& packed) {
    if (packed.size() != 32) return L"";
    for (const wchar_t c : packed) {
        if (!std::iswxdigit(c)) return L"";
    }
    // The first three groups are reversed whole, each of the last eight bytes by nibble.
    std::wstring text = L"{";
    text.append(packed.rbegin() + 24, packed.rend());
    text += L'-';
    text.append(packed.rbegin() + 20, packed.rbegin() + 24);
    text += L'-';
    text.append(packed.rbegin() + 16, packed.rbegin() + 20);
    for (size_t i = 16; i < 32; i += 2) {
        if (i == 16 || i == 20) text += L'-';
        text += packed[i + 1];
        text += packed[i];
    }
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text + L"}";
}

}  // namespace qzprov
