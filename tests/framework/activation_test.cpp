// Activation from the component registry, module path resolution with real files, and
// the loaded-library list that QZFreeUnusedLibraries prunes.
#include "qzframework.h"

#include "component_fixtures.h"
#include "fixture_provider.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Out pointers start at this non-null value, so a test can tell a call that stored null from one
// that left the pointer alone. It is only compared, never dereferenced.
void* const kUnset = reinterpret_cast<void*>(0xBAADF00D);

// The list that QZFreeUnusedLibraries prunes outlives a single test, since it belongs to the
// framework this executable imports. The fixture therefore empties it after each test, besides
// what RegistrySandbox does for the registry.
class Activation : public RegistrySandbox {
protected:
    // The order matters: first the answers are set to S_OK, then one pass drops the entries, and
    // the sandbox goes last. A test that stopped early may have left an answer of S_FALSE or
    // E_FAIL, which would keep its module listed.
    void TearDown() override {
        // Whatever a test left listed goes now, so that the next one starts unloaded.
        for (const char* name : {"comp_unload_ctl", "comp_create_fails", "comp_getclass_fails", "comp_no_entry"}) {
            // The state is null for a module that is not loaded, so a test needs to have loaded
            // none of these.
            if (FixtureCalls* calls = LoadedFixtureState(FixturePath(name))) calls->canUnloadNowAnswer = S_OK;
        }
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }
    // Tests call this repeatedly to point the same class at another module; the new "File" value
    // replaces the earlier one.
    static void RegisterFile(const std::string& file) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(kFixtureClsid).c_str(), QZ_VALUE_FILE, file.c_str());
    }
};

TEST_F(Activation, FailuresBeforeAModuleIsLoaded) {
    const std::string key = ComponentKey(kFixtureClsid);
    // The length cases sit on both sides of MAX_PATH. "C:\" and 257 letters make 260 characters,
    // 261 bytes with the NUL, and count as not registered. With 256 letters it is 259 characters,
    // which fit with their NUL in 260 bytes, so the path gets as far as the loader and fails
    // there.
    struct Case {
        const char* name;
        std::function<void()> state;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"no component key", [] {}, QZ_E_NOTREGISTERED},
        {"no File value", [&] { SetString(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, "name only"); },
         QZ_E_NOTREGISTERED},
        {"File is no string", [&] { SetDword(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_FILE, 1); },
         QZ_E_NOTREGISTERED},
        {"File of 260 characters", [&] { RegisterFile("C:\\" + std::string(257, 'a')); }, QZ_E_NOTREGISTERED},
        {"File of 260 bytes stored without its NUL",
         [&] {
             // The registry adds the NUL itself when the byte after the data is one.
             const std::string bytes(MAX_PATH + 1, 'a');
             // The buffer holds 261 letters but only 260 are stored. The byte just past the data
             // is thus an 'a' and not the string's NUL, which keeps the stored value unterminated.
             SetValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_FILE, REG_SZ, bytes.data(), MAX_PATH);
         },
         QZ_E_NOTREGISTERED},
        {"File of 259 characters naming no module", [&] { RegisterFile("C:\\" + std::string(256, 'a')); },
         QZ_E_LOADLIBRARY},
        {"module missing", [&] { RegisterFile("C:\\nowhere\\none.dll"); }, QZ_E_LOADLIBRARY},
        {"bare name missing next to the executable", [&] { RegisterFile("none-such.dll"); }, QZ_E_LOADLIBRARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its state from an absent key. The first one relies on that alone, as
        // its state function does nothing.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
        c.state();
        void* object = kUnset;
        EXPECT_EQ(c.result, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
        EXPECT_EQ(nullptr, object);
        // Without this reset the null left by the first overload would hide a second overload that
        // stores nothing.
        object = kUnset;
        EXPECT_EQ(c.result, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object,
                                             nullptr));
        EXPECT_EQ(nullptr, object);
    }
}

// The registered module is one that other tests activate successfully, so only the locked key can
// account for the refusal.
TEST_F(Activation, UnreadableComponentKeyIsAccessDenied) {
    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    // The lock comes after RegisterFile, which has to write to the same key, and holds until the
    // end of the test.
    NoAccessKey locked(HKEY_LOCAL_MACHINE, ComponentKey(kFixtureClsid).c_str());
    ASSERT_TRUE(locked.locked());
    void* object = kUnset;
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_FALSE(IsModuleLoaded(path));
}

