// Registry trees written and read with the wide functions, for names and string data
// that the ANSI code page cannot spell, and the code page a run was asked to use.
#ifndef QZ_TEST_WIDE_REGISTRY_H
#define QZ_TEST_WIDE_REGISTRY_H

#include <windows.h>

#include <string>
#include <vector>

namespace qztest {

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// The text in this process's ANSI code page; false when the code page cannot spell it.
bool ToAnsi(const std::wstring& text, std::string* ansi);
// The first of the candidates that the ANSI code page can spell, in ANSI; empty if none.
std::string FirstSpelt(const std::vector<std::wstring>& candidates);

// A string value's registry data: the UTF-16 text, with its NUL unless told otherwise.
std::string WideData(const std::wstring& text, bool withNul = true);

void SetValueW(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type, const std::string& data);
bool KeyExistsW(HKEY root, const std::wstring& path);

// The whole tree as text, read with the wide functions: one line per key and value,
// sorted, names in UTF-8 and data as hex bytes, in DumpTree's layout.
std::string DumpTreeW(HKEY root, const std::wstring& path);

// What RegCopyTreeW makes of root\source copied into a new key, as DumpTreeW shows it.
// The scratch key root\scratch is removed again.
std::string SystemCopyW(HKEY root, const std::wstring& source, const std::wstring& scratch = L"SystemCopy");

// A run started with QZ_EXPECT_ACP=<code page> checks that it got that ANSI code page, so
// that a run meant for another code page cannot pass in the default one.
void ExpectAskedCodePage();

}  // namespace qztest

#endif
