// Category listing, friendly names, class identifier text and component key paths.
#include "qzframework.h"
#include "qzbroker.h"

#include "handle_count.h"
#include "module_exports.h"
#include "registry_sandbox.h"
#include "test_guids.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Checks the framework's exported functions by calling them against registry keys each test
// prepares and comparing result code, returned size or count, and buffer contents. The Components
// fixture writes category members and reads back the registry's own order, which the listing tests
// take as the expected one. Size and count variables often start as kUntouched and buffers as a
// fill byte, so a write that should not happen shows up. The last test runs a table of steps over
// the exports again and again and compares the process's handle count; its steps depend on the
// keys and files earlier steps leave, so their order matters.
constexpr DWORD kUntouched = 0xA5A5A5A5;
// Stored in the order 5, 1, 4, 2, 3, so creation order differs from numeric order and a test
// cannot pass by assuming the two agree. The values use decimal digits alone, so letter case
// cannot upset the text comparison in RegistryOrder.
const GUID kMembers[] = {
    {0x00000005, 0, 0, {0, 0, 0, 0, 0, 0, 0, 5}}, {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
    {0x00000004, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}}, {0x00000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}},
    {0x00000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}},
};

class Components : public RegistrySandbox {
protected:
    // Membership is a sub-key of the category named after the class identifier. The text goes into
    // its default value (null name), and the listing tests never look at it.
    void AddMember(const char* category, const GUID& clsid) {
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(category, clsid).c_str(), nullptr, "member");
    }
    void AddFiveMembers(const char* category) {
        for (const GUID& clsid : kMembers) AddMember(category, clsid);
    }
    // The members in the order the registry lists the category's sub-keys.
    std::vector<GUID> RegistryOrder(const char* category) {
        // Sub-keys whose name matches none of kMembers are dropped, and a key that fails to open
        // gives an empty list. Callers that index the result rely on AddFiveMembers having run for
        // the same category.
        std::vector<GUID> order;
        const std::string path = std::string(QZ_KEY_CATEGORY_ROOT) + category;
        qz::UniqueHKey key;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()));
        char name[64];
        for (DWORD i = 0;; ++i) {
            // RegEnumKeyExA replaces the length with that of the name it found, so it has to be
            // reset to the full buffer on each pass; otherwise a longer name after a shorter one
            // would end the loop early. A class identifier takes 38 characters and a NUL, well
            // within 64.
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            for (const GUID& member : kMembers) {
                if (GuidString(member) == name) order.push_back(member);
            }
        }
        return order;
    }
};