// The registration is complete and loadable, so finding the module unloaded afterwards shows that
// the pointer is checked before any loading.
TEST_F(Activation, NullInterfacePointerIsRejectedBeforeAnythingIsLoaded) {
    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    EXPECT_EQ(QZ_E_INVALIDARG, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
    // The directory is absolute on purpose: a relative one gives QZ_E_INVALIDARG as well and would
    // hide which argument was refused.
    EXPECT_EQ(QZ_E_INVALIDARG,
              QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr, "C:\\"));
    EXPECT_FALSE(IsModuleLoaded(path));
}

TEST_F(Activation, FailuresAfterLoadingGiveTheModuleBackOnce) {
    // An arbitrary value, distinct from kUnset, so that the check on the out pointer can tell the
    // factory's value from the one the test put there.
    void* const kLeftByFactory = reinterpret_cast<void*>(0x00C0FFEE);
    // The call counts show how far each activation got: 0 and 0 without the entry point, 1 and 0
    // when no factory was handed out, 1 and 1 when the factory itself failed.
    struct Case {
        const char* name;
        const char* fixture;
        void* leftByFactory;  // what the failing CreateInstance stores
        tagQZINTRFCRESULT result;
        LONG getClassObjectCalls;
        LONG createInstanceCalls;
    } cases[] = {
        {"no DllGetClassObject", "comp_no_entry", nullptr, QZ_E_NOCLASSOBJECTENTRY, 0, 0},
        {"DllGetClassObject fails", "comp_getclass_fails", nullptr, QZ_E_GETCLASSOBJECT, 1, 0},
        {"CreateInstance fails", "comp_create_fails", nullptr, QZ_E_CREATEINSTANCE, 1, 1},
        {"CreateInstance fails and leaves a pointer", "comp_create_fails", kLeftByFactory, QZ_E_CREATEINSTANCE, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FixturePath(c.fixture);
        // The reference counting below only means something if no earlier case still holds the
        // module.
        ASSERT_FALSE(IsModuleLoaded(path));
        RegisterFile(path);
        // The test's own reference keeps the module, and with it the counters, in memory after the
        // failed activation has given back its reference. It is taken before the call so that the
        // counters cover all of it.
        HeldFixture held(path);
        FixtureCalls* calls = held.calls();
        ASSERT_NE(nullptr, calls);
        calls->failedCreationLeaves = c.leftByFactory;

        void* object = kUnset;
        EXPECT_EQ(c.result, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFixtureProbe, &object));
        // A failed CreateInstance does not clear the out pointer: what the factory stored is
        // passed through, as the last case shows. Callers have to go by the result and not by the
        // pointer.
        EXPECT_EQ(c.leftByFactory, object);
        ASSERT_TRUE(IsModuleLoaded(path)) << "the module lost more references than it was given";
        EXPECT_EQ(c.getClassObjectCalls, calls->getClassObjectCalls);
        // The recorded identifiers are meaningful only if the entry point was called, which the
        // first case never does.
        if (c.getClassObjectCalls > 0) {
            EXPECT_TRUE(IsEqualGUID(kFixtureClsid, calls->getClassObjectClsid));
            EXPECT_TRUE(IsEqualGUID(IID_IClassFactory, calls->getClassObjectIid));
        }
        EXPECT_EQ(c.createInstanceCalls, calls->createInstanceCalls);
        if (c.createInstanceCalls > 0) {
            EXPECT_TRUE(IsEqualGUID(IID_IFixtureProbe, calls->createInstanceIid));
        }
        EXPECT_EQ(0, calls->factoryReferences) << "the factory is released";
        EXPECT_EQ(0, calls->objectReferences);

        // An entry wrongly listed by the failed activation would be asked in this pass and raise
        // the count above 0.
        QZFreeUnusedLibraries();
        EXPECT_EQ(0, calls->canUnloadNowCalls) << "a failed activation lists nothing";
        // From here on the counters may no longer be read, since this gives up the reference that
        // kept their module loaded. If the module is still there afterwards, the activation kept a
        // reference of its own.
        EXPECT_TRUE(held.Release());
        EXPECT_FALSE(IsModuleLoaded(path)) << "the activation's own reference was given back";
    }
}

