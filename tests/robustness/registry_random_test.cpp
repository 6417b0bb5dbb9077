// Random trees, then random copies, deletions, key creations and value writes and
// deletions through the module's registry exports, in both hives. After every step both
// trees must equal the model's; every copy must also equal what the system's own
// RegCopyTreeW makes of the same source and destination. Names and string data reach
// beyond the ANSI code page: the trees are built and read with the wide functions, and
// the exports are handed only paths and names that the code page spells. A failure names
// its seed; QZ_MODEL_SEED=<n> runs that seed alone.
#include "qzframework.h"

#include "registry_model.h"
#include "registry_sandbox.h"
#include "soak_support.h"
#include "wide_registry.h"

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

// Names (UTF-8), few enough that paths meet and merge. Some the ANSI code pages of the
// runs cannot spell (Polish l, Hangul), some only code page 932 can (Japanese, Cyrillic,
// fullwidth letters), pairs that the registry folds to one name (the fullwidth x-a and x-A,
// zhe and ZHE, l and L with stroke).
const char* const kKeyNames[] = {"a", "B", "cc", "Dd", "e", "\u0142", "\u0141x", "\ud55c\uae00",
                                 "\u65e5\u672c", "x\uff41", "x\uff21", "\u0436", "\u0416y", "\u00e9"};
const char* const kValueNames[] = {"", "v", "W", "xx", "\u0141", "\u8a2d\u5b9a", "\u00c9"};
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
    // Text with characters of every kind the names have, and one beyond the BMP.
    std::wstring WideText(size_t longest) {
        static const wchar_t kLetters[] = L"az\u00e9\u0142\u0436\u65e5\uff41\ud55c";
        std::wstring text;
        for (size_t i = Below(longest + 1); i > 0; --i) {
            if (Percent(10)) {
                text += L"\U0001F600";
            } else {
                text += kLetters[Below(std::size(kLetters) - 1)];
            }
        }
        return text;
    }

private:
    std::mt19937 engine_;
};

