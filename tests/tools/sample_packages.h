// The sample Windows Installer packages built from samples/, and their installation into
// the prefix of the suite that needs them (the tools suite's, the provider modules').
#ifndef QZ_TEST_SAMPLE_PACKAGES_H
#define QZ_TEST_SAMPLE_PACKAGES_H

#include "qzbroker.h"

#include <gtest/gtest.h>

#include <string>

namespace qztest {

struct SamplePackage {
    const char* file;  // in the build tree's samples folder
    GUID productCode;
    const char* name;
    const char* version;
    const char* publisher;
    DWORD scope;  // QZ_PRODUCT_SCOPE_*
};

// {37F6DA7E-B4B1-4235-8348-2B28F99E6A5C}, for the machine.
extern const SamplePackage kMachineSample;
// {448DFF62-BC3E-454F-80B1-850139C1D68B}, for the current user.
extern const SamplePackage kUserSample;

// Whether the Windows Installer has the product installed in its default state.
bool ProductInstalled(const GUID& productCode);

// Installs both with the system's msiexec unless the installer knows them already;
// false with the reason when one is not installed afterwards.
bool InstallSamplePackages(std::string* error);

// A test suite that needs the sample packages installed: installs them once per suite
// and fails every test of the suite when they cannot be installed.
class WithSamplePackages : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

private:
    static bool installed_;
};

}  // namespace qztest

#endif
