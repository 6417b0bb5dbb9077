// The Windows Installer provider: the products the Windows Installer knows for the
// machine and for the current user, as wide records.
//
// msi.dll is loaded from the system directory for each report and freed afterwards, so
// that the module imports only the DLLs every process has.
#include "handles.h"
#include "product_details.h"
#include "upgrade_codes.h"
#include "provider_frame.h"
#include "qzframework.h"
#include "qzproviders.h"

#include <msi.h>

#include <map>
#include <string>

namespace {

typedef UINT(WINAPI* EnumProductsExFunction)(LPCWSTR, LPCWSTR, DWORD, DWORD, WCHAR[QZ_GUID_TEXT_SIZE],
                                              MSIINSTALLCONTEXT*, LPWSTR, LPDWORD);
typedef UINT(WINAPI* GetProductInfoExFunction)(LPCWSTR, LPCWSTR, MSIINSTALLCONTEXT, LPCWSTR, LPWSTR, LPDWORD);

class Installer {
public:
    Installer() {
        wchar_t path[MAX_PATH];
        const UINT length = GetSystemDirectoryW(path, MAX_PATH);
        if (length == 0 || length + sizeof "\\msi.dll" > MAX_PATH) return;
        lstrcatW(path, L"\\msi.dll");
        module_.reset(LoadLibraryW(path));
        if (!module_) return;
        missing_ = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        enumProducts_ = reinterpret_cast<EnumProductsExFunction>(
            reinterpret_cast<void*>(GetProcAddress(module_.get(), "MsiEnumProductsExW")));
        getProductInfo_ = reinterpret_cast<GetProductInfoExFunction>(
            reinterpret_cast<void*>(GetProcAddress(module_.get(), "MsiGetProductInfoExW")));
    }

    bool available() const { return enumProducts_ != nullptr && getProductInfo_ != nullptr; }
    // Why the installer cannot be asked: msi.dll could not be loaded, or lacks a function.
    // Never ERROR_MOD_NOT_FOUND, which a broker reports for a provider whose own module is
    // missing: this module is there, and failed while it ran.
    HRESULT missing() const { return missing_; }

    // The product at `index` of the machine's and the current user's products:
    // ERROR_SUCCESS, ERROR_NO_MORE_ITEMS or a failure.
    UINT Product(DWORD index, wchar_t (&code)[QZ_GUID_TEXT_SIZE], MSIINSTALLCONTEXT* context, std::wstring* sid) const {
        sid->assign(64, L'\0');
        for (;;) {
            DWORD length = static_cast<DWORD>(sid->size());
            const UINT result = enumProducts_(nullptr, nullptr, MSIINSTALLCONTEXT_ALL, index, code, context, &(*sid)[0],
                                              &length);
            // Grown only when the installer asks for more than it had, so a wrong answer
            // cannot keep the loop going.
            if (result == ERROR_MORE_DATA && length + 1 > sid->size()) {
                sid->assign(length + 1, L'\0');
                continue;
            }
            if (result == ERROR_SUCCESS) sid->resize(length);
            return result;
        }
    }

    // One property of an installed product; false when it cannot be had or is empty.
    bool Property(const wchar_t* code, MSIINSTALLCONTEXT context, const std::wstring& sid, const wchar_t* name,
                  std::wstring* value) const {
        // A machine-wide product is asked for without a user.
        const wchar_t* user = context == MSIINSTALLCONTEXT_MACHINE ? nullptr : sid.c_str();
        std::wstring buffer(64, L'\0');
        for (;;) {
            DWORD length = static_cast<DWORD>(buffer.size());
            const UINT result = getProductInfo_(code, user, context, name, &buffer[0], &length);
            if (result == ERROR_MORE_DATA && length + 1 > buffer.size()) {
                buffer.assign(length + 1, L'\0');
                continue;
            }
            if (result != ERROR_SUCCESS || length == 0) return false;
            buffer.resize(length);
            value->swap(buffer);
            return true;
        }
    }

private:
    qz::UniqueModule module_;
    EnumProductsExFunction enumProducts_ = nullptr;
    GetProductInfoExFunction getProductInfo_ = nullptr;
    HRESULT missing_ = HRESULT_FROM_WIN32(ERROR_DLL_NOT_FOUND);
};

// A decimal number of up to ten digits that fits 32 bits; false for any other text.
bool ParseNumber(const std::wstring& text, DWORD* number) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *number = static_cast<DWORD>(value);
    return true;
}

// The installer's product properties that fill a record member as they are. Each is a
// round trip through msi.dll to the registry; the links a package gives are in its
// uninstall entry too, which the uninstall provider reports.
struct PropertyRow {
    const wchar_t* name;
    qzrecord::MemberId member;
};
constexpr PropertyRow kProperties[] = {
    {L"InstallLocation", qzrecord::kInstallLocation},
    {L"InstallSource", qzrecord::kInstallSource},
    {L"LocalPackage", qzrecord::kLocalPackage},
};

