// Registration and unregistration of components: the registry states they move between,
// the registration count, the pruning of emptied keys and the failure rows.
#include "qzframework.h"

#include "component_fixtures.h"
#include "fixture_component.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <functional>
#include <string>

using namespace qztest;

namespace {

// The literals are joined at compile time with nothing put between them, so any separator before
// Category has to come from the root macro.
const std::string kCategoryKeys = QZ_KEY_COMPONENT_ROOT "Category";
const std::string kCatKey = kCategoryKeys + "\\Cat";

// The test program registers itself: its own module handle goes into the calls, and its own path
// and bare name are what "File" is expected to hold. The helpers read the registry directly or
// dump it as text, so that a test can compare the state before and after a call.
class Registration : public RegistrySandbox {
protected:
    // The base set-up runs first, so the sandbox's own preparation is done before any test touches
    // a key. The bare name starts one past the last backslash: in C:\dir\t.exe that is index 6, so
    // the name starts at 7 and is t.exe.
    void SetUp() override {
        RegistrySandbox::SetUp();
        module_ = GetModuleHandleA(nullptr);
        fullPath_ = ExecutablePath();
        bareName_ = fullPath_.substr(fullPath_.find_last_of('\\') + 1);
    }

    // Plain and counted registration go through the same call here and differ in the last argument
    // alone. A null category is passed on as it is and means that no membership is asked for.
    tagQZINTRFCRESULT Register(const GUID& clsid, const char* category, BOOL counted) {
        return QZRegisterServerEx(module_, clsid, "Friendly", category, nullptr, nullptr, counted);
    }
    static std::string Component(const GUID& clsid = kClsidAlpha) { return ComponentKey(clsid); }
    static std::string Membership(const GUID& clsid = kClsidAlpha) { return MembershipKey("Cat", clsid); }
    // The dump starts at SOFTWARE, above the maker's key, so a comparison of two dumps also shows
    // a maker key that appeared or went.
    static std::string Tree() { return DumpTree(HKEY_LOCAL_MACHINE, "SOFTWARE"); }
    // The result is dropped because the key is normally absent when a table begins. SOFTWARE
    // itself stays; a test below relies on telling it apart from the pruned maker key.
    static void Clear() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"); }
    // "RefCount" as the test sees it: 0 stands for absent.
    static DWORD Count() {
        // The presence is tested first because an absent count is a normal state after a plain
        // registration. A stored 0 and an absent value look the same through this helper, so a
        // test that must tell them apart has to use ValueExists.
        return ValueExists(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_REFCOUNT)
                   ? GetDword(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_REFCOUNT)
                   : 0;
    }
    static std::string File() { return GetString(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_FILE); }

    // GetModuleHandleA adds no reference to the module, so there is nothing to free in a
    // tear-down.
    HINSTANCE module_ = nullptr;
    std::string fullPath_;
    std::string bareName_;
};

TEST_F(Registration, PlainRegistrationWritesNameFileAndMembership) {
    ASSERT_EQ(QZ_S_OK, QZRegisterServer(module_, kClsidAlpha, "Friendly", "Cat", nullptr, nullptr));
    EXPECT_EQ("Friendly", GetString(HKEY_LOCAL_MACHINE, Component().c_str(), nullptr));
    EXPECT_EQ(fullPath_, File());
    EXPECT_EQ("Friendly", GetString(HKEY_LOCAL_MACHINE, Membership().c_str(), nullptr));
    // A plain registration leaves no count behind at all, not a count of 0.
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_REFCOUNT));
    // Kept as the reference for the next call, which starts from a cleared tree and has to arrive
    // at the same text.
    const std::string registered = Tree();

    // The two further strings are accepted and leave no trace.
    Clear();
    ASSERT_EQ(QZ_S_OK, QZRegisterServer(module_, kClsidAlpha, "Friendly", "Cat", "further 1", "further 2"));
    EXPECT_EQ(registered, Tree());

    // Without a category only the component key is written.
    Clear();
    ASSERT_EQ(QZ_S_OK, QZRegisterServer(module_, kClsidAlpha, "Friendly", nullptr, nullptr, nullptr));
    EXPECT_EQ(fullPath_, File());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kCategoryKeys.c_str()));
}

