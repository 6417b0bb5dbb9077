// Private registry keys for tests and benchmark runs, and the sweep of those left behind.
#include "registry_override.h"

#include "registry_limits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace qzsandbox {

// Open builds a uniquely named key under the real HKEY_CURRENT_USER and keeps its handle; Redirect
// then points a predefined key at a subkey of it, called an area. areas_ lists the areas made and
// current_ tells which one a predefined key refers to, so a known area can be reopened with its
// contents and CopyMachineKeys can lift and reapply an override. Close undoes this in order:
// overrides, areas, handle, key. SweepLeftoverSandboxes judges keys by the process identifier and
// stamp in their names, which SandboxName writes and ParseName reads, so the two must change
// together.
const char kSandboxParent[] = "Software\\QZTestSandbox";

namespace {

const char* const kCryptographyKeys[] = {"Software\\Microsoft\\Cryptography",
                                         "Software\\Microsoft\\SystemCertificates"};

// Opens the key if it already exists, which Redirect relies on to return to an earlier area. On
// failure *key is emptied.
bool CreateKey(HKEY root, const std::string& path, UniqueHKey* key) {
    HKEY created = nullptr;
    const LONG code = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                      nullptr, &created, nullptr);
    key->reset(code == ERROR_SUCCESS ? created : nullptr);
    return code == ERROR_SUCCESS;
}

// An absent key counts as removed, because MakeArea clears areas that may not exist yet.
bool RemoveTree(HKEY root, const std::string& path) {
    const LONG code = RegDeleteTreeA(root, path.c_str());
    return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND;
}

bool AllOf(const std::string& text, const char* characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

// Reads the stamp of <owner>-<process id>-<stamp>-<serial>; false for any other name.
bool ParseName(const std::string& name, ULONGLONG* stamp) {
    const size_t serialDash = name.rfind('-');
    if (serialDash == std::string::npos || serialDash == 0) return false;
    const size_t stampDash = name.rfind('-', serialDash - 1);
    if (stampDash == std::string::npos || stampDash == 0) return false;
    const size_t processDash = name.rfind('-', stampDash - 1);
    if (processDash == std::string::npos || processDash == 0) return false;
    const std::string process = name.substr(processDash + 1, stampDash - processDash - 1);
    const std::string stampText = name.substr(stampDash + 1, serialDash - stampDash - 1);
    if (!AllOf(process, "0123456789") || process.size() > 10 || stampText.size() != 16 ||
        !AllOf(stampText, "0123456789abcdef") || !AllOf(name.substr(serialDash + 1), "0123456789")) {
        return false;
    }
    *stamp = std::stoull(stampText, nullptr, 16);
    return true;
}

std::string HoldName(const std::string& sandboxName) { return "QZTestSandbox-" + sandboxName; }

// Whether the owner of the key still runs: its object exists. Any answer but "no such
// object" (a refusal, say) keeps the key.
bool Held(const std::string& sandboxName) {
    const qz::UniqueKernelHandle event(OpenEventA(SYNCHRONIZE, FALSE, HoldName(sandboxName).c_str()));
    return event || GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool IsLeftover(const std::string& name, ULONGLONG now) {
    ULONGLONG stamp = 0;
    if (!ParseName(name, &stamp)) return false;
    return (now > stamp && now - stamp > kMaxSandboxAge) || !Held(name);
}

}  // namespace

ULONGLONG TimeStamp(const FILETIME& time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

ULONGLONG TimeStampNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return TimeStamp(now);
}

bool SandboxHold::Take(const std::string& sandboxName) {
    event_.reset(CreateEventA(nullptr, TRUE, FALSE, HoldName(sandboxName).c_str()));
    if (event_ && GetLastError() == ERROR_ALREADY_EXISTS) event_.reset();
    return static_cast<bool>(event_);
}

std::string SandboxName(const std::string& owner, DWORD processId, ULONGLONG stamp, unsigned serial) {
    char text[64];
    std::snprintf(text, sizeof text, "-%lu-%016llx-%u", static_cast<unsigned long>(processId),
                  static_cast<unsigned long long>(stamp), serial);
    return owner + text;
}

int SweepLeftoverSandboxes() {
    // Names are gathered first and removed afterwards, since deleting subkeys during the
    // enumeration would shift the indexes and skip some.
    std::vector<std::string> leftovers;
    {
        UniqueHKey parent;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSandboxParent, 0, KEY_READ, parent.put()) != ERROR_SUCCESS) return 0;
        const ULONGLONG now = TimeStampNow();
        char name[qz::kAnsiKeyNameSize];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            if (RegEnumKeyExA(parent.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            if (IsLeftover(name, now)) leftovers.push_back(name);
        }
    }
    int removed = 0;
    for (const std::string& name : leftovers) {
        // Another process sweeping at the same time may have removed it first.
        if (RegDeleteTreeA(HKEY_CURRENT_USER, (std::string(kSandboxParent) + "\\" + name).c_str()) == ERROR_SUCCESS) {
            ++removed;
        }
    }
    return removed;
}