TEST_F(Activation, SuccessHandsOverTheObjectAndListsTheModuleOnce) {
    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    IUnknown* const outer = reinterpret_cast<IUnknown*>(0x0BADCAFE);  // handed on, never called
    // The class context takes no part: every activation is in-process.
    for (DWORD context : {DWORD(CLSCTX_INPROC_SERVER), DWORD(CLSCTX_LOCAL_SERVER), DWORD(0), DWORD(0xFFFFFFFF)}) {
        SCOPED_TRACE(context);
        // No HeldFixture is used here, so the module is loaded afresh in each round and its
        // counters start at 0. That is why the counts below are 1 in every round and not 1, 2, 3,
        // 4.
        ASSERT_FALSE(IsModuleLoaded(path));
        void* object = kUnset;
        ASSERT_EQ(QZ_S_OK, QZCreateInstance(kFixtureClsid, outer, context, IID_IUnknown, &object));
        // The state is looked up again in each round, because the pointer of the round before went
        // with the unloaded module.
        FixtureCalls* calls = LoadedFixtureState(path);
        ASSERT_NE(nullptr, calls);
        EXPECT_NE(nullptr, object);
        EXPECT_NE(kUnset, object);
        EXPECT_EQ(1, calls->getClassObjectCalls);
        EXPECT_TRUE(IsEqualGUID(kFixtureClsid, calls->getClassObjectClsid));
        EXPECT_TRUE(IsEqualGUID(IID_IClassFactory, calls->getClassObjectIid));
        EXPECT_EQ(1, calls->createInstanceCalls);
        EXPECT_EQ(outer, calls->createInstanceOuter);
        EXPECT_TRUE(IsEqualGUID(IID_IUnknown, calls->createInstanceIid));
        EXPECT_EQ(0, calls->factoryReferences) << "the factory is released";
        EXPECT_EQ(1, calls->objectReferences) << "the caller holds the only reference";

        // This drops the last reference to the object while its code is still loaded; the pass
        // that follows may unload the module.
        static_cast<IUnknown*>(object)->Release();
        QZFreeUnusedLibraries();
        EXPECT_FALSE(IsModuleLoaded(path)) << "one entry, released by the first pass";
    }
}

TEST_F(Activation, EachActivationIsOneEntryAndOnePassReleasesAll) {
    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    // Holding the module lets the test read the counters even after both entries have given back
    // their references.
    HeldFixture held(path);
    FixtureCalls* calls = held.calls();
    ASSERT_NE(nullptr, calls);
    // Two activations of one class make two entries, not one entry with a count; the totals
    // further down depend on it.
    for (int i = 0; i < 2; ++i) {
        IUnknown* object = nullptr;
        ASSERT_EQ(QZ_S_OK, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object)));
        object->Release();
    }

    calls->canUnloadNowAnswer = S_FALSE;
    QZFreeUnusedLibraries();
    // The counter is never reset, so it grows by 2 for each pass over the two entries: 2 after
    // S_FALSE, 4 after E_FAIL, 6 after S_OK. It stays at 6 once the list is empty.
    EXPECT_EQ(2, calls->canUnloadNowCalls) << "each entry is asked";
    calls->canUnloadNowAnswer = E_FAIL;  // a failure keeps the entries as well
    QZFreeUnusedLibraries();
    EXPECT_EQ(4, calls->canUnloadNowCalls);

    calls->canUnloadNowAnswer = S_OK;
    QZFreeUnusedLibraries();
    EXPECT_EQ(6, calls->canUnloadNowCalls);
    QZFreeUnusedLibraries();
    EXPECT_EQ(6, calls->canUnloadNowCalls) << "both entries are gone";
    EXPECT_TRUE(held.Release());
    EXPECT_FALSE(IsModuleLoaded(path)) << "both references were given back";
}

