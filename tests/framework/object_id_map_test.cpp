// Object identifiers by key name: reconciling the machine-wide and per-user maps, and
// the reverse look-up from identifier to key name.
#include "qzframework.h"

#include "handle_count.h"
#include "registry_sandbox.h"
#include "test_guids.h"
#include "wide_registry.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Preset for size outputs: finding it again after a call means the function left the size
// unwritten, which is part of the contract for successful copies and for most failures.
constexpr DWORD kUntouched = 0xA5A5A5A5;
// Fill byte for name buffers, so that bytes the function must not touch can be told from copied
// text and from NULs.
constexpr char kGuard = '\x7E';
// The two identifiers differ only in their first field, so a comparison that looked at the later
// bytes alone would confuse them.
constexpr GUID kIdA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kIdB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// The same path is used below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, and the hive alone decides
// which of the two maps is meant. Each value name in it is a key name and its data the identifier.
const std::string kMap = ComponentKey(kClsidAlpha) + "\\Object ID Map";

// The per-user settings tree of one object identifier.
std::string ObjectTree(const GUID& id) { return ComponentKey(kClsidAlpha) + "\\Object\\" + GuidString(id); }

// The explicit length is needed because an identifier may contain zero bytes, at which a plain C
// string would end. The result compares directly with raw registry data.
std::string Bytes(const GUID& id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }

// An entry is a binary value of exactly 16 bytes. A null name writes the map's default value.
void PutEntry(HKEY hive, const char* name, const GUID& id) {
    SetValue(hive, kMap.c_str(), name, REG_BINARY, &id, sizeof id);
}

// EntryOf reads the stored maps directly, while KeyOf goes through the reverse look-up under test.
// Tests can thus check what was recorded separately from what the functions report about it.
class ObjectIdMap : public RegistrySandbox {
protected:
    // The identifier a map holds for a name, or "<absent>" / "<not an entry>".
    static std::string EntryOf(HKEY hive, const char* name) {
        std::string data;
        DWORD type = 0;
        if (!GetValue(hive, kMap.c_str(), name, &data, &type)) return "<absent>";
        // Both the type and the size must fit. The two marker texts are shorter than 16
        // characters, so neither can be mistaken for the bytes of an identifier.
        if (type != REG_BINARY || data.size() != sizeof(GUID)) return "<not an entry>";
        return data;
    }
    // Per-user settings of two clients, two levels deep, filed under `id`.
    static void PutUserSettings(const GUID& id) {
        SetString(HKEY_CURRENT_USER, (ObjectTree(id) + "\\User Settings\\Viewer").c_str(), "zoom", "200");
        SetDword(HKEY_CURRENT_USER, (ObjectTree(id) + "\\User Settings\\Editor\\Panes").c_str(), "count", 3);
    }
    // Deletes the whole SOFTWARE tree of both hives, so it must run only under the sandbox this
    // fixture derives from. Locks on keys inside have to be released first, or the deletion would
    // be refused. A hive without the tree is no error, as the result is ignored.
    static void Reset() {
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeA(hive, "SOFTWARE");
    }
    static std::string KeyOf(const GUID& id) {
        char name[512];
        DWORD size = kUntouched;
        if (QZGetObjectKey(kClsidAlpha, id, name, sizeof name, &size) != QZ_S_OK) return "<none>";
        return name;
    }
};

TEST_F(ObjectIdMap, NewIdentifierIsRecordedMachineWideAndReturnedAgain) {
    GUID first = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Document", &first, FALSE));
    EXPECT_FALSE(IsEqualGUID(GUID_NULL, first));
    std::string stored;
    DWORD type = 0;
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "Document", &stored, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(Bytes(first), stored);
    // The per-user map is only a fallback: when the machine-wide write succeeds, the per-user key
    // is not even created.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kMap.c_str()));

    GUID again = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Document", &again, FALSE));
    EXPECT_TRUE(IsEqualGUID(first, again));
    GUID other = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Picture", &other, FALSE));
    EXPECT_FALSE(IsEqualGUID(first, other));
    EXPECT_EQ("Document", KeyOf(first));
    EXPECT_EQ("Picture", KeyOf(other));

    EXPECT_EQ(QZ_E_INVALIDARG, QZGenerateObjectID(kClsidAlpha, "Document", nullptr, FALSE));
}