// Walks the two-call protocol: a null array asks for the total, then the same variable goes back
// in as the capacity and comes out as the number of entries written.
TEST_F(Components, EnumCountsThenFillsInRegistryOrder) {
    AddFiveMembers("Cat");
    DWORD count = 12345;  // ignored on entry without an array
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Cat", nullptr, &count));
    EXPECT_EQ(5u, count);

    std::vector<GUID> listed(count);
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Cat", listed.data(), &count));
    ASSERT_EQ(5u, count);
    const std::vector<GUID> expected = RegistryOrder("Cat");
    ASSERT_EQ(5u, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(IsEqualGUID(expected[i], listed[i])) << i;
}

// A list cut short still returns QZ_S_OK, so the result code alone does not tell a caller that
// members were left out. Capacity 0 with an array writes nothing and reports 0, unlike a null
// array, which reports the total.
TEST_F(Components, EnumCutsTheListAtTheCapacity) {
    AddFiveMembers("Cat");
    const std::vector<GUID> order = RegistryOrder("Cat");
    for (DWORD capacity : {0u, 2u, 5u, 7u}) {
        SCOPED_TRACE(capacity);
        // Eight slots leave at least one beyond the largest capacity, 7. With five members,
        // capacity 2 must fill slots 0 and 1 and leave 2 to 7 as GUID_NULL; capacity 7 must bring
        // the count down to 5 and leave 5 to 7.
        std::vector<GUID> listed(8, GUID_NULL);
        DWORD count = capacity;
        ASSERT_EQ(QZ_S_OK, QZEnumComponents("Cat", listed.data(), &count));
        EXPECT_EQ(capacity < 5 ? capacity : 5u, count);
        for (DWORD i = 0; i < count; ++i) EXPECT_TRUE(IsEqualGUID(order[i], listed[i])) << i;
        for (DWORD i = count; i < listed.size(); ++i) EXPECT_TRUE(IsEqualGUID(GUID_NULL, listed[i])) << i;
    }
}

TEST_F(Components, EnumSkipsSubKeysThatAreNoClassIdentifiers) {
    AddMember("Cat", kClsidAlpha);
    AddMember("Cat", kClsidBeta);
    // Each name breaks the format differently: plain text, a last group of 10 digits instead of
    // 12, no braces with a trailing letter, and one with the right length and punctuation but
    // digits that are not hexadecimal. The last gets past a check of length and dashes alone.
    const char* strangers[] = {"Not a GUID", "{11111111-2222-3333-4444-5555555555}", "11111111-2222-3333-4444-555555555501X",
                               "{zzzzzzzz-2222-3333-4444-555555555501}"};
    for (const char* name : strangers) {
        SetString(HKEY_LOCAL_MACHINE, (std::string(QZ_KEY_CATEGORY_ROOT) + "Cat\\" + name).c_str(), nullptr, "x");
    }
    DWORD count = 0;
    ASSERT_EQ(QZ_S_OK, QZEnumComponents("Cat", nullptr, &count));
    EXPECT_EQ(2u, count);
    // The strangers sort before the members, so the capacity counts members, not sub-keys.
    for (DWORD capacity : {1u, 2u, 6u}) {
        SCOPED_TRACE(capacity);
        GUID listed[6];
        // The fill marks slots the call did not write. At capacity 6 two members are written, so
        // slots 2 to 5 must still begin with 0xCC.
        memset(listed, 0xCC, sizeof listed);
        count = capacity;
        ASSERT_EQ(QZ_S_OK, QZEnumComponents("Cat", listed, &count));
        ASSERT_EQ(capacity < 2 ? capacity : 2u, count);
        EXPECT_TRUE(IsEqualGUID(kClsidAlpha, listed[0]));
        if (count > 1) {
            EXPECT_TRUE(IsEqualGUID(kClsidBeta, listed[1]));
        }
        for (DWORD i = count; i < 6; ++i) EXPECT_EQ(0xCC, reinterpret_cast<const BYTE*>(&listed[i])[0]) << i;
    }
}

// A missing category is an error that leaves the count alone, while an existing one without
// members succeeds and sets it to 0. Callers can therefore tell the two apart.
TEST_F(Components, EnumOfAMissingOrEmptyCategory) {
    DWORD count = kUntouched;
    EXPECT_EQ(QZ_E_NOTREGISTERED, QZEnumComponents("Nowhere", nullptr, &count));
    EXPECT_EQ(kUntouched, count);

    ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT "Empty"));
    EXPECT_EQ(QZ_S_OK, QZEnumComponents("Empty", nullptr, &count));
    EXPECT_EQ(0u, count);
    GUID one;
    // A capacity of 1 on entry must come back as 0, which proves the count is written even when
    // there is nothing to list. The GUID stays uninitialised because no entry is copied into it.
    count = 1;
    EXPECT_EQ(QZ_S_OK, QZEnumComponents("Empty", &one, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(Components, EnumRejectsBadArguments) {
    // The category has to exist for the last check: with "Cat" present, only the null count
    // pointer is left to explain the refusal.
    AddMember("Cat", kClsidAlpha);
    // The longest category name whose path still fits, NUL included, and one more.
    const std::string longest(QZ_MAX_KEYPATH - 1 - std::strlen(QZ_KEY_CATEGORY_ROOT), 'c');
    // With the root in front and the NUL behind, this path needs QZ_MAX_KEYPATH + 1 characters. It
    // must be refused as a bad argument, whereas the name one shorter gets as far as the registry
    // lookup.
    const std::string tooLong = longest + "c";
    DWORD count = kUntouched;
    EXPECT_EQ(QZ_E_INVALIDARG, QZEnumComponents(nullptr, nullptr, &count));
    EXPECT_EQ(QZ_E_INVALIDARG, QZEnumComponents("", nullptr, &count));
    EXPECT_EQ(QZ_E_INVALIDARG, QZEnumComponents(tooLong.c_str(), nullptr, &count));
    EXPECT_EQ(kUntouched, count);
    // Accepted, and then simply not found (the system refuses such long paths itself).
    EXPECT_EQ(QZ_E_NOTREGISTERED, QZEnumComponents(longest.c_str(), nullptr, &count));
    EXPECT_EQ(kUntouched, count);
    EXPECT_EQ(QZ_E_INVALIDARG, QZEnumComponents("Cat", nullptr, nullptr));
}

// A category that refuses access gives the same result as a missing one.
// QZGetComponentFriendlyName differs here: it reports QZ_E_ACCESSDENIED for a locked component
// key.
TEST_F(Components, EnumOfAnUnreadableCategoryIsNotRegistered) {
    AddMember("Cat", kClsidAlpha);
    NoAccessKey lock(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT "Cat");
    DWORD count = kUntouched;
    EXPECT_EQ(QZ_E_NOTREGISTERED, QZEnumComponents("Cat", nullptr, &count));
    EXPECT_EQ(kUntouched, count);
}

TEST_F(Components, FriendlyNameBufferConvention) {
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), nullptr, "abc");
    SetDword(HKEY_LOCAL_MACHINE, ComponentKey(kClsidBeta).c_str(), nullptr, 1);
    // A third component, used just for the refused cases. Its value is written before the lock is
    // taken, since the key cannot be opened for writing afterwards.
    const GUID locked = {0x0000000D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0D}};
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(locked).c_str(), nullptr, "abc");
    NoAccessKey lock(HKEY_LOCAL_MACHINE, ComponentKey(locked).c_str());
    // The size column is the stored data's byte count plus one: "abc" takes 4 bytes with its NUL
    // and reports 5, and a DWORD's 4 bytes also report 5 because the type is not checked without a
    // buffer. A buffer of exactly 4 is nevertheless enough for "abc". The size is written when
    // there is no buffer or it is too short, and stays kUntouched on a successful copy and on the
    // other failures.
    struct Case {
        const char* name;
        GUID clsid;
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;
    } cases[] = {
        {"no buffer", kClsidAlpha, false, 0, QZ_S_OK, 5},
        {"exact buffer", kClsidAlpha, true, 4, QZ_S_OK, kUntouched},
        {"one byte short", kClsidAlpha, true, 3, QZ_E_MOREDATA, 5},
        {"not a string, no buffer", kClsidBeta, false, 0, QZ_S_OK, 5},
        {"not a string, buffer", kClsidBeta, true, 16, QZ_E_NOTREGISTERED, kUntouched},
        {"not registered", kClsidGamma, true, 16, QZ_E_NOTREGISTERED, kUntouched},
        {"access refused", locked, true, 16, QZ_E_ACCESSDENIED, kUntouched},
        {"access refused, no buffer", locked, false, 0, QZ_E_ACCESSDENIED, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[20];
        memset(buffer, 0x7E, sizeof buffer);
        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetComponentFriendlyName(c.clsid, c.withBuffer ? buffer : nullptr, c.bufferSize, &size));
        EXPECT_EQ(c.size, size);
        if (c.result == QZ_S_OK && c.withBuffer) {
            EXPECT_STREQ("abc", buffer);
        }
        // The first byte the call has no business writing: index 0 without a buffer, 3 for the
        // 3-byte buffer, 4 otherwise, as both stored values are 4 bytes long. Bytes before it are
        // not judged on failure, since a refused call may have used them.
        const DWORD firstUntouched = c.bufferSize < 4 ? c.bufferSize : 4;
        EXPECT_EQ('\x7E', buffer[firstUntouched]) << "nothing written beyond the value or the buffer";
    }
}

