// Faults part-way through the module's multi-step operations, injected by keys that
// refuse access, at each step in turn: the recursive copy and deletion at every key of a
// tree, registration and unregistration at every level they write or prune, property
// saves at every level of a settings path, and the object-ID map's promotion and move at
// each of their writes. Each case checks what stays behind and that no handle stays open.
#include "qzframework.h"

#include "handle_count.h"
#include "registry_model.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr GUID kObject = {0x0B1EC700, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kIdA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kIdB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }
std::string Bytes(const GUID& id) { return Bytes(&id, sizeof id); }

// The tree the copy and deletion cases work on: three levels, values of several types at
// most of them, an empty key and a key with only sub-keys.
RegistryModel SourceTree() {
    const DWORD number = 7;
    RegistryModel model;
    model.SetValue("T", "", REG_SZ, Text("top"));
    model.SetValue("T", "n", REG_DWORD, Bytes(&number, sizeof number));
    model.SetValue("T\\A", "a", REG_SZ, Text("a"));
    model.SetValue("T\\A\\A1", "x", REG_BINARY, std::string("\x01\x00\x02", 3));
    model.SetValue("T\\A\\A2\\Deep", "d", REG_EXPAND_SZ, Text("%deep%"));
    model.SetValue("T\\B", "b", REG_MULTI_SZ, std::string("b\0c\0", 5));
    model.Ensure("T\\C");
    return model;
}

// The same path with its first component replaced: T\A\A1 -> D\A\A1.
std::string Rebased(const std::string& path, const char* root) {
    const size_t separator = path.find('\\');
    return root + (separator == std::string::npos ? std::string() : path.substr(separator));
}

class Faults : public RegistrySandbox {
protected:
    // Runs one faulted call, counting the process's handles around it.
    template <typename Call>
    auto Faulted(Call call) {
        const size_t before = CountProcessHandles();
        const auto result = call();
        EXPECT_EQ(before, CountProcessHandles()) << "a handle stayed open";
        ++faults_;
        return result;
    }
    void Report(const char* what) const { std::printf("[ figures  ] %s: %d faults injected\n", what, faults_); }

    int faults_ = 0;
};

TEST_F(Faults, CopyStopsAtEachRefusedKeyOfEitherTree) {
    const RegistryModel source = SourceTree();
    BuildTree(HKEY_CURRENT_USER, source, "T");
    ASSERT_EQ(source.Dump("T"), DumpTree(HKEY_CURRENT_USER, "T")) << "the model and the registry disagree";
    // Unfaulted, the copy is the whole tree; it also loads what the copy needs.
    ASSERT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "T", "D"));
    ASSERT_EQ(DumpTree(HKEY_CURRENT_USER, "T"), DumpTree(HKEY_LOCAL_MACHINE, "D"));

    for (const std::string& key : source.KeyPaths("T")) {
        for (const bool sourceRefuses : {true, false}) {
            SCOPED_TRACE((sourceRefuses ? "source unreadable at " : "destination read-only at ") + key);
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, "D");
            RegistryModel expected;
            const std::string destinationKey = Rebased(key, "D");
            std::optional<NoAccessKey> unreadable;
            std::optional<ReadOnlyKey> readOnly;
            if (sourceRefuses) {
                unreadable.emplace(HKEY_CURRENT_USER, key.c_str());
                expected.CopyFrom(source, "T", "D", {key}, {});
            } else {
                // The key that refuses exists beforehand, with the levels above it.
                ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, destinationKey.c_str()));
                readOnly.emplace(HKEY_LOCAL_MACHINE, destinationKey.c_str());
                expected.Ensure(destinationKey);
                expected.CopyFrom(source, "T", "D", {}, {destinationKey});
            }
            EXPECT_EQ(QZ_E_ACCESSDENIED,
                      Faulted([] { return QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "T", "D"); }));
            unreadable.reset();
            readOnly.reset();
            EXPECT_EQ(expected.Dump("D"), DumpTree(HKEY_LOCAL_MACHINE, "D"));
            EXPECT_EQ(source.Dump("T"), DumpTree(HKEY_CURRENT_USER, "T")) << "the source changed";
        }
    }
    Report("recursive copy");
}