// Symbolic values for the table below. A and B stand for the two fixed identifiers, while New
// stands for whatever the call returns and can be resolved only after it.
enum class Id { None, A, B, New };
// BothMaps includes the machine-wide lock. MovedTree makes the per-user tree of kIdA read-only,
// which is the destination when settings filed under kIdB have to move.
enum class Lock { None, MachineMap, BothMaps, MovedTree };

// Every row of the life of one key name's entry, each from a fresh registry.
TEST_F(ObjectIdMap, ReconcilesTheTwoMapsRowByRow) {
    // The machine-wide entry wins. With A machine-wide and B per user, the call returns A, moves
    // the settings from B to A and removes the per-user entry; if the copy is refused, entry and
    // settings both stay under B. A lone per-user B is promoted and keeps its settings in place.
    // Force first reconciles in the same way and only then records a new identifier, so the
    // settings end under A or B, not under the new one.
    struct Case {
        const char* name;
        Id machine, user;  // entries before the call
        bool userTree;     // per-user settings filed under the per-user identifier
        Lock lock;
        BOOL force;
        tagQZINTRFCRESULT result;
        // An identifier is handed out even when neither map can be written and the result is
        // access denied; it is then recorded nowhere.
        Id returned, machineAfter, userAfter;
        Id treeAfter;  // identifier the per-user settings are filed under afterwards
    } cases[] = {
        {"no entry", Id::None, Id::None, false, Lock::None, FALSE, QZ_S_OK, Id::New, Id::New, Id::None, Id::None},
        {"no entry, machine-wide map refuses", Id::None, Id::None, false, Lock::MachineMap, FALSE, QZ_S_OK, Id::New,
         Id::None, Id::New, Id::None},
        {"no entry, neither map writable", Id::None, Id::None, false, Lock::BothMaps, FALSE, QZ_E_ACCESSDENIED,
         Id::New, Id::None, Id::None, Id::None},
        {"per-user only, promoted", Id::None, Id::B, true, Lock::None, FALSE, QZ_S_OK, Id::B, Id::B, Id::None,
         Id::B},
        {"per-user only, machine-wide map refuses", Id::None, Id::B, true, Lock::MachineMap, FALSE, QZ_S_OK, Id::B,
         Id::None, Id::B, Id::B},
        {"machine-wide only", Id::A, Id::None, false, Lock::None, FALSE, QZ_S_OK, Id::A, Id::A, Id::None, Id::None},
        {"both, same identifier", Id::A, Id::A, true, Lock::None, FALSE, QZ_S_OK, Id::A, Id::A, Id::A, Id::A},
        {"both, different: settings move", Id::A, Id::B, true, Lock::None, FALSE, QZ_S_OK, Id::A, Id::A, Id::None,
         Id::A},
        {"both, different, no per-user settings", Id::A, Id::B, false, Lock::None, FALSE, QZ_S_OK, Id::A, Id::A,
         Id::None, Id::None},
        {"both, different, copy refused", Id::A, Id::B, true, Lock::MovedTree, FALSE, QZ_S_OK, Id::A, Id::A, Id::B,
         Id::B},
        {"force, no entry", Id::None, Id::None, false, Lock::None, TRUE, QZ_S_OK, Id::New, Id::New, Id::None,
         Id::None},
        {"force, machine-wide entry", Id::A, Id::None, false, Lock::None, TRUE, QZ_S_OK, Id::New, Id::New, Id::None,
         Id::None},
        {"force, machine-wide map refuses", Id::A, Id::None, false, Lock::MachineMap, TRUE, QZ_S_OK, Id::New, Id::A,
         Id::New, Id::None},
        {"force, both different: settings move, not to the new one", Id::A, Id::B, true, Lock::None, TRUE, QZ_S_OK,
         Id::New, Id::New, Id::None, Id::A},
        {"force, per-user only, promoted first", Id::None, Id::B, true, Lock::None, TRUE, QZ_S_OK, Id::New, Id::New,
         Id::None, Id::B},
    };
    // The expected dump is taken once from a tree under kIdB and later compared with trees under
    // either identifier, so it must not depend on the name of the tree's root.
    PutUserSettings(kIdB);
    const std::string settings = DumpTree(HKEY_CURRENT_USER, ObjectTree(kIdB).c_str());
    Reset();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.machine == Id::A) PutEntry(HKEY_LOCAL_MACHINE, "Doc", kIdA);
        if (c.user != Id::None) PutEntry(HKEY_CURRENT_USER, "Doc", c.user == Id::A ? kIdA : kIdB);
        if (c.userTree) PutUserSettings(c.user == Id::A ? kIdA : kIdB);
        // The locks are held by pointer so that each row can take none, one or two and release
        // them at a chosen point before the registry is reset.
        std::vector<std::unique_ptr<ReadOnlyKey>> locks;
        if (c.lock == Lock::MachineMap || c.lock == Lock::BothMaps) {
            // The map has to exist before it can be made read-only. In rows that already hold a
            // machine-wide entry the key is there, and adding it again still succeeds.
            ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, kMap.c_str()));
            locks.push_back(std::make_unique<ReadOnlyKey>(HKEY_LOCAL_MACHINE, kMap.c_str()));
        }
        if (c.lock == Lock::BothMaps) {
            ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, kMap.c_str()));
            locks.push_back(std::make_unique<ReadOnlyKey>(HKEY_CURRENT_USER, kMap.c_str()));
        }
        if (c.lock == Lock::MovedTree) {
            // The destination is created empty so that it can be locked. For that reason its dump
            // is later expected to be an empty text, not "<missing>".
            ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, ObjectTree(kIdA).c_str()));
            locks.push_back(std::make_unique<ReadOnlyKey>(HKEY_CURRENT_USER, ObjectTree(kIdA).c_str()));
        }

        GUID returned = GUID_NULL;
        EXPECT_EQ(c.result, QZGenerateObjectID(kClsidAlpha, "Doc", &returned, c.force));
        // The result is captured by reference because New means the value that the call has just
        // filled in.
        auto expected = [&](Id id) -> std::string {
            switch (id) {
                case Id::None: return "<absent>";
                case Id::A: return Bytes(kIdA);
                case Id::B: return Bytes(kIdB);
                case Id::New: return Bytes(returned);
            }
            return "";
        };
        if (c.returned == Id::New) {
            // Comparing New with the returned value would compare it with itself, so freshness is
            // shown by differing from both known identifiers and from GUID_NULL.
            EXPECT_FALSE(IsEqualGUID(returned, kIdA) || IsEqualGUID(returned, kIdB) || IsEqualGUID(returned, GUID_NULL))
                << "a fresh identifier";
        } else {
            EXPECT_EQ(expected(c.returned), Bytes(returned));
        }
        EXPECT_EQ(expected(c.machineAfter), EntryOf(HKEY_LOCAL_MACHINE, "Doc")) << "machine-wide entry";
        EXPECT_EQ(expected(c.userAfter), EntryOf(HKEY_CURRENT_USER, "Doc")) << "per-user entry";

        // Both trees are examined in every row, which catches settings that were copied but not
        // removed from the old place as well as settings that went missing.
        for (const GUID* id : {&kIdA, &kIdB}) {
            const bool holds = (c.treeAfter == Id::A && id == &kIdA) || (c.treeAfter == Id::B && id == &kIdB);
            const std::string tree = DumpTree(HKEY_CURRENT_USER, ObjectTree(*id).c_str());
            if (holds) {
                EXPECT_EQ(settings, tree) << "settings under " << GuidString(*id);
            } else if (c.lock == Lock::MovedTree && id == &kIdA) {
                EXPECT_EQ("", tree) << "the locked destination stays empty";
            } else {
                EXPECT_EQ("<missing>", tree) << "no settings tree under " << GuidString(*id);
            }
        }
        // The keys must be writable again before the reset, otherwise entries would survive into
        // the next row.
        locks.clear();
        Reset();
    }
}

