// Typed properties of components and objects: where they live, the typed read's
// out-parameters, and the settings key path handed to callers.
#include "qzframework.h"

#include "registry_sandbox.h"
#include "test_guids.h"

#include <cstring>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Preset for every size out-parameter. A call that writes nothing leaves this value in place,
// which a preset of zero could not tell apart from a size of zero written on purpose.
constexpr DWORD kUntouched = 0xA5A5A5A5;
constexpr tagQZVALUETYPE kTypeUntouched = static_cast<tagQZVALUETYPE>(0x5A5A5A5A);
// No test value contains this byte. Data added later should avoid it too, because a stray write of
// 0x7E is indistinguishable from an untouched guard.
constexpr BYTE kGuard = 0x7E;
constexpr GUID kObject = {0xABCDEF01, 0x2345, 0x6789, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}};

// The name and its NUL must fit szClientName, since strcpy checks no length. Client("") yields a
// record whose first byte is NUL and whose remaining name bytes are all 'x'.
tagQZCLIENTID Client(const char* name) {
    tagQZCLIENTID client;
    std::memset(&client, 'x', sizeof client);  // bytes after the NUL must not matter
    std::strcpy(client.szClientName, name);
    return client;
}

// Expected key paths are spelt out by these helpers instead of being asked of the framework, so a
// change to the layout under either hive fails the tests. The result is relative to a hive.
std::string ObjectKey(const GUID& clsid, const GUID& object) {
    return ComponentKey(clsid) + "\\Object\\" + GuidString(object);
}
// Takes the client part as it appears in the registry: for an empty client name the caller must
// pass "Default Client" itself.
std::string UserSettingsKey(const GUID& clsid, const GUID& object, const std::string& client) {
    return ObjectKey(clsid, object) + "\\User Settings\\" + client;
}
// Has no client part, so one key serves every client of the object.
std::string DefaultSettingsKey(const GUID& clsid, const GUID& object) {
    return ObjectKey(clsid, object) + "\\Default Settings";
}

// A data buffer with guard bytes on both sides.
class Guarded {
public:
    // Eight guard bytes are added on each side, so size 0 still allocates 16 bytes and data()
    // stays a valid, non-null pointer for the zero-sized buffer case.
    explicit Guarded(DWORD size) : size_(size), bytes_(size + 2 * kSpare, kGuard) {}
    // Points past the leading guard bytes, so writing up to eight bytes before or after the buffer
    // lands in the vector, where UntouchedFrom finds it.
    BYTE* data() { return &bytes_[kSpare]; }
    // Copies by count, not up to a NUL, so embedded zero bytes survive. The count is not checked
    // against the buffer size.
    std::string text(DWORD count) const { return std::string(bytes_.begin() + kSpare, bytes_.begin() + kSpare + count); }
    // Nothing written outside the buffer, nor inside it past the first `used` bytes.
    bool UntouchedFrom(DWORD used) const {
        // Scans both margins as well as the buffer. For size 12 and used 4 there are 28 bytes:
        // indices 8 to 11 are skipped, while 0 to 7 and 12 to 27 must still hold the guard.
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const bool written = i >= kSpare && i < kSpare + used;
            if (!written && bytes_[i] != kGuard) return false;
        }
        return true;
    }

private:
    static constexpr size_t kSpare = 8;
    DWORD size_;
    std::vector<BYTE> bytes_;
};

// The three places a property lives, reached through the matching save and retrieve.
struct Place {
    const char* name;
    // Used only when a test looks at the registry directly. It has to agree with perUser: TRUE
    // goes with HKEY_CURRENT_USER, FALSE with HKEY_LOCAL_MACHINE.
    HKEY hive;
    // Chooses between the object functions and the component functions in Save and Retrieve. Where
    // it is false, perUser is ignored.
    bool object;
    BOOL perUser;
};
const Place kPlaces[] = {
    {"component key", HKEY_LOCAL_MACHINE, false, FALSE},
    {"machine-wide object settings", HKEY_LOCAL_MACHINE, true, FALSE},
    {"per-user object settings", HKEY_CURRENT_USER, true, TRUE},
};

