// A tools-suite fixture with the framework and the shipped providers registered as a user
// registers them (regsvr32), uninstall entries written as an installer writes them, and
// files of the test's own; all of it removed again at the end.
#ifndef QZ_TEST_UNINSTALL_ENTRIES_H
#define QZ_TEST_UNINSTALL_ENTRIES_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qztest {

class WithUninstallEntries : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An entry of the machine's uninstall key in this process's registry view, with the
    // uninstall command the system lists no entry without.
    void AddEntry(const std::wstring& key, const std::wstring& name, const std::wstring& version,
                  const std::wstring& publisher);
    // A file in the temporary folder, by name, with `content`; its Windows path.
    std::string File(const std::string& name, const std::string& content);
    // The file's bytes.
    static std::string Read(const std::string& path);

private:
    void Clear();

    std::vector<std::wstring> entries_;
    std::vector<std::string> files_;
};

}  // namespace qztest

#endif
