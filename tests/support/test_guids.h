// Class identifiers and small helpers shared by the suites.
#ifndef QZ_TEST_GUIDS_H
#define QZ_TEST_GUIDS_H

#include <windows.h>

#include <string>

namespace qztest {

constexpr GUID kClsidAlpha = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr GUID kClsidBeta = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr GUID kClsidGamma = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};

// Text form as the framework writes it: braces, upper-case digits.
std::string GuidString(const GUID& guid);
// The component key of a class: SOFTWARE\Norvane\Component Installed\{...}.
std::string ComponentKey(const GUID& clsid);
// The membership key of a class in a category.
std::string MembershipKey(const char* category, const GUID& clsid);

// The full path of this test executable.
std::string ExecutablePath();
// Its directory, without a trailing backslash; the fixture modules are built into it.
std::string ExecutableDirectory();

}  // namespace qztest

#endif
