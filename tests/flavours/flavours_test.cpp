// The two flavours side by side in one 64-bit prefix: a shared block of one name seen by a
// process of each, each flavour's components in its own registry view through its own
// regsvr32, and qz of either flavour listing the uninstall entries of both views. The
// 64-bit executable runs the tests; the 32-bit one of the x86 tree plays the peer.
#include "qzbroker.h"
#include "qzframework.h"
#include "qzproviders.h"

#include "child_process.h"
#include "handles.h"
#include "shipped_providers.h"
#include "test_guids.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr DWORD kBlockSize = 8192;
#define QZ_UNINSTALL_UNDER_SOFTWARE "Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
const char kUninstall[] = "SOFTWARE\\" QZ_UNINSTALL_UNDER_SOFTWARE;

// What each side writes into the shared block: distinct patterns in distinct halves.
BYTE ParentByte(DWORD i) { return static_cast<BYTE>(i * 31 + 7); }
BYTE PeerByte(DWORD i) { return static_cast<BYTE>(i * 13 + 5); }

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// ---- The peer's roles (run by the 32-bit executable) ---------------------------------

// Creates the block the parent created, checks the parent's bytes and writes its own.
QZ_CHILD_ROLE(SharedBlock) {
    if (arguments.size() != 1) return 10;
    CQZGlobalMemObj block;
    BOOL existed = FALSE;
    DWORD error = 0;
    auto* bytes = static_cast<BYTE*>(block.Create(kBlockSize, arguments[0].c_str(), &existed, &error));
    if (bytes == nullptr) return 11;
    if (existed != TRUE) return 12;
    for (DWORD i = 0; i < kBlockSize / 2; ++i) {
        if (bytes[i] != ParentByte(i)) return 13;
    }
    for (DWORD i = 0; i < kBlockSize / 2; ++i) bytes[kBlockSize / 2 + i] = PeerByte(i);
    return block.Destroy(&error) ? 0 : 14;
}

// 0 when the broker can be activated from the component registry of this flavour's view,
// 1 when it is not registered there, 2 for any other failure.
QZ_CHILD_ROLE(CreateBroker) {
    LPVOID broker = nullptr;
    const tagQZINTRFCRESULT result =
        QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductEnumerator, &broker);
    if (result == QZ_E_NOTREGISTERED) return 1;
    if (result != QZ_S_OK || broker == nullptr) return 2;
    static_cast<IUnknown*>(broker)->Release();
    return 0;
}

// ---- The parent's side --------------------------------------------------------------

// The x86 tree's program folder, as a Windows path.
std::string PeerDirectory() {
    const char* bin = std::getenv("QZ_PEER_BIN");
    return bin != nullptr ? WindowsPath(bin) : std::string();
}

std::string PeerProgram() { return PeerDirectory() + "\\flavours_tests.exe"; }

int RunPeer(const std::string& role, const std::vector<std::string>& arguments = {}) {
    std::string commandLine = Quote(PeerProgram()) + " --child " + role;
    for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
    return RunProgram(commandLine).exitCode;
}

std::string SystemDirectory() {
    char path[MAX_PATH] = "";
    GetSystemDirectoryA(path, MAX_PATH);
    return path;
}

std::string Wow64Directory() {
    char path[MAX_PATH] = "";
    GetSystemWow64DirectoryA(path, MAX_PATH);
    return path;
}

// The system's regsvr32 of a flavour: system32's is 64-bit, syswow64's is 32-bit.
int Regsvr32(const std::string& systemDirectory, const char* options, const std::string& module) {
    return RunProgram(Quote(systemDirectory + "\\regsvr32.exe") + " " + options + " " + Quote(module)).exitCode;
}

struct Flavour {
    const char* name;
    REGSAM view;           // the registry view its processes use
    DWORD viewBits;        // how the uninstall provider names that view
    std::string regsvr32;  // the folder of its regsvr32
    std::string bin;       // the folder of its modules and programs
};

// A value of a key in one view; empty when absent.
std::string ReadString(REGSAM view, const std::string& path, const char* name) {
    qz::UniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) return "";
    char value[1024] = "";
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string();
}

bool KeyExists(REGSAM view, const std::string& path) {
    qz::UniqueHKey key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

// Deletes a tree below HKLM\SOFTWARE of one view.
void DeleteTree(REGSAM view, const std::string& path) {
    qz::UniqueHKey software;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | view, software.put()) != ERROR_SUCCESS) {
        return;
    }
    RegDeleteTreeA(software.get(), path.c_str());
}

void SetString(REGSAM view, const std::string& path, const char* name, const std::string& value) {
    qz::UniqueHKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                                             nullptr, key.put(), nullptr));
    RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

class Flavours : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(8u, sizeof(void*)) << "the 64-bit executable runs these tests, the 32-bit one plays the peer";
        ASSERT_FALSE(PeerDirectory().empty()) << "QZ_PEER_BIN names the x86 tree's bin folder";
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(PeerProgram().c_str())) << PeerProgram();
        ASSERT_FALSE(Wow64Directory().empty()) << "the prefix is a 64-bit one";
        own_ = {"x64", KEY_WOW64_64KEY, 64, SystemDirectory(), ExecutableDirectory()};
        peer_ = {"x86", KEY_WOW64_32KEY, 32, Wow64Directory(), PeerDirectory()};
        Clear();
    }
    void TearDown() override { Clear(); }
    // What registration wrote lies under Norvane in each view.
    void Clear() {
        for (const Flavour* flavour : {&own_, &peer_}) {
            DeleteTree(flavour->view, "Norvane");
            DeleteTree(flavour->view, QZ_UNINSTALL_UNDER_SOFTWARE + EntryName(*flavour));
        }
    }
    static std::string EntryName(const Flavour& flavour) { return std::string("QZ Flavours ") + flavour.name; }

    Flavour own_;
    Flavour peer_;
};

