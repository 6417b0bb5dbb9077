// Asking a product provider directly, without the broker, and describing its records in
// one line each so that a case compares them with a table of expected lines.
#ifndef QZ_TEST_PROVIDER_SUPPORT_H
#define QZ_TEST_PROVIDER_SUPPORT_H

#include "handles.h"
#include "qzbroker.h"

#include <string>
#include <vector>

namespace qztest {

// "name=..; version=..; publisher=..; source=N; scope=N; view=N; code={..}", texts in
// UTF-8, "(null)" for a null text, "code=0" for an all-zero block; a record that breaks
// the convention (size other than 72, non-zero reserved members) says so at the end.
std::string DescribeRecord(const tagQZPRODUCTRECORDA& record);
std::string DescribeRecord(const tagQZPRODUCTRECORDW& record);
// The same line for the fields a test expects.
std::string ExpectedRecord(const char* name, const char* version, const char* publisher, DWORD source, DWORD scope,
                           DWORD view, const GUID& code);

struct ProviderReport {
    HRESULT result = E_UNEXPECTED;
    std::vector<std::string> records;  // DescribeRecord of each callback, in order
};

// Calls the provider's EnumProducts with a callback of the given form that answers 1
// until `stopAfter` records have arrived (never, when negative), and 0 then.
ProviderReport AskProvider(IQZProductProvider* provider, bool wide, int stopAfter = -1);

// Creates a registered provider through the framework and asks it.
ProviderReport AskRegisteredProvider(const GUID& clsid, bool wide, int stopAfter = -1);

// A provider module of the test executable's directory, loaded for the object's
// lifetime, with its registration entry points.
class ProviderModule {
public:
    explicit ProviderModule(const char* fileName);

    bool loaded() const { return static_cast<bool>(module_); }
    HRESULT Register() const;
    HRESULT Unregister() const;
    HRESULT CanUnloadNow() const;

private:
    HRESULT Call(const char* entry) const;
    qz::UniqueModule module_;
};

// One program's uninstall entry in a hive made for a test: its key name, which is also its
// display name, an uninstall command, and the further values given.
struct HiveEntry {
    std::string key;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, DWORD>> numbers;
};

// A user's hive loaded under HKEY_USERS\<name> from a file, as the system loads a profile:
// made below a key of HKEY_CURRENT_USER, saved to `file` and loaded; unloaded again with
// the object.
class LoadedHive {
public:
    LoadedHive(const std::wstring& name, const std::wstring& file, const std::vector<HiveEntry>& entries);
    ~LoadedHive();
    LoadedHive(const LoadedHive&) = delete;
    LoadedHive& operator=(const LoadedHive&) = delete;

private:
    std::wstring name_;
    bool loaded_ = false;
};

}  // namespace qztest

#endif