// One pass asks the entries oldest first: the provider fixtures log their DllCanUnloadNow
// calls, across modules, in the order they happen.
TEST_F(Activation, OnePassAsksTheOldestEntryFirst) {
    // The log is read after the provider modules have been unloaded, so the module that supplies
    // it has to stay loaded for the whole test.
    const qz::UniqueModule logModule(LoadLibraryA(FixturePath("provider_log").c_str()));
    ASSERT_TRUE(logModule);
    // Going through void* avoids the warning some compilers give when FARPROC is cast straight to
    // another function type.
    const auto callLog = reinterpret_cast<ProviderLogFunction>(
        reinterpret_cast<void*>(GetProcAddress(logModule.get(), "ProviderCallLog")));
    ASSERT_NE(nullptr, callLog);
    ProviderLog* log = callLog();
    // Neither in name order nor in its reverse.
    const char* const activated[] = {"prov_wide", "prov_ansi", "prov_ten"};
    // A class for each module gives each its own component key, so the three registrations stand
    // side by side.
    const GUID classes[] = {kClsidAlpha, kClsidBeta, kClsidGamma};
    for (size_t i = 0; i < 3; ++i) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(classes[i]).c_str(), QZ_VALUE_FILE,
                  FixturePath(activated[i]).c_str());
        IUnknown* object = nullptr;
        ASSERT_EQ(QZ_S_OK, QZCreateInstance(classes[i], nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object)));
        object->Release();
    }
    // Activation may have logged events too; starting from 0 leaves only what the pass itself
    // causes.
    log->count = 0;
    QZFreeUnusedLibraries();
    std::vector<std::string> asked;
    for (LONG i = 0; i < log->count; ++i) {
        // Other events can stand between the questions, so only "canunload" is kept, in log order.
        if (std::strcmp(log->entries[i].event, "canunload") == 0) asked.push_back(log->entries[i].module);
    }
    EXPECT_EQ((std::vector<std::string>{"prov_wide", "prov_ansi", "prov_ten"}), asked);
    for (const char* name : activated) EXPECT_FALSE(IsModuleLoaded(FixturePath(name))) << name;
}

// A component that calls QZFreeUnusedLibraries or QZCreateInstance from DllCanUnloadNow,
// DllGetClassObject or CreateInstance leaves the list whole: each entry gives back its one
// reference, none is lost. Run under Wine's heap checking too (ctest's framework_heap).
TEST_F(Activation, ReentrantCallsLeaveTheListWhole) {
    // The module that re-enters is registered as kClsidAlpha and an ordinary one as kClsidBeta, so
    // entries of both can be mixed in the list.
    const std::string reenterPath = FixturePath("comp_reenter");
    const std::string partPath = FixturePath("comp_unload_ctl");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), QZ_VALUE_FILE, reenterPath.c_str());
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidBeta).c_str(), QZ_VALUE_FILE, partPath.c_str());
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on with the
    // next statement.
    const auto activate = [](REFCLSID clsid) {
        IUnknown* object = nullptr;
        ASSERT_EQ(QZ_S_OK, QZCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object)));
        object->Release();
    };
    const struct {
        const char* name;
        DWORD reentry;
    } cases[] = {
        {"DllCanUnloadNow frees", QZ_REENTER_FROM_CANUNLOADNOW | QZ_REENTER_FREES},
        {"DllCanUnloadNow creates", QZ_REENTER_FROM_CANUNLOADNOW | QZ_REENTER_CREATES},
        {"DllCanUnloadNow creates and frees", QZ_REENTER_FROM_CANUNLOADNOW | QZ_REENTER_CREATES | QZ_REENTER_FREES},
        {"DllGetClassObject creates and frees",
         QZ_REENTER_FROM_GETCLASSOBJECT | QZ_REENTER_CREATES | QZ_REENTER_FREES},
        {"CreateInstance creates and frees", QZ_REENTER_FROM_CREATEINSTANCE | QZ_REENTER_CREATES | QZ_REENTER_FREES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One reference of the test's own on each module tells the two mistakes apart at the end:
        // a module gone too early lost a reference too many, one still loaded after Release kept
        // an extra.
        HeldFixture reenter(reenterPath);
        HeldFixture part(partPath);
        const auto setReentry = reinterpret_cast<SetReentryFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(reenterPath.c_str()), "SetReentry")));
        ASSERT_NE(nullptr, setReentry);
        // Flags of 0 keep the four activations that follow from re-entering, so every case starts
        // from the same list.
        setReentry(0, &kClsidBeta);
        // The re-entering module between entries of another, twice.
        activate(kClsidBeta);
        // The entries now run part, reenter, reenter, part. Removing from the middle, from
        // neighbours and from both ends is thus covered while a nested call changes the same list.
        activate(kClsidAlpha);
        activate(kClsidAlpha);
        activate(kClsidBeta);

        setReentry(c.reentry, &kClsidBeta);
        activate(kClsidAlpha);  // re-enters here when asked to from its factory
        // The first pass meets the prepared entries with re-entry on, the second those that nested
        // activations may have added meanwhile.
        QZFreeUnusedLibraries();
        QZFreeUnusedLibraries();
        // Re-entry has to be off before the last pass. A DllCanUnloadNow that creates would
        // otherwise list a new entry during it, and the modules could not reach their final count.
        setReentry(0, nullptr);
        QZFreeUnusedLibraries();

        // Every listed reference is given back, and none twice: the test's own ones are
        // still there, and each is the last.
        ASSERT_TRUE(IsModuleLoaded(reenterPath)) << "a reference was given back twice";
        ASSERT_TRUE(IsModuleLoaded(partPath)) << "a reference was given back twice";
        EXPECT_TRUE(reenter.Release());
        EXPECT_TRUE(part.Release());
        EXPECT_FALSE(IsModuleLoaded(reenterPath)) << "an entry was lost";
        EXPECT_FALSE(IsModuleLoaded(partPath)) << "an entry was lost";
    }
}