// Data of a type as another program might store it: strings in UTF-16 with their NULs.
std::string RandomData(Random& random, DWORD type) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return WideData(random.WideText(12));
        case REG_MULTI_SZ: {
            std::string data;
            for (size_t i = random.Below(3); i > 0; --i) data += WideData(random.WideText(6) + L"x");
            return data + WideData(L"");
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

// Compared as the registry compares names.
bool IsSameOrBelow(const std::string& path, const std::string& ancestor) {
    const std::wstring folded = FoldName(path), above = FoldName(ancestor);
    return folded == above || folded.compare(0, above.size() + 1, above + L"\\") == 0;
}

// The path or name as the exports take it, in the ANSI code page; false when it cannot
// spell it.
bool Spelt(const std::string& utf8, std::string* ansi) { return ToAnsi(Wide(utf8), ansi); }
std::string Ansi(const std::string& utf8) {
    std::string ansi;
    EXPECT_TRUE(Spelt(utf8, &ansi)) << utf8;
    return ansi;
}

struct Hive {
    HKEY root;
    const char* name;
    RegistryModel model;
};

class RandomRegistry : public RegistrySandbox {
protected:
    // An existing key below the root, or now and then one that does not exist yet. With
    // `spelt`, only one whose path the ANSI code page spells, for handing to an export.
    std::string AnyPath(Random& random, const Hive& hive, unsigned newPercent, bool spelt = true) {
        std::string ansi;
        std::vector<std::string> paths;
        for (const std::string& path : hive.model.KeyPaths(kRoot)) {
            if (!spelt || Spelt(path, &ansi)) paths.push_back(path);
        }
        std::string path = paths.empty() ? kRoot : paths[random.Below(paths.size())];
        if (paths.empty() || random.Percent(newPercent)) {
            for (size_t i = 1 + random.Below(2); i > 0; --i) {
                std::string name = random.Pick(kKeyNames);
                while (spelt && !Spelt(name, &ansi)) name = random.Pick(kKeyNames);
                path = JoinPath(path, name);
            }
        }
        return path;
    }
    // A value name the ANSI code page spells.
    std::string AnyValueName(Random& random) {
        std::string name = random.Pick(kValueNames), ansi;
        while (!Spelt(name, &ansi)) name = random.Pick(kValueNames);
        return name;
    }

    void BuildRandomTree(Random& random, Hive& hive) {
        hive.model.Ensure(kRoot);
        for (size_t keys = 3 + random.Below(15); keys > 0; --keys) {
            const std::string path = AnyPath(random, hive, 80, false);
            hive.model.Ensure(path);
            for (size_t values = random.Below(4); values > 0; --values) {
                const DWORD type = random.Pick(kValueTypes);
                hive.model.SetValue(path, random.Pick(kValueNames), type, RandomData(random, type));
            }
        }
        BuildTreeW(hive.root, hive.model, kRoot);
    }

    // What RegCopyTreeW makes of copying `source` over the destination as it is now.
    std::string SystemCopy(const Hive& from, const std::string& source, const Hive& to, const std::string& destination) {
        RegDeleteTreeA(HKEY_CURRENT_USER, kScratch);
        {
            qz::UniqueHKey scratch;
            EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                     nullptr, scratch.put(), nullptr));
            if (KeyExistsW(to.root, Wide(destination))) {
                EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeW(to.root, Wide(destination).c_str(), scratch.get()));
            }
            EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeW(from.root, Wide(source).c_str(), scratch.get()));
        }
        const std::string tree = DumpTreeW(HKEY_CURRENT_USER, Wide(kScratch));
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
                          QZCopyRegistryKey(hive.root, target.root, Ansi(source).c_str(), Ansi(destination).c_str()))
                    << what;
                return what + " (refused)";
            }
            if (!hive.model.Exists(source)) {
                EXPECT_EQ(QZ_E_REGISTRY,
                          QZCopyRegistryKey(hive.root, target.root, Ansi(source).c_str(), Ansi(destination).c_str()))
                    << what;
                target.model.Ensure(destination);
                return what + " (no source)";
            }
            const std::string system = SystemCopy(hive, source, target, destination);
            EXPECT_EQ(QZ_S_OK,
                      QZCopyRegistryKey(hive.root, target.root, Ansi(source).c_str(), Ansi(destination).c_str()))
                << what;
            EXPECT_EQ(system, DumpTreeW(target.root, Wide(destination))) << what << ": RegCopyTreeW differs";
            // Within one hive the model copies from a snapshot of itself.
            const RegistryModel before = hive.model;
            target.model.CopyFrom(sameHive ? before : hive.model, source, destination);
            return what;
        }
        if (operation < 55) {
            const std::string path = AnyPath(random, hive, 15);
            const bool exists = hive.model.Exists(path);
            EXPECT_EQ(exists ? QZ_S_OK : QZ_E_REGISTRY, QZDeleteRegistryKey(hive.root, Ansi(path).c_str())) << path;
            hive.model.DeleteTree(path);
            return std::string("delete ") + hive.name + "\\" + path;
        }
        if (operation < 80) {
            const std::string path = AnyPath(random, hive, 30);
            const std::string name = AnyValueName(random);
            const std::string text = random.Text(10);
            // The default value by a null name or an empty one.
            const std::string ansiName = Ansi(name);
            const char* valueName = name.empty() && random.Percent(50) ? nullptr : ansiName.c_str();
            EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(hive.root, Ansi(path).c_str(), valueName, text.c_str()))
                << path;
            hive.model.SetValue(path, name, REG_SZ, WideData(Wide(text)));
            return std::string("write ") + hive.name + "\\" + path + " @" + name;
        }
        if (operation < 90) {
            const std::string path = AnyPath(random, hive, 10);
            const ModelKey* key = hive.model.Find(path);
            std::string name = AnyValueName(random), ansiName;
            if (key != nullptr && !key->values.empty() && random.Percent(70)) {
                const std::string& existing = key->values[random.Below(key->values.size())].name;
                if (Spelt(existing, &ansiName)) name = existing;
            }
            ansiName = Ansi(name);
            const bool removed = hive.model.DeleteValue(path, name);
            EXPECT_EQ(removed ? QZ_S_OK : QZ_E_REGISTRY,
                      QZDeleteRegistryValueName(hive.root, Ansi(path).c_str(), name.empty() ? nullptr : ansiName.c_str()))
                << path << " @" << name;
            return std::string("delete value ") + hive.name + "\\" + path + " @" + name;
        }
        const std::string path = AnyPath(random, hive, 60);
        EXPECT_EQ(QZ_S_OK, QZAddRegistryKey(hive.root, Ansi(path).c_str())) << path;
        hive.model.Ensure(path);
        return std::string("add ") + hive.name + "\\" + path;
    }
};

TEST(CodePage, IsTheOneTheRunAskedFor) { ExpectAskedCodePage(); }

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
        for (const Hive& hive : hives) ASSERT_EQ(hive.model.Dump(kRoot), DumpTreeW(hive.root, Wide(kRoot))) << "as built";

        std::string history;
        for (int step = 0; step < kStepsPerSeed; ++step) {
            const std::string what = Step(random, hives);
            history += "  " + std::to_string(step) + ": " + what + "\n";
            ++steps;
            if (what.compare(0, 5, "copy ") == 0) ++copies;
            for (const Hive& hive : hives) {
                ASSERT_EQ(hive.model.Dump(kRoot), DumpTreeW(hive.root, Wide(kRoot)))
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
