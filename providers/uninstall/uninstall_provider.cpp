// The uninstall-registry provider: the installed programs that the system's uninstall
// registry lists, as wide records, from the machine's entries in both registry views of a
// 64-bit system, from the current user's entries and from those of every other user whose
// hive is loaded.
//
// An entry counts as an installed program the way the system's own program list counts
// it: a "DisplayName" that is not blank, "SystemComponent" other than 1, no
// "ParentKeyName" (an update of another entry), and an "UninstallString" or
// "WindowsInstaller" = 1 (the installer removes its own products).
#include "handles.h"
#include "product_details.h"
#include "upgrade_codes.h"
#include "provider_frame.h"
#include "qzproviders.h"
#include "registry_limits.h"

#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One place the provider reads entries from.
struct Source {
    HKEY root;
    std::wstring path;  // of the Uninstall key below the root
    REGSAM flag;        // added to every open below the root
    DWORD scope;        // QZ_PRODUCT_SCOPE_*
    DWORD view;         // what the record says about the view: 32, 64, or 0 for a key no view splits
    std::wstring keyPrefix;  // the provider key's first part: root and view, or the user's hive
    std::wstring userSid;    // a user's entries: the user's SID
};

bool SameName(const std::wstring& a, const wchar_t* b) {
    return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool IsSid(const std::wstring& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid)) return false;
    const qz::UniqueLocalBlock owner(sid);
    return true;
}

// The users' hives loaded under HKEY_USERS other than the current user's, which HKCU
// reads: each by its SID, not the hives of their classes ("<SID>_Classes"). ".DEFAULT" is
// the local system's profile, S-1-5-18, and read only where that is listed by no other name.
void AddOtherUsers(const std::wstring& currentSid, std::vector<Source>* sources) {
    std::vector<std::wstring> names;
    wchar_t name[qz::kKeyNameChars];
    for (DWORD index = 0;; ++index) {
        DWORD length = qz::kKeyNameChars;
        const LONG listed = RegEnumKeyExW(HKEY_USERS, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_MORE_DATA) continue;
        if (listed != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    const wchar_t kSystem[] = L"S-1-5-18";
    bool systemListed = SameName(currentSid, kSystem);
    for (const std::wstring& listed : names) systemListed = systemListed || SameName(listed, kSystem);
    for (const std::wstring& listed : names) {
        std::wstring sid = listed;
        if (SameName(listed, L".DEFAULT")) {
            if (systemListed) continue;
            sid = kSystem;
        } else if (!IsSid(listed) || SameName(listed, currentSid.c_str())) {
            // A hive of classes is named by no SID.
            continue;
        }
        sources->push_back({HKEY_USERS, listed + L"\\" + kUninstallKey, 0, QZ_PRODUCT_SCOPE_USER, 0,
                            L"HKU\\" + listed + L"\\", sid});
    }
}

// The machine's entries: a 64-bit module always runs on a 64-bit system, and a 32-bit one
// on a 64-bit system runs under WOW64: either way the two views differ. A 32-bit system has
// one. The users' keys are shared by both views, so each is read once.
std::vector<Source> Sources() {
    std::vector<Source> sources;
#ifdef _WIN64
    const BOOL twoViews = TRUE;
#else
    BOOL twoViews = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &twoViews)) twoViews = FALSE;
#endif
    if (twoViews) {
        sources.push_back({HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_64KEY, QZ_PRODUCT_SCOPE_MACHINE, 64,
                           L"HKLM\\64\\", L""});
        sources.push_back({HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, QZ_PRODUCT_SCOPE_MACHINE, 32,
                           L"HKLM\\32\\", L""});
    } else {
        sources.push_back({HKEY_LOCAL_MACHINE, kUninstallKey, 0, QZ_PRODUCT_SCOPE_MACHINE, 32, L"HKLM\\32\\", L""});
    }
    const std::wstring currentSid = qzprov::CurrentUserSid();
    sources.push_back({HKEY_CURRENT_USER, kUninstallKey, 0, QZ_PRODUCT_SCOPE_USER, 0, L"HKCU\\", currentSid});
    AddOtherUsers(currentSid, &sources);
    return sources;
}

