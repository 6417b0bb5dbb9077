// The uninstall-registry provider: the installed programs that the system's uninstall
// registry lists, as wide records, from the machine's entries in both registry views of a
// 64-bit system and from the current user's entries.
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

#include <string>

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One place the provider reads entries from.
struct Source {
    HKEY root;
    REGSAM flag;  // added to every open below the root
    DWORD scope;  // QZ_PRODUCT_SCOPE_*
    DWORD view;   // what the record says about the view: 32, 64, or 0 for a key no view splits
    const wchar_t* keyPrefix;  // the provider key's first part: root and view
};

// The machine's entries: a 64-bit module always runs on a 64-bit system, and a 32-bit one
// on a 64-bit system runs under WOW64: either way the two views differ. A 32-bit system has
// one. The current user's key is shared by both views, so it is read once.
int Sources(Source (&sources)[3]) {
    int count = 0;
#ifdef _WIN64
    const BOOL twoViews = TRUE;
#else
    BOOL twoViews = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &twoViews)) twoViews = FALSE;
#endif
    if (twoViews) {
        sources[count++] = {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, QZ_PRODUCT_SCOPE_MACHINE, 64, L"HKLM\\64\\"};
        sources[count++] = {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, QZ_PRODUCT_SCOPE_MACHINE, 32, L"HKLM\\32\\"};
    } else {
        sources[count++] = {HKEY_LOCAL_MACHINE, 0, QZ_PRODUCT_SCOPE_MACHINE, 32, L"HKLM\\32\\"};
    }
    sources[count++] = {HKEY_CURRENT_USER, 0, QZ_PRODUCT_SCOPE_USER, 0, L"HKCU\\"};
    return count;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); false when it is absent, of another
// type or empty. Read into a buffer at once, so that a value that fits costs one registry
// request (each is a round trip to the registry's server): a size query first would double
// the requests of every entry.
bool ReadText(HKEY key, const wchar_t* name, std::wstring* text) {
    constexpr DWORD kFirstChars = 512;
    std::wstring data(kFirstChars, L'\0');
    DWORD type = 0;
    for (;;) {
        // Two characters kept back, so that a value stored without its NUL (or with an odd
        // number of bytes) still ends in one.
        DWORD size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
        const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        if (read == ERROR_SUCCESS) break;
        // Grown only when the registry asks for more than there was, so a wrong answer
        // cannot keep the loop going.
        if (read != ERROR_MORE_DATA || size / sizeof(wchar_t) + 2 <= data.size()) return false;
        data.assign(size / sizeof(wchar_t) + 2, L'\0');
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    data.resize(std::char_traits<wchar_t>::length(data.c_str()));
    if (type == REG_EXPAND_SZ) {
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

bool ReadDword(HKEY key, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    DWORD size = sizeof *value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

bool IsFlagSet(HKEY key, const wchar_t* name) {
    DWORD flag = 0;
    return ReadDword(key, name, &flag) && flag == 1;
}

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

// The entry's values beyond the wide record. Entries marked as system components or as
// updates of another entry are not listed at all, so for those listed the marks say no.
void DescribeDetails(HKEY entry, const wchar_t* keyName, const Source& source, bool installerEntry,
                     const qzprov::UpgradeCodes& upgradeCodes, qzprov::ProductDetails* details) {
    ReadText(entry, L"InstallLocation", &details->installLocation);
    ReadText(entry, L"InstallSource", &details->installSource);
    ReadText(entry, L"UninstallString", &details->uninstallCommand);
    ReadText(entry, L"QuietUninstallString", &details->quietUninstallCommand);
    std::wstring text;
    if (ReadText(entry, L"InstallDate", &text)) details->SetInstallDate(text);
    details->hasSize = ReadDword(entry, L"EstimatedSize", &details->sizeKiB);
    DWORD language = 0;
    if (ReadDword(entry, L"Language", &language)) details->SetLanguage(language);
    details->hasSystemComponent = true;
    details->hasUpdate = true;
    details->update = ReadText(entry, L"ReleaseType", &text) && IsUpdateRelease(text);
    details->providerKey = source.keyPrefix + std::wstring(keyName);
    // The installer's entries are named by product code, which changes with each upgrade.
    details->productId = installerEntry ? upgradeCodes.Of(keyName) : L"";
    details->productIdKind = QZ_PRODUCT_ID_UPGRADE_CODE;
    if (details->productId.empty()) {
        details->productId = keyName;
        details->productIdKind = QZ_PRODUCT_ID_UNINSTALL_KEY;
    }
}

// Fills the record from one entry, the extended members where `upgradeCodes` is given;
// false when the entry is no installed program.
bool DescribeEntry(HKEY entry, const wchar_t* keyName, const Source& source, const qzprov::UpgradeCodes* upgradeCodes,
                   std::wstring (&texts)[3], qzprov::ProductDetails* details, tagQZPRODUCTRECORDEXW* extended) {
    if (!ReadText(entry, L"DisplayName", &texts[0]) || IsBlank(texts[0])) return false;
    if (IsFlagSet(entry, L"SystemComponent")) return false;
    std::wstring other;
    if (ReadText(entry, L"ParentKeyName", &other)) return false;
    const bool installerEntry = IsFlagSet(entry, L"WindowsInstaller");
    if (!installerEntry && !ReadText(entry, L"UninstallString", &other)) return false;
    const bool hasVersion = ReadText(entry, L"DisplayVersion", &texts[1]);
    const bool hasPublisher = ReadText(entry, L"Publisher", &texts[2]);

    *extended = {};
    tagQZPRODUCTRECORDW* record = &extended->base;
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
    if (upgradeCodes != nullptr) {
        DescribeDetails(entry, keyName, source, installerEntry, *upgradeCodes, details);
        details->Fill(extended);
    }
    return true;
}

// Reports the entries of one source; false when the callback asked to stop.
bool ReportSource(const Source& source, const qzprov::UpgradeCodes* upgradeCodes, QZPRODUCTCALLBACKW callback,
                  LPVOID context, LONG* error) {
    qz::UniqueHKey root;
    const LONG opened = RegOpenKeyExW(source.root, kUninstallKey, 0, KEY_READ | source.flag, root.put());
    if (opened != ERROR_SUCCESS) {
        if (opened != ERROR_FILE_NOT_FOUND && *error == ERROR_SUCCESS) *error = opened;
        return true;
    }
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
        if (!DescribeEntry(entry.get(), name, source, upgradeCodes, texts, &details, &record)) continue;
        if (callback(&record.base, context) == 0) return false;
    }
}

// S_OK when every source was read (one without the key included), else the first
// registry failure; the other sources are still reported.
HRESULT ReportProducts(LPVOID callback, LPVOID context, bool extended) {
    Source sources[3];
    const int count = Sources(sources);
    const qzprov::UpgradeCodes upgradeCodes = extended ? qzprov::UpgradeCodes::Read() : qzprov::UpgradeCodes();
    LONG error = ERROR_SUCCESS;
    for (int i = 0; i < count; ++i) {
        if (!ReportSource(sources[i], extended ? &upgradeCodes : nullptr, reinterpret_cast<QZPRODUCTCALLBACKW>(callback), context, &error)) break;
    }
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

// Earlier versions reported ANSI records, as a member of the ANSI category.
const qzprov::ProviderClass qzprov::kProviderClass = {&CLSID_QZUninstallProvider, "Uninstall registry",
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS_W, ReportProducts,
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS};