// A module under a folder that the ANSI code page cannot spell (U+03A9 is not in 1252)
// registers its path as it is, not as a look-alike, and can be activated from it.
TEST_F(Registration, ModulePathOutsideTheAnsiCodePageIsRegisteredAsItIs) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    // The temp path already ends in a backslash, so the folder name follows directly. The process
    // id keeps test processes running side by side out of each other's folder.
    const std::wstring folder = std::wstring(temp) + L"\u03A9mega-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring path = folder + L"\\component.dll";
    // The result needs no check here: if the folder cannot be used, the copy into it below fails
    // and ends the test.
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring fixture(MAX_PATH, L'\0');
    // With -1 as the source length the returned count includes the NUL, hence the - 1: a path of 8
    // characters returns 9 and the string is cut to 8. Without it the NUL would stay inside the
    // string.
    fixture.resize(MultiByteToWideChar(CP_ACP, 0, FixturePath("comp_unload_ctl").c_str(), -1, &fixture[0], MAX_PATH) - 1);
    // FALSE lets the copy replace a file left behind by an earlier run.
    ASSERT_TRUE(CopyFileW(fixture.c_str(), path.c_str(), FALSE));

    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, module);
    // The module stays loaded through both rounds, since its handle is what the registration gets
    // the path from.
    for (BOOL counted : {FALSE, TRUE}) {
        SCOPED_TRACE(counted);
        Clear();
        ASSERT_EQ(QZ_S_OK, QZRegisterServerEx(module, kFixtureClsid, "Friendly", nullptr, nullptr, nullptr, counted));
        wchar_t file[MAX_PATH] = L"";
        // The size is in bytes, not characters. The key below spells out kFixtureClsid in wide
        // text, so the two have to change together.
        DWORD size = sizeof file;
        ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Norvane\\Component Installed\\"
                                                                              L"{7A11C0DE-0001-4000-8000-000000000001}")
                                                                      .c_str(),
                                              L"File", RRF_RT_REG_SZ, nullptr, file, &size));
        // The counted form stores component.dll alone, the plain form the whole wide path with its
        // U+03A9.
        EXPECT_TRUE((counted ? std::wstring(L"component.dll") : path) == file);
    }
    ASSERT_TRUE(FreeLibrary(module));

    // The plain registration is activated from where the module lies.
    Clear();
    // The module is loaded again just to have a handle to register, then freed before the
    // activation. The handle found after QZCreateInstance therefore shows that the activation
    // itself loaded the file from this path.
    module = LoadLibraryW(path.c_str());
    ASSERT_EQ(QZ_S_OK, QZRegisterServer(module, kFixtureClsid, "Friendly", nullptr, nullptr, nullptr));
    ASSERT_TRUE(FreeLibrary(module));
    IUnknown* object = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object)));
    EXPECT_NE(nullptr, GetModuleHandleW(path.c_str()));
    // The object has to go before the unused libraries are freed, because a live object keeps its
    // module in use. The file in turn can be deleted only once the module is unloaded, and the
    // folder only once it is empty.
    object->Release();
    QZFreeUnusedLibraries();
    EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

