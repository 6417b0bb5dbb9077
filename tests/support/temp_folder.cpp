// Temporary folders of the tests.
#include "temp_folder.h"

#include <windows.h>

#include "handles.h"

namespace qztest {

TempFolder::TempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"qz-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    Remove(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { Remove(path_); }

void TempFolder::Remove(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    {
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
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace qztest