TEST_F(Faults, DeletionStopsAtEachRefusedKey) {
    const RegistryModel source = SourceTree();
    BuildTree(HKEY_CURRENT_USER, source, "T");
    ASSERT_EQ(QZ_S_OK, QZDeleteRegistryKey(HKEY_CURRENT_USER, "T"));
    for (const std::string& key : source.KeyPaths("T")) {
        for (const bool unreadable : {false, true}) {
            SCOPED_TRACE((unreadable ? "no access at " : "read-only at ") + key);
            RegDeleteTreeA(HKEY_CURRENT_USER, "T");
            BuildTree(HKEY_CURRENT_USER, source, "T");
            RegistryModel expected = source;
            expected.DeleteTree("T", {key});
            {
                std::unique_ptr<LockedKey> lock;
                if (unreadable) {
                    lock = std::make_unique<NoAccessKey>(HKEY_CURRENT_USER, key.c_str());
                } else {
                    lock = std::make_unique<ReadOnlyKey>(HKEY_CURRENT_USER, key.c_str());
                }
                EXPECT_EQ(QZ_E_ACCESSDENIED, Faulted([] { return QZDeleteRegistryKey(HKEY_CURRENT_USER, "T"); }));
            }
            EXPECT_EQ(expected.Dump("T"), DumpTree(HKEY_CURRENT_USER, "T"));
        }
    }
    Report("recursive deletion");
}

// The registration of kClsidAlpha in "Cat", in model form.
const std::string kMakerRoot = "SOFTWARE\\Norvane";
const std::string kComponentRoot = "SOFTWARE\\Norvane\\Component Installed";
const std::string kCategories = kComponentRoot + "\\Category";
const std::string kCat = kCategories + "\\Cat";

class RegistrationFaults : public Faults {
protected:
    void SetUp() override {
        Faults::SetUp();
        module_ = GetModuleHandleA(nullptr);
        fullPath_ = ExecutablePath();
        bareName_ = fullPath_.substr(fullPath_.find_last_of('\\') + 1);
    }
    static void Clear() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"); }

    HINSTANCE module_ = nullptr;
    std::string bareName_;
    std::string fullPath_;
};

// A key that refuses all access stops the creation of keys below it. Wine lets a single
// new key be made below such a key and refuses only paths of two or more new levels, so
// every refusing key below has at least two missing levels under it, or is the very key
// the operation opens.
TEST_F(RegistrationFaults, RegistrationStopsWhereItCannotCreateItsKeys) {
    const std::string component = ComponentKey(kClsidAlpha);
    struct Case {
        std::string locked;  // exists beforehand, alone, and refuses all access
        bool componentWritten;
    } cases[] = {
        {kMakerRoot, false},      // the component key is two levels below
        {kComponentRoot, true},   // the membership is three levels below
        {kCategories, true},      // and two below this one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        Clear();
        ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, c.locked.c_str()));
        RegistryModel expected;
        expected.Ensure("SOFTWARE");
        expected.Ensure(c.locked);
        if (c.componentWritten) {
            expected.SetValue(component, "", REG_SZ, Text("Friendly"));
            expected.SetValue(component, QZ_VALUE_FILE, REG_SZ, Text(bareName_.c_str()));
        }
        {
            NoAccessKey lock(HKEY_LOCAL_MACHINE, c.locked.c_str());
            EXPECT_EQ(QZ_E_ACCESSDENIED, Faulted([this] {
                          return QZRegisterServerEx(module_, kClsidAlpha, "Friendly", "Cat", nullptr, nullptr, TRUE);
                      }));
        }
        // What the steps before the refused one wrote stays; the count, the last step,
        // is never reached.
        EXPECT_EQ(expected.Dump("SOFTWARE"), DumpTree(HKEY_LOCAL_MACHINE, "SOFTWARE"));
    }
    Report("registration");
}