// Every sequence starts from a cleared tree and each step works on what the step before it left,
// so the rows of a sequence cannot be reordered. The second one mixes the forms: counted gives 1,
// plain leaves 1 but writes the full path, counted gives 2 and the bare name again, and
// unregistration goes back to 1.
TEST_F(Registration, CountedAndPlainRegistrationStates) {
    struct Step {
        const char* name;
        std::function<tagQZINTRFCRESULT()> call;
        tagQZINTRFCRESULT result;
        DWORD count;      // 0: no "RefCount"
        bool bareFile;    // "File" holds the bare name, else the full path
        bool registered;  // component key and membership present
    };
    auto counted = [this] { return Register(kClsidAlpha, "Cat", TRUE); };
    auto plain = [this] { return Register(kClsidAlpha, "Cat", FALSE); };
    auto unregister = [] { return QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr); };
    // The inner size is fixed at 4. A shorter sequence would be filled up with steps whose call is
    // empty, and calling an empty std::function throws.
    const Step sequences[][4] = {
        {{"counted", counted, QZ_S_OK, 1, true, true},
         {"counted again", counted, QZ_S_OK, 2, true, true},
         {"first unregistration only counts down", unregister, QZ_S_OK, 1, true, true},
         {"second unregistration removes", unregister, QZ_S_OK, 0, false, false}},
        {{"counted", counted, QZ_S_OK, 1, true, true},
         {"plain keeps the count, writes the full path", plain, QZ_S_OK, 1, false, true},
         {"counted again counts on", counted, QZ_S_OK, 2, true, true},
         {"unregistration counts down", unregister, QZ_S_OK, 1, true, true}},
        {{"plain", plain, QZ_S_OK, 0, false, true},
         {"counted counts from the absent count", counted, QZ_S_OK, 1, true, true},
         {"unregistration at 1 removes", unregister, QZ_S_OK, 0, false, false},
         {"the membership is gone now", unregister, QZ_E_REGISTRY, 0, false, false}},
    };
    for (const auto& sequence : sequences) {
        Clear();
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.name);
            // EXPECT rather than ASSERT lets the remaining steps run, but a wrong state carries
            // over, so the first failing step of a sequence is the one to look at.
            EXPECT_EQ(step.result, step.call());
            EXPECT_EQ(step.count, Count());
            EXPECT_EQ(step.registered, KeyExists(HKEY_LOCAL_MACHINE, Component().c_str()));
            EXPECT_EQ(step.registered, KeyExists(HKEY_LOCAL_MACHINE, Membership().c_str()));
            // After a removal there is no key left to read "File" or the membership name from.
            if (step.registered) {
                EXPECT_EQ(step.bareFile ? bareName_ : fullPath_, File());
                EXPECT_EQ("Friendly", GetString(HKEY_LOCAL_MACHINE, Membership().c_str(), nullptr));
            }
        }
    }
}