// The values of an entry that describing it reads, one row each: the record member a value
// fills as it is, or none for a value that is tested or converted. Ordered by the record
// that needs them, the wide record's first, so that a shorter record asks for fewer.
constexpr int kOwnUse = -1;
// A value that is read only where the record holds its member.
constexpr DWORD kWhereHeld = MAXDWORD;
struct EntryValueRow {
    const wchar_t* name;
    int member;        // a qzrecord::MemberId, or kOwnUse
    DWORD neededFrom;  // the smallest record that reads it for a test or a conversion, or kWhereHeld
};
constexpr EntryValueRow kEntryValues[] = {
    {L"DisplayName", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"SystemComponent", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"ParentKeyName", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"WindowsInstaller", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"UninstallString", qzrecord::kUninstallCommand, QZ_PRODUCTRECORD_SIZE},
    {L"DisplayVersion", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"Publisher", kOwnUse, QZ_PRODUCTRECORD_SIZE},
    {L"InstallLocation", qzrecord::kInstallLocation, kWhereHeld},
    {L"InstallSource", qzrecord::kInstallSource, kWhereHeld},
    {L"QuietUninstallString", qzrecord::kQuietUninstallCommand, kWhereHeld},
    {L"EstimatedSize", qzrecord::kEstimatedSizeKiB, kWhereHeld},
    {L"InstallDate", kOwnUse, QZ_PRODUCTRECORDEX_SIZE1},
    {L"Language", kOwnUse, QZ_PRODUCTRECORDEX_SIZE1},
    {L"ReleaseType", kOwnUse, QZ_PRODUCTRECORDEX_SIZE1},
    {L"HelpLink", qzrecord::kHelpLink, kWhereHeld},
    {L"URLInfoAbout", qzrecord::kAboutLink, kWhereHeld},
    {L"URLUpdateInfo", qzrecord::kUpdateLink, kWhereHeld},
    {L"Contact", qzrecord::kContact, kWhereHeld},
    {L"Comments", qzrecord::kComments, kWhereHeld},
    {L"DisplayIcon", qzrecord::kDisplayIcon, kWhereHeld},
    {L"ModifyPath", qzrecord::kModifyCommand, kWhereHeld},
    {L"NoModify", qzrecord::kNoModify, kWhereHeld},
    {L"NoRemove", qzrecord::kNoRemove, kWhereHeld},
    {L"NoRepair", qzrecord::kNoRepair, kWhereHeld},
};
constexpr int kEntryValueCount = static_cast<int>(sizeof kEntryValues / sizeof kEntryValues[0]);

constexpr bool SameText(const wchar_t* a, const wchar_t* b) {
    while (*a != L'\0' && *a == *b) ++a, ++b;
    return *a == *b;
}
// A row by its name; naming a value the table lacks fails the build.
constexpr int ValueRow(const wchar_t* name) {
    for (int row = 0; row < kEntryValueCount; ++row) {
        if (SameText(kEntryValues[row].name, name)) return row;
    }
    throw "no such entry value";
}
constexpr int kDisplayName = ValueRow(L"DisplayName");
constexpr int kSystemComponent = ValueRow(L"SystemComponent");
constexpr int kParentKeyName = ValueRow(L"ParentKeyName");
constexpr int kWindowsInstaller = ValueRow(L"WindowsInstaller");
constexpr int kUninstallString = ValueRow(L"UninstallString");
constexpr int kDisplayVersion = ValueRow(L"DisplayVersion");
constexpr int kPublisher = ValueRow(L"Publisher");
constexpr int kInstallDate = ValueRow(L"InstallDate");
constexpr int kLanguage = ValueRow(L"Language");
constexpr int kReleaseType = ValueRow(L"ReleaseType");

// Whether a record of `size` bytes reads the row's value.
bool Needed(const EntryValueRow& row, DWORD size) {
    return row.neededFrom <= size || (row.member != kOwnUse && qzrecord::kMembers[row.member].In(size));
}

int NeededCount(DWORD size) {
    int count = 0;
    for (const EntryValueRow& row : kEntryValues) count += Needed(row, size);
    return count;
}