// The account names of the users the report met, each looked up once.
class AccountNames {
public:
    const std::wstring& Of(const std::wstring& sid) {
        const auto found = names_.find(sid);
        if (found != names_.end()) return found->second;
        return names_.emplace(sid, qzprov::AccountName(sid)).first->second;
    }

private:
    std::map<std::wstring, std::wstring> names_;
};

// The product's members beyond the wide record, from the installer's product properties,
// as far as a record of `size` bytes holds them.
void DescribeDetails(const Installer& installer, const wchar_t* code, MSIINSTALLCONTEXT installContext,
                     const std::wstring& sid, const qzprov::UpgradeCodes& upgradeCodes, DWORD size,
                     AccountNames* accounts, qzprov::ProductDetails* details, tagQZPRODUCTRECORDEXW* record) {
    std::wstring text;
    for (const PropertyRow& row : kProperties) {
        if (qzrecord::kMembers[row.member].In(size) && installer.Property(code, installContext, sid, row.name, &text)) {
            details->SetText(row.member, text);
        }
    }
    if (installer.Property(code, installContext, sid, L"InstallDate", &text)) details->SetInstallDate(text);
    DWORD language = 0;
    if (installer.Property(code, installContext, sid, L"Language", &text) && ParseNumber(text, &language)) {
        details->SetLanguage(language);
    }
    const std::wstring upgradeCode = upgradeCodes.Of(code);
    details->SetText(qzrecord::kProductId, upgradeCode.empty() ? std::wstring(code) : upgradeCode);
    details->SetNumber(qzrecord::kProductIdKind,
                       upgradeCode.empty() ? QZ_PRODUCT_ID_PRODUCT_CODE : QZ_PRODUCT_ID_UPGRADE_CODE);
    const bool machine = installContext == MSIINSTALLCONTEXT_MACHINE;
    // One product may be installed for several users, each under the user's SID.
    details->SetText(qzrecord::kProviderKey, std::wstring(code) + L"\\" + (machine ? L"machine" : sid));
    if (!machine && qzrecord::kMembers[qzrecord::kUserSid].In(size)) {
        details->SetText(qzrecord::kUserSid, sid);
        details->SetText(qzrecord::kUserName, accounts->Of(sid));
    }
    details->Fill(record, size);
}

DWORD Scope(MSIINSTALLCONTEXT context) {
    switch (context) {
        case MSIINSTALLCONTEXT_USERMANAGED: return QZ_PRODUCT_SCOPE_USER_MANAGED;
        case MSIINSTALLCONTEXT_USERUNMANAGED: return QZ_PRODUCT_SCOPE_USER;
        case MSIINSTALLCONTEXT_MACHINE: return QZ_PRODUCT_SCOPE_MACHINE;
        default: return QZ_PRODUCT_SCOPE_UNKNOWN;
    }
}

// S_OK once every product was reported (or the callback asked to stop); the installer's
// failure otherwise.
HRESULT ReportProducts(LPVOID callback, LPVOID context, DWORD size) {
    const Installer installer;
    if (!installer.available()) return installer.missing();
    const auto report = reinterpret_cast<QZPRODUCTCALLBACKW>(callback);
    const bool extended = size > QZ_PRODUCTRECORD_SIZE;
    const qzprov::UpgradeCodes upgradeCodes = extended ? qzprov::UpgradeCodes::Read() : qzprov::UpgradeCodes();
    AccountNames accounts;
    for (DWORD index = 0;; ++index) {
        wchar_t code[QZ_GUID_TEXT_SIZE];
        MSIINSTALLCONTEXT installContext = MSIINSTALLCONTEXT_NONE;
        std::wstring sid;
        const UINT listed = installer.Product(index, code, &installContext, &sid);
        if (listed == ERROR_NO_MORE_ITEMS) return S_OK;
        if (listed != ERROR_SUCCESS) return HRESULT_FROM_WIN32(listed);

        std::wstring name, version, publisher;
        tagQZPRODUCTRECORDEXW record = {};
        record.base.dwValue1 = QZ_PRODUCT_SOURCE_INSTALLER;
        record.base.dwValue2 = Scope(installContext);
        if (installer.Property(code, installContext, sid, L"ProductName", &name)) record.base.pszText1 = name.c_str();
        if (installer.Property(code, installContext, sid, L"VersionString", &version)) {
            record.base.pszText2 = version.c_str();
        }
        if (installer.Property(code, installContext, sid, L"Publisher", &publisher)) {
            record.base.pszText3 = publisher.c_str();
        }
        qzprov::ProductCodeFromText(code, record.base.abBlock1);
        record.base.cbSize = QZ_PRODUCTRECORD_SIZE;
        qzprov::ProductDetails details;
        if (extended) DescribeDetails(installer, code, installContext, sid, upgradeCodes, size, &accounts, &details, &record);
        if (report(&record.base, context) == 0) return S_OK;
    }
}

}  // namespace

const qzprov::ProviderClass qzprov::kProviderClass = {&CLSID_QZInstallerProvider, "Windows Installer",
                                                      QZ_CATEGORY_PRODUCT_PROVIDERS_W, ReportProducts, nullptr};
