// The entries the real installers write, and their silent installation.
#include "real_installers.h"

#include "qzbroker.h"
#include "sample_packages.h"
#include "tool_support.h"

#include <msi.h>

namespace qztest {

namespace {
constexpr DWORD kMachine = QZ_PRODUCT_SCOPE_MACHINE;
constexpr DWORD kUser = QZ_PRODUCT_SCOPE_USER;
}  // namespace

const InstalledEntry kInstalledEntries[] = {
    {"qz-nsis-plain.exe", L"QZPlainTool", L"QZ Plain Tool", L"1.0.0", L"QZ Test Publishers", kMachine, 32, true,
     true, nullptr},
    // Written with the ANSI registry functions in code page 1252.
    {"qz-nsis-ansi.exe", L"QZCafeUber", L"Caf\u00E9 \u00DCber", L"2.1", L"\u00C9ditions Caf\u00E9", kMachine, 32,
     true, true, nullptr},
    {"qz-nsis-view64.exe", L"QZWideViewTool", L"QZ Wide View Tool", L"6.4", L"QZ Test Publishers", kMachine, 64,
     true, true, nullptr},
    {"qz-nsis-unicode.exe", L"QZOmegaEditor", L"\u03A9mega \u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440 \u65E5\u672C\u8A9E",
     L"3.0 \u03B2", L"\u03A9mega \u041B\u0430\u0431", kMachine, 32, true, true, nullptr},
    {"qz-nsis-user.exe", L"QZPerUserTool", L"QZ Per-User Tool", L"0.5", L"QZ Test Publishers", kUser, 0, true, true,
     nullptr},
    {"qz-nsis-odd.exe", L"QZPlainToolUpdate1", L"Update 1 for QZ Plain Tool", L"1.0.1", L"QZ Test Publishers",
     kMachine, 32, false, true, "Wine lists an update (an entry with a ParentKeyName) that has an UninstallString"},
    {"qz-nsis-odd.exe", L"QZNoCommand", L"QZ No Command", L"1.0", nullptr, kMachine, 32, false, false, nullptr},
    {"qz-nsis-odd.exe", L"QZBlankName", L" ", L"1.0", L"QZ Test Publishers", kMachine, 32, false, true,
     "Wine lists an entry whose DisplayName is blank"},
    {"qz-nsis-odd.exe", L"QZSystemPart", L"QZ System Part", L"1.0", L"QZ Test Publishers", kMachine, 32, false,
     false, nullptr},
    {"qz-msi-machine.msi", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0101}", L"QZ MSI Machine Tool", L"1.4.2",
     L"QZ Test Publishers", kMachine, 32, true, true, nullptr},
    // Wine's installer writes a per-user product's entry under the machine's key, where
    // Windows writes it under the user's; the entry is what it is, so its scope is the
    // machine's here, and the Windows Installer provider reports the product as the user's.
    {"qz-msi-user.msi", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0102}", L"QZ MSI User Tool", L"0.7.0",
     L"QZ Test Publishers", kMachine, 32, true, true, nullptr},
    {"qz-msi-x64.msi", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0103}", L"QZ MSI x64 Tool", L"6.4.0", L"QZ Test Publishers",
     kMachine, 64, true, true, nullptr},
    // ARPSYSTEMCOMPONENT=1: the installer marks its entry as a system component.
    {"qz-msi-hidden.msi", L"{6F1C2A10-3B8E-4C61-9D2A-1E5B7C9A0104}", L"QZ MSI Hidden Part", L"2.0.0",
     L"QZ Test Publishers", kMachine, 32, false, false, nullptr},
};
const size_t kInstalledEntryCount = sizeof kInstalledEntries / sizeof kInstalledEntries[0];

const InstalledPackage kInstalledPackages[] = {
    {"qz-msi-machine.msi", {0x6F1C2A10, 0x3B8E, 0x4C61, {0x9D, 0x2A, 0x1E, 0x5B, 0x7C, 0x9A, 0x01, 0x01}},
     L"QZ MSI Machine Tool", L"1.4.2", kMachine},
    {"qz-msi-user.msi", {0x6F1C2A10, 0x3B8E, 0x4C61, {0x9D, 0x2A, 0x1E, 0x5B, 0x7C, 0x9A, 0x01, 0x02}},
     L"QZ MSI User Tool", L"0.7.0", kUser},
    {"qz-msi-x64.msi", {0x6F1C2A10, 0x3B8E, 0x4C61, {0x9D, 0x2A, 0x1E, 0x5B, 0x7C, 0x9A, 0x01, 0x03}},
     L"QZ MSI x64 Tool", L"6.4.0", kMachine},
    // Hidden from the program list, still known to the installer.
    {"qz-msi-hidden.msi", {0x6F1C2A10, 0x3B8E, 0x4C61, {0x9D, 0x2A, 0x1E, 0x5B, 0x7C, 0x9A, 0x01, 0x04}},
     L"QZ MSI Hidden Part", L"2.0.0", kMachine},
};
const size_t kInstalledPackageCount = sizeof kInstalledPackages / sizeof kInstalledPackages[0];

namespace {

const char* const kNsisInstallers[] = {"qz-nsis-plain.exe", "qz-nsis-ansi.exe", "qz-nsis-view64.exe",
                                       "qz-nsis-unicode.exe", "qz-nsis-user.exe", "qz-nsis-odd.exe"};

std::string InstallerPath(const char* file) { return WindowsPath(std::string(QZ_INSTALLER_DIR) + "/" + file); }

bool Run(const std::string& commandLine, std::string* error) {
    const ProgramRun run = RunProgram(commandLine);
    if (run.exitCode == 0) return true;
    *error = commandLine + " gave " + std::to_string(run.exitCode) + " " + run.err;
    return false;
}

}  // namespace

bool InstallAll(std::string* error) {
    // An NSIS installer run again over its own install writes the same entries again.
    for (const char* installer : kNsisInstallers) {
        if (!Run("\"" + InstallerPath(installer) + "\" /S", error)) return false;
    }
    for (size_t i = 0; i < kInstalledPackageCount; ++i) {
        const InstalledPackage& package = kInstalledPackages[i];
        if (ProductInstalled(package.productCode)) continue;
        if (!Run("msiexec /i \"" + InstallerPath(package.installer) + "\" /qn", error)) return false;
        if (!ProductInstalled(package.productCode)) {
            *error = std::string(package.installer) + " is not installed after msiexec";
            return false;
        }
    }
    return true;
}

bool WithRealInstallers::installed_ = false;
std::string WithRealInstallers::error_;

void WithRealInstallers::SetUpTestSuite() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    installed_ = InstallAll(&error_);
}

void WithRealInstallers::SetUp() { ASSERT_TRUE(installed_) << "the installers are not installed: " << error_; }

}  // namespace qztest