TEST_F(Registration, LastUnregistrationPrunesEveryEmptiedKey) {
    ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", TRUE));
    // The count is 1 here, so a single unregistration is the last one and removes the keys instead
    // of counting down.
    ASSERT_EQ(QZ_S_OK, QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane")) << Tree();
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE")) << "the pruning stops at the maker root";
}

// For each case the tree is cleared, state builds the start, call makes the one unregistration
// under test, and check looks at what is left. Failing calls are also held to an unchanged tree.
TEST_F(Registration, UnregistrationCases) {
    struct Case {
        const char* name;
        std::function<void()> state;
        std::function<tagQZINTRFCRESULT()> call;
        tagQZINTRFCRESULT result;
        std::function<void()> check;
    };
    // ASSERT_EQ needs a function that returns void, which this lambda is. A failure in it leaves
    // the lambda and not the test, so the case still goes on to its call.
    auto alphaInCat = [this] { ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", FALSE)); };
    Case cases[] = {
        {"a category the component is not a member of", alphaInCat,
         [] { return QZUnregisterServer(kClsidAlpha, "Other", nullptr, nullptr); }, QZ_E_REGISTRY,
         [] { EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Component().c_str())); }},
        {"the same with a count of 1",
         [this] { ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, nullptr, TRUE)); },
         [] { return QZUnregisterServer(kClsidAlpha, "Other", nullptr, nullptr); }, QZ_E_REGISTRY,
         [] { EXPECT_EQ(1u, Count()); }},
        {"not registered, no category: only an empty Category key goes, no root is pruned",
         [] { ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, kCategoryKeys.c_str())); },
         [] { return QZUnregisterServer(kClsidAlpha, nullptr, nullptr, nullptr); }, QZ_S_OK,
         [] {
             // The category key was the sole thing created, so the component root is empty after
             // the call. It still has to stay, because no component key was removed and pruning
             // upwards belongs to an actual removal.
             EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kCategoryKeys.c_str()));
             EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, QZ_KEY_COMPONENT_ROOT));
         }},
        {"a second member keeps the category key",
         [this] {
             ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", FALSE));
             ASSERT_EQ(QZ_S_OK, Register(kClsidBeta, "Cat", FALSE));
         },
         [] { return QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr); }, QZ_S_OK,
         [] {
             // Alpha loses both of its keys, while Beta's membership keeps Cat from being empty
             // and so from being pruned.
             EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Component().c_str()));
             EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Membership().c_str()));
             EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Membership(kClsidBeta).c_str()));
             EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Component(kClsidBeta).c_str()));
         }},
        {"without a category the memberships stay", alphaInCat,
         [] { return QZUnregisterServer(kClsidAlpha, nullptr, nullptr, nullptr); }, QZ_S_OK,
         [] {
             EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Component().c_str()));
             // The membership key outlives the component key, so enumeration still counts 1 member
             // although activating it reports that it is not registered.
             DWORD count = 0;
             EXPECT_EQ(QZ_S_OK, QZEnumComponents("Cat", nullptr, &count));
             EXPECT_EQ(1u, count);
             void* object = nullptr;
             EXPECT_EQ(QZ_E_NOTREGISTERED,
                       QZCreateInstance(kClsidAlpha, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object));
         }},
        {"a stored count of 0 is the last registration, not 4294967295",
         [this] {
             ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", FALSE));
             // A plain registration stores no count, so the 0 is planted by hand. Lowering a DWORD
             // of 0 by one would wrap to 4294967295 and the component would never be removed.
             SetDword(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_REFCOUNT, 0);
         },
         [] { return QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr); }, QZ_S_OK,
         [] { EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        c.state();
        // Taken after the start state is built and before the call, so the comparison below covers
        // the call alone.
        const std::string before = Tree();
        EXPECT_EQ(c.result, c.call());
        if (c.result != QZ_S_OK) {
            EXPECT_EQ(before, Tree()) << "a failure changes nothing";
        }
        c.check();
    }
}

TEST_F(Registration, ArgumentsRejectedBeforeAnythingIsWritten) {
    // The category fills the whole limit by itself, so with the component root in front of it the
    // key path is too long for certain.
    const std::string longCategory(QZ_MAX_KEYPATH, 'c');
    int local = 0;
    // Not null, so this case reaches the path lookup that the null handle case does not.
    const HINSTANCE noModule = reinterpret_cast<HINSTANCE>(&local);  // yields no module path
    struct Case {
        const char* name;
        std::function<tagQZINTRFCRESULT()> call;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"null module handle",
         [] { return QZRegisterServer(nullptr, kClsidAlpha, "Friendly", "Cat", nullptr, nullptr); }, QZ_E_INVALIDARG},
        {"module handle without a path",
         [&] { return QZRegisterServerEx(noModule, kClsidAlpha, "Friendly", nullptr, nullptr, nullptr, TRUE); },
         QZ_E_INVALIDARG},
        {"empty category, plain", [this] { return Register(kClsidAlpha, "", FALSE); }, QZ_E_INVALIDARG},
        {"empty category, counted", [this] { return Register(kClsidAlpha, "", TRUE); }, QZ_E_INVALIDARG},
        {"empty category, unregistration", [] { return QZUnregisterServer(kClsidAlpha, "", nullptr, nullptr); },
         QZ_E_INVALIDARG},
        {"category too long for a key path", [&] { return Register(kClsidAlpha, longCategory.c_str(), FALSE); },
         QZ_E_INVALIDARG},
        {"category too long, unregistration",
         [&] { return QZUnregisterServer(kClsidAlpha, longCategory.c_str(), nullptr, nullptr); }, QZ_E_INVALIDARG},
        {"null friendly name",
         [this] { return QZRegisterServer(module_, kClsidAlpha, nullptr, "Cat", nullptr, nullptr); }, QZ_E_REGISTRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        // A registration with a count of 2, which an unregistration would lower.
        ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", TRUE));
        ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", TRUE));
        // The tree holds a count of 2. An unregistration that counted down before checking its
        // arguments would leave 1, and the dumps would differ.
        const std::string before = Tree();
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(before, Tree());
    }
}