// The entry's values that describing it reads, each read from the registry at most once.
// Every registry call is a round trip to the registry's server, so an entry that holds no
// more values than would be asked for by name is read in one pass over its values (one
// request each, after one for the key's value count and longest name and data); an entry
// with more is asked by name, as each value is needed.
class EntryValues {
public:
    EntryValues(HKEY entry, int namesAsked) : entry_(entry) {
        DWORD count = 0, longestName = 0, longestData = 0;
        if (RegQueryInfoKeyW(entry, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                             &longestData, nullptr, nullptr) == ERROR_SUCCESS &&
            count <= static_cast<DWORD>(namesAsked) && !ReadAll(count, longestName, longestData)) {
            for (Value& value : values_) value = Value();
        }
    }

    // A string value (REG_SZ, or REG_EXPAND_SZ expanded); false when it is absent, of
    // another type or empty.
    bool Text(int which, std::wstring* text) {
        const Value& value = Get(which);
        if (!value.present || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) return false;
        // Read up to the first NUL; a text stored without its NUL, or with an odd number of
        // bytes, ends where its data does.
        std::wstring data((value.data.size() + 1) / sizeof(wchar_t) + 1, L'\0');
        if (!value.data.empty()) std::memcpy(&data[0], value.data.data(), value.data.size());
        data.resize(std::char_traits<wchar_t>::length(data.c_str()));
        if (value.type == REG_EXPAND_SZ) {
            const DWORD needed = ExpandEnvironmentStringsW(data.c_str(), nullptr, 0);
            std::wstring expanded(needed, L'\0');
            if (needed == 0 || ExpandEnvironmentStringsW(data.c_str(), &expanded[0], needed) == 0) return false;
            expanded.resize(std::char_traits<wchar_t>::length(expanded.c_str()));
            data.swap(expanded);
        }
        if (data.empty()) return false;
        text->swap(data);
        return true;
    }

    bool Dword(int which, DWORD* number) {
        const Value& value = Get(which);
        if (!value.present || value.type != REG_DWORD || value.data.size() != sizeof *number) return false;
        std::memcpy(number, value.data.data(), sizeof *number);
        return true;
    }

    bool IsFlagSet(int which) {
        DWORD flag = 0;
        return Dword(which, &flag) && flag == 1;
    }

private:
    struct Value {
        bool read = false;  // asked for by name, or met in the pass over the entry
        bool present = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    // The pass over the entry's `count` values, keeping those of the names above; false
    // when the registry fails on one, which leaves each value to be asked for by name.
    bool ReadAll(DWORD count, DWORD longestName, DWORD longestData) {
        std::wstring name(longestName + 1, L'\0');
        // Never empty, so that the data always has somewhere to go.
        std::vector<BYTE> data(longestData + sizeof(wchar_t));
        for (Value& value : values_) value.read = true;
        for (DWORD index = 0; index < count; ++index) {
            DWORD nameLength = 0, size = 0, type = REG_NONE;
            const LONG read = ReadAt(index, &name, &nameLength, &data, &size, &type);
            // Values removed since the count was taken: the rest is read.
            if (read == ERROR_NO_MORE_ITEMS) return true;
            if (read != ERROR_SUCCESS) return false;
            for (int which = 0; which < kEntryValueCount; ++which) {
                if (CompareStringOrdinal(name.c_str(), static_cast<int>(nameLength), kEntryValues[which].name, -1, TRUE) ==
                    CSTR_EQUAL) {
                    values_[which].present = true;
                    values_[which].type = type;
                    values_[which].data.assign(data.begin(), data.begin() + size);
                    break;
                }
            }
        }
        return true;
    }

    // The value at `index`, its buffers grown for a value that grew since they were sized:
    // the name's to the longest a value name can be, the data's to what the registry asks.
    // Grown only when there is more room to give, so a wrong answer cannot keep the loop
    // going.
    LONG ReadAt(DWORD index, std::wstring* name, DWORD* nameLength, std::vector<BYTE>* data, DWORD* size,
                DWORD* type) const {
        for (;;) {
            *nameLength = static_cast<DWORD>(name->size());
            *size = static_cast<DWORD>(data->size());
            const LONG read = RegEnumValueW(entry_, index, &(*name)[0], nameLength, nullptr, type, data->data(), size);
            if (read != ERROR_MORE_DATA) return read;
            if (name->size() >= qz::kValueNameChars && *size <= data->size()) return read;
            name->assign(qz::kValueNameChars, L'\0');
            if (*size > data->size()) data->resize(*size);
        }
    }

