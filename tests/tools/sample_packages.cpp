// Installing the sample packages with msiexec, once per prefix.
#include "sample_packages.h"

#include "qzframework.h"
#include "tool_support.h"

#include <msi.h>

namespace qztest {

// Describes two sample installer packages and gets them installed before a test suite runs.
// SetUpTestSuite calls InstallSamplePackages, which skips products that ProductInstalled already
// reports and runs msiexec for the others, and the outcome goes into the static installed_. SetUp
// then reads that flag before each test.
const SamplePackage kMachineSample = {
    "qz-sample.msi",
    {0x37F6DA7E, 0xB4B1, 0x4235, {0x83, 0x48, 0x2B, 0x28, 0xF9, 0x9E, 0x6A, 0x5C}},
    "Norvane Sample Product", "1.2.3", "Norvane Samples", QZ_PRODUCT_SCOPE_MACHINE};
const SamplePackage kUserSample = {
    "qz-sample-user.msi",
    {0x448DFF62, 0xBC3E, 0x454F, {0x80, 0xB1, 0x85, 0x01, 0x39, 0xC1, 0xD6, 0x8B}},
    "Norvane Sample User Tool", "0.9.1", "Norvane Samples", QZ_PRODUCT_SCOPE_USER};

bool ProductInstalled(const GUID& productCode) {
    wchar_t code[QZ_GUID_TEXT_SIZE];
    StringFromGUID2(productCode, code, QZ_GUID_TEXT_SIZE);
    // Other states, such as advertised or absent, count as not installed.
    return MsiQueryProductStateW(code) == INSTALLSTATE_DEFAULT;
}

bool InstallSamplePackages(std::string* error) {
    for (const SamplePackage* package : {&kMachineSample, &kUserSample}) {
        if (ProductInstalled(package->productCode)) continue;
        const std::string path = WindowsPath(std::string(QZ_SAMPLE_DIR) + "/" + package->file);
        const ProgramRun run = RunProgram("msiexec /i \"" + path + "\" /qn");
        // An exit code of 0 is not enough: the product state is queried again after the run.
        if (run.exitCode != 0 || !ProductInstalled(package->productCode)) {
            *error = "msiexec /i " + path + " gave " + std::to_string(run.exitCode) + run.err;
            return false;
        }
    }
    return true;
}

bool WithSamplePackages::installed_ = false;

void WithSamplePackages::SetUpTestSuite() {
    std::string error;
    installed_ = InstallSamplePackages(&error);
    if (!installed_) ADD_FAILURE() << error;
}

// A fatal failure in SetUp keeps googletest from running the test body.
void WithSamplePackages::SetUp() { ASSERT_TRUE(installed_) << "the sample packages are not installed"; }

}  // namespace qztest