// Only absolute paths reach the loader: the current directory never decides which file
// is loaded. A copy of a fixture under a name found nowhere else lies in the current
// directory and in a sub-folder of it.
TEST_F(Activation, OnlyAbsolutePathsReachTheLoader) {
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::string base = std::string(temp) + "qz-relative-" + std::to_string(GetCurrentProcessId());
    const std::string inBase = base + "\\here_only.dll";
    const std::string inSub = base + "\\sub\\here_only.dll";
    CreateDirectoryA(base.c_str(), nullptr);
    CreateDirectoryA((base + "\\sub").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(FixturePath("comp_unload_ctl").c_str(), inBase.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(FixturePath("comp_unload_ctl").c_str(), inSub.c_str(), FALSE));
    char previous[MAX_PATH];
    // The old current directory is saved because it belongs to the whole process, and because
    // Windows does not remove a folder that is a process's current directory.
    ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, previous));
    // From here a relative name handed to the loader as it stands would find a copy, so a wrong
    // lookup shows as a loaded module and not just as a different error.
    ASSERT_TRUE(SetCurrentDirectoryA(base.c_str()));

    // A null directory selects the overload without one, while "" goes to the other and gives the
    // same outcome. Only an absolute base makes "sub\here_only.dll" loadable, as
    // base\sub\here_only.dll.
    struct Case {
        const char* name;
        const char* file;
        const char* directory;  // null: the first overload
        tagQZINTRFCRESULT result;
        std::string loaded;  // the copy loaded, if any
    } cases[] = {
        {"bare name, empty directory: counts as none", "here_only.dll", "", QZ_E_LOADLIBRARY, ""},
        {"relative directory part, no directory: the executable's", "sub\\here_only.dll", nullptr, QZ_E_LOADLIBRARY,
         ""},
        {"relative directory part, empty directory", "sub\\here_only.dll", "", QZ_E_LOADLIBRARY, ""},
        {"relative directory part: taken from the caller's directory", "sub\\here_only.dll", base.c_str(), QZ_S_OK,
         inSub},
        {"relative caller directory", "here_only.dll", ".", QZ_E_INVALIDARG, ""},
        {"relative caller directory with a sub-folder", "here_only.dll", "sub", QZ_E_INVALIDARG, ""},
        {"caller directory on a drive without its root", "here_only.dll", "C:", QZ_E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterFile(c.file);
        void* object = kUnset;
        const tagQZINTRFCRESULT result =
            c.directory == nullptr
                ? QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object)
                : QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object, c.directory);
        EXPECT_EQ(c.result, result);
        // Both copies are checked each time. When nothing may load, the empty string equals
        // neither path, so both have to be absent.
        for (const std::string& copy : {inBase, inSub}) EXPECT_EQ(copy == c.loaded, IsModuleLoaded(copy)) << copy;
        // The table does not say what a failing call leaves in the pointer, so null and the preset
        // value are both skipped.
        if (object != nullptr && object != kUnset) static_cast<IUnknown*>(object)->Release();
        QZFreeUnusedLibraries();
    }
    SetCurrentDirectoryA(previous);
    // The copies can be deleted only after the passes above have unloaded them, and a folder only
    // once it is empty: files first, then sub, then its parent.
    DeleteFileA(inSub.c_str());
    DeleteFileA(inBase.c_str());
    RemoveDirectoryA((base + "\\sub").c_str());
    RemoveDirectoryA(base.c_str());
}