// A buffer that is too small counts as a bad argument here, not as QZ_E_MOREDATA, and there is no
// size to return because the text always has the same length: 38 characters and a NUL.
TEST_F(Components, ConvertClsidToString) {
    char text[64];
    memset(text, 0x7E, sizeof text);
    ASSERT_EQ(QZ_S_OK, QZConvertCLSIDToString(GUID_NULL, text, QZ_GUID_TEXT_SIZE));
    EXPECT_STREQ("{00000000-0000-0000-0000-000000000000}", text);
    ASSERT_EQ(QZ_S_OK, QZConvertCLSIDToString(kClsidAlpha, text, sizeof text));
    EXPECT_EQ(GuidString(kClsidAlpha), text);

    // The successful calls above left a brace in the first byte, so the fill has to be renewed
    // before it can show that a refused call writes nothing.
    memset(text, 0x7E, sizeof text);
    EXPECT_EQ(QZ_E_INVALIDARG, QZConvertCLSIDToString(kClsidAlpha, text, QZ_GUID_TEXT_SIZE - 1));
    EXPECT_EQ('\x7E', text[0]);
    EXPECT_EQ(QZ_E_INVALIDARG, QZConvertCLSIDToString(kClsidAlpha, nullptr, 64));
}

// The size follows the same convention as the friendly name's, but without the extra byte: it is
// the path's length plus its NUL. It is reported when the buffer is absent or short and left alone
// on success.
TEST_F(Components, ComponentKeyPathUsesTheExactSize) {
    const std::string expected = ComponentKey(kClsidGamma);
    const DWORD required = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(std::strlen(QZ_KEY_COMPONENT_ROOT) + 38 + 1, required);

    DWORD size = kUntouched;
    EXPECT_EQ(QZ_S_OK, QZQueryRegistrySubKeyNameForComponent(kClsidGamma, nullptr, 0, &size));
    EXPECT_EQ(required, size);

    // One byte more than required serves as a guard; it must keep its fill after the call that
    // uses the exact size.
    std::vector<char> buffer(required + 1, '\x7E');
    size = kUntouched;
    EXPECT_EQ(QZ_E_MOREDATA, QZQueryRegistrySubKeyNameForComponent(kClsidGamma, buffer.data(), required - 1, &size));
    EXPECT_EQ(required, size);
    EXPECT_EQ('\x7E', buffer[0]) << "buffer left alone";

    size = kUntouched;
    EXPECT_EQ(QZ_S_OK, QZQueryRegistrySubKeyNameForComponent(kClsidGamma, buffer.data(), required, &size));
    EXPECT_EQ(kUntouched, size);
    EXPECT_EQ(expected, buffer.data());
    EXPECT_EQ('\x7E', buffer[required]);

    // With neither a buffer nor a size pointer there is nowhere to put an answer, so the call is
    // refused.
    EXPECT_EQ(QZ_E_INVALIDARG, QZQueryRegistrySubKeyNameForComponent(kClsidGamma, nullptr, 0, nullptr));
}