TEST_F(ObjectIdMap, PerUserIdentifierIsPromotedOnceTheMachineWideMapIsWritable) {
    ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, kMap.c_str()));
    GUID id = GUID_NULL;
    {
        ReadOnlyKey lock(HKEY_LOCAL_MACHINE, kMap.c_str());
        // Without an effective lock the identifier would go straight to the machine-wide map and
        // the fallback would not be exercised.
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &id, FALSE));
        EXPECT_EQ(Bytes(id), EntryOf(HKEY_CURRENT_USER, "Doc"));
        EXPECT_EQ("<absent>", EntryOf(HKEY_LOCAL_MACHINE, "Doc"));
        EXPECT_EQ("Doc", KeyOf(id)) << "found in the per-user map";

        GUID still = GUID_NULL;
        // While the lock lasts, a repeated call must find the per-user identifier and keep it, not
        // make a second one.
        ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &still, FALSE));
        EXPECT_TRUE(IsEqualGUID(id, still));
        EXPECT_EQ(Bytes(id), EntryOf(HKEY_CURRENT_USER, "Doc"));
    }
    GUID promoted = GUID_NULL;
    // The lock ended with the block above, so the same call can now write machine-wide. It moves
    // the entry: the identifier is unchanged and the per-user copy disappears.
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &promoted, FALSE));
    EXPECT_TRUE(IsEqualGUID(id, promoted));
    EXPECT_EQ(Bytes(id), EntryOf(HKEY_LOCAL_MACHINE, "Doc"));
    EXPECT_EQ("<absent>", EntryOf(HKEY_CURRENT_USER, "Doc"));
    EXPECT_EQ("Doc", KeyOf(id));
}