TEST_F(RegistrationFaults, UnregistrationKeepsEachKeyThatRefusesToGo) {
    const std::string component = ComponentKey(kClsidAlpha);
    const std::string membership = MembershipKey("Cat", kClsidAlpha);
    const std::string map = component + "\\Object ID Map";
    RegistryModel registered;
    registered.SetValue(component, "", REG_SZ, Text("Friendly"));
    registered.SetValue(component, QZ_VALUE_FILE, REG_SZ, Text(fullPath_.c_str()));
    registered.SetValue(component + "\\Object\\" + GuidString(kObject) + "\\Default Settings", "v", REG_SZ,
                        Text("x"));
    registered.SetValue(map, "Doc", REG_BINARY, Bytes(kIdA));
    registered.SetValue(membership, "", REG_SZ, Text("Friendly"));
    // A second category the component is no member of, so that Category is not empty.
    struct Case {
        const char* name;
        std::string locked;
        bool noAccess;  // else read-only
        tagQZINTRFCRESULT result;
        std::function<void(RegistryModel&)> expect;  // from the registered state
    } cases[] = {
        // An emptied key is pruned only if it can be read and deleted; Wine lets a key
        // that may only be read be deleted, so these refuse all access.
        {"emptied category key", kCat, true, QZ_S_OK,
         [&](RegistryModel& m) {
             m.DeleteTree(membership);
             m.DeleteTree(component);
         }},
        {"emptied Category key", kCategories, true, QZ_S_OK,
         [&](RegistryModel& m) {
             m.DeleteTree(membership);
             m.DeleteTree(kCat);
             m.DeleteTree(component);
         }},
        {"emptied component root", kComponentRoot, true, QZ_S_OK,
         [&](RegistryModel& m) {
             m.DeleteTree(kCategories);
             m.DeleteTree(component);
         }},
        {"emptied maker root", kMakerRoot, true, QZ_S_OK, [&](RegistryModel& m) { m.DeleteTree(kComponentRoot); }},
        // The component key's own subtree stops the removal part-way: the keys sorted
        // before the refused one are gone, the component key with its values stays.
        {"a sub-key of the component key", map, false, QZ_E_ACCESSDENIED,
         [&](RegistryModel& m) {
             m.DeleteTree(kCategories);
             m.DeleteTree(component, {map});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        BuildTree(HKEY_LOCAL_MACHINE, registered, "SOFTWARE");
        RegistryModel expected = registered;
        c.expect(expected);
        {
            std::unique_ptr<LockedKey> lock;
            if (c.noAccess) {
                lock = std::make_unique<NoAccessKey>(HKEY_LOCAL_MACHINE, c.locked.c_str());
            } else {
                lock = std::make_unique<ReadOnlyKey>(HKEY_LOCAL_MACHINE, c.locked.c_str());
            }
            ASSERT_TRUE(lock->locked());
            EXPECT_EQ(c.result, Faulted([] { return QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr); }));
        }
        EXPECT_EQ(expected.Dump("SOFTWARE"), DumpTree(HKEY_LOCAL_MACHINE, "SOFTWARE"));
    }
    // After the part-way removal the component is still registered and named.
    char name[16];
    DWORD size = 0;
    EXPECT_EQ(QZ_S_OK, QZGetComponentFriendlyName(kClsidAlpha, name, sizeof name, &size));
    EXPECT_STREQ("Friendly", name);
    Report("unregistration");
}

TEST_F(Faults, PropertySavesRefusedAtEachLevelOfTheSettingsPath) {
    const std::string component = ComponentKey(kClsidAlpha);
    const std::string object = component + "\\Object\\" + GuidString(kObject);
    const std::string client = object + "\\User Settings\\Viewer";
    tagQZCLIENTID viewer;
    std::memset(&viewer, 0, sizeof viewer);
    std::strcpy(viewer.szClientName, "Viewer");
    const DWORD number = 5;
    const BYTE* data = reinterpret_cast<const BYTE*>(&number);
    struct Case {
        const char* name;
        HKEY hive;
        std::string locked;
        std::function<tagQZINTRFCRESULT()> save;
    };
    std::vector<Case> cases;
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const BOOL perUser = hive == HKEY_CURRENT_USER;
        // Each level with two or more missing levels below it, and the settings key itself.
        for (const std::string& level : {kComponentRoot, component, component + "\\Object", object, client}) {
            cases.push_back({perUser ? "per-user object setting" : "machine-wide object setting", hive, level,
                             [=, &viewer] {
                                 return QZSaveObjectPropertyValue(kClsidAlpha, kObject, viewer, perUser, "n",
                                                                  QZ_VT_DWORD, data, sizeof number);
                             }});
        }
    }
    cases.push_back({"component property", HKEY_LOCAL_MACHINE, component, [=] {
                         return QZSaveComponentPropertyValue(kClsidAlpha, "n", QZ_VT_DWORD, data, sizeof number);
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", refused at " + c.locked);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeA(hive, "SOFTWARE");
        // The settings path exists down to the refusing key, which holds a value already;
        // the save must leave both hives as they were.
        SetDword(c.hive, c.locked.c_str(), "n", 1);
        const std::string before = DumpTree(machine(), "") + DumpTree(user(), "");
        {
            NoAccessKey lock(c.hive, c.locked.c_str());
            EXPECT_EQ(QZ_E_ACCESSDENIED, Faulted(c.save));
        }
        EXPECT_EQ(before, DumpTree(machine(), "") + DumpTree(user(), "")) << "a save wrote although refused";
    }
    Report("property saves");
}

class ObjectIdFaults : public Faults {
protected:
    const std::string map_ = ComponentKey(kClsidAlpha) + "\\Object ID Map";
    std::string Tree(const GUID& id) const { return ComponentKey(kClsidAlpha) + "\\Object\\" + GuidString(id); }
    std::string Entry(HKEY hive) const {
        std::string data;
        return GetValue(hive, map_.c_str(), "Doc", &data) ? data : "<absent>";
    }
};

TEST_F(ObjectIdFaults, PromotionAndMoveRefusedAtEachStep) {
    // Per-user settings of two clients under the per-user identifier B.
    RegistryModel settings;
    settings.SetValue(Tree(kIdB) + "\\User Settings\\Viewer", "zoom", REG_SZ, Text("200"));
    settings.SetValue(Tree(kIdB) + "\\User Settings\\Editor\\Panes", "count", REG_SZ, Text("3"));
    settings.SetValue(Tree(kIdB) + "\\User Settings\\Zed", "z", REG_SZ, Text("z"));
    const std::string editor = Tree(kIdB) + "\\User Settings\\Editor";

    enum class Lock { NoAccess, ReadOnly };
    struct Case {
        const char* name;
        bool machineEntry;  // A in the machine-wide map; B is always in the per-user one
        std::string locked;
        Lock lock;
        GUID returned;
        std::string machineAfter, userAfter;
        std::function<void(RegistryModel&)> expect;  // the per-user trees, from `settings`
    };
    const std::string a = Bytes(kIdA), b = Bytes(kIdB);
    Case cases[] = {
        {"move: the per-user tree cannot be read", true, Tree(kIdB), Lock::NoAccess, kIdA, a, b,
         [&](RegistryModel& m) { m.Ensure(Tree(kIdA)); }},
        {"move: a client's settings cannot be read", true, editor, Lock::NoAccess, kIdA, a, b,
         [&](RegistryModel& m) { m.CopyFrom(settings, Tree(kIdB), Tree(kIdA), {editor}, {}); }},
        // Copied, so the old tree goes although the stale entry cannot; a later call finds
        // the tree missing and only tries the entry again.
        {"move: the per-user entry cannot be removed", true, map_, Lock::ReadOnly, kIdA, a, b,
         [&](RegistryModel& m) {
             m.CopyFrom(settings, Tree(kIdB), Tree(kIdA));
             m.DeleteTree(Tree(kIdB));
         }},
        {"move: the old tree cannot be removed whole", true, editor, Lock::ReadOnly, kIdA, a, "<absent>",
         [&](RegistryModel& m) {
             m.CopyFrom(settings, Tree(kIdB), Tree(kIdA));
             m.DeleteTree(Tree(kIdB), {editor});
         }},
        {"promotion: the per-user entry cannot be removed", false, map_, Lock::ReadOnly, kIdB, b, b,
         [](RegistryModel&) {}},
    };
    GUID warmUp;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidBeta, "Doc", &warmUp, FALSE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeA(hive, "SOFTWARE");
        BuildTree(HKEY_CURRENT_USER, settings, "SOFTWARE");
        if (c.machineEntry) SetValue(HKEY_LOCAL_MACHINE, map_.c_str(), "Doc", REG_BINARY, &kIdA, sizeof kIdA);
        SetValue(HKEY_CURRENT_USER, map_.c_str(), "Doc", REG_BINARY, &kIdB, sizeof kIdB);
        RegistryModel expected = settings;
        c.expect(expected);

        GUID returned = GUID_NULL;
        for (int call = 0; call < 2; ++call) {
            // The second call meets what the first left and must not make it worse.
            std::unique_ptr<LockedKey> lock;
            if (c.lock == Lock::NoAccess) {
                lock = std::make_unique<NoAccessKey>(HKEY_CURRENT_USER, c.locked.c_str());
            } else {
                lock = std::make_unique<ReadOnlyKey>(HKEY_CURRENT_USER, c.locked.c_str());
            }
            EXPECT_EQ(QZ_S_OK, Faulted([&] { return QZGenerateObjectID(kClsidAlpha, "Doc", &returned, FALSE); }));
            EXPECT_TRUE(IsEqualGUID(c.returned, returned)) << "call " << call;
        }
        EXPECT_EQ(c.machineAfter, Entry(HKEY_LOCAL_MACHINE));
        EXPECT_EQ(c.userAfter, Entry(HKEY_CURRENT_USER));
        // Nothing of the settings is lost: they are under one identifier or the other.
        for (const GUID* id : {&kIdA, &kIdB}) {
            EXPECT_EQ(expected.Dump(Tree(*id)), DumpTree(HKEY_CURRENT_USER, Tree(*id).c_str()))
                << "settings under " << GuidString(*id);
        }
    }
    Report("object-ID map");
}

}  // namespace
