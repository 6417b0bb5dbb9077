// The fixture of registered shipped providers and uninstall entries.
#include "uninstall_entries.h"

#include "shipped_providers.h"
#include "test_guids.h"
#include "tool_support.h"
#include "wide_registry.h"

#include <fstream>
#include <sstream>

namespace qztest {
namespace {

const wchar_t kUninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace

void WithUninstallEntries::SetUp() {
    // Removes what a run that ended before its TearDown may have left under the vendor key, so the
    // registrations below start from nothing.
    Clear();
    for (const std::string& module : ModuleAndShippedProviders()) {
        // The switch /s keeps regsvr32 from showing a message box, which would wait for a user; a
        // failure shows in the exit code alone.
        ASSERT_EQ(0, RunProgram("regsvr32 /s \"" + ExecutableDirectory() + "\\" + module + "\"").exitCode) << module;
    }
}

void WithUninstallEntries::TearDown() {
    Clear();
    for (const std::string& file : files_) DeleteFileA(file.c_str());
}

void WithUninstallEntries::Clear() {
    for (const std::wstring& key : entries_) RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallRoot + key).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane");
}

void WithUninstallEntries::AddEntry(const std::wstring& key, const std::wstring& name, const std::wstring& version,
                                    const std::wstring& publisher) {
    // Noted before anything is written, so Clear also removes an entry that was written only in
    // part.
    entries_.push_back(key);
    for (const auto& value : {std::make_pair(L"DisplayName", name), std::make_pair(L"DisplayVersion", version),
                              std::make_pair(L"Publisher", publisher),
                              std::make_pair(L"UninstallString", L"C:\\" + key + L"\\uninstall.exe")}) {
        SetValueW(HKEY_LOCAL_MACHINE, kUninstallRoot + key, value.first, REG_SZ, WideData(value.second));
    }
}

std::string WithUninstallEntries::File(const std::string& name, const std::string& content) {
    char directory[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    // The process id keeps test processes that run at the same time out of each other's files.
    const std::string path = std::string(directory) + "qz_entries_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    // Binary mode leaves line ends as given. The temporary stream is closed at the end of this
    // statement, so the content is written before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
}

std::string WithUninstallEntries::Read(const std::string& path) {
    std::ostringstream read;
    read << std::ifstream(path, std::ios::binary).rdbuf();
    return read.str();
}

}  // namespace qztest