TEST_F(ObjectIdMap, ForcedIdentifierThatOnlyLandedPerUserYieldsToTheMachineWideOne) {
    PutEntry(HKEY_LOCAL_MACHINE, "Doc", kIdA);
    GUID forced = GUID_NULL;
    {
        // With the machine-wide map read-only, the forced identifier can be recorded only per
        // user, and the two maps then disagree about "Doc".
        ReadOnlyKey lock(HKEY_LOCAL_MACHINE, kMap.c_str());
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &forced, TRUE));
    }
    EXPECT_FALSE(IsEqualGUID(kIdA, forced));
    EXPECT_EQ(Bytes(forced), EntryOf(HKEY_CURRENT_USER, "Doc"));
    EXPECT_EQ(Bytes(kIdA), EntryOf(HKEY_LOCAL_MACHINE, "Doc"));

    GUID later = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &later, FALSE));
    // The unforced call settles the disagreement for the machine-wide entry. The forced identifier
    // is dropped, so it lasts only until the next call that can reconcile the maps.
    EXPECT_TRUE(IsEqualGUID(kIdA, later));
    EXPECT_EQ("<absent>", EntryOf(HKEY_CURRENT_USER, "Doc"));
}

TEST_F(ObjectIdMap, NullOrEmptyKeyNameIsTheMapsDefaultValue) {
    GUID id = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, nullptr, &id, FALSE));
    EXPECT_EQ(Bytes(id), EntryOf(HKEY_LOCAL_MACHINE, nullptr));
    GUID same = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "", &same, FALSE));
    EXPECT_TRUE(IsEqualGUID(id, same));

    DWORD size = kUntouched;
    EXPECT_EQ(QZ_S_OK, QZGetObjectKey(kClsidAlpha, id, nullptr, 0, &size));
    // The empty name needs just its NUL, so the size is 1 and a buffer of one byte is enough. The
    // second byte of the array guards against writing more.
    EXPECT_EQ(1u, size);
    char name[2] = {kGuard, kGuard};
    size = kUntouched;
    EXPECT_EQ(QZ_S_OK, QZGetObjectKey(kClsidAlpha, id, name, 1, &size));
    EXPECT_EQ('\0', name[0]);
    EXPECT_EQ(kGuard, name[1]);
    EXPECT_EQ(kUntouched, size);
}