// Nothing can ask such a module whether it may go, so its entry survives every pass, including the
// one in TearDown. It stays loaded after this test, and other tests must not expect it to be
// absent.
TEST_F(Activation, ModuleWithoutDllCanUnloadNowStaysLoaded) {
    const std::string path = FixturePath("comp_no_unload");
    RegisterFile(path);
    IUnknown* object = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object)));
    object->Release();
    for (int pass = 0; pass < 3; ++pass) QZFreeUnusedLibraries();
    ASSERT_TRUE(IsModuleLoaded(path));
    // With no object reference left, it is the list entry and not a living object that keeps the
    // module.
    EXPECT_EQ(0, LoadedFixtureState(path)->objectReferences);
}

TEST_F(Activation, EntryThatCannotBeAllocatedReleasesObjectAndModule) {
    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    HeldFixture held(path);
    FixtureCalls* calls = held.calls();
    ASSERT_NE(nullptr, calls);
    // The failure is installed now but armed only from within CreateInstance. The framework's
    // earlier allocations in this activation therefore still succeed.
    MallocFailure noMemory(GetModuleHandleA("qzframework.dll"));
    ASSERT_TRUE(noMemory.installed());
    // The next allocation of the framework after the object exists is its list entry.
    calls->onCreateInstance = &MallocFailure::Arm;

    void* object = kUnset;
    EXPECT_EQ(QZ_E_CREATEINSTANCE, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
    // The hook is removed at once so that no later creation arms the failure again.
    calls->onCreateInstance = nullptr;
    // Exactly one failure proves that the activation really reached the allocation and did not
    // fail for some other reason.
    EXPECT_EQ(1, MallocFailure::failures());
    // Unlike a pointer left by a failing factory, this one must be cleared: the object existed and
    // has been released, so its address would dangle.
    EXPECT_EQ(nullptr, object);
    ASSERT_TRUE(IsModuleLoaded(path));
    EXPECT_EQ(0, calls->objectReferences) << "the object was released";
    EXPECT_EQ(0, calls->factoryReferences);
    QZFreeUnusedLibraries();
    EXPECT_EQ(0, calls->canUnloadNowCalls) << "nothing was listed";
    EXPECT_TRUE(held.Release());
    EXPECT_FALSE(IsModuleLoaded(path)) << "the module's reference was given back";
}

TEST_F(Activation, ModulesStillListedWhenTheFrameworkUnloadsStayLoaded) {
    // A second copy of the framework, since the one this executable imports stays.
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
    // A file of another name loads as a separate module with its own list, which can be unloaded
    // without touching the imported framework.
    const std::string copy = std::string(temp) + "qzframework-copy-" + std::to_string(GetCurrentProcessId()) + ".dll";
    ASSERT_TRUE(CopyFileA((ExecutableDirectory() + "\\qzframework.dll").c_str(), copy.c_str(), FALSE));
    HMODULE framework = LoadLibraryA(copy.c_str());
    ASSERT_NE(nullptr, framework);
    using CreateInstance = tagQZINTRFCRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    // By ordinal: its GCC name differs between the flavours (x64 has no @N).
    const auto create = reinterpret_cast<CreateInstance>(
        reinterpret_cast<void*>(GetProcAddress(framework, MAKEINTRESOURCEA(16))));
    ASSERT_NE(nullptr, create);

    const std::string path = FixturePath("comp_unload_ctl");
    RegisterFile(path);
    IUnknown* object = nullptr;
    // The call goes through the copy, so the entry lands in the copy's list. QZFreeUnusedLibraries
    // of the imported framework knows nothing of it.
    ASSERT_EQ(QZ_S_OK, create(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&object)));
    object->Release();
    EXPECT_TRUE(FreeLibrary(framework));
    EXPECT_FALSE(IsModuleLoaded(copy));
    // The component would allow its unloading, yet the list is dropped without asking.
    ASSERT_TRUE(IsModuleLoaded(path)) << "the list's reference was given back at unload";
    // With the copy gone nobody else can give back this reference, so the test does it itself;
    // otherwise the module would stay loaded for the tests that follow.
    EXPECT_TRUE(FreeLibrary(GetModuleHandleA(path.c_str())));
    EXPECT_FALSE(IsModuleLoaded(path)) << "the list held exactly one reference";
    EXPECT_TRUE(DeleteFileA(copy.c_str()));
}

