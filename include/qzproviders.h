// Class identifiers of the product providers that ship with the framework, and the
// members of the extended record as one table, from which they fill records and qz reads
// them. Both follow the record convention described in qzbroker.h.
#ifndef QZPROVIDERS_H
#define QZPROVIDERS_H

#include <windows.h>

#include "qzbroker.h"

#include <cstddef>

// {B8BE3B78-2EC0-4685-B720-AB6E8351AF20}: "Uninstall registry", a member of
// QZ_CATEGORY_PRODUCT_PROVIDERS_W (wide records; earlier versions were ANSI providers).
// Reports the installed programs listed under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall, in both registry views of a
// 64-bit system, and under the same path of HKCU (scope user), counted as the system's
// program list counts them. Its records are extended: the product identifier is the
// upgrade code of an entry of the Windows Installer that has one, else the entry's key
// name; the provider key "HKLM\\64\\<name>", "HKLM\\32\\<name>", "HKCU\\<name>", or
// "HKU\\<SID>\\<name>" for another user's entry (see below).
//
// Other users: the Uninstall key of every user hive loaded under HKEY_USERS is read too
// (scope user, the user's SID and account name in the record), except the hives of the
// users' classes ("<SID>_Classes"), the current user's (read once, through HKCU) and
// ".DEFAULT" where it is the same profile as a hive listed by its SID (S-1-5-18), or the
// current user's. A profile that is not loaded, a user who is not logged on, is not read:
// load its NTUSER.DAT under HKEY_USERS\\<SID> first (reg load, or RegLoadKeyW with the
// restore privilege).
constexpr CLSID CLSID_QZUninstallProvider = {0xB8BE3B78, 0x2EC0, 0x4685,
                                             {0xB7, 0x20, 0xAB, 0x6E, 0x83, 0x51, 0xAF, 0x20}};

// {E16941C2-0CF8-4F83-9D71-18158D805406}: "Windows Installer", a member of
// QZ_CATEGORY_PRODUCT_PROVIDERS_W (wide records). Reports the products the Windows
// Installer knows for the machine and the current user. Its records are extended: the
// product identifier is the upgrade code where the installer registered one, else the
// product code; the provider key "<product code>\\machine" or "<product code>\\<user SID>";
// a per-user product's record of the second form names the user (SID, and account name
// where it resolves) and every product's the installer's cached package.
constexpr CLSID CLSID_QZInstallerProvider = {0xE16941C2, 0x0CF8, 0x4F83,
                                             {0x9D, 0x71, 0x18, 0x15, 0x8D, 0x80, 0x54, 0x06}};

// The members of the extended record after base, one row each, in the record's order:
//   TEXT(id, member)                    a text, absent where it is null
//   NUMBER(id, member, present, known)  a number, counted where bit `known` of `present` is
//                                       set (0: always counted)
//   FLAG(id, member, bit, present, known)  a mark: `bit` of `member`, known where bit
//                                       `known` of `present` is set
// A reader takes a member only where base.cbSize covers both it and its `present` word.
#define QZ_RECORD_MEMBERS(TEXT, NUMBER, FLAG)                                                  \
    TEXT(InstallLocation, pszInstallLocation)                                                 \
    TEXT(InstallSource, pszInstallSource)                                                     \
    TEXT(InstallDate, pszInstallDate)                                                         \
    TEXT(InstallDateIso, pszInstallDateIso)                                                   \
    TEXT(UninstallCommand, pszUninstallCommand)                                               \
    TEXT(QuietUninstallCommand, pszQuietUninstallCommand)                                     \
    TEXT(LanguageTag, pszLanguageTag)                                                         \
    TEXT(ProductId, pszProductId)                                                             \
    TEXT(ProviderKey, pszProviderKey)                                                         \
    NUMBER(EstimatedSizeKiB, dwEstimatedSizeKiB, dwPresent, QZ_PRODUCT_HAS_SIZE)              \
    NUMBER(Language, dwLanguage, dwPresent, QZ_PRODUCT_HAS_LANGUAGE)                          \
    NUMBER(ProductIdKind, dwProductIdKind, dwPresent, 0)                                      \
    FLAG(SystemComponent, dwFlags, QZ_PRODUCT_FLAG_SYSTEM_COMPONENT, dwPresent,                \
         QZ_PRODUCT_HAS_SYSTEM_COMPONENT)                                                     \
    FLAG(Update, dwFlags, QZ_PRODUCT_FLAG_UPDATE, dwPresent, QZ_PRODUCT_HAS_UPDATE)           \
    TEXT(HelpLink, pszHelpLink)                                                               \
    TEXT(AboutLink, pszAboutLink)                                                             \
    TEXT(UpdateLink, pszUpdateLink)                                                           \
    TEXT(Contact, pszContact)                                                                 \
    TEXT(Comments, pszComments)                                                               \
    TEXT(DisplayIcon, pszDisplayIcon)                                                         \
    TEXT(ModifyCommand, pszModifyCommand)                                                     \
    TEXT(LocalPackage, pszLocalPackage)                                                       \
    TEXT(UserSid, pszUserSid)                                                                 \
    TEXT(UserName, pszUserName)                                                               \
    FLAG(NoModify, dwFlags2, QZ_PRODUCT_NO_MODIFY, dwPresent2, QZ_PRODUCT_NO_MODIFY)          \
    FLAG(NoRemove, dwFlags2, QZ_PRODUCT_NO_REMOVE, dwPresent2, QZ_PRODUCT_NO_REMOVE)          \
    FLAG(NoRepair, dwFlags2, QZ_PRODUCT_NO_REPAIR, dwPresent2, QZ_PRODUCT_NO_REPAIR)