// The two rows show the order of the writes: the component key with its name and file first, then
// the membership, and the count after that. With the membership refused, name and file are there
// but the count still reads as 0.
TEST_F(Registration, RefusedWritesStopTheRegistration) {
    struct Case {
        const char* name;
        std::string locked;  // created beforehand and made read-only
        bool componentWritten;
    } cases[] = {
        {"component key refused", Component(), false},
        {"membership key refused", Membership(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        // The key has to exist before it can be locked. It is created empty, so a value found in
        // it later was written by the registration.
        ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, c.locked.c_str()));
        {
            // The inner block ends the lock before the checks. Asking locked() first keeps a lock
            // that did not take hold from being mistaken for a registration that ignored it.
            ReadOnlyKey readOnly(HKEY_LOCAL_MACHINE, c.locked.c_str());
            ASSERT_TRUE(readOnly.locked());
            EXPECT_EQ(QZ_E_ACCESSDENIED, Register(kClsidAlpha, "Cat", TRUE));
        }
        // What the steps before the refused one wrote stays.
        EXPECT_EQ(c.componentWritten, ValueExists(HKEY_LOCAL_MACHINE, Component().c_str(), nullptr));
        EXPECT_EQ(c.componentWritten, ValueExists(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_FILE));
        EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, Membership().c_str(), nullptr));
        EXPECT_EQ(0u, Count());
    }
}

// The rows follow the order of the removal: a count above 1 is lowered and nothing else happens,
// otherwise the membership goes first and the component key after it. A refusal leaves undone what
// comes later, but does not bring back what already went.
TEST_F(Registration, RefusedRemovalsStopTheUnregistration) {
    struct Case {
        const char* name;
        DWORD count;
        std::string locked;
        bool membershipRemoved;  // and with it the emptied category keys
    } cases[] = {
        {"decremented count refused", 2, Component(), false},
        {"membership refused", 1, Membership(), false},
        {"component key refused", 1, Component(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        ASSERT_EQ(QZ_S_OK, Register(kClsidAlpha, "Cat", FALSE));
        // Planting the count gives 2 or 1 without repeated counted registrations. With 2 the
        // refused step is the write of 1; with 1 no lowered count is stored and the removals begin
        // at once.
        SetDword(HKEY_LOCAL_MACHINE, Component().c_str(), QZ_VALUE_REFCOUNT, c.count);
        {
            ReadOnlyKey readOnly(HKEY_LOCAL_MACHINE, c.locked.c_str());
            ASSERT_TRUE(readOnly.locked());
            EXPECT_EQ(QZ_E_ACCESSDENIED, QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr));
        }
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Component().c_str()));
        // In the last row the membership is already gone, yet the component key still carries its
        // count of 1.
        EXPECT_EQ(c.count, Count()) << "the stored count is not rewritten";
        EXPECT_EQ(!c.membershipRemoved, KeyExists(HKEY_LOCAL_MACHINE, Membership().c_str()));
        // Alpha is the one member, so the category keys are emptied by its removal and go with the
        // membership, even though the component key is refused afterwards.
        EXPECT_EQ(!c.membershipRemoved, KeyExists(HKEY_LOCAL_MACHINE, kCategoryKeys.c_str()));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, QZ_KEY_COMPONENT_ROOT)) << "no root is pruned";
    }
}

}  // namespace
