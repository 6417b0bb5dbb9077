// Provider calls and record descriptions for the provider and qz tests.
#include "provider_support.h"

#include "component_fixtures.h"
#include "registry_sandbox.h"
#include "qzframework.h"
#include "test_guids.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qztest {
namespace {

// Turns product records into comparable lines of text and runs providers with a callback that
// gathers those lines. Reported and expected records are both formatted by Line, so the two sides
// cannot drift apart. ANSI texts are widened before they become UTF-8, which gives both record
// forms the same line for the same text. AskProvider passes a Collector as the callback context,
// and Collect appends to the caller's report through it.
std::string Text(LPCSTR text) { return text != nullptr ? Utf8(WideFromAnsi(text)) : "(null)"; }
std::string Text(LPCWSTR text) { return text != nullptr ? Utf8(text) : "(null)"; }

// The block is a plain byte array, so it is copied into a GUID instead of being read through a
// cast pointer, which could break alignment.
std::string Code(const BYTE (&block)[16]) {
    GUID code;
    std::memcpy(&code, block, sizeof code);
    return IsEqualGUID(code, GUID_NULL) ? "0" : GuidString(code);
}

std::string Line(const std::string& name, const std::string& version, const std::string& publisher, DWORD source,
                 DWORD scope, DWORD view, const std::string& code) {
    return "name=" + name + "; version=" + version + "; publisher=" + publisher + "; source=" +
           std::to_string(source) + "; scope=" + std::to_string(scope) + "; view=" + std::to_string(view) +
           "; code=" + code;
}

template <typename Record>
std::string Describe(const Record& record) {
    std::string line = Line(Text(record.pszText1), Text(record.pszText2), Text(record.pszText3), record.dwValue1,
                            record.dwValue2, record.dwValue3, Code(record.abBlock1));
    static const BYTE kZero[16] = {};
    // ExpectedRecord never adds these suffixes, so a record that breaks the convention fails the
    // comparison even when its visible fields match.
    if (record.dwValue4 != 0 || record.dwValue5 != 0 || record.dwValue6 != 0 ||
        std::memcmp(record.abBlock2, kZero, sizeof kZero) != 0) {
        line += "; reserved members not zero";
    }
    if (record.cbSize != QZ_PRODUCTRECORD_SIZE) line += "; size=" + std::to_string(record.cbSize);
    return line;
}

// Lives on AskProvider's stack, so it is valid only while EnumProducts runs.
struct Collector {
    ProviderReport* report;
    int stopAfter;
};

// Describes the record during the callback and keeps no pointer into it.
template <typename Record>
LONG WINAPI Collect(const Record* record, LPVOID context) {
    auto* collector = static_cast<Collector*>(context);
    collector->report->records.push_back(Describe(*record));
    const int count = static_cast<int>(collector->report->records.size());
    // The count includes the record just added: with stopAfter 2 the first call returns 1 and the
    // second 0. With stopAfter 0 one record is still collected, because the check comes after the
    // append.
    return collector->stopAfter >= 0 && count >= collector->stopAfter ? 0 : 1;
}

}  // namespace

std::string DescribeRecord(const tagQZPRODUCTRECORDA& record) { return Describe(record); }
std::string DescribeRecord(const tagQZPRODUCTRECORDW& record) { return Describe(record); }

std::string ExpectedRecord(const char* name, const char* version, const char* publisher, DWORD source, DWORD scope,
                           DWORD view, const GUID& code) {
    auto text = [](const char* t) { return std::string(t != nullptr ? t : "(null)"); };
    return Line(text(name), text(version), text(publisher), source, scope, view,
                IsEqualGUID(code, GUID_NULL) ? "0" : GuidString(code));
}

