// The uninstall-registry provider: the installed programs that the system's uninstall
// registry lists, as ANSI records, from both registry views of a 64-bit system.
//
// An entry counts as an installed program the way the system's own program list counts
// it: it has a non-empty "DisplayName" and is not marked "SystemComponent" = 1.
#include "provider_frame.h"
#include "qzproviders.h"

#include <string>

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Closes a registry key at the end of its scope.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LONG Open(HKEY parent, const char* path, REGSAM view) {
        return RegOpenKeyExA(parent, path, 0, KEY_READ | view, &key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

struct RegistryView {
    REGSAM flag;  // added to every open of the view
    DWORD bits;   // what the record says about it
};

// A 64-bit module always runs on a 64-bit system, and a 32-bit one on a 64-bit system runs
// under WOW64: either way the two views differ. A 32-bit system has one.
int RegistryViews(RegistryView (&views)[2]) {
#ifdef _WIN64
    views[0] = {KEY_WOW64_64KEY, 64};
    views[1] = {KEY_WOW64_32KEY, 32};
    return 2;
#endif
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        views[0] = {KEY_WOW64_64KEY, 64};
        views[1] = {KEY_WOW64_32KEY, 32};
        return 2;
    }
    views[0] = {0, 32};
    return 1;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); false when it is absent, of another
// type or empty.
bool ReadText(HKEY key, const char* name, std::string* text) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // One byte more than reported, so a value stored without its NUL still ends in one.
    std::string data(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS) {
        return false;
    }
    data.resize(std::char_traits<char>::length(data.c_str()));
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsA(data.c_str(), nullptr, 0);
        std::string expanded(needed, '\0');
        if (needed == 0 || ExpandEnvironmentStringsA(data.c_str(), &expanded[0], needed) == 0) return false;
        expanded.resize(std::char_traits<char>::length(expanded.c_str()));
        data.swap(expanded);
    }
    if (data.empty()) return false;
    text->swap(data);
    return true;
}

bool ReadDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0;
    DWORD size = sizeof *value;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

// Fills the record from one entry; false when the entry is no installed program.
bool DescribeEntry(HKEY entry, const char* keyName, DWORD viewBits, std::string (&texts)[3],
                   tagQZPRODUCTRECORDA* record) {
    if (!ReadText(entry, "DisplayName", &texts[0])) return false;
    DWORD flag = 0;
    if (ReadDword(entry, "SystemComponent", &flag) && flag == 1) return false;
    const bool hasVersion = ReadText(entry, "DisplayVersion", &texts[1]);
    const bool hasPublisher = ReadText(entry, "Publisher", &texts[2]);

    *record = {};
    record->cbSize = QZ_PRODUCTRECORD_SIZE;
    record->dwValue1 = QZ_PRODUCT_SOURCE_UNINSTALL;
    record->dwValue2 = QZ_PRODUCT_SCOPE_MACHINE;
    record->dwValue3 = viewBits;
    record->pszText1 = texts[0].c_str();
    record->pszText2 = hasVersion ? texts[1].c_str() : nullptr;
    record->pszText3 = hasPublisher ? texts[2].c_str() : nullptr;
    // The Windows Installer names its entries by product code; other installers may
    // choose GUID-like names too, so only an entry it marks as its own gets a code.
    if (ReadDword(entry, "WindowsInstaller", &flag) && flag == 1) {
        wchar_t wideName[40];
        if (MultiByteToWideChar(CP_ACP, 0, keyName, -1, wideName, 40) > 0) {
            qzprov::ProductCodeFromText(wideName, record->abBlock1);
        }
    }
    return true;
}

// Reports the entries of one view; false when the callback asked to stop.
bool ReportView(const RegistryView& view, QZPRODUCTCALLBACKA callback, LPVOID context, LONG* error) {
    Key root;
    const LONG opened = root.Open(HKEY_LOCAL_MACHINE, kUninstallKey, view.flag);
    if (opened != ERROR_SUCCESS) {
        if (opened != ERROR_FILE_NOT_FOUND && *error == ERROR_SUCCESS) *error = opened;
        return true;
    }
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, which in a double-byte code page may take
        // twice as many bytes; a name that still does not fit is passed over, not the rest.
        char name[512];
        DWORD length = sizeof name;
        const LONG listed = RegEnumKeyExA(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) return true;
        if (listed == ERROR_MORE_DATA) continue;
        if (listed != ERROR_SUCCESS) {
            if (*error == ERROR_SUCCESS) *error = listed;
            return true;
        }
        Key entry;
        if (entry.Open(root.get(), name, view.flag) != ERROR_SUCCESS) continue;
        std::string texts[3];
        tagQZPRODUCTRECORDA record;
        if (!DescribeEntry(entry.get(), name, view.bits, texts, &record)) continue;
        if (callback(&record, context) == 0) return false;
    }
}

// S_OK when every view was read (a view without the key included), else the first
// registry failure; the other views are still reported.
HRESULT ReportProducts(LPVOID callback, LPVOID context) {
    RegistryView views[2];
    const int count = RegistryViews(views);
    LONG error = ERROR_SUCCESS;
    for (int i = 0; i < count; ++i) {
        if (!ReportView(views[i], reinterpret_cast<QZPRODUCTCALLBACKA>(callback), context, &error)) break;
    }
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

const qzprov::ProviderClass qzprov::kProviderClass = {&CLSID_QZUninstallProvider, "Uninstall registry",
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS, ReportProducts};
