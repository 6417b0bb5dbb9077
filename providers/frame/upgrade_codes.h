// The upgrade codes the Windows Installer registered for its products, read once per
// report by the shipped providers.
#ifndef QZ_UPGRADE_CODES_H
#define QZ_UPGRADE_CODES_H

#include <windows.h>

#include <map>
#include <string>

namespace qzprov {

// The upgrade code of each product that has one, by product code, from the installer's
// registration of upgrade codes: a key per packed upgrade code, whose value names are the
// packed codes of its products. A product named under two upgrade codes gets none.
class UpgradeCodes {
public:
    // Empty; Read() fills it.
    UpgradeCodes() = default;
    static UpgradeCodes Read();
    // The upgrade code of a product (a braced product code), empty when it has none or
    // more than one.
    std::wstring Of(const wchar_t* productCode) const;

private:
    void ReadKey(HKEY root, const wchar_t* path);
    void Add(const std::wstring& productCode, const std::wstring& upgradeCode);

    std::map<std::wstring, std::wstring> codes_;
};

}  // namespace qzprov

#endif