// Several tests compare dumps of whole keys or hives with exact text, so they count on starting
// from a registry that holds nothing of theirs.
class PropertyStore : public RegistrySandbox {
protected:
    // KeyOf spells out the same name for the direct registry checks, so the two must be changed
    // together.
    const tagQZCLIENTID client_ = Client("Viewer");

    // Both object places give the same path; only the hive in Place separates them.
    std::string KeyOf(const Place& place) const {
        return place.object ? UserSettingsKey(kClsidAlpha, kObject, "Viewer") : ComponentKey(kClsidAlpha);
    }
    // A null data pointer passes through the cast unchanged, which lets the tests check null with
    // size 0 and null with size 4 through the same helper.
    tagQZINTRFCRESULT Save(const Place& place, const char* name, tagQZVALUETYPE type, const void* data,
                           DWORD size) {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        return place.object ? QZSaveObjectPropertyValue(kClsidAlpha, kObject, client_, place.perUser, name, type,
                                                        bytes, size)
                            : QZSaveComponentPropertyValue(kClsidAlpha, name, type, bytes, size);
    }
    // The defaults flag is fixed at FALSE, so object reads through here go to the client's own
    // settings. Null pointers are handed on as they are for the argument tests.
    tagQZINTRFCRESULT Retrieve(const Place& place, const char* name, tagQZVALUETYPE* type, BYTE* buffer,
                               DWORD bufferSize, DWORD* size) {
        return place.object ? QZRetrieveObjectPropertyValue(kClsidAlpha, kObject, client_, place.perUser, FALSE,
                                                            name, type, buffer, bufferSize, size)
                            : QZRetrieveComponentPropertyValue(kClsidAlpha, name, type, buffer, bufferSize, size);
    }
    // Unlike Retrieve, this lets the caller choose the client and the defaults flag. The string is
    // assigned only on success, and a null one is allowed when just the result matters.
    tagQZINTRFCRESULT RetrieveObject(const tagQZCLIENTID& client, BOOL perUser, BOOL defaults, const char* name,
                                     std::string* data) {
        Guarded buffer(64);
        tagQZVALUETYPE type = kTypeUntouched;
        DWORD size = kUntouched;
        const tagQZINTRFCRESULT result = QZRetrieveObjectPropertyValue(kClsidAlpha, kObject, client, perUser,
                                                                       defaults, name, &type, buffer.data(), 64,
                                                                       &size);
        if (result == QZ_S_OK && data) *data = buffer.text(size);
        return result;
    }
};

