// The real installers of the providers suite, what each leaves in the uninstall registry
// (the installer's own data, from its script or package source), and their installation,
// once per run, into the suite's prefix.
#ifndef QZ_TEST_REAL_INSTALLERS_H
#define QZ_TEST_REAL_INSTALLERS_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace qztest {

// One uninstall entry an installer writes, and how the system's program list and Wine's
// `uninstaller --list` treat it.
struct InstalledEntry {
    const char* installer;     // file of the build tree's installers folder
    const wchar_t* key;        // the entry's key name
    const wchar_t* name;       // DisplayName
    const wchar_t* version;    // DisplayVersion
    const wchar_t* publisher;  // Publisher
    DWORD scope;               // QZ_PRODUCT_SCOPE_* of the key it is under
    DWORD view;                // 32 or 64 for the machine's key, 0 for the user's
    bool listed;               // the system's program list shows it
    bool listedByWine;         // Wine's list shows it
    const char* wineDeparts;   // why Wine's list differs from the system's rules; null when it does not
};

extern const InstalledEntry kInstalledEntries[];
extern const size_t kInstalledEntryCount;

// A Windows Installer package among the installers, as the installer itself reports it.
struct InstalledPackage {
    const char* installer;
    GUID productCode;
    const wchar_t* name;
    const wchar_t* version;
    DWORD scope;  // the install context
};

extern const InstalledPackage kInstalledPackages[];
extern const size_t kInstalledPackageCount;

// Installs every installer silently (the NSIS ones with /S, the packages with msiexec
// /qn unless the installer knows them already); false with the reason otherwise.
bool InstallAll(std::string* error);

// A test suite on the prefix with every installer installed, once per run.
class WithRealInstallers : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

private:
    static bool installed_;
    static std::string error_;
};

}  // namespace qztest

#endif
