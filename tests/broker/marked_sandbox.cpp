// The run marks' block, registration by path and the trusted walks of the trust tests.
#include "marked_sandbox.h"

#include "component_fixtures.h"
#include "qzframework.h"
#include "wide_registry.h"

#include <gtest/gtest.h>

namespace qztest {
namespace {

LONG WINAPI CountRecord(const tagQZPRODUCTRECORDA*, LPVOID context) {
    ++*static_cast<int*>(context);
    return 1;
}

}  // namespace

std::string Narrow(const std::wstring& wide) {
    char narrow[MAX_PATH];
    return WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr) ? narrow : "";
}

CurrentDirectory::CurrentDirectory(const std::wstring& folder) {
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(folder.c_str());
}

CurrentDirectory::~CurrentDirectory() { SetCurrentDirectoryW(previous_); }

void MarkedSandbox::SetUp() {
    ProviderSandbox::SetUp();
    wchar_t name[64];
    RunMarksName(GetCurrentProcessId(), name);
    marksMapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(RunMarks), name));
    ASSERT_TRUE(marksMapping_);
    marks_ = static_cast<RunMarks*>(MapViewOfFile(marksMapping_.get(), FILE_MAP_WRITE, 0, 0, sizeof(RunMarks)));
    ASSERT_NE(nullptr, marks_);
}

void MarkedSandbox::TearDown() {
    if (marks_ != nullptr) UnmapViewOfFile(marks_);
    marksMapping_.reset();
    ProviderSandbox::TearDown();
}

void MarkedSandbox::RegisterFile(REFCLSID clsid, const std::wstring& file) {
    RegisterProvider(Provider("prov_ansi"), clsid, "Registered by path", QZ_CATEGORY_PRODUCT_PROVIDERS);
    SetValueW(HKEY_LOCAL_MACHINE, Wide(ComponentKey(clsid)), L"" QZ_VALUE_FILE, REG_SZ, WideData(file));
    ClearMarks();
}

int MarkedSandbox::TrustedWalks(int walks) {
    EXPECT_EQ(S_OK, broker()->SetTrustFilter(TRUE, QZ_TRUST_SIGNER1));
    int records = 0;
    for (int i = 0; i < walks; ++i) EXPECT_EQ(S_OK, broker()->EnumProducts(&CountRecord, &records));
    return records;
}

MarkedSandbox::Verdict MarkedSandbox::TrustedWalkW(REFCLSID clsid) {
    EXPECT_EQ(S_OK, broker()->SetTrustFilter(TRUE, QZ_TRUST_SIGNER1));
    WalkSinkW sink;
    EnumProductsW(sink);
    Verdict verdict;
    verdict.asked = sink.products.size() == size_t(kAnsiRecordCount);
    for (const WalkSinkW::Skip& skip : sink.skipped) {
        if (IsEqualGUID(skip.clsid, clsid)) verdict.skipped = skip.reason;
    }
    return verdict;
}

}  // namespace qztest