TEST_F(PropertyStore, EveryValueTypeRoundTripsInEveryPlace) {
    // Four different bytes, stored as 44 33 22 11, so a swapped or partial copy shows up in the
    // comparison.
    const DWORD number = 0x11223344;
    // Zero bytes at the start and in the middle would cut the value short if it were ever handled
    // as a string.
    const BYTE binary[] = {0x00, 0xFF, 0x10, 0x00, 0x7F};
    struct Case {
        const char* name;
        tagQZVALUETYPE type;
        const void* data;
        DWORD size;
        // The type found by looking in the registry directly, checked apart from what the
        // framework reports on reading back.
        DWORD registryType;
        // Can differ from the type saved: type 7 is stored as REG_NONE and comes back as
        // QZ_VT_OTHER, so the original number is lost.
        tagQZVALUETYPE readType;
    } cases[] = {
        {"binary", QZ_VT_BINARY, binary, sizeof binary, REG_BINARY, QZ_VT_BINARY},
        {"empty binary", QZ_VT_BINARY, nullptr, 0, REG_BINARY, QZ_VT_BINARY},
        {"dword", QZ_VT_DWORD, &number, sizeof number, REG_DWORD, QZ_VT_DWORD},
        {"string with its NUL", QZ_VT_STRING, "abc", 4, REG_SZ, QZ_VT_STRING},
        {"type 7", static_cast<tagQZVALUETYPE>(7), binary, 3, REG_NONE, QZ_VT_OTHER},
        {"type -1", QZ_VT_OTHER, binary, 2, REG_NONE, QZ_VT_OTHER},
    };
    for (const Place& place : kPlaces) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(place.name) + ": " + c.name);
            // Asserted, because the direct look-up and the read below mean nothing without a
            // stored value.
            ASSERT_EQ(QZ_S_OK, Save(place, c.name, c.type, c.data, c.size));
            std::string stored;
            DWORD storedType = 0;
            ASSERT_TRUE(GetValue(place.hive, KeyOf(place).c_str(), c.name, &stored, &storedType));
            EXPECT_EQ(c.registryType, storedType);
            // The explicit size keeps zero bytes, so "abc" with size 4 becomes four characters
            // including the NUL. The empty literal stands in for null data because std::string
            // must not be built from a null pointer.
            const std::string expected(static_cast<const char*>(c.data ? c.data : ""), c.size);
            EXPECT_EQ(expected, stored);

            Guarded buffer(16);
            tagQZVALUETYPE type = kTypeUntouched;
            DWORD size = kUntouched;
            EXPECT_EQ(QZ_S_OK, Retrieve(place, c.name, &type, buffer.data(), 16, &size));
            // The size reported is the value's own, for example 5 for the binary case, and not the
            // 16 bytes offered.
            EXPECT_EQ(c.size, size);
            EXPECT_EQ(c.readType, type);
            EXPECT_EQ(expected, buffer.text(c.size));
            EXPECT_TRUE(buffer.UntouchedFrom(c.size));
        }
    }
}

// The typed read's out-parameters, as every retrieve hands them on.
TEST_F(PropertyStore, RetrieveOutParametersFollowTheTypedRead) {
    const DWORD number = 0x11223344;
    struct Case {
        const char* name;
        const char* value;
        // Kept apart from bufferSize because a null buffer and a zero-sized one behave
        // differently: with size 0, null measures and succeeds, while a real pointer fails as too
        // short.
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        // Written even when the buffer is too short: two bytes offered for a DWORD fail, yet the
        // size becomes 4, so a caller can allocate and retry. A missing value leaves it alone.
        DWORD size;            // kUntouched: not written
        tagQZVALUETYPE type;   // kTypeUntouched: not written
        DWORD copied;          // bytes of the value expected in the buffer
    } cases[] = {
        {"no buffer", "n", false, 0, QZ_S_OK, 4, kTypeUntouched, 0},
        {"exact buffer", "n", true, 4, QZ_S_OK, 4, QZ_VT_DWORD, 4},
        {"larger buffer", "n", true, 12, QZ_S_OK, 4, QZ_VT_DWORD, 4},
        {"two bytes short", "n", true, 2, QZ_E_REGISTRY, 4, kTypeUntouched, 0},
        {"zero-sized buffer", "n", true, 0, QZ_E_REGISTRY, 4, kTypeUntouched, 0},
        {"missing value", "absent", true, 12, QZ_E_REGISTRY, kUntouched, kTypeUntouched, 0},
        {"missing value, no buffer", "absent", false, 0, QZ_E_REGISTRY, kUntouched, kTypeUntouched, 0},
    };
    for (const Place& place : kPlaces) {
        ASSERT_EQ(QZ_S_OK, Save(place, "n", QZ_VT_DWORD, &number, sizeof number));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(place.name) + ": " + c.name);
            // Made exactly as large as the size passed to the call, so the first byte past the
            // limit is already a guard byte.
            Guarded buffer(c.bufferSize);
            tagQZVALUETYPE type = kTypeUntouched;
            DWORD size = kUntouched;
            EXPECT_EQ(c.result, Retrieve(place, c.value, &type, c.withBuffer ? buffer.data() : nullptr,
                                         c.bufferSize, &size));
            EXPECT_EQ(c.size, size);
            EXPECT_EQ(c.type, type);
            if (c.copied) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(&number), 4), buffer.text(c.copied));
            }
            // Only a successful read may touch the buffer, and only within the value.
            EXPECT_TRUE(buffer.UntouchedFrom(c.result == QZ_S_OK ? c.copied : c.bufferSize));
        }
    }

    // A key that does not exist at all writes nothing either.
    tagQZVALUETYPE type = kTypeUntouched;
    // Nothing was saved under kClsidBeta, so here the key itself is absent, whereas the "absent"
    // cases above look in an existing key.
    DWORD size = kUntouched;
    BYTE buffer[8];
    EXPECT_EQ(QZ_E_REGISTRY, QZRetrieveComponentPropertyValue(kClsidBeta, "n", &type, buffer, 8, &size));
    EXPECT_EQ(QZ_E_REGISTRY, QZRetrieveObjectPropertyValue(kClsidBeta, kObject, client_, TRUE, FALSE, "n", &type,
                                                           buffer, 8, &size));
    EXPECT_EQ(kUntouched, size);
    EXPECT_EQ(kTypeUntouched, type);
}

