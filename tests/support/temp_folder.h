// A folder of a test's own under the temporary directory, removed with what it holds.
#ifndef QZ_TEST_TEMP_FOLDER_H
#define QZ_TEST_TEMP_FOLDER_H

#include <string>

namespace qztest {

class TempFolder {
public:
    // "<temp>\qz-<name>-<process id>", made empty.
    explicit TempFolder(const wchar_t* name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

    // Removes a folder and everything in it.
    static void Remove(const std::wstring& folder);

private:
    std::wstring path_;
};

}  // namespace qztest

#endif
