// GUID text and component-registry paths built independently of the module.
#include "test_guids.h"

#include "qzframework.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qztest {

// Formats a GUID as text, builds registry paths that end in it, and finds the running executable
// and its directory. The paths leave out the hive, so callers supply the root key. Fields are
// upper-case hex padded with zeros: a Data1 of 0x1A starts the text "{0000001A-".
std::string GuidString(const GUID& g) {
    char text[QZ_GUID_TEXT_SIZE];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string ComponentKey(const GUID& clsid) {
    return "SOFTWARE\\Norvane\\Component Installed\\" + GuidString(clsid);
}

std::string MembershipKey(const char* category, const GUID& clsid) {
    return std::string("SOFTWARE\\Norvane\\Component Installed\\Category\\") + category + "\\" + GuidString(clsid);
}

std::string ExecutablePath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // GetModuleFileNameA returns the full buffer size when it cuts a path short, so a length of
    // MAX_PATH fails too.
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "the executable's path must be had whole";
    return std::string(path, length);
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    return path.substr(0, path.find_last_of('\\'));
}

}  // namespace qztest