TEST_F(PropertyStore, MissingPointersAreInvalidArguments) {
    const DWORD number = 7;
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        ASSERT_EQ(QZ_S_OK, Save(place, "n", QZ_VT_DWORD, &number, sizeof number));
        // The value exists and the buffer is large enough for it, so the null pointer is the only
        // reason for each refusal below.
        BYTE buffer[8];
        tagQZVALUETYPE type = kTypeUntouched;
        DWORD size = kUntouched;
        // The size pointer is required even for measuring, as the size is then the only result.
        EXPECT_EQ(QZ_E_INVALIDARG, Retrieve(place, "n", &type, nullptr, 0, nullptr));
        EXPECT_EQ(QZ_E_INVALIDARG, Retrieve(place, "n", &type, buffer, sizeof buffer, nullptr));
        // Once a buffer is supplied the type pointer is required as well, and the refusal happens
        // before the size is written.
        EXPECT_EQ(QZ_E_INVALIDARG, Retrieve(place, "n", nullptr, buffer, sizeof buffer, &size));
        EXPECT_EQ(kUntouched, size);
        EXPECT_EQ(kTypeUntouched, type);
        // Measuring needs no type pointer.
        EXPECT_EQ(QZ_S_OK, Retrieve(place, "n", nullptr, nullptr, 0, &size));
        EXPECT_EQ(4u, size);

        // Null data is refused only together with a non-zero size; the "empty binary" case of the
        // round-trip test saves null with size 0 successfully.
        EXPECT_EQ(QZ_E_INVALIDARG, Save(place, "lost", QZ_VT_BINARY, nullptr, 4));
        EXPECT_FALSE(ValueExists(place.hive, KeyOf(place).c_str(), "lost"));
    }
    // Repeated on a class without a key, since kClsidAlpha already has one: this shows that the
    // arguments are checked before any key is created.
    EXPECT_EQ(QZ_E_INVALIDARG, QZSaveComponentPropertyValue(kClsidBeta, "lost", QZ_VT_BINARY, nullptr, 4));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey(kClsidBeta).c_str())) << "no key created";
}

TEST_F(PropertyStore, ComponentPropertiesShareTheComponentKey) {
    const DWORD number = 3;
    ASSERT_EQ(QZ_S_OK, QZSaveComponentPropertyValue(kClsidGamma, "Colour", QZ_VT_DWORD,
                                                    reinterpret_cast<const BYTE*>(&number), sizeof number));
    // In the dump, t4 is the registry type REG_DWORD and the digits are the stored bytes, so 3
    // appears in little-endian order as 03000000.
    EXPECT_EQ(" @Colour t4 =03000000\n", DumpTree(HKEY_LOCAL_MACHINE, ComponentKey(kClsidGamma).c_str()))
        << "an unregistered class gets its component key, holding only the value";

    // A null name addresses the key's unnamed default value. Saving a property with a null name
    // therefore replaces the "Friendly" text put there.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidGamma).c_str(), nullptr, "Friendly");
    // Eight bytes are the seven letters of "Renamed" plus the NUL, which the caller counts in for
    // strings.
    ASSERT_EQ(QZ_S_OK, QZSaveComponentPropertyValue(kClsidGamma, nullptr, QZ_VT_STRING,
                                                    reinterpret_cast<const BYTE*>("Renamed"), 8));
    EXPECT_EQ("Renamed", GetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidGamma).c_str(), nullptr));
}