TEST_F(ObjectIdMap, OnlySixteenByteBinaryValuesAreEntries) {
    const GUID id = kIdA;
    // The first 16 of these 32 bytes equal kIdA, so code that looked only at the beginning of the
    // data would wrongly accept the value.
    const std::string longer = Bytes(id) + Bytes(id);
    const DWORD number = 0xAAAAAAAA;
    struct Case {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
    } strangers[] = {
        {"string of sixteen bytes", REG_SZ, &id, sizeof id},
        {"shorter binary", REG_BINARY, &id, 8},
        {"longer binary", REG_BINARY, longer.data(), 32},
        {"dword", REG_DWORD, &number, sizeof number},
        {"none-typed sixteen bytes", REG_NONE, &id, sizeof id},
    };
    for (const Case& c : strangers) {
        SCOPED_TRACE(c.name);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            // The foreign value is placed in one hive at a time. Either way a new identifier is
            // recorded machine-wide; when the value lies there itself, the new entry replaces it
            // under the same name.
            SetValue(hive, kMap.c_str(), "Doc", c.type, c.data, c.size);
            GUID returned = GUID_NULL;
            ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &returned, FALSE));
            EXPECT_FALSE(IsEqualGUID(id, returned)) << "the value counts as absent";
            EXPECT_EQ(Bytes(returned), EntryOf(HKEY_LOCAL_MACHINE, "Doc"));
            Reset();
        }
    }
}

TEST_F(ObjectIdMap, ReverseLookUpSkipsValuesOfOtherTypesAndSizes) {
    const GUID id = kIdA;
    // The identifier is followed by 4 more bytes, 20 in all. Together with the 15-byte value
    // below, it brackets the required size from both sides.
    const std::string longer = Bytes(id) + "tail";
    const std::string longName(200, 'z');
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "a string", REG_SZ, &id, sizeof id);
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "b longer", REG_BINARY, longer.data(), 20);
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "c shorter", REG_BINARY, &id, 15);
    SetDword(HKEY_LOCAL_MACHINE, kMap.c_str(), "d number", 0xAAAAAAAA);
    PutEntry(HKEY_LOCAL_MACHINE, "e other", kIdB);
    PutEntry(HKEY_LOCAL_MACHINE, "m match", id);
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "y none", REG_NONE, &id, sizeof id);
    // Neither a name of 200 characters nor data of 300, far larger than an entry, may end the
    // search or hide the matching value.
    SetString(HKEY_LOCAL_MACHINE, kMap.c_str(), longName.c_str(), std::string(300, 's').c_str());
    EXPECT_EQ("m match", KeyOf(id));
    EXPECT_EQ("e other", KeyOf(kIdB));

    // An identifier that only values of other kinds hold is not found.
    const GUID stranger = {0x12121212, 0x3434, 0x5656, {7, 7, 7, 7, 7, 7, 7, 7}};
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "a2 string", REG_SZ, &stranger, sizeof stranger);
    SetValue(HKEY_LOCAL_MACHINE, kMap.c_str(), "z2 longer", REG_BINARY, (Bytes(stranger) + "x").data(), 17);
    DWORD size = kUntouched;
    // Eight bytes are enough because nothing is copied for an identifier that is not found.
    char name[8];
    EXPECT_EQ(QZ_E_REGISTRY, QZGetObjectKey(kClsidAlpha, stranger, name, sizeof name, &size));
    EXPECT_EQ(kUntouched, size);
}

