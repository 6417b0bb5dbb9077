// The installer's registration of upgrade codes, by product code.
#include "upgrade_codes.h"

#include "handles.h"
#include "product_details.h"

namespace qzprov {

UpgradeCodes UpgradeCodes::Read() {
    UpgradeCodes codes;
    codes.ReadKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Installer\\UpgradeCodes");
    codes.ReadKey(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes");
    codes.ReadKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer\\UpgradeCodes");
    return codes;
}

std::wstring UpgradeCodes::Of(const wchar_t* productCode) const {
    const auto found = codes_.find(productCode);
    return found == codes_.end() ? L"" : found->second;
}

void UpgradeCodes::ReadKey(HKEY root, const wchar_t* path) {
    qz::UniqueHKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return;
    wchar_t name[64];
    for (DWORD index = 0;; ++index) {
        DWORD length = 64;
        const LONG listed = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_MORE_DATA) continue;
        if (listed != ERROR_SUCCESS) return;
        const std::wstring upgradeCode = qzprov::UnpackedGuid(name);
        qz::UniqueHKey products;
        if (upgradeCode.empty() || RegOpenKeyExW(key.get(), name, 0, KEY_READ, products.put()) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t product[64];
        for (DWORD value = 0;; ++value) {
            DWORD productLength = 64;
            const LONG read =
                RegEnumValueW(products.get(), value, product, &productLength, nullptr, nullptr, nullptr, nullptr);
            if (read == ERROR_MORE_DATA) continue;
            if (read != ERROR_SUCCESS) break;
            Add(qzprov::UnpackedGuid(product), upgradeCode);
        }
    }
}

void UpgradeCodes::Add(const std::wstring& productCode, const std::wstring& upgradeCode) {
    if (productCode.empty()) return;
    const auto inserted = codes_.emplace(productCode, upgradeCode);
    if (!inserted.second && inserted.first->second != upgradeCode) inserted.first->second.clear();
}

}  // namespace qzprov
