// Writing a document to a file by replacement.
#include "output_file.h"

#include "handles.h"
#include "output.h"

#include <algorithm>
#include <cwchar>

namespace qztool {
namespace {

std::wstring LastErrorText(const wchar_t* what) {
    const DWORD code = GetLastError();
    const std::wstring text = SystemMessage(code);
    return std::wstring(what) + L": " + (text.empty() ? L"error " + std::to_wstring(code) : text) + L" (" +
           std::to_wstring(code) + L")";
}

}  // namespace

bool TakeOutputOption(Arguments* arguments, bool* given, std::wstring* path, std::string* error) {
    *given = false;
    for (size_t i = 0; i < arguments->size();) {
        const std::string& argument = (*arguments)[i];
        const bool joined = argument.rfind("--output=", 0) == 0;
        if (argument != "--output" && !joined) {
            ++i;
            continue;
        }
        if (*given) {
            *error = "--output comes twice";
            return false;
        }
        if (!joined && i + 1 >= arguments->size()) {
            *error = "--output needs a file";
            return false;
        }
        const std::string value = joined ? argument.substr(9) : (*arguments)[i + 1];
        if (value.empty()) {
            *error = "--output needs a file";
            return false;
        }
        *given = true;
        *path = WideFromUtf8(value);
        arguments->erase(arguments->begin() + i, arguments->begin() + i + (joined ? 1 : 2));
    }
    return true;
}

bool ReplaceFileWith(const std::wstring& path, const std::wstring& text, std::wstring* error) {
    // Beside the file, so that the move is a rename within one folder.
    wchar_t suffix[48];
    std::swprintf(suffix, ARRAYSIZE(suffix), L".qz-%lu-%lu.tmp", GetCurrentProcessId(), GetTickCount());
    const std::wstring temporary = path + suffix;
    {
        qz::UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            *error = LastErrorText(L"cannot create the file beside it");
            return false;
        }
        if (!WriteAll(file.get(), Utf8FromWide(text)) || !FlushFileBuffers(file.get())) {
            *error = LastErrorText(L"cannot write it");
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = LastErrorText(L"cannot put it in place");
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace qztool