bool RegistryOverride::Open() {
    Close();
    static const int swept = SweepLeftoverSandboxes();
    static_cast<void>(swept);
    static std::atomic<unsigned> serial{0};
    const std::string name = SandboxName(owner_, GetCurrentProcessId(), TimeStampNow(), serial++);
    if (!hold_.Take(name)) return false;
    path_ = std::string(kSandboxParent) + "\\" + name;
    return CreateKey(HKEY_CURRENT_USER, path_, &root_);
}

bool RegistryOverride::Close() {
    Restore();
    root_.reset();
    if (path_.empty()) return true;
    const bool removed = RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()) == ERROR_SUCCESS;
    path_.clear();
    // A key that could not be removed is left to the sweep of a later run.
    hold_.Release();
    return removed;
}

// Adds an empty entry for a key not seen yet, empty meaning not redirected. The pointer leads into
// current_, so a later call that adds an entry may invalidate it.
std::string* RegistryOverride::CurrentArea(HKEY predefined) {
    for (auto& entry : current_) {
        if (entry.first == predefined) return &entry.second;
    }
    current_.emplace_back(predefined, std::string());
    return &current_.back().second;
}

bool RegistryOverride::MakeArea(const std::string& area, bool cryptography, UniqueHKey* key) {
    if (!RemoveTree(root_.get(), area) || !CreateKey(root_.get(), area, key)) return false;
    areas_.push_back(area);
    return !cryptography || CopyMachineKeys(key->get());
}

bool RegistryOverride::CopyMachineKeys(HKEY destination) {
    // Copied from the real machine's keys, not from an area's: the override is lifted
    // meanwhile and put back afterwards.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    bool copied = true;
    for (const char* path : kCryptographyKeys) {
        UniqueHKey copy;
        copied = copied && CreateKey(destination, path, &copy) &&
                 RegCopyTreeA(HKEY_LOCAL_MACHINE, path, copy.get()) == ERROR_SUCCESS;
    }
    const std::string& machine = *CurrentArea(HKEY_LOCAL_MACHINE);
    if (!machine.empty()) {
        UniqueHKey key;
        // copied stands last, so the override is put back even after a failed copy.
        copied = CreateKey(root_.get(), machine, &key) &&
                 RegOverridePredefKey(HKEY_LOCAL_MACHINE, key.get()) == ERROR_SUCCESS && copied;
    }
    return copied;
}

bool RegistryOverride::Redirect(HKEY predefined, const std::string& area, bool cryptography) {
    if (!root_) return false;
    if (*CurrentArea(predefined) == area) return true;
    UniqueHKey key;
    // An area made before is just opened, contents kept, and cryptography has no effect on it.
    const bool made = std::find(areas_.begin(), areas_.end(), area) != areas_.end();
    const bool opened = made ? CreateKey(root_.get(), area, &key) : MakeArea(area, cryptography, &key);
    // The override holds a duplicate of the handle, so this one is closed either way.
    const bool redirected = opened && RegOverridePredefKey(predefined, key.get()) == ERROR_SUCCESS;
    // Recorded only on success, so current_ keeps naming the area still in force.
    if (redirected) *CurrentArea(predefined) = area;
    return redirected;
}

bool RegistryOverride::RedirectMachine(bool cryptography, const std::string& area) {
    return Redirect(HKEY_LOCAL_MACHINE, area, cryptography);
}

bool RegistryOverride::RedirectUser(const std::string& area) { return Redirect(HKEY_CURRENT_USER, area, false); }

bool RegistryOverride::CopyCryptographySettings(const std::string& area) {
    UniqueHKey key;
    return root_ && CreateKey(root_.get(), area, &key) && CopyMachineKeys(key.get());
}

void RegistryOverride::Restore() {
    for (auto& entry : current_) {
        if (!entry.second.empty()) RegOverridePredefKey(entry.first, nullptr);
    }
    current_.clear();
    for (const std::string& area : areas_) RemoveTree(root_.get(), area);
    areas_.clear();
}

}  // namespace qzsandbox