TEST_F(ObjectIdMap, GetObjectKeyHandsOutTheExactSize) {
    PutEntry(HKEY_LOCAL_MACHINE, "Machine Doc", kIdA);
    PutEntry(HKEY_CURRENT_USER, "User Doc", kIdB);
    const GUID unknown = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
    // "Machine Doc" has 11 characters and needs 12 bytes; "User Doc" has 8 and needs 9. The size
    // is written when there is no buffer or the buffer is too short, and left alone after a copy
    // or a failed search. Both maps follow the same convention.
    struct Case {
        const char* name;
        GUID clsid;
        GUID id;
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;        // kUntouched: not written
        const char* text;  // copied name, null: buffer untouched
    } cases[] = {
        {"no buffer", kClsidAlpha, kIdA, false, 0, QZ_S_OK, 12, nullptr},
        {"exact buffer", kClsidAlpha, kIdA, true, 12, QZ_S_OK, kUntouched, "Machine Doc"},
        {"larger buffer", kClsidAlpha, kIdA, true, 40, QZ_S_OK, kUntouched, "Machine Doc"},
        {"one byte short", kClsidAlpha, kIdA, true, 11, QZ_E_MOREDATA, 12, nullptr},
        {"per-user map, no buffer", kClsidAlpha, kIdB, false, 0, QZ_S_OK, 9, nullptr},
        {"per-user map, exact buffer", kClsidAlpha, kIdB, true, 9, QZ_S_OK, kUntouched, "User Doc"},
        {"per-user map, one byte short", kClsidAlpha, kIdB, true, 8, QZ_E_MOREDATA, 9, nullptr},
        {"unknown identifier", kClsidAlpha, unknown, true, 40, QZ_E_REGISTRY, kUntouched, nullptr},
        {"no maps at all", kClsidBeta, kIdA, true, 40, QZ_E_REGISTRY, kUntouched, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight guard bytes follow the size that the function is told, so an overrun stays inside
        // the vector and is seen.
        std::vector<char> buffer(c.bufferSize + 8, kGuard);
        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetObjectKey(c.clsid, c.id, c.withBuffer ? buffer.data() : nullptr, c.bufferSize, &size));
        EXPECT_EQ(c.size, size);
        const size_t copied = c.text ? std::strlen(c.text) + 1 : 0;
        if (c.text) {
            EXPECT_STREQ(c.text, buffer.data());
        }
        // After a copy, the bytes behind the NUL must be unchanged too, so a larger buffer is not
        // padded: with size 40, bytes 12 to 47 keep the guard. Without a copy the check starts at
        // byte 0.
        for (size_t i = copied; i < buffer.size(); ++i) EXPECT_EQ(kGuard, buffer[i]) << "byte " << i;
    }
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetObjectKey(kClsidAlpha, kIdA, nullptr, 0, nullptr));
}

TEST_F(ObjectIdMap, MachineWideNameWinsForAnIdentifierInBothMaps) {
    PutEntry(HKEY_CURRENT_USER, "A user name", kIdA);
    PutEntry(HKEY_LOCAL_MACHINE, "The machine name", kIdA);
    EXPECT_EQ("The machine name", KeyOf(kIdA));
}

TEST_F(ObjectIdMap, RefusedMachineWideMapIsAccessDeniedWithoutAskingThePerUserMap) {
    PutEntry(HKEY_LOCAL_MACHINE, "Machine Doc", kIdB);
    PutEntry(HKEY_CURRENT_USER, "User Doc", kIdA);
    NoAccessKey lock(HKEY_LOCAL_MACHINE, kMap.c_str());
    char name[32];
    DWORD size = kUntouched;
    // The per-user map does hold kIdA, yet its name is not returned. Since the machine-wide name
    // has priority, an answer from the second map alone could be the wrong one.
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZGetObjectKey(kClsidAlpha, kIdA, name, sizeof name, &size));
    EXPECT_EQ(kUntouched, size);
}

