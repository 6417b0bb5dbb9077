// A private registry for a test or a benchmark run: a key of its own under the real
// HKEY_CURRENT_USER that this process's predefined keys are redirected into, removed at
// the end, and the sweep of the keys that runs cut short left behind.
#ifndef QZ_SANDBOX_REGISTRY_OVERRIDE_H
#define QZ_SANDBOX_REGISTRY_OVERRIDE_H

#include <windows.h>

#include "handles.h"

#include <string>
#include <utility>
#include <vector>

namespace qzsandbox {

using qz::UniqueHKey;

// Every sandbox key lives here, under the real HKEY_CURRENT_USER.
extern const char kSandboxParent[];

// Time stamps are FILETIME's count of 100 ns; a sandbox older than kMaxSandboxAge is swept
// whoever made it.
constexpr ULONGLONG kStampSecond = 10000000;
constexpr ULONGLONG kMaxSandboxAge = 24 * 60 * 60 * kStampSecond;
ULONGLONG TimeStamp(const FILETIME& time);
ULONGLONG TimeStampNow();

// A sandbox key's name: <owner>-<process id>-<time stamp>-<serial>, the time stamp being
// the creation time as 16 hex digits.
std::string SandboxName(const std::string& owner, DWORD processId, ULONGLONG stamp, unsigned serial);

// The named object whose holder owns the sandbox key of that name. The owner takes it
// before it makes the key and lets go after it removed the key, so the key of a run that
// ended in any way, a crash included, is exactly one that nothing holds. Named objects
// live as long as the registry does (one server per Wine prefix), and neither a process
// identifier handed out again nor a clock enters the decision.
class SandboxHold {
public:
    // False when the object cannot be made or someone holds it already.
    bool Take(const std::string& sandboxName);
    void Release() { event_.reset(); }

private:
    qz::UniqueKernelHandle event_;
};

// Removes the sandbox keys that nothing holds and those older than a day; keys not named
// as a sandbox are left alone. Returns how many it removed. Call while HKEY_CURRENT_USER
// is not redirected.
int SweepLeftoverSandboxes();

class RegistryOverride {
public:
    // `owner` names the kind of program in the key's name ("test", "bench").
    explicit RegistryOverride(const char* owner) : owner_(owner) {}
    ~RegistryOverride() { Close(); }
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

    // Makes the sandbox key; the first call of the process sweeps the leftovers first.
    // Call while HKEY_CURRENT_USER is not redirected.
    bool Open();
    // Lifts the overrides and removes the key with everything in it; true when it is gone.
    bool Close();

    // The sandbox key (a real handle, not redirected) and its path under HKEY_CURRENT_USER.
    HKEY root() const { return root_.get(); }
    const std::string& path() const { return path_; }

    // HKEY_LOCAL_MACHINE (HKEY_CURRENT_USER) of this process refers to root\<area> until
    // Restore. An area is made fresh the first time it is named; naming one made before
    // switches back to it with its contents, so that several registries can be held and
    // changed between. With `cryptography` a fresh machine area starts with copies of the
    // real machine's trust provider and certificate store keys, without which the trust
    // service cannot check a signature.
    bool RedirectMachine(bool cryptography = false, const std::string& area = "Machine");
    bool RedirectUser(const std::string& area = "User");
    // Copies the real machine's trust provider and certificate store keys into root\<area>.
    bool CopyCryptographySettings(const std::string& area);
    // Lifts every override and removes every area made since the last Restore.
    void Restore();

private:
    bool Redirect(HKEY predefined, const std::string& area, bool cryptography);
    bool MakeArea(const std::string& area, bool cryptography, UniqueHKey* key);
    bool CopyMachineKeys(HKEY destination);
    std::string* CurrentArea(HKEY predefined);

    std::string owner_;
    std::string path_;
    SandboxHold hold_;  // taken before root_ is made, let go after it is removed
    UniqueHKey root_;
    std::vector<std::string> areas_;                   // made since the last Restore
    std::vector<std::pair<HKEY, std::string>> current_;  // each redirected key's area
};

}  // namespace qzsandbox

#endif