TEST_F(Flavours, AProcessOfEachSeesTheSameBytesOfANamedBlock) {
    const std::string name = "QZTest.Flavours.Block." + std::to_string(GetCurrentProcessId());
    CQZGlobalMemObj block;
    BOOL existed = TRUE;
    DWORD error = 0;
    auto* bytes = static_cast<BYTE*>(block.Create(kBlockSize, name.c_str(), &existed, &error));
    ASSERT_NE(nullptr, bytes) << error;
    EXPECT_EQ(FALSE, existed);
    for (DWORD i = 0; i < kBlockSize / 2; ++i) bytes[i] = ParentByte(i);

    ASSERT_EQ(0, RunPeer("SharedBlock", {name})) << "10-14: the 32-bit peer's step that failed";
    DWORD mismatches = 0;
    for (DWORD i = 0; i < kBlockSize / 2; ++i) mismatches += bytes[kBlockSize / 2 + i] != PeerByte(i);
    EXPECT_EQ(0u, mismatches) << "the 32-bit peer's bytes";
    EXPECT_TRUE(block.Destroy(&error)) << error;
}

TEST_F(Flavours, EachRegistersInItsOwnViewThroughItsOwnRegsvr32) {
    const std::string brokerKey = std::string(QZ_KEY_COMPONENT_ROOT) + GuidString(CLSID_QZProductEnumerator);
    const std::string ownModule = own_.bin + "\\qzframework.dll";
    const std::string peerModule = peer_.bin + "\\qzframework.dll";

    ASSERT_EQ(0, Regsvr32(own_.regsvr32, "/s", ownModule));
    EXPECT_EQ(ownModule, ReadString(own_.view, brokerKey, QZ_VALUE_FILE));
    EXPECT_FALSE(KeyExists(peer_.view, brokerKey)) << "the 64-bit registration stays out of the 32-bit view";
    EXPECT_EQ(1, RunPeer("CreateBroker")) << "the 32-bit peer finds no broker in its view";

    ASSERT_EQ(0, Regsvr32(peer_.regsvr32, "/s", peerModule));
    EXPECT_EQ(peerModule, ReadString(peer_.view, brokerKey, QZ_VALUE_FILE));
    EXPECT_EQ(ownModule, ReadString(own_.view, brokerKey, QZ_VALUE_FILE)) << "the 64-bit view keeps its own";
    EXPECT_EQ(peerModule, ReadString(own_.view, std::string("SOFTWARE\\WOW6432Node\\Norvane\\Component Installed\\") +
                                                    GuidString(CLSID_QZProductEnumerator),
                                     QZ_VALUE_FILE))
        << "the 32-bit view is the 64-bit one's WOW6432Node";

    // Each activates its own flavour's module: neither could load the other's.
    LPVOID broker = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IQZProductEnumerator, &broker));
    static_cast<IUnknown*>(broker)->Release();
    EXPECT_EQ(0, RunPeer("CreateBroker"));

    // Unregistering one flavour leaves the other's registration alone.
    ASSERT_EQ(0, Regsvr32(own_.regsvr32, "/u /s", ownModule));
    EXPECT_FALSE(KeyExists(own_.view, brokerKey));
    EXPECT_EQ(peerModule, ReadString(peer_.view, brokerKey, QZ_VALUE_FILE));
    EXPECT_EQ(0, RunPeer("CreateBroker"));
    broker = nullptr;
    EXPECT_EQ(QZ_E_NOTREGISTERED, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_IQZProductEnumerator, &broker));
}

TEST_F(Flavours, QzOfEitherFlavourListsTheUninstallEntriesOfBothViews) {
    for (const Flavour* flavour : {&own_, &peer_}) {
        for (const std::string& module : ModuleAndShippedProviders()) {
            ASSERT_EQ(0, Regsvr32(flavour->regsvr32, "/s", flavour->bin + "\\" + module)) << flavour->name << module;
        }
        SetString(flavour->view, kUninstall + EntryName(*flavour), "DisplayName", EntryName(*flavour));
        // The system lists a program only with a command that removes it.
        SetString(flavour->view, kUninstall + EntryName(*flavour), "UninstallString", "C:\\uninstall.exe");
    }
    for (const Flavour* qz : {&own_, &peer_}) {
        SCOPED_TRACE(std::string("qz of the ") + qz->name + " flavour");
        const ProgramRun run = RunProgram(Quote(qz->bin + "\\qz.exe") + " products --json");
        ASSERT_EQ(0, run.exitCode) << run.err;
        std::vector<Row> rows;
        std::string error;
        ASSERT_TRUE(ParseJsonRows(run.out, &rows, &error)) << error << "\n" << run.out;
        for (const Flavour* entry : {&own_, &peer_}) {
            const auto found = std::count_if(rows.begin(), rows.end(), [&](const Row& row) {
                return row.at("provider") == "Uninstall registry" && row.at("name") == EntryName(*entry) &&
                       row.at("view") == std::to_string(entry->viewBits);
            });
            EXPECT_EQ(1, found) << "the entry of the " << entry->viewBits << "-bit view\n" << run.out;
        }
    }
}

}  // namespace