// Real module files in several directories, and the side-by-side marker next to the
// test executable.
class ModulePaths : public Activation {
protected:
    // The 19 characters of this name enter into the directory lengths worked out in SetUp.
    static constexpr const char* kModule = "comp_unload_ctl.dll";
    // What a combination cut to 259 characters would name: the module name without "ll".
    static constexpr const char* kCutModule = "comp_unload_ctl.d";

    void SetUp() override {
        Activation::SetUp();
        char temp[MAX_PATH];
        ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
        // The two padded directories below subtract this length from unsigned numbers, so the root
        // has to stay under 238 characters. A longer temporary path would wrap the subtraction and
        // ask for an impossible string.
        root_ = std::string(temp) + "qz-paths-" + std::to_string(GetCurrentProcessId());
        shared_ = root_ + "\\shared";
        lib_ = root_ + "\\lib";
        empty_ = root_ + "\\empty";
        // A directory whose combination with the module name is 261 characters.
        longDir_ = root_ + "\\" + std::string(MAX_PATH - 2 - std::strlen(kCutModule) - root_.size() - 1, 'L');
        // A directory that, given with a trailing backslash, combines to exactly 259.
        exactDir_ = root_ + "\\" + std::string(MAX_PATH - 2 - std::strlen(kModule) - root_.size() - 1, 'E');
        // The root comes first because CreateDirectoryA creates only the last part of a path. The
        // order is also recorded, so that TearDown can remove the children before it.
        for (const std::string* directory : {&root_, &shared_, &lib_, &empty_, &longDir_, &exactDir_}) {
            MakeDirectory(*directory);
        }
        const std::string source = ExecutableDirectory() + "\\" + kModule;
        CopyModule(source, shared_ + "\\" + kModule);
        CopyModule(source, shared_ + "\\pathonly.dll");
        CopyModule(source, lib_ + "\\" + kModule);
        // This copy is bait: if a combination that is too long were cut off instead of refused, it
        // would name this file, which loads, and the test would see it.
        CopyModule(source, longDir_ + "\\" + kCutModule);
        CopyModule(source, exactDir_ + "\\" + kModule);
        // longDir_ has 260 - 2 - 17 = 241 characters, so with a backslash and the 17 of kCutModule
        // it makes 259; with the 19 of kModule it makes 261. exactDir_ has 239, and 239 + 1 + 19
        // is 259.
        ASSERT_EQ(MAX_PATH - 1, (longDir_ + "\\" + kCutModule).size());
        ASSERT_EQ(MAX_PATH - 1, (exactDir_ + "\\" + kModule).size());
        // A marker left behind by an interrupted run would change how full paths are resolved in
        // these tests.
        RemoveMarker();
    }
    // The base TearDown has to run before the deletions, as it unloads modules still listed and a
    // loaded DLL cannot be deleted. The files then go before the directories that hold them.
    void TearDown() override {
        RemoveMarker();
        Activation::TearDown();
        for (auto file = files_.rbegin(); file != files_.rend(); ++file) EXPECT_TRUE(DeleteFileA(file->c_str())) << *file;
        for (auto dir = directories_.rbegin(); dir != directories_.rend(); ++dir) RemoveDirectoryA(dir->c_str());
    }

    // A directory left by an earlier run with the same process id is accepted and still recorded,
    // so it is removed this time.
    void MakeDirectory(const std::string& path) {
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << path;
        directories_.push_back(path);
    }
    // An existing target is overwritten. The path is recorded only after a successful copy, since
    // TearDown expects every recorded file to be deletable.
    void CopyModule(const std::string& from, const std::string& to) {
        ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << to;
        files_.push_back(to);
    }

    // The suffix follows the full file name, extension included: tests.exe has the marker
    // tests.exe.sxs.
    static std::string Marker() {
        return ExecutablePath() + ".sxs";
    }
    enum class MarkerKind { None, File, Directory };
    // None creates nothing and removes nothing, so the caller has to call RemoveMarker first. The
    // file's handle is a temporary that closes at the end of its statement, so its exclusive open
    // does not last into the activation.
    static void PlaceMarker(MarkerKind kind) {
        if (kind == MarkerKind::File) {
            ASSERT_TRUE(
                qz::UniqueFile(CreateFileA(Marker().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)));
        } else if (kind == MarkerKind::Directory) {
            ASSERT_TRUE(CreateDirectoryA(Marker().c_str(), nullptr));
        }
    }
    // Both calls are made because the marker can be of either kind. The one that does not fit, or
    // finds nothing, fails without effect.
    static void RemoveMarker() {
        DeleteFileA(Marker().c_str());
        RemoveDirectoryA(Marker().c_str());
    }

