// Random trees, then random copies, deletions, key creations and value writes and
// deletions through the module's registry exports, in both hives. After every step both
// trees must equal the model's; every copy must also equal what the system's own
// RegCopyTreeA makes of the same source and destination. A failure names its seed;
// QZ_MODEL_SEED=<n> runs that seed alone.
#include "qzframework.h"

#include "registry_model.h"
#include "registry_sandbox.h"
#include "soak_support.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr int kSeeds = 30;
constexpr int kStepsPerSeed = 40;
constexpr char kRoot[] = "R";
constexpr char kScratch[] = "Scratch";

// Names of one fixed case each, few enough that paths meet and merge.
const char* const kKeyNames[] = {"a", "B", "cc", "Dd", "e"};
const char* const kValueNames[] = {"", "v", "W", "xx"};
const DWORD kValueTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE};

class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    size_t Below(size_t bound) { return static_cast<size_t>(engine_() % bound); }
    bool Percent(unsigned percent) { return Below(100) < percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    std::string Text(size_t longest) {
        std::string text;
        for (size_t i = Below(longest + 1); i > 0; --i) text += static_cast<char>('a' + Below(26));
        return text;
    }

private:
    std::mt19937 engine_;
};

// Data of a type as another program might store it. Strings are well-formed ASCII with
// their NULs: the ANSI calls convert those both ways without change.
std::string RandomData(Random& random, DWORD type) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return random.Text(12) + '\0';
        case REG_MULTI_SZ: {
            std::string data;
            for (size_t i = random.Below(3); i > 0; --i) data += random.Text(6) + 'x' + '\0';
            return data + '\0';
        }
        case REG_DWORD: return random.Text(4).append(4, '\0').substr(0, 4);
        case REG_QWORD: return random.Text(8).append(8, '\x01').substr(0, 8);
        default: {
            std::string data;
            for (size_t i = random.Below(25); i > 0; --i) data += static_cast<char>(random.Below(256));
            return data;
        }
    }
}

bool IsSameOrBelow(const std::string& path, const std::string& ancestor) {
    return path == ancestor || path.compare(0, ancestor.size() + 1, ancestor + "\\") == 0;
}

struct Hive {
    HKEY root;
    const char* name;
    RegistryModel model;
};

class RandomRegistry : public RegistrySandbox {
protected:
    // An existing key below the root, or now and then one that does not exist yet.
    std::string AnyPath(Random& random, const Hive& hive, unsigned newPercent) {
        std::vector<std::string> paths = hive.model.KeyPaths(kRoot);
        std::string path = paths.empty() ? kRoot : paths[random.Below(paths.size())];
        if (paths.empty() || random.Percent(newPercent)) {
            for (size_t i = 1 + random.Below(2); i > 0; --i) path = JoinPath(path, random.Pick(kKeyNames));
        }
        return path;
    }

    void BuildRandomTree(Random& random, Hive& hive) {
        hive.model.Ensure(kRoot);
        for (size_t keys = 3 + random.Below(15); keys > 0; --keys) {
            const std::string path = AnyPath(random, hive, 80);
            hive.model.Ensure(path);
            for (size_t values = random.Below(4); values > 0; --values) {
                const DWORD type = random.Pick(kValueTypes);
                hive.model.SetValue(path, random.Pick(kValueNames), type, RandomData(random, type));
            }
        }
        BuildTree(hive.root, hive.model, kRoot);
    }

