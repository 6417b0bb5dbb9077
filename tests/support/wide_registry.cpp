// Wide registry helpers for tests with names outside the ANSI code page.
#include "wide_registry.h"

#include "handles.h"
#include "registry_limits.h"
#include "registry_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qztest {
namespace {

// Buffers for the longest value name and the largest value of the tests, shared by the
// levels of one dump.
struct DumpBuffers {
    std::vector<wchar_t> name = std::vector<wchar_t>(qz::kValueNameChars);
    // 1 << 18 is 262144 bytes. A value with more data than that makes RegEnumValueW fail, and the
    // dump then shows a failed-read line in its place.
    std::vector<BYTE> data = std::vector<BYTE>(1 << 18);
};

// Appends the values of one key, then its sub-keys, each followed at once by its own level. One
// pair of buffers can serve the whole recursion because the value loop has ended, and its text has
// been copied into lines, before a deeper level overwrites them.
void DumpLevelW(HKEY key, const std::string& prefix, std::vector<std::string>& lines, DumpBuffers& buffers) {
    std::vector<wchar_t>& name = buffers.name;
    std::vector<BYTE>& data = buffers.data;
    for (DWORD index = 0;; ++index) {
        // Both sizes go in as capacities and come back as the lengths used, so they are set afresh
        // on every turn. Left alone, a short name would shrink the room for the next one.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataSize = static_cast<DWORD>(data.size());
        const LONG code =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) {
            // A failure becomes a line of the dump, so a comparison of two trees shows it. It ends
            // the value loop, but the sub-keys are still listed.
            lines.push_back(prefix + " <value read failed: " + std::to_string(code) + ">");
            break;
        }
        lines.push_back(ValueLine(prefix, Utf8(std::wstring(name.data(), nameLength)), type, data.data(), dataSize));
    }
    for (DWORD index = 0;; ++index) {
        wchar_t child[qz::kKeyNameChars];
        DWORD length = qz::kKeyNameChars;
        const LONG code = RegEnumKeyExW(key, index, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS) {
            lines.push_back(prefix + " <sub-key read failed: " + std::to_string(code) + ">");
            break;
        }
        // The top level has an empty prefix, so a key A with a sub-key B gives the lines \A and
        // \A\B.
        const std::string childPrefix = prefix + "\\" + Utf8(child);
        lines.push_back(childPrefix);
        qz::UniqueHKey sub;
        if (RegOpenKeyExW(key, child, 0, KEY_READ, sub.put()) == ERROR_SUCCESS) {
            DumpLevelW(sub.get(), childPrefix, lines, buffers);
        } else {
            lines.push_back(childPrefix + " <cannot open>");
        }
    }
}

}  // namespace

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted and embedded NULs are kept. Empty text returns early because the API rejects a length
// of 0.
std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
    return text;
}

// The flag forbids look-alike replacements, so a character without an exact match sets lossy.
// *ansi is written on success alone.
bool ToAnsi(const std::wstring& text, std::string* ansi) {
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    std::string converted(size, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &converted[0], size, nullptr, &lossy);
    // The length -1 made the size include the NUL: "abc" gives 4 and is cut back to 3.
    converted.resize(size - 1);
    if (lossy) return false;
    *ansi = converted;
    return true;
}

std::string FirstSpelt(const std::vector<std::wstring>& candidates) {
    std::string ansi;
    for (const std::wstring& candidate : candidates) {
        if (ToAnsi(candidate, &ansi)) return ansi;
    }
    return std::string();
}

// With two-byte wchar_t, "ab" gives (2 + 1) * 2 = 6 bytes, or 4 without the NUL.
std::string WideData(const std::wstring& text, bool withNul) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
}

void SetValueW(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type, const std::string& data) {
    qz::UniqueHKey key;
    // A failed assertion returns from this function alone, before the value is written; the caller
    // carries on.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr))
        << Utf8(path);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name.c_str(), 0, type,
                                            reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())))
        << Utf8(path) << " @" << Utf8(name);
}

bool KeyExistsW(HKEY root, const std::wstring& path) {
    qz::UniqueHKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::string DumpTreeW(HKEY root, const std::wstring& path) {
    qz::UniqueHKey key;
    // A key that cannot be opened gives this text, while an existing empty key gives an empty
    // string.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "<missing>";
    std::vector<std::string> lines;
    DumpBuffers buffers;
    DumpLevelW(key.get(), "", lines, buffers);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string SystemCopyW(HKEY root, const std::wstring& source, const std::wstring& scratch) {
    // Removes what an interrupted run may have left, which would otherwise mix into the copy.
    RegDeleteTreeW(root, scratch.c_str());
    {
        // The inner block closes this handle before the scratch key is read and deleted.
        qz::UniqueHKey copy;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(root, scratch.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, copy.put(), nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeW(root, source.c_str(), copy.get()));
    }
    const std::string tree = DumpTreeW(root, scratch);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(root, scratch.c_str()));
    RegDeleteKeyW(root, scratch.c_str());
    return tree;
}

void ExpectAskedCodePage() {
    const char* asked = std::getenv("QZ_EXPECT_ACP");
    // GTEST_SKIP returns from here, so strtoul below does not see a null pointer.
    if (asked == nullptr) GTEST_SKIP() << "ANSI code page " << GetACP() << "; no code page asked for";
    EXPECT_EQ(std::strtoul(asked, nullptr, 10), GetACP()) << "the run did not get the code page it asked for";
}

}  // namespace qztest