TEST_F(PropertyStore, RefusedAccessIsReported) {
    const DWORD number = 1;
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        // This first save creates the key that is then locked, and shows that the same call
        // succeeds while access is still allowed.
        ASSERT_EQ(QZ_S_OK, Save(place, "n", QZ_VT_DWORD, &number, sizeof number));
        ReadOnlyKey lock(place.hive, KeyOf(place).c_str());
        // Without this check, a lock that did not take effect would look like a save that wrongly
        // ignored the refusal.
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(QZ_E_ACCESSDENIED, Save(place, "n", QZ_VT_DWORD, &number, sizeof number));
    }
}

TEST_F(PropertyStore, PerUserAndMachineWideSettingsNeverStandInForEachOther) {
    const tagQZCLIENTID viewer = Client("Viewer");
    const tagQZCLIENTID editor = Client("Editor");
    // Every value saved here holds a different letter, so the data read back tells which save it
    // came from.
    ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, viewer, TRUE, "mine",
                                                 QZ_VT_BINARY, reinterpret_cast<const BYTE*>("u"), 1));
    ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, viewer, FALSE, "shared",
                                                 QZ_VT_BINARY, reinterpret_cast<const BYTE*>("m"), 1));
    ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, viewer, TRUE, "both",
                                                 QZ_VT_BINARY, reinterpret_cast<const BYTE*>("U"), 1));
    ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, viewer, FALSE, "both",
                                                 QZ_VT_BINARY, reinterpret_cast<const BYTE*>("M"), 1));
    // A decoy in the default settings: the machine-wide read of "mine" must still fail instead of
    // finding this "d".
    SetValue(HKEY_LOCAL_MACHINE, DefaultSettingsKey(kClsidAlpha, kObject).c_str(), "mine", REG_BINARY, "d", 1);

    // The digits are character codes: 55 is 'U' and 75 is 'u' here, 4d is 'M' and 6d is 'm' in the
    // machine-wide dump. Type t3 is REG_BINARY.
    EXPECT_EQ(" @both t3 =55\n @mine t3 =75\n",
              DumpTree(HKEY_CURRENT_USER, UserSettingsKey(kClsidAlpha, kObject, "Viewer").c_str()));
    EXPECT_EQ(" @both t3 =4d\n @shared t3 =6d\n",
              DumpTree(HKEY_LOCAL_MACHINE, UserSettingsKey(kClsidAlpha, kObject, "Viewer").c_str()));

    struct Case {
        const char* name;
        // Refers to the records declared above instead of copying them, so those must outlive the
        // table.
        const tagQZCLIENTID& client;
        BOOL perUser;
        const char* value;
        tagQZINTRFCRESULT result;
        // Null where the read is expected to fail, which also skips the data comparison.
        const char* data;
    } cases[] = {
        {"per-user value, per user", viewer, TRUE, "mine", QZ_S_OK, "u"},
        {"per-user value, machine-wide", viewer, FALSE, "mine", QZ_E_REGISTRY, nullptr},
        {"machine-wide value, machine-wide", viewer, FALSE, "shared", QZ_S_OK, "m"},
        {"machine-wide value, per user", viewer, TRUE, "shared", QZ_E_REGISTRY, nullptr},
        {"value in both, per user", viewer, TRUE, "both", QZ_S_OK, "U"},
        {"value in both, machine-wide", viewer, FALSE, "both", QZ_S_OK, "M"},
        {"another client, per user", editor, TRUE, "mine", QZ_E_REGISTRY, nullptr},
        {"another client, machine-wide", editor, FALSE, "shared", QZ_E_REGISTRY, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        EXPECT_EQ(c.result, RetrieveObject(c.client, c.perUser, FALSE, c.value, &data));
        if (c.data) {
            EXPECT_EQ(c.data, data);
        }
    }
}

