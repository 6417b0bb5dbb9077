// A folder of a test's own under the temporary directory, removed with what it holds.
#ifndef QZ_TEST_TEMP_FOLDER_H
#define QZ_TEST_TEMP_FOLDER_H

#include <windows.h>

#include "handles.h"

#include <string>

namespace qztest {

class TempFolder {
public:
    explicit TempFolder(const wchar_t* name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"qz-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
        Remove(path_);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { Remove(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    static void Remove(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        const qz::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
        if (find) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    Remove(full);
                } else {
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(find.get(), &found));
        }
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring path_;
};

}  // namespace qztest

#endif
