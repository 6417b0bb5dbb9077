// The test harness itself: the sandbox really stands in for both hives, and the keys of
// runs cut short are swept.
#include "child_process.h"
#include "registry_override.h"
#include "registry_limits.h"
#include "registry_sandbox.h"

#include <vector>

using namespace qztest;
using qzsandbox::kMaxSandboxAge;
using qzsandbox::kStampSecond;
using qzsandbox::SandboxName;
using qzsandbox::TimeStampNow;

namespace {

std::string SandboxPath(const std::string& name) { return std::string(qzsandbox::kSandboxParent) + "\\" + name; }

// The names of the sandbox keys that a process of this identifier made.
std::vector<std::string> SandboxesOf(DWORD processId) {
    std::vector<std::string> names;
    qz::UniqueHKey parent;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, qzsandbox::kSandboxParent, 0, KEY_READ, parent.put()) != ERROR_SUCCESS) {
        return names;
    }
    // The dashes on both sides keep one identifier from matching inside a longer one: "-12-" is
    // not found in a name that holds "-123-".
    const std::string infix = "-" + std::to_string(processId) + "-";
    char name[qz::kAnsiKeyNameSize];
    for (DWORD index = 0;; ++index) {
        // RegEnumKeyExA overwrites the length with that of the name it found, so the full buffer
        // size has to be set again on each turn.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(parent.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        if (std::string(name).find(infix) != std::string::npos) names.push_back(name);
    }
    return names;
}

}  // namespace

// A run cut short: the sandbox is made, redirected into, and the process ends at once,
// as in a crash. Its exit code is its process identifier.
QZ_CHILD_ROLE(SandboxLeftBehind) {
    qzsandbox::RegistryOverride sandbox("test");
    // 0 tells the parent that there is no sandbox to look for, which its check for a code above 0
    // catches.
    if (!sandbox.Open() || !sandbox.RedirectMachine()) return 0;
    // TerminateProcess runs no destructors, so the sandbox object gets no chance to remove its
    // keys; a plain return would let it clean up.
    TerminateProcess(GetCurrentProcess(), GetCurrentProcessId());
    return 0;
}

namespace {

// Not in a sandbox of its own: the sweep works on the real HKEY_CURRENT_USER. A key is
// swept exactly when nothing holds it, whatever runs under the identifier in its name.
TEST(SandboxSweep, RemovesTheKeysNothingHoldsAndOldOnes) {
    const ULONGLONG beforeChild = TimeStampNow();
    const int code = RunChild("SandboxLeftBehind", {});
    ASSERT_GT(code, 0) << "the child made no sandbox";
    const DWORD ended = static_cast<DWORD>(code);
    const std::vector<std::string> leftBehind = SandboxesOf(ended);
    ASSERT_EQ(1u, leftBehind.size()) << "the child's sandbox is not there";

    qzsandbox::RegistryOverride open("test");
    ASSERT_TRUE(open.Open());
    const std::string openName = open.path().substr(open.path().rfind('\\') + 1);

    const DWORD self = GetCurrentProcessId();
    const ULONGLONG now = TimeStampNow();
    struct Case {
        const char* name;
        std::string key;
        bool held;
        bool removed;
    } cases[] = {
        {"held by a live owner", SandboxName("test", self, now, 9000), true, false},
        {"another program's, held", SandboxName("bench", self, now, 9001), true, false},
        {"an identifier taken again by another process", SandboxName("test", self, now, 9002), false, true},
        {"held but older than a day", SandboxName("test", self, now - kMaxSandboxAge - 60 * kStampSecond, 9003),
         true, true},
        {"of a process that has ended", SandboxName("bench", ended, beforeChild, 9004), false, true},
        {"left behind by a run cut short", leftBehind[0], false, true},
        {"open in this process", openName, false, false},
        {"not named as a sandbox", "unrelated-key", false, false},
        {"a time stamp that is not one", "test-" + std::to_string(ended) + "-stampstampstamps-9005", false, false},
    };
    std::vector<qzsandbox::SandboxHold> holds(sizeof cases / sizeof cases[0]);
    for (size_t index = 0; index < holds.size(); ++index) {
        const Case& c = cases[index];
        SetString(HKEY_CURRENT_USER, SandboxPath(c.key).c_str(), "v", "x");
        if (c.held) {
            ASSERT_TRUE(holds[index].Take(c.key)) << c.name;
        }
    }

    qzsandbox::SweepLeftoverSandboxes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool kept = KeyExists(HKEY_CURRENT_USER, SandboxPath(c.key).c_str());
        EXPECT_EQ(!c.removed, kept);
        if (c.key != openName) RegDeleteTreeA(HKEY_CURRENT_USER, SandboxPath(c.key).c_str());
    }
    EXPECT_TRUE(open.Close());
}

// Gives these tests a suite name of their own while they use the shared fixture unchanged.
class Sandbox : public RegistrySandbox {};

TEST_F(Sandbox, PredefinedHivesLandInTheSandboxKeys) {
    // Both hives get the same key and value name but different text, so reading back through the
    // sandbox's own handles also shows that the two do not share one key.
    SetString(HKEY_LOCAL_MACHINE, "Probe", "v", "machine");
    SetString(HKEY_CURRENT_USER, "Probe", "v", "user");
    EXPECT_EQ("machine", GetString(machine(), "Probe", "v"));
    EXPECT_EQ("user", GetString(user(), "Probe", "v"));
}

TEST_F(Sandbox, LockedKeysRefuseAccessUntilReleased) {
    SetString(HKEY_CURRENT_USER, "Locked", "v", "x");
    // Hands back just the result code; the key closes as the lambda returns, so no handle from one
    // attempt is still open at the next.
    auto openResult = [](REGSAM access) {
        qz::UniqueHKey key;
        return RegOpenKeyExA(HKEY_CURRENT_USER, "Locked", 0, access, key.put());
    };
    {
        // The inner block sets how long the lock lasts: its destructor restores access at the
        // closing brace, before the next check outside.
        ReadOnlyKey lock(HKEY_CURRENT_USER, "Locked");
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_WRITE));
        EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_READ));
    }
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_WRITE));
    {
        NoAccessKey lock(HKEY_CURRENT_USER, "Locked");
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_WRITE));
        EXPECT_EQ(ERROR_ACCESS_DENIED, openResult(KEY_READ));
    }
    // Reading is tried again as well as writing, since this lock had refused both.
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_READ));
    EXPECT_EQ(ERROR_SUCCESS, openResult(KEY_WRITE));
}

}  // namespace