TEST_F(PropertyStore, DefaultSettingsAreReadWhateverTheClientRecordSays) {
    // The same name is stored in three keys with different letters. Only "D", from the
    // machine-wide defaults, is accepted below, even for per-user reads; "X" would mean the user's
    // hive was read and "V" the client's settings.
    SetValue(HKEY_LOCAL_MACHINE, DefaultSettingsKey(kClsidAlpha, kObject).c_str(), "v", REG_BINARY, "D", 1);
    SetValue(HKEY_CURRENT_USER, DefaultSettingsKey(kClsidAlpha, kObject).c_str(), "v", REG_BINARY, "X", 1);
    SetValue(HKEY_LOCAL_MACHINE, UserSettingsKey(kClsidAlpha, kObject, "Viewer").c_str(), "v", REG_BINARY, "V", 1);

    // No byte of this record is a NUL, so it would be refused if it were examined. Its read
    // succeeds because the default settings path needs no client name.
    tagQZCLIENTID unterminated;
    std::memset(&unterminated, 'q', sizeof unterminated);
    const tagQZCLIENTID empty = Client("");
    const tagQZCLIENTID viewer = Client("Viewer");
    struct Case {
        const char* name;
        const tagQZCLIENTID& client;
        BOOL perUser;
    } cases[] = {
        {"machine-wide, named client", viewer, FALSE},
        {"per user, named client", viewer, TRUE},
        {"per user, empty name", empty, TRUE},
        {"record without a NUL is not read", unterminated, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        EXPECT_EQ(QZ_S_OK, RetrieveObject(c.client, c.perUser, TRUE, "v", &data));
        EXPECT_EQ("D", data);
    }
    EXPECT_EQ(QZ_E_REGISTRY, RetrieveObject(viewer, FALSE, TRUE, "absent", nullptr))
        << "no fall-back to the client's settings";
    // Unlike "absent", this value does exist in the client's settings, so a read that fell back to
    // them would succeed here.
    SetValue(HKEY_LOCAL_MACHINE, UserSettingsKey(kClsidAlpha, kObject, "Viewer").c_str(), "only", REG_BINARY, "V", 1);
    EXPECT_EQ(QZ_E_REGISTRY, RetrieveObject(viewer, FALSE, TRUE, "only", nullptr));
}

TEST_F(PropertyStore, EmptyClientNameIsTheDefaultClient) {
    const tagQZCLIENTID empty = Client("");
    const tagQZCLIENTID named = Client("Default Client");
    for (BOOL perUser : {FALSE, TRUE}) {
        SCOPED_TRACE(perUser ? "per user" : "machine-wide");
        // One value is saved under each spelling and then read through the other, so the two names
        // must lead to the same key in both directions.
        ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, empty, perUser, "a", QZ_VT_BINARY,
                                                     reinterpret_cast<const BYTE*>("1"), 1));
        ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, named, perUser, "b", QZ_VT_BINARY,
                                                     reinterpret_cast<const BYTE*>("2"), 1));
        std::string data;
        EXPECT_EQ(QZ_S_OK, RetrieveObject(named, perUser, FALSE, "a", &data));
        EXPECT_EQ("1", data);
        EXPECT_EQ(QZ_S_OK, RetrieveObject(empty, perUser, FALSE, "b", &data));
        EXPECT_EQ("2", data);
        // A single key holds both values, 31 and 32 being the characters '1' and '2'.
        EXPECT_EQ(" @a t3 =31\n @b t3 =32\n",
                  DumpTree(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                           UserSettingsKey(kClsidAlpha, kObject, "Default Client").c_str()));
    }
}