TEST_F(ObjectIdMap, NoHandleIsLeftOpen) {
    PutEntry(HKEY_LOCAL_MACHINE, "Doc", kIdA);
    PutEntry(HKEY_CURRENT_USER, "Doc", kIdB);
    auto everyPath = [] {
        // The first call below moves the settings and removes this entry. Both are put back in
        // every round, otherwise only the first round would take the moving path.
        PutEntry(HKEY_CURRENT_USER, "Doc", kIdB);
        PutUserSettings(kIdB);
        GUID id;
        char name[8];
        DWORD size = 0;
        QZGenerateObjectID(kClsidAlpha, "Doc", &id, FALSE);   // moves the settings
        QZGenerateObjectID(kClsidAlpha, "New", &id, TRUE);
        QZGetObjectKey(kClsidAlpha, kIdA, name, sizeof name, &size);
        // "Doc" needs 4 bytes, so 2 lead through the path for a short buffer.
        QZGetObjectKey(kClsidAlpha, kIdA, name, 2, &size);
        // The move has already removed the entry for kIdB, so both maps are searched to the end
        // without a match.
        QZGetObjectKey(kClsidAlpha, kIdB, name, sizeof name, &size);
        QZGetObjectKey(kClsidBeta, kIdA, name, sizeof name, &size);
    };
    // One round runs before counting, so handles that the first use keeps open for good are not
    // taken for leaks.
    everyPath();
    const size_t before = CountProcessHandles();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 10; ++i) everyPath();
    EXPECT_EQ(before, CountProcessHandles());
}

// Per-user settings a client may file with the wide functions: names and string data
// outside the ANSI code page, double-byte and long names, and a value larger than a first
// buffer. Two clients, the second enumerated last.
void PutWideUserSettings(const GUID& id) {
    const std::wstring tree = Wide(ObjectTree(id)) + L"\\User Settings";
    // The last character lies beyond 16 bits and takes two wchar_t units on Windows, so the text
    // also covers surrogate pairs.
    const std::wstring outside = L"\u0142\ud55c\U0001F600";
    SetValueW(HKEY_CURRENT_USER, tree + L"\\Viewer", outside, REG_SZ, WideData(L"zoom " + outside));
    SetValueW(HKEY_CURRENT_USER, tree + L"\\Viewer\\\u65e5\u672c", L"\u8a2d\u5b9a", REG_SZ, WideData(L"\u5024"));
    // A name of 1000 characters outgrows small name buffers. In the Japanese double-byte code
    // page, the second byte of this character equals a backslash, which byte-wise path handling
    // would take for a separator.
    SetValueW(HKEY_CURRENT_USER, tree + L"\\Viewer\\\u65e5\u672c", std::wstring(1000, L'\u8868'), REG_DWORD,
              std::string(4, '\x05'));
    SetValueW(HKEY_CURRENT_USER, tree + L"\\Viewer", L"layout", REG_BINARY, std::string(5000, '\x5a'));
    SetValueW(HKEY_CURRENT_USER, tree + L"\\Zed", L"last", REG_SZ, WideData(L"z"));
}

