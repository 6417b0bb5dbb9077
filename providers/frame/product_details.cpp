// The extended members of a product record: filling them, and the date and language
// checks the shipped providers share.
#include "product_details.h"

#include "handles.h"

#include <sddl.h>

#include <cstring>
#include <cwctype>

namespace qzprov {
namespace {

const wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

using qzrecord::Kind;
using qzrecord::kMembers;
using qzrecord::TextIn;
using qzrecord::WordIn;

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
    SetNumber(qzrecord::kLanguage, lcid);
    SetText(qzrecord::kLanguageTag, tag);
    return true;
}

void ProductDetails::SetInstallDate(std::wstring text) {
    SetText(qzrecord::kInstallDateIso, IsoDate(text));
    SetText(qzrecord::kInstallDate, std::move(text));
}

void ProductDetails::Fill(tagQZPRODUCTRECORDEXW* record, DWORD size) const {
    record->base.cbSize = size;
    // Every member of the form is written, those the source lacks as null or zero.
    std::memset(reinterpret_cast<BYTE*>(record) + sizeof record->base, 0, size - sizeof record->base);
    for (int member = 0; member < qzrecord::kMemberCount; ++member) {
        const qzrecord::Member& row = kMembers[member];
        if (!row.In(size)) continue;
        if (row.kind == Kind::kText) {
            TextIn(*record, row) = TextOrNull(texts_[member]);
        } else if (known_[member]) {
            if (row.kind == Kind::kNumber) WordIn(*record, row.offset) = numbers_[member];
            if (row.kind == Kind::kFlag && numbers_[member] != 0) WordIn(*record, row.offset) |= row.bit;
            WordIn(*record, row.presentOffset) |= row.known;
        }
    }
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

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text) || text == nullptr) return L"";
    const qz::UniqueLocalBlock owner(text);
    return text;
}

std::wstring AccountName(const std::wstring& sidText) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) return L"";
    const qz::UniqueLocalBlock owner(sid);
    // Account and domain names are at most 256 characters.
    wchar_t name[257], domain[257];
    DWORD nameLength = 257, domainLength = 257;
    SID_NAME_USE use;
    const BOOL found = LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use);
    if (!found || name[0] == L'\0') return L"";
    return domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

std::wstring CurrentUserSid() {
    qz::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return L"";
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return L"";
    const auto user = qz::AllocateArray<BYTE>(size);
    if (!user || !GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return L"";
    return SidText(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
}

}  // namespace qzprov