namespace qzrecord {

enum class Kind { kText, kNumber, kFlag };

struct Member {
    Kind kind;
    size_t offset;         // of the text pointer, the number or the marks' word
    size_t presentOffset;  // numbers and marks: of the word that says they count
    DWORD known;           // the bit of that word that does (0: always counted)
    DWORD bit;             // marks: the mark's bit of its word
    // Whether a record of `size` bytes holds the member.
    constexpr bool In(DWORD size) const {
        const size_t end = offset + (kind == Kind::kText ? sizeof(LPCWSTR) : sizeof(DWORD));
        return size >= end && (kind == Kind::kText || size >= presentOffset + sizeof(DWORD));
    }
};

#define QZ_RECORD_ID(id, ...) k##id,
enum MemberId { QZ_RECORD_MEMBERS(QZ_RECORD_ID, QZ_RECORD_ID, QZ_RECORD_ID) kMemberCount };
#undef QZ_RECORD_ID

#define QZ_RECORD_TEXT(id, member) {Kind::kText, offsetof(tagQZPRODUCTRECORDEXW, member), 0, 0, 0},
#define QZ_RECORD_WORD(kind, member, bit, present, known) \
    {kind, offsetof(tagQZPRODUCTRECORDEXW, member), offsetof(tagQZPRODUCTRECORDEXW, present), known, bit},
#define QZ_RECORD_NUMBER(id, member, present, known) QZ_RECORD_WORD(Kind::kNumber, member, 0, present, known)
#define QZ_RECORD_FLAG(id, member, bit, present, known) QZ_RECORD_WORD(Kind::kFlag, member, bit, present, known)
constexpr Member kMembers[kMemberCount] = {QZ_RECORD_MEMBERS(QZ_RECORD_TEXT, QZ_RECORD_NUMBER, QZ_RECORD_FLAG)};
#undef QZ_RECORD_FLAG
#undef QZ_RECORD_NUMBER
#undef QZ_RECORD_WORD
#undef QZ_RECORD_TEXT

// A member's place in a record, to read or to fill.
inline LPCWSTR& TextIn(tagQZPRODUCTRECORDEXW& record, const Member& member) {
    return *reinterpret_cast<LPCWSTR*>(reinterpret_cast<BYTE*>(&record) + member.offset);
}
inline LPCWSTR TextIn(const tagQZPRODUCTRECORDEXW& record, const Member& member) {
    return *reinterpret_cast<const LPCWSTR*>(reinterpret_cast<const BYTE*>(&record) + member.offset);
}
inline DWORD& WordIn(tagQZPRODUCTRECORDEXW& record, size_t offset) {
    return *reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(&record) + offset);
}
inline DWORD WordIn(const tagQZPRODUCTRECORDEXW& record, size_t offset) {
    return *reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(&record) + offset);
}

}  // namespace qzrecord

#endif