ProviderReport AskProvider(IQZProductProvider* provider, bool wide, int stopAfter) {
    ProviderReport report;
    Collector collector = {&report, stopAfter};
    // The callback travels as an untyped pointer, so the compiler cannot check its form; `wide`
    // has to match the record form the provider delivers.
    void* callback = wide ? reinterpret_cast<void*>(&Collect<tagQZPRODUCTRECORDW>)
                          : reinterpret_cast<void*>(&Collect<tagQZPRODUCTRECORDA>);
    report.result = provider->EnumProducts(callback, &collector);
    return report;
}

ProviderReport AskRegisteredProvider(const GUID& clsid, bool wide, int stopAfter) {
    IQZProductProvider* provider = nullptr;
    const tagQZINTRFCRESULT created =
        QZCreateInstance(clsid, nullptr, 0, IID_IQZProductProvider, reinterpret_cast<void**>(&provider));
    ProviderReport report;
    EXPECT_EQ(QZ_S_OK, created) << "creating " << GuidString(clsid);
    // The report keeps its initial E_UNEXPECTED and no records, so a caller that expects S_OK
    // fails as well.
    if (created != QZ_S_OK) return report;
    report = AskProvider(provider, wide, stopAfter);
    // Release comes before the libraries are freed, because a living object keeps its module in
    // use. The report holds its own strings and needs neither.
    provider->Release();
    QZFreeUnusedLibraries();
    return report;
}

ProviderModule::ProviderModule(const char* fileName)
    : module_(LoadLibraryA((ExecutableDirectory() + "\\" + fileName).c_str())) {}

// A missing entry point gives E_NOTIMPL instead of a call through null. Check loaded() before
// using any of the wrappers.
HRESULT ProviderModule::Call(const char* entry) const {
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto function = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_.get(), entry)));
    return function != nullptr ? function() : E_NOTIMPL;
}

HRESULT ProviderModule::Register() const { return Call("DllRegisterServer"); }
HRESULT ProviderModule::Unregister() const { return Call("DllUnregisterServer"); }
HRESULT ProviderModule::CanUnloadNow() const { return Call("DllCanUnloadNow"); }

}  // namespace qztest

namespace qztest {
namespace {

// What loading and saving hives asks of the caller, where the system asks it.
void EnablePrivilege(const wchar_t* name) {
    qz::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) return;
    TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
}

}  // namespace

LoadedHive::LoadedHive(const std::wstring& name, const std::wstring& file, const std::vector<HiveEntry>& entries)
    : name_(name) {
    EnablePrivilege(L"SeBackupPrivilege");
    EnablePrivilege(L"SeRestorePrivilege");
    const std::string source = "QZ hive source " + std::to_string(GetCurrentProcessId());
    const std::string uninstall = source + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const HiveEntry& entry : entries) {
        const std::string key = uninstall + entry.key;
        SetString(HKEY_CURRENT_USER, key.c_str(), "DisplayName", entry.key.c_str());
        SetString(HKEY_CURRENT_USER, key.c_str(), "UninstallString", "C:\\uninstall.exe");
        for (const auto& text : entry.texts) SetString(HKEY_CURRENT_USER, key.c_str(), text.first.c_str(), text.second.c_str());
        for (const auto& number : entry.numbers) SetDword(HKEY_CURRENT_USER, key.c_str(), number.first.c_str(), number.second);
    }
    qz::UniqueHKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, source.c_str(), 0, KEY_READ, key.put()));
    DeleteFileW(file.c_str());
    EXPECT_EQ(ERROR_SUCCESS, RegSaveKeyW(key.get(), file.c_str(), nullptr));
    key.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, source.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, source.c_str());
    loaded_ = RegLoadKeyW(HKEY_USERS, name.c_str(), file.c_str()) == ERROR_SUCCESS;
    EXPECT_TRUE(loaded_) << Utf8(name);
}

LoadedHive::~LoadedHive() {
    if (loaded_) {
        EXPECT_EQ(ERROR_SUCCESS, RegUnLoadKeyW(HKEY_USERS, name_.c_str())) << Utf8(name_);
    }
}

}  // namespace qztest