// One export's calls in the handle-leak walk, on the paths that matter: success, a short
// buffer, a missing key, and failures that leave a recursion part-way.
struct LeakWalkStep {
    std::vector<std::string> functions;  // as kWalkedExports names them
    // Runs 22 times in all: once to warm up, 20 times in the counted rounds and once alone. It
    // must therefore work again on whatever the previous round left behind.
    std::function<void()> call;
};

// Handles are counted before and after repeated rounds rather than around a single one, so that
// lasting handles opened on first use are not taken for leaks. Most results are ignored, because a
// failing path has to close its handles just as a successful one does.
TEST_F(Components, NoHandleIsLeftOpenByAnyExport) {
    AddFiveMembers("Cat");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), nullptr, "abc");
    SetString(HKEY_CURRENT_USER, "Src\\A\\B", "v", "x");
    // Failure paths that leave the recursions part-way: a source sub-key and a tree
    // member that refuse access, and a copy into itself that only the depth bound ends.
    SetString(HKEY_CURRENT_USER, "Refused\\A", "v", "x");
    SetString(HKEY_CURRENT_USER, "Refused\\B", "v", "x");
    NoAccessKey lock(HKEY_CURRENT_USER, "Refused\\B");
    SetString(HKEY_CURRENT_USER, "Loop", "v", "x");
    qz::UniqueHKey loopKey;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Loop", 0, KEY_ALL_ACCESS, loopKey.put()));
    // The steps hold this raw handle by value, so loopKey must stay open until the last of them
    // has run. It is open at each count and so cancels out.
    const HKEY loop = loopKey.get();
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
    // The process id keeps two runs at the same time from sharing the file, and the block name
    // below from opening the other's memory.
    const std::string ini = std::string(temp) + "qzleak-" + std::to_string(GetCurrentProcessId()) + ".ini";
    const std::string block = "qzleak-" + std::to_string(GetCurrentProcessId());
    const GUID object = {0x1EA40000, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    tagQZCLIENTID client = {};
    std::strcpy(client.szClientName, "Leak Client");
    char buffer[256];
    DWORD size = 0;
    const BYTE data[] = {1, 2, 3};
    tagQZVALUETYPE type = QZ_VT_BINARY;
    // Gives QZVerifyComponentW a module file to examine for kClsidAlpha. kClsidGamma gets no such
    // value, so the same step also covers a component without a registration.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), QZ_VALUE_FILE,
              (ExecutableDirectory() + "\\signed\\one.dll").c_str());
    // The order is part of the test: string values are set before they are read and deleted, the
    // component is registered before its properties are saved, and it is unregistered after the
    // last step that uses it. Moving a step can turn a success path into a mere missing-key path
    // without any failure showing.
    const LeakWalkStep steps[] = {
        {{"QZEnumComponents"},
         [] {
             GUID listed[5];
             DWORD count = 5;
             QZEnumComponents("Cat", nullptr, &count);
             QZEnumComponents("Cat", listed, &count);
             // Two slots for five members, so the enumeration stops with sub-keys still unread.
             count = 2;
             QZEnumComponents("Cat", listed, &count);
             QZEnumComponents("Missing", listed, &count);
         }},
        {{"QZGetComponentFriendlyName"},
         [&] {
             QZGetComponentFriendlyName(kClsidAlpha, buffer, sizeof buffer, &size);
             QZGetComponentFriendlyName(kClsidAlpha, buffer, 2, &size);
             QZGetComponentFriendlyName(kClsidGamma, buffer, sizeof buffer, &size);
         }},
        {{"QZConvertCLSIDToString"}, [&] { QZConvertCLSIDToString(kClsidAlpha, buffer, sizeof buffer); }},
        {{"QZQueryRegistrySubKeyNameForComponent"},
         [&] { QZQueryRegistrySubKeyNameForComponent(kClsidAlpha, buffer, sizeof buffer, &size); }},
        {{"QZSetRegistryStringValueData"}, [] { QZSetRegistryStringValueData(HKEY_CURRENT_USER, "Leak", "v", "x"); }},
        {{"QZGetRegistryStringValueData"},
         [&] {
             QZGetRegistryStringValueData(HKEY_CURRENT_USER, "Leak", "v", buffer, sizeof buffer, &size);
             QZGetRegistryStringValueData(HKEY_CURRENT_USER, "Leak", "v", buffer, 1, &size);
         }},
        {{"QZAddRegistryKey"}, [] { QZAddRegistryKey(HKEY_CURRENT_USER, "Leak\\Sub"); }},
        {{"QZCopyRegistryKey"},
         [loop] {
             QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Src", "Dst");
             QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Missing", "Dst2");
             // These two results are checked because the step is worth running only if the
             // recursion really fails below the top key. The second copies Loop into its own
             // sub-key, so each level finds another one to copy.
             EXPECT_EQ(QZ_E_ACCESSDENIED, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Refused", "Dst3"));
             EXPECT_EQ(QZ_E_REGISTRY, QZCopyRegistryKey(HKEY_CURRENT_USER, loop, "Loop", "Again"));
         }},
        {{"QZDeleteRegistryValueName"}, [] { QZDeleteRegistryValueName(HKEY_CURRENT_USER, "Leak", "v"); }},
        {{"QZDeleteRegistryKey"},
         [] {
             QZDeleteRegistryKey(HKEY_CURRENT_USER, "Leak");
             QZDeleteRegistryKey(HKEY_LOCAL_MACHINE, "Dst");
             QZDeleteRegistryKey(HKEY_LOCAL_MACHINE, "Missing");
             // The locked sub-key makes the deletion fail and remains in place, so this
             // expectation and the copy's refusal hold again in the next round.
             EXPECT_EQ(QZ_E_ACCESSDENIED, QZDeleteRegistryKey(HKEY_CURRENT_USER, "Refused"));
         }},
        {{"QZRegisterServer"},
         [] { QZRegisterServer(GetModuleHandleA(nullptr), kClsidBeta, "Leak", "Leak Cat", nullptr, nullptr); }},
        {{"QZRegisterServerEx"},
         [] { QZRegisterServerEx(GetModuleHandleA(nullptr), kClsidBeta, "Leak", "Leak Cat", nullptr, nullptr, TRUE); }},
        {{"QZSaveComponentPropertyValue"},
         [&] { QZSaveComponentPropertyValue(kClsidBeta, "Blob", QZ_VT_BINARY, data, sizeof data); }},
        {{"QZRetrieveComponentPropertyValue"},
         [&] {
             QZRetrieveComponentPropertyValue(kClsidBeta, "Blob", &type, reinterpret_cast<BYTE*>(buffer),
                                              sizeof buffer, &size);
             // One byte is too little for the three-byte blob, which covers the short-buffer path;
             // the call after it asks for a name that was never saved.
             QZRetrieveComponentPropertyValue(kClsidBeta, "Blob", &type, reinterpret_cast<BYTE*>(buffer), 1, &size);
             QZRetrieveComponentPropertyValue(kClsidBeta, "Missing", &type, reinterpret_cast<BYTE*>(buffer),
                                              sizeof buffer, &size);
         }},
        {{"QZSaveObjectPropertyValue"},
         [&] {
             for (BOOL perUser : {TRUE, FALSE}) {
                 QZSaveObjectPropertyValue(kClsidBeta, object, client, perUser, "Blob", QZ_VT_BINARY, data,
                                           sizeof data);
             }
         }},
        {{"QZRetrieveObjectPropertyValue"},
         [&] {
             for (BOOL perUser : {TRUE, FALSE}) {
                 QZRetrieveObjectPropertyValue(kClsidBeta, object, client, perUser, FALSE, "Blob", &type,
                                               reinterpret_cast<BYTE*>(buffer), sizeof buffer, &size);
             }
             QZRetrieveObjectPropertyValue(kClsidBeta, object, client, FALSE, TRUE, "Missing", &type,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer, &size);
         }},
        {{"QZQueryRegistrySubKeyNameForObjectSettings"},
         [&] {
             QZQueryRegistrySubKeyNameForObjectSettings(kClsidBeta, object, client, FALSE, buffer, sizeof buffer,
                                                        &size);
         }},
        {{"QZGenerateObjectID"},
         [] {
             GUID id;
             QZGenerateObjectID(kClsidBeta, "Document", &id, FALSE);
             QZGenerateObjectID(kClsidBeta, "Document", &id, TRUE);
         }},
        {{"QZGetObjectKey"},
         [&] {
             GUID id;
             QZGenerateObjectID(kClsidBeta, "Document", &id, FALSE);
             QZGetObjectKey(kClsidBeta, id, buffer, sizeof buffer, &size);
             // The first lookup uses an identifier just generated for "Document"; this one uses a
             // fixed value that did not come from QZGenerateObjectID.
             QZGetObjectKey(kClsidBeta, object, buffer, sizeof buffer, &size);
         }},
        {{"QZUnregisterServer"},
         [] {
             QZUnregisterServer(kClsidBeta, "Leak Cat", nullptr, nullptr);
             // The second call meets a component that is already gone. It also means the next
             // round starts by registering from scratch.
             QZUnregisterServer(kClsidBeta, "Leak Cat", nullptr, nullptr);
         }},
        {{"QZSetIniFileStringValueData"},
         [&] {
             QZSetIniFileStringValueData(ini.c_str(), "S", "a", "value");
             // A second key keeps the section populated when "a" is deleted later, so the section
             // deletion still has something to remove.
             QZSetIniFileStringValueData(ini.c_str(), "S", "b", "x");
         }},
        {{"QZGetIniFileStringValueData"},
         [&] {
             QZGetIniFileStringValueData(ini.c_str(), "S", "a", buffer, sizeof buffer, &size);
             QZGetIniFileStringValueData(ini.c_str(), "S", "a", buffer, 1, &size);
         }},
        {{"QZGetIniFileKeyNames"}, [&] { QZGetIniFileKeyNames(ini.c_str(), "S", buffer, sizeof buffer, &size); }},
        {{"QZDeleteIniFileKeyName"}, [&] { QZDeleteIniFileKeyName(ini.c_str(), "S", "a"); }},
        {{"QZDeleteIniFileSectionName"}, [&] { QZDeleteIniFileSectionName(ini.c_str(), "S"); }},
        // A block made, shared with a second object and released; each object's record goes.
        {{"CQZGlobalMemObj::CQZGlobalMemObj", "CQZGlobalMemObj::~CQZGlobalMemObj"}, [] { CQZGlobalMemObj unused; }},
        {{"CQZGlobalMemObj::Create"},
         [&] {
             CQZGlobalMemObj first;
             EXPECT_NE(nullptr, first.Create(64, block.c_str(), nullptr, nullptr));
             EXPECT_TRUE(first.Destroy(nullptr));
         }},
        {{"CQZGlobalMemObj::operator="},
         [&] {
             CQZGlobalMemObj first;
             EXPECT_NE(nullptr, first.Create(64, block.c_str(), nullptr, nullptr));
             CQZGlobalMemObj second;
             second = first;
             // Only the second object is destroyed explicitly; the first still refers to the block
             // and lets go in its destructor when the step ends.
             EXPECT_TRUE(second.Destroy(nullptr));
         }},
        {{"CQZGlobalMemObj::Destroy"},
         [] {
             // Destroys an object that never created a block; its result is not checked, only that
             // no handle stays behind.
             CQZGlobalMemObj none;
             none.Destroy(nullptr);
         }},
        // The verdict opens and pins the module's file and folders, asks the trust service
        // and judges the certificate chain, and lets it all go.
        {{"QZVerifyComponentW"},
         [] {
             for (DWORD flags : {DWORD(0), DWORD(QZ_TRUST_SIGNER1)}) {
                 tagQZCOMPONENTVERDICTW verdict = {};
                 verdict.cbSize = sizeof verdict;
                 QZVerifyComponentW(kClsidAlpha, flags, &verdict);
                 QZVerifyComponentW(kClsidGamma, flags, &verdict);
             }
         }},
    };
    std::set<std::string> walked;
    for (const LeakWalkStep& step : steps) walked.insert(step.functions.begin(), step.functions.end());
    // Ties the table to the list of exports: a name added to one and not the other fails here, so
    // an export cannot silently drop out of the leak check.
    EXPECT_EQ(FunctionsWalkedBy(kHandleLeakWalk), walked)
        << "the walk's exports and those kWalkedExports (tests/support/module_exports.cpp) gives it differ";

    const auto everyExport = [&] {
        for (const LeakWalkStep& step : steps) step.call();
    };
    everyExport();  // first use may load libraries and open lasting handles
    const size_t before = CountProcessHandles();
    // If counting failed and gave 0 each time, the comparisons below would agree and prove
    // nothing.
    ASSERT_GT(before, 0u) << "the handle table must be readable";
    // Twenty rounds magnify a leak: one handle lost per round makes the final count 20 higher than
    // the first.
    for (int i = 0; i < 20; ++i) everyExport();
    EXPECT_EQ(before, CountProcessHandles());
    // A walk that leaks shows which export: each step once more, counted alone.
    for (const LeakWalkStep& step : steps) {
        // The count is taken afresh for each step, so a leak in one step is not blamed on those
        // after it. The steps keep their table order here too, because they still depend on each
        // other's keys.
        const size_t handles = CountProcessHandles();
        step.call();
        EXPECT_EQ(handles, CountProcessHandles()) << step.functions.front() << " left a handle open";
    }
    DeleteFileA(ini.c_str());
}

}  // namespace