    const Value& Get(int which) {
        Value& value = values_[which];
        if (!value.read) {
            value.read = true;
            value.present = Query(kEntryValues[which].name, &value);
        }
        return value;
    }

    // One value by name, into a buffer at once, so that a value that fits costs one
    // request: a size query first would double them.
    bool Query(const wchar_t* name, Value* value) const {
        value->data.resize(1024);
        for (;;) {
            DWORD size = static_cast<DWORD>(value->data.size());
            const LONG read = RegQueryValueExW(entry_, name, nullptr, &value->type, value->data.data(), &size);
            if (read == ERROR_SUCCESS) {
                value->data.resize(size);
                return true;
            }
            // Grown only when the registry asks for more than there was, so a wrong answer
            // cannot keep the loop going.
            if (read != ERROR_MORE_DATA || size <= value->data.size()) return false;
            value->data.resize(size);
        }
    }

    HKEY entry_;
    Value values_[kEntryValueCount];
};

// A name of nothing but spaces shows as no name at all.
bool IsBlank(const std::wstring& text) { return text.find_first_not_of(L" \t\r\n") == std::wstring::npos; }

// The kinds of release the system's program list files under updates.
bool IsUpdateRelease(const std::wstring& releaseType) {
    for (const wchar_t* kind : {L"Update", L"Security Update", L"Critical Update", L"Hotfix", L"Update Rollup",
                                L"Service Pack"}) {
        if (CompareStringOrdinal(releaseType.c_str(), -1, kind, -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

// The entry's values beyond the wide record, as far as a record of `size` bytes holds
// them. Entries marked as system components or as updates of another entry are not listed
// at all, so for those listed the marks say no.
void DescribeDetails(EntryValues& values, const wchar_t* keyName, const Source& source, bool installerEntry,
                     const qzprov::UpgradeCodes& upgradeCodes, DWORD size, qzprov::ProductDetails* details) {
    std::wstring text;
    DWORD number = 0;
    for (int row = 0; row < kEntryValueCount; ++row) {
        const int member = kEntryValues[row].member;
        if (member == kOwnUse || !qzrecord::kMembers[member].In(size)) continue;
        const auto id = static_cast<qzprov::MemberId>(member);
        if (qzrecord::kMembers[member].kind == qzrecord::Kind::kText) {
            if (values.Text(row, &text)) details->SetText(id, text);
        } else if (values.Dword(row, &number)) {
            details->SetNumber(id, number);
        }
    }
    if (values.Text(kInstallDate, &text)) details->SetInstallDate(text);
    if (values.Dword(kLanguage, &number)) details->SetLanguage(number);
    details->SetNumber(qzrecord::kSystemComponent, 0);
    details->SetNumber(qzrecord::kUpdate, values.Text(kReleaseType, &text) && IsUpdateRelease(text));
    details->SetText(qzrecord::kProviderKey, source.keyPrefix + keyName);
    // The installer's entries are named by product code, which changes with each upgrade.
    const std::wstring upgradeCode = installerEntry ? upgradeCodes.Of(keyName) : L"";
    details->SetText(qzrecord::kProductId, upgradeCode.empty() ? std::wstring(keyName) : upgradeCode);
    details->SetNumber(qzrecord::kProductIdKind,
                       upgradeCode.empty() ? QZ_PRODUCT_ID_UNINSTALL_KEY : QZ_PRODUCT_ID_UPGRADE_CODE);
    details->SetText(qzrecord::kUserSid, source.userSid);
}

// What a report needs beyond the entries, the same for all of them: the record size asked
// for and the upgrade codes, read once per report.
struct ReportNeeds {
    DWORD size;
    qzprov::UpgradeCodes upgradeCodes;
};

// Fills the record from one entry, as far as a record of `size` bytes holds it; false
// when the entry is no installed program.
bool DescribeEntry(HKEY entry, const wchar_t* keyName, const Source& source, const ReportNeeds& needs,
                   const std::wstring& userName, std::wstring (&texts)[3], qzprov::ProductDetails* details,
                   tagQZPRODUCTRECORDEXW* extended) {
    EntryValues values(entry, NeededCount(needs.size));
    if (!values.Text(kDisplayName, &texts[0]) || IsBlank(texts[0])) return false;
    if (values.IsFlagSet(kSystemComponent)) return false;
    std::wstring other;
    if (values.Text(kParentKeyName, &other)) return false;
    const bool installerEntry = values.IsFlagSet(kWindowsInstaller);
    if (!installerEntry && !values.Text(kUninstallString, &other)) return false;
    const bool hasVersion = values.Text(kDisplayVersion, &texts[1]);
    const bool hasPublisher = values.Text(kPublisher, &texts[2]);

    tagQZPRODUCTRECORDW* record = &extended->base;
    *record = {};
    record->dwValue1 = QZ_PRODUCT_SOURCE_UNINSTALL;
    record->dwValue2 = source.scope;
    record->dwValue3 = source.view;
    record->pszText1 = texts[0].c_str();
    record->pszText2 = hasVersion ? texts[1].c_str() : nullptr;
    record->pszText3 = hasPublisher ? texts[2].c_str() : nullptr;
    // The Windows Installer names its entries by product code; other installers may
    // choose GUID-like names too, so only an entry it marks as its own gets a code.
    if (installerEntry) qzprov::ProductCodeFromText(keyName, record->abBlock1);
    record->cbSize = QZ_PRODUCTRECORD_SIZE;
    if (needs.size > QZ_PRODUCTRECORD_SIZE) {
        DescribeDetails(values, keyName, source, installerEntry, needs.upgradeCodes, needs.size, details);
        details->SetText(qzrecord::kUserName, userName);
        details->Fill(extended, needs.size);
    }
    return true;
}

// Reports the entries of one source; false when the callback asked to stop.
bool ReportSource(const Source& source, const ReportNeeds& needs, QZPRODUCTCALLBACKW callback, LPVOID context,
                  LONG* error) {
    qz::UniqueHKey root;
    const LONG opened = RegOpenKeyExW(source.root, source.path.c_str(), 0, KEY_READ | source.flag, root.put());
    if (opened != ERROR_SUCCESS) {
        if (opened != ERROR_FILE_NOT_FOUND && *error == ERROR_SUCCESS) *error = opened;
        return true;
    }
    // Looked up once per source, and only for a record that holds it.
    const std::wstring userName = !source.userSid.empty() && qzrecord::kMembers[qzrecord::kUserName].In(needs.size)
                                      ? qzprov::AccountName(source.userSid)
                                      : L"";
    for (DWORD index = 0;; ++index) {
        // A name that does not fit is passed over, not the rest.
        wchar_t name[qz::kKeyNameChars];
        DWORD length = sizeof name / sizeof name[0];
        const LONG listed = RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) return true;
        if (listed == ERROR_MORE_DATA) continue;
        if (listed != ERROR_SUCCESS) {
            if (*error == ERROR_SUCCESS) *error = listed;
            return true;
        }
        qz::UniqueHKey entry;
        if (RegOpenKeyExW(root.get(), name, 0, KEY_READ | source.flag, entry.put()) != ERROR_SUCCESS) continue;
        std::wstring texts[3];
        qzprov::ProductDetails details;
        tagQZPRODUCTRECORDEXW record;
        if (!DescribeEntry(entry.get(), name, source, needs, userName, texts, &details, &record)) continue;
        if (callback(&record.base, context) == 0) return false;
    }
}

// S_OK when every source was read (one without the key included), else the first
// registry failure; the other sources are still reported.
HRESULT ReportProducts(LPVOID callback, LPVOID context, DWORD size) {
    const std::vector<Source> sources = Sources();
    const ReportNeeds needs = {size, size > QZ_PRODUCTRECORD_SIZE ? qzprov::UpgradeCodes::Read()
                                                                  : qzprov::UpgradeCodes()};
    LONG error = ERROR_SUCCESS;
    for (const Source& source : sources) {
        if (!ReportSource(source, needs, reinterpret_cast<QZPRODUCTCALLBACKW>(callback), context, &error)) break;
    }
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

// Earlier versions reported ANSI records, as a member of the ANSI category.
const qzprov::ProviderClass qzprov::kProviderClass = {&CLSID_QZUninstallProvider, "Uninstall registry",
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS_W, ReportProducts,
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS};