TEST_F(ObjectIdMap, PerUserMoveKeepsEverySettingOrDeletesNothing) {
    PutWideUserSettings(kIdB);
    const std::string settings = DumpTreeW(HKEY_CURRENT_USER, Wide(ObjectTree(kIdB)));
    // Markers such as "<missing>" start with this sign. The reference dump must be free of them,
    // or two failed dumps could compare equal.
    ASSERT_EQ(std::string::npos, settings.find('<')) << settings;
    Reset();
    for (const bool copyRefused : {false, true}) {
        SCOPED_TRACE(copyRefused ? "the last client's key refuses the copy" : "the copy succeeds");
        PutEntry(HKEY_LOCAL_MACHINE, "Doc", kIdA);
        PutEntry(HKEY_CURRENT_USER, "Doc", kIdB);
        PutWideUserSettings(kIdB);
        std::unique_ptr<ReadOnlyKey> lock;
        // Only the key of the client copied last is locked. The copy has then already handled the
        // first client when it is refused, which tests a partial move and not one that fails at
        // its start.
        const std::string refusing = ObjectTree(kIdA) + "\\User Settings\\Zed";
        if (copyRefused) {
            ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, refusing.c_str()));
            lock = std::make_unique<ReadOnlyKey>(HKEY_CURRENT_USER, refusing.c_str());
        }
        GUID returned = GUID_NULL;
        // The call succeeds with the machine-wide identifier in both passes; a refused move shows
        // only in what remains in the registry.
        EXPECT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Doc", &returned, FALSE));
        EXPECT_EQ(Bytes(kIdA), Bytes(returned));
        // Released before the dumps and the reset, which need the keys accessible. In the pass
        // without a lock the pointer is empty and nothing happens.
        lock.reset();
        if (copyRefused) {
            // The source is deleted only after a complete copy, so a refusal half-way leaves every
            // original setting. The per-user entry stays with it, still naming the tree where the
            // settings are.
            EXPECT_EQ(settings, DumpTreeW(HKEY_CURRENT_USER, Wide(ObjectTree(kIdB)))) << "a setting was lost";
            EXPECT_EQ(Bytes(kIdB), EntryOf(HKEY_CURRENT_USER, "Doc")) << "the per-user entry must stay";
        } else {
            EXPECT_EQ(settings, DumpTreeW(HKEY_CURRENT_USER, Wide(ObjectTree(kIdA)))) << "the settings did not move whole";
            EXPECT_EQ("<missing>", DumpTreeW(HKEY_CURRENT_USER, Wide(ObjectTree(kIdB))));
            EXPECT_EQ("<absent>", EntryOf(HKEY_CURRENT_USER, "Doc"));
        }
        Reset();
    }
}

TEST_F(ObjectIdMap, ReverseLookUpReadsLongNamesAndPassesOverNamesTheCodePageCannotSpell) {
    // Two bytes a character where the code page has such characters.
    const std::string longName = FirstSpelt({std::wstring(200, L'\u65e5'), std::wstring(200, L'\u00e9')});
    // An empty name would address the map's default value, and the checks below would then say
    // nothing about long names.
    ASSERT_FALSE(longName.empty());
    GUID id = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, longName.c_str(), &id, FALSE));
    EXPECT_EQ(longName, KeyOf(id));
    GUID again = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, longName.c_str(), &again, FALSE));
    EXPECT_TRUE(IsEqualGUID(id, again));

    // Enumerated before "Doc", but no ANSI name can address it.
    SetValueW(HKEY_LOCAL_MACHINE, Wide(kMap), L"A\u0142", REG_BINARY, Bytes(kIdA));
    PutEntry(HKEY_LOCAL_MACHINE, "Doc", kIdA);
    // Two values hold kIdA, and the one whose name cannot be expressed in the code page is passed
    // over instead of being returned in a garbled form or ending the search.
    EXPECT_EQ("Doc", KeyOf(kIdA));
    SetValueW(HKEY_LOCAL_MACHINE, Wide(kMap), L"B\u0142", REG_BINARY, Bytes(kIdB));
    DWORD size = kUntouched;
    char name[16];
    // Here the unspellable name is the only one for kIdB, so the identifier counts as not found
    // and the size stays unwritten.
    EXPECT_EQ(QZ_E_REGISTRY, QZGetObjectKey(kClsidAlpha, kIdB, name, sizeof name, &size));
    EXPECT_EQ(kUntouched, size);
}

}  // namespace