    // What RegCopyTreeA makes of copying `source` over the destination as it is now.
    std::string SystemCopy(const Hive& from, const std::string& source, const Hive& to, const std::string& destination) {
        RegDeleteTreeA(HKEY_CURRENT_USER, kScratch);
        HKEY scratch = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &scratch, nullptr));
        if (KeyExists(to.root, destination.c_str())) {
            EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeA(to.root, destination.c_str(), scratch));
        }
        EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeA(from.root, source.c_str(), scratch));
        RegCloseKey(scratch);
        const std::string tree = DumpTree(HKEY_CURRENT_USER, kScratch);
        RegDeleteTreeA(HKEY_CURRENT_USER, kScratch);
        return tree;
    }

    // One random operation through the module; its expected result and the model's new
    // state. Returns what it did, for the failure message.
    std::string Step(Random& random, Hive (&hives)[2]) {
        Hive& hive = hives[random.Below(2)];
        const size_t operation = random.Below(100);
        if (operation < 40) {
            Hive& target = hives[random.Below(2)];
            const std::string source = AnyPath(random, hive, 10);
            const std::string destination = AnyPath(random, target, 50);
            const std::string what = std::string("copy ") + hive.name + "\\" + source + " to " + target.name + "\\" +
                                     destination;
            const bool sameHive = &hive == &target;
            if (sameHive && IsSameOrBelow(source, destination) && source != destination) {
                // A source inside its destination is read while it is written; not modelled.
                return what + " (skipped)";
            }
            if (sameHive && IsSameOrBelow(destination, source)) {
                EXPECT_EQ(QZ_E_INVALIDARG,
                          QZCopyRegistryKey(hive.root, target.root, source.c_str(), destination.c_str()))
                    << what;
                return what + " (refused)";
            }
            if (!hive.model.Exists(source)) {
                EXPECT_EQ(QZ_E_REGISTRY, QZCopyRegistryKey(hive.root, target.root, source.c_str(), destination.c_str()))
                    << what;
                target.model.Ensure(destination);
                return what + " (no source)";
            }
            const std::string system = SystemCopy(hive, source, target, destination);
            EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(hive.root, target.root, source.c_str(), destination.c_str())) << what;
            EXPECT_EQ(system, DumpTree(target.root, destination.c_str())) << what << ": RegCopyTreeA differs";
            // Within one hive the model copies from a snapshot of itself.
            const RegistryModel before = hive.model;
            target.model.CopyFrom(sameHive ? before : hive.model, source, destination);
            return what;
        }
        if (operation < 55) {
            const std::string path = AnyPath(random, hive, 15);
            const bool exists = hive.model.Exists(path);
            EXPECT_EQ(exists ? QZ_S_OK : QZ_E_REGISTRY, QZDeleteRegistryKey(hive.root, path.c_str())) << path;
            hive.model.DeleteTree(path);
            return std::string("delete ") + hive.name + "\\" + path;
        }
        if (operation < 80) {
            const std::string path = AnyPath(random, hive, 30);
            const std::string name = random.Pick(kValueNames);
            const std::string text = random.Text(10);
            // The default value by a null name or an empty one.
            const char* valueName = name.empty() && random.Percent(50) ? nullptr : name.c_str();
            EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(hive.root, path.c_str(), valueName, text.c_str())) << path;
            hive.model.SetValue(path, name, REG_SZ, text + '\0');
            return std::string("write ") + hive.name + "\\" + path + " @" + name;
        }
        if (operation < 90) {
            const std::string path = AnyPath(random, hive, 10);
            const ModelKey* key = hive.model.Find(path);
            std::string name = random.Pick(kValueNames);
            if (key != nullptr && !key->values.empty() && random.Percent(70)) {
                name = key->values[random.Below(key->values.size())].name;
            }
            const bool removed = hive.model.DeleteValue(path, name);
            EXPECT_EQ(removed ? QZ_S_OK : QZ_E_REGISTRY,
                      QZDeleteRegistryValueName(hive.root, path.c_str(), name.empty() ? nullptr : name.c_str()))
                << path << " @" << name;
            return std::string("delete value ") + hive.name + "\\" + path + " @" + name;
        }
        const std::string path = AnyPath(random, hive, 60);
        EXPECT_EQ(QZ_S_OK, QZAddRegistryKey(hive.root, path.c_str())) << path;
        hive.model.Ensure(path);
        return std::string("add ") + hive.name + "\\" + path;
    }
};

TEST_F(RandomRegistry, PrimitivesAgreeWithTheModelStepByStep) {
    std::vector<unsigned> seeds;
    if (const char* only = std::getenv("QZ_MODEL_SEED")) {
        seeds.push_back(static_cast<unsigned>(std::strtoul(only, nullptr, 10)));
    } else {
        for (unsigned seed = 1; seed <= kSeeds; ++seed) seeds.push_back(seed);
    }
    int steps = 0, copies = 0;
    Stopwatch watch;
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with QZ_MODEL_SEED=" + std::to_string(seed) + ")");
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeA(root, kRoot);
        Hive hives[2] = {{HKEY_CURRENT_USER, "HKCU", {}}, {HKEY_LOCAL_MACHINE, "HKLM", {}}};
        Random random(seed);
        for (Hive& hive : hives) BuildRandomTree(random, hive);
        for (const Hive& hive : hives) ASSERT_EQ(hive.model.Dump(kRoot), DumpTree(hive.root, kRoot)) << "as built";

        std::string history;
        for (int step = 0; step < kStepsPerSeed; ++step) {
            const std::string what = Step(random, hives);
            history += "  " + std::to_string(step) + ": " + what + "\n";
            ++steps;
            if (what.compare(0, 5, "copy ") == 0) ++copies;
            for (const Hive& hive : hives) {
                ASSERT_EQ(hive.model.Dump(kRoot), DumpTree(hive.root, kRoot))
                    << hive.name << " after step " << step << " of seed " << seed << ":\n"
                    << history;
            }
            if (HasFailure()) FAIL() << "seed " << seed << ", steps so far:\n" << history;
        }
    }
    std::printf("[ figures  ] %zu seeds, %d random steps (%d copies) in %.0f ms\n", seeds.size(), steps, copies,
                watch.Milliseconds());
}

}  // namespace