    std::string root_, shared_, lib_, empty_, longDir_, exactDir_;
    std::vector<std::string> files_, directories_;
};

TEST_F(ModulePaths, ResolveBareNamesAndTheSideBySideMarker) {
    const std::string beside = ExecutableDirectory() + "\\" + kModule;
    const std::string shared = shared_ + "\\" + kModule;
    const std::string sharedOnly = shared_ + "\\pathonly.dll";
    const std::string lib = lib_ + "\\" + kModule;
    const std::string cut = longDir_ + "\\" + kCutModule;
    const std::string exact = exactDir_ + "\\" + kModule;
    // The trailing backslash is the point of this case: 239 + 1 + 19 gives 259, whereas adding a
    // second separator would give 260, which is too long.
    const std::string exactDirectory = exactDir_ + "\\";
    // All copies take part in every check, so loading a wrong one is noticed even if the
    // activation succeeds.
    const std::string candidates[] = {beside, shared, sharedOnly, lib, cut, exact};
    using M = MarkerKind;
    // With the marker, the file name of a full path is first tried in the given directory, or
    // beside the executable if none is given. For shared\comp_unload_ctl.dll and lib, the copy in
    // lib is loaded; with empty, or with a combination that is too long, the full path itself
    // serves. A bare name has no such fallback and fails.
    struct Case {
        const char* name;
        MarkerKind marker;
        std::string file;       // the "File" value
        const char* directory;  // for the second overload; null takes the first
        std::string loaded;     // the module that serves the object; empty when none may load
    } cases[] = {
        {"bare name beside the executable", M::None, kModule, nullptr, beside},
        {"bare name in the given directory", M::None, kModule, lib_.c_str(), lib},
        {"bare name not in the given directory", M::None, kModule, empty_.c_str(), ""},
        {"bare name, combination too long", M::None, kModule, longDir_.c_str(), ""},
        {"bare name, combination of exactly 259", M::None, kModule, exactDirectory.c_str(), exact},
        {"full path without the marker", M::None, shared, nullptr, shared},
        {"full path without the marker, directory given", M::None, shared, lib_.c_str(), shared},
        {"marker: the executable's directory wins", M::File, shared, nullptr, beside},
        {"marker as a directory", M::Directory, shared, nullptr, beside},
        {"marker: the given directory wins", M::File, shared, lib_.c_str(), lib},
        {"marker: not in the given directory", M::File, shared, empty_.c_str(), shared},
        {"marker: not beside the executable", M::File, sharedOnly, nullptr, sharedOnly},
        {"marker: combination too long", M::File, shared, longDir_.c_str(), shared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases of the File and Directory kinds follow each other, and neither kind can be created
        // while the other still has the name.
        RemoveMarker();
        PlaceMarker(c.marker);
        RegisterFile(c.file);
        IUnknown* object = reinterpret_cast<IUnknown*>(kUnset);
        void** out = reinterpret_cast<void**>(&object);
        const tagQZINTRFCRESULT result =
            c.directory == nullptr
                ? QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, out)
                : QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, out, c.directory);
        for (const std::string& candidate : candidates) {
            EXPECT_EQ(candidate == c.loaded, IsModuleLoaded(candidate)) << candidate;
        }
        if (c.loaded.empty()) {
            EXPECT_EQ(QZ_E_LOADLIBRARY, result);
            EXPECT_EQ(nullptr, object);
            // A failed case handed out no object and loaded no candidate, so there is nothing to
            // release or prune before the next one.
            continue;
        }
        ASSERT_EQ(QZ_S_OK, result);
        FixtureCalls* calls = LoadedFixtureState(c.loaded);
        ASSERT_NE(nullptr, calls);
        // A count of 1 shows that this very copy created the object and that it was loaded afresh
        // for this case.
        EXPECT_EQ(1, calls->createInstanceCalls);
        object->Release();
        // The next case expects every candidate but its own to be unloaded, so the module has to
        // go now and not only in TearDown.
        QZFreeUnusedLibraries();
        EXPECT_FALSE(IsModuleLoaded(c.loaded));
    }
}

}  // namespace