TEST_F(PropertyStore, SettingsKeyPathUsesTheExactSize) {
    // As many characters as a client name may have, not counting the NUL that Client appends.
    const std::string longest(QZ_MAX_CLIENTNAME, 'L');
    const tagQZCLIENTID viewer = Client("Viewer");
    const tagQZCLIENTID empty = Client("");
    const tagQZCLIENTID full = Client(longest.c_str());
    // The name holds one backslash, which goes into the path as it is, so "Viewer" becomes a
    // subkey of "Suite".
    const tagQZCLIENTID nested = Client("Suite\\Viewer");
    struct Case {
        const char* name;
        const tagQZCLIENTID& client;
        BOOL defaults;
        std::string path;
    } cases[] = {
        {"named client", viewer, FALSE, UserSettingsKey(kClsidAlpha, kObject, "Viewer")},
        {"empty name", empty, FALSE, UserSettingsKey(kClsidAlpha, kObject, "Default Client")},
        {"longest name", full, FALSE, UserSettingsKey(kClsidAlpha, kObject, longest)},
        {"backslash adds a level", nested, FALSE, UserSettingsKey(kClsidAlpha, kObject, "Suite\\Viewer")},
        {"default settings", viewer, TRUE, DefaultSettingsKey(kClsidAlpha, kObject)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size counts the terminating NUL, so a path of 100 characters needs 101 bytes.
        const DWORD required = static_cast<DWORD>(c.path.size() + 1);
        DWORD size = kUntouched;
        EXPECT_EQ(QZ_S_OK, QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, c.client, c.defaults,
                                                                      nullptr, 0, &size));
        EXPECT_EQ(required, size);

        Guarded buffer(required);
        char* text = reinterpret_cast<char*>(buffer.data());
        size = kUntouched;
        // One byte short is the tightest failing size: the text would fit but its NUL would not.
        // The required size is still reported, and no shortened path is written.
        EXPECT_EQ(QZ_E_MOREDATA, QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, c.client,
                                                                            c.defaults, text, required - 1, &size));
        EXPECT_EQ(required, size);
        EXPECT_TRUE(buffer.UntouchedFrom(0)) << "buffer left alone";

        // Reset because the failed call has just written the required size; otherwise the next
        // check could not show that success leaves it alone. Property reads differ here, as they
        // report the size on success too.
        size = kUntouched;
        EXPECT_EQ(QZ_S_OK, QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, c.client, c.defaults,
                                                                      text, required, &size));
        EXPECT_EQ(kUntouched, size);
        EXPECT_EQ(c.path, text);
        EXPECT_TRUE(buffer.UntouchedFrom(required));
    }
    // Building a path must not create the keys it names, so both hives are still empty after all
    // the cases.
    EXPECT_EQ("", DumpTree(HKEY_LOCAL_MACHINE, "")) << "no key is touched";
    EXPECT_EQ("", DumpTree(HKEY_CURRENT_USER, ""));

    EXPECT_EQ(QZ_E_INVALIDARG,
              QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, viewer, FALSE, nullptr, 0, nullptr));
}

// A record whose array holds no NUL is refused rather than read past its end.
TEST_F(PropertyStore, ClientRecordWithoutATerminatorIsRefused) {
    // Puts known bytes right behind the record. Code that ran past the array would meet a NUL
    // there and take the result for a valid name, so the call would succeed and the test would
    // fail.
    struct {
        tagQZCLIENTID client;
        char beyond[8];
    } record;
    std::memset(&record.client, 'q', sizeof record.client);
    // Five bytes are "past" and its NUL, which ends any such overrun inside this struct.
    std::memcpy(record.beyond, "past\0", 5);
    const BYTE data = 1;
    DWORD size = kUntouched;
    EXPECT_EQ(QZ_E_INVALIDARG, QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, record.client, FALSE,
                                                                          nullptr, 0, &size));
    EXPECT_EQ(kUntouched, size);
    EXPECT_EQ(QZ_E_INVALIDARG,
              QZSaveObjectPropertyValue(kClsidAlpha, kObject, record.client, TRUE, "v", QZ_VT_BINARY, &data, 1));
    // The defaults flag has to be FALSE here, since with TRUE the record is not looked at and an
    // unterminated one is accepted.
    EXPECT_EQ(QZ_E_INVALIDARG, RetrieveObject(record.client, FALSE, FALSE, "v", nullptr));
    // The refused save was per user, so this is the hive where it would have left a key.
    EXPECT_EQ("", DumpTree(HKEY_CURRENT_USER, ""));
}

}  // namespace
