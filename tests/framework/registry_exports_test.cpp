// The six registry exports: string read and write, key creation, value and key deletion,
// recursive copy.
#include "qzframework.h"

#include "guarded_buffer.h"
#include "registry_sandbox.h"
#include "wide_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qztest;

namespace {

// Put into an output size before a call. If it is still there afterwards, the call did not write
// the size.
constexpr DWORD kUntouched = 0xA5A5A5A5;

// Adds nothing to the sandbox; it gives these tests a group name of their own.
class RegistryExports : public RegistrySandbox {};

// The reported size is one more than the stored bytes, but a buffer of the stored size is enough.
// "abc" takes 4 bytes with its NUL: the query reports 5, a buffer of 4 succeeds and one of 3 fails
// with 5 reported. The type is checked when there is a buffer to fill, so a DWORD answers a size
// query with 4 + 1 = 5 and is refused on a read.
TEST_F(RegistryExports, StringReadFollowsTheRequiredSizePlusOneConvention) {
    SetString(HKEY_CURRENT_USER, "T", "abc", "abc");
    SetDword(HKEY_CURRENT_USER, "T", "number", 7);
    // The 4 bytes take in the literal's own NUL.
    SetValue(HKEY_CURRENT_USER, "T", "expand", REG_EXPAND_SZ, "abc", 4);
    // Other programs may store a string without its NUL; an empty one then has size 0.
    SetValue(HKEY_CURRENT_USER, "T", "bare empty", REG_SZ, "", 0);

    struct Case {
        const char* name;
        const char* value;
        // Tells a null pointer from a buffer of size 0. The first is a size query and succeeds,
        // the second is a buffer that is too small and gives QZ_E_MOREDATA.
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;  // kUntouched: the size must not be written
        // Null where the buffer's content is not checked, as after a failure or a size query.
        const char* text;
    } cases[] = {
        {"no buffer", "abc", false, 0, QZ_S_OK, 5, nullptr},
        {"exact buffer", "abc", true, 4, QZ_S_OK, kUntouched, "abc"},
        {"one byte short", "abc", true, 3, QZ_E_MOREDATA, 5, nullptr},
        {"empty buffer", "abc", true, 0, QZ_E_MOREDATA, 5, nullptr},
        {"dword, no buffer", "number", false, 0, QZ_S_OK, 5, nullptr},
        {"dword, buffer", "number", true, 16, QZ_E_REGISTRY, kUntouched, nullptr},
        {"expandable string, buffer", "expand", true, 16, QZ_E_REGISTRY, kUntouched, nullptr},
        {"missing value", "absent", true, 16, QZ_E_REGISTRY, kUntouched, nullptr},
        {"missing value, no buffer", "absent", false, 0, QZ_E_REGISTRY, kUntouched, nullptr},
        {"bare empty, no buffer", "bare empty", false, 0, QZ_S_OK, 1, nullptr},
        {"bare empty, one byte", "bare empty", true, 1, QZ_S_OK, kUntouched, ""},
        {"bare empty, empty buffer", "bare empty", true, 0, QZ_E_MOREDATA, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has exactly the size passed to the call, so writing one byte too many lands
        // in a guard. For the value stored without a NUL and a buffer of 1, the terminator has to
        // fit into that one byte.
        GuardedBuffer buffer(c.bufferSize);
        char* data = c.withBuffer ? buffer.data() : nullptr;
        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetRegistryStringValueData(HKEY_CURRENT_USER, "T", c.value, data, c.bufferSize, &size));
        EXPECT_EQ(c.size, size);
        if (c.text) {
            EXPECT_STREQ(c.text, data);
        }
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

// The size pointer may be null as long as the call has no size to report. The query and the 3-byte
// buffer both need to report 5 and are refused, while the 8-byte buffer takes the 4 bytes and
// succeeds.
TEST_F(RegistryExports, StringReadRefusesANullSizePointerItWouldHaveToWrite) {
    SetString(HKEY_CURRENT_USER, "T", "abc", "abc");
    char small[3];
    char large[8];
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetRegistryStringValueData(HKEY_CURRENT_USER, "T", "abc", nullptr, 0, nullptr));
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetRegistryStringValueData(HKEY_CURRENT_USER, "T", "abc", small, 3, nullptr));
    EXPECT_EQ(QZ_S_OK, QZGetRegistryStringValueData(HKEY_CURRENT_USER, "T", "abc", large, 8, nullptr));
    EXPECT_STREQ("abc", large);
}

TEST_F(RegistryExports, StringReadOfAnUnreadableKeyIsAccessDenied) {
    SetString(HKEY_LOCAL_MACHINE, "Locked", "v", "x");
    // The value is written before the lock is taken, and the lock lasts to the end of the test.
    // The refusal must come back as access denied, not as the general registry error that a
    // missing value gives.
    NoAccessKey lock(HKEY_LOCAL_MACHINE, "Locked");
    DWORD size = kUntouched;
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZGetRegistryStringValueData(HKEY_LOCAL_MACHINE, "Locked", "v", nullptr, 0, &size));
    EXPECT_EQ(kUntouched, size);
}

TEST_F(RegistryExports, StringWrite) {
    // None of the three levels exists yet, so the write has to create the path as well as the
    // value.
    EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A\\B\\C", "name", "value"));
    EXPECT_EQ("value", GetString(HKEY_LOCAL_MACHINE, "A\\B\\C", "name"));
    std::string stored;
    DWORD type = 0;
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, "A\\B\\C", "name", &stored, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // The explicit length of 6 keeps the NUL in the expected string; building it from the literal
    // alone would stop after 5 characters.
    EXPECT_EQ(std::string("value", 6), stored) << "the NUL is stored with the text";

    // A null name addresses the key's default value.
    EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A", nullptr, "default"));
    EXPECT_EQ("default", GetString(HKEY_LOCAL_MACHINE, "A", nullptr));

    // Null data must be turned down before the key is created, otherwise the failed call would
    // leave an empty key named Never.
    EXPECT_EQ(QZ_E_REGISTRY, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "Never", "name", nullptr));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Never"));

    // Stays in force until the test ends, so anything that needs to write to A has to come before
    // it.
    ReadOnlyKey lock(HKEY_LOCAL_MACHINE, "A");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A", "name", "value"));
}

// Adding a key that exists counts as success and keeps its values. It still needs write access: on
// the read-only key the same call is refused, although there is nothing to create.
TEST_F(RegistryExports, AddKeyCreatesEveryLevelAndLeavesAnExistingKeyAlone) {
    SetString(HKEY_CURRENT_USER, "One", "kept", "yes");
    EXPECT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, "One"));
    EXPECT_EQ("yes", GetString(HKEY_CURRENT_USER, "One", "kept"));
    EXPECT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, "One\\Two\\Three"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "One\\Two\\Three"));

    ReadOnlyKey lock(HKEY_CURRENT_USER, "One");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZAddRegistryKey(HKEY_CURRENT_USER, "One"));
}

TEST_F(RegistryExports, DeleteValue) {
    SetString(HKEY_CURRENT_USER, "K", "v", "x");
    EXPECT_EQ(QZ_S_OK, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, "K", "v"));
    // Deleting what is not there is an error, and it is the same one whether the value or its key
    // is missing.
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "Missing", "v"));

    // The value was deleted above and has to be put back, so that the refusal below is about
    // access and not about a missing value.
    SetString(HKEY_CURRENT_USER, "K", "v", "x");
    ReadOnlyKey lock(HKEY_CURRENT_USER, "K");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, "K", "v"));
}

// The tree mixes nested keys, a default value that is not a string, and binary data, because a
// deletion has to work whatever a key holds. Sibling shows that it stays inside the named key, and
// the second call that an absent key is reported as an error.
TEST_F(RegistryExports, DeleteKeyRemovesTheWholeTree) {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        SCOPED_TRACE(hive == HKEY_CURRENT_USER ? "HKCU" : "HKLM");
        SetString(hive, "Tree\\A\\B\\C", "v", "x");
        SetString(hive, "Tree\\A\\D", nullptr, "x");
        SetDword(hive, "Tree\\A", nullptr, 1);
        SetValue(hive, "Tree\\E", "bin", REG_BINARY, "\1\2", 2);
        SetString(hive, "Sibling", "v", "x");
        EXPECT_EQ(QZ_S_OK, QZDeleteRegistryKey(hive, "Tree"));
        EXPECT_FALSE(KeyExists(hive, "Tree"));
        EXPECT_TRUE(KeyExists(hive, "Sibling"));
        EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryKey(hive, "Tree"));
    }
}

// RegDeleteTreeA takes a null sub-key to mean the contents of the key behind the handle. Here a
// null or empty path has to be an error instead, or one missing argument would empty a whole root.
TEST_F(RegistryExports, DeleteKeyWithoutAPathDeletesNothing) {
    SetString(HKEY_CURRENT_USER, "Keep", "v", "x");
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryKey(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryKey(HKEY_CURRENT_USER, nullptr));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Keep"));
}

TEST_F(RegistryExports, DeleteKeyStopsAtARefusedSubKeyAndKeepsWhatItDeleted) {
    // Sub-keys go in name order: A is deleted before B refuses.
    SetString(HKEY_CURRENT_USER, "Tree\\A", "v", "x");
    // B gets a sub-key of its own, so the check below can show that nothing underneath the refused
    // key was deleted either.
    SetString(HKEY_CURRENT_USER, "Tree\\B\\Inner", "v", "x");
    SetString(HKEY_CURRENT_USER, "Tree\\C", "v", "x");
    {
        // Lasts for the one call, so the checks after the block read an unlocked tree.
        ReadOnlyKey lock(HKEY_CURRENT_USER, "Tree\\B");
        EXPECT_EQ(QZ_E_ACCESSDENIED, QZDeleteRegistryKey(HKEY_CURRENT_USER, "Tree"));
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Tree\\A"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Tree\\B\\Inner"));
    // C comes after B in name order and is not reached once B has refused.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Tree\\C"));
}

// A source tree with default values, several types and three levels.
void BuildSourceTree(HKEY root, const char* path) {
    const std::string base = path;
    // Holds a 0 in front and a 0xFF at the end, so code that treated the data as text would cut or
    // change it.
    const BYTE binary[] = {0, 1, 2, 0xFF};
    SetString(root, path, nullptr, "root default");
    SetDword(root, path, "count", 42);
    SetValue(root, path, "blob", REG_BINARY, binary, sizeof binary);
    SetValue(root, path, "none", REG_NONE, binary, 2);
    // Five bytes are a, NUL, b, NUL and the literal's own NUL, which together make a properly
    // closed list of two strings.
    SetValue(root, path, "multi", REG_MULTI_SZ, "a\0b\0", 5);
    // A value without data still has a name and a type, and a copy has to bring both along.
    SetValue(root, path, "empty", REG_BINARY, nullptr, 0);
    SetString(root, (base + "\\Child").c_str(), nullptr, "child default");
    SetString(root, (base + "\\Child\\Grandchild").c_str(), "deep", "value");
    // Six characters and the NUL. The text has to arrive with its percent signs, as a copy must
    // not expand it.
    SetValue(root, (base + "\\Child\\Grandchild\\Leaf").c_str(), "x", REG_EXPAND_SZ, "%PATH%", 7);
    // A key with neither values nor sub-keys has to be created directly, since the helpers used
    // above create a key in order to put a value into it. The wrapper closes the handle when the
    // function returns.
    qz::UniqueHKey emptyKey;
    RegCreateKeyExA(root, (base + "\\EmptyChild").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, emptyKey.put(), nullptr);
}

TEST_F(RegistryExports, CopyReproducesTheTreeAcrossAndWithinRoots) {
    BuildSourceTree(HKEY_CURRENT_USER, "Source");
    // Taken once and compared with both copies, one into another root and one within the same
    // root. The destination path does not matter to the comparison, since the dump is of what lies
    // below it.
    const std::string expected = DumpTree(HKEY_CURRENT_USER, "Source");

    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Copy\\Across"));
    EXPECT_EQ(expected, DumpTree(HKEY_LOCAL_MACHINE, "Copy\\Across"));

    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source", "Within"));
    EXPECT_EQ(expected, DumpTree(HKEY_CURRENT_USER, "Within"));

    // The system's own tree copy agrees.
    {
        // RegCopyTreeA copies into an open key, so the destination is created first. The block
        // closes its handle before the dumps are compared.
        qz::UniqueHKey systemCopy;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SystemCopy", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, systemCopy.put(), nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeA(HKEY_CURRENT_USER, "Source", systemCopy.get()));
    }
    EXPECT_EQ(DumpTree(HKEY_CURRENT_USER, "SystemCopy"), DumpTree(HKEY_CURRENT_USER, "Within"));
}

// Source and destination overlap on purpose at three levels: shared names, a name with a different
// type, and entries that one side alone has.
TEST_F(RegistryExports, CopyMergesIntoAnExistingDestination) {
    SetString(HKEY_CURRENT_USER, "Source", nullptr, "source default");
    SetString(HKEY_CURRENT_USER, "Source", "shared", "from source");
    // A DWORD here and a string at the destination. The copy has to replace the type along with
    // the data, or the 4 bytes would be read as text.
    SetDword(HKEY_CURRENT_USER, "Source", "retyped", 7);
    SetString(HKEY_CURRENT_USER, "Source\\Sub", "new", "n");
    // Both\Deeper exists on either side with different values, so it shows whether merging still
    // holds two levels down.
    SetString(HKEY_CURRENT_USER, "Source\\Both\\Deeper", "fromSource", "s");
    SetString(HKEY_CURRENT_USER, "Source\\Both", "shared", "from source");
    SetString(HKEY_LOCAL_MACHINE, "Dest", nullptr, "dest default");
    SetString(HKEY_LOCAL_MACHINE, "Dest", "shared", "old");
    SetString(HKEY_LOCAL_MACHINE, "Dest", "retyped", "a string");
    SetString(HKEY_LOCAL_MACHINE, "Dest", "only", "kept");
    SetString(HKEY_LOCAL_MACHINE, "Dest\\Own", "v", "kept");
    SetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "shared", "old");
    SetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "mine", "kept");
    SetString(HKEY_LOCAL_MACHINE, "Dest\\Both\\Deeper", "fromDest", "kept");
    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Dest"));

    // Values of the same name are overwritten, type included; everything else of the
    // destination stays, at every level.
    EXPECT_EQ("source default", GetString(HKEY_LOCAL_MACHINE, "Dest", nullptr));
    EXPECT_EQ("from source", GetString(HKEY_LOCAL_MACHINE, "Dest", "shared"));
    DWORD type = 0;
    // Asks for the type alone; the data is read separately below.
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, "Dest", "retyped", nullptr, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(7u, GetDword(HKEY_LOCAL_MACHINE, "Dest", "retyped"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest", "only"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Own", "v"));
    EXPECT_EQ("n", GetString(HKEY_LOCAL_MACHINE, "Dest\\Sub", "new"));
    EXPECT_EQ("from source", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "shared"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "mine"));
    // After the merge Deeper holds the values of both sides. A copy that deleted and recreated
    // sub-keys would have lost the second one.
    EXPECT_EQ("s", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both\\Deeper", "fromSource"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both\\Deeper", "fromDest"));
}

// An empty source is a valid one and gives an empty key. A missing source fails, but by then the
// destination has been created and stays.
TEST_F(RegistryExports, CopyOfAnEmptyOrMissingSource) {
    ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_CURRENT_USER, "Empty"));
    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Empty", "FromEmpty"));
    EXPECT_EQ("", DumpTree(HKEY_LOCAL_MACHINE, "FromEmpty"));

    EXPECT_EQ(QZ_E_REGISTRY, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Missing", "FromMissing"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "FromMissing")) << "the destination is created first";
}

TEST_F(RegistryExports, CopyStopsWhereAccessIsRefusedPartWay) {
    // Name order: A is copied, B refuses, C and the values of Source are not reached.
    struct Case {
        const char* name;
        bool sourceRefuses;  // else the destination's B refuses writing
    } cases[] = {{"source sub-key unreadable", true}, {"destination sub-key read-only", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before leaves a copied A behind, which would let the check on A pass without a
        // new copy.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Dest");
        SetString(HKEY_CURRENT_USER, "Source", "top", "v");
        SetString(HKEY_CURRENT_USER, "Source\\A", "a", "v");
        SetString(HKEY_CURRENT_USER, "Source\\B", "b", "v");
        SetString(HKEY_CURRENT_USER, "Source\\C", "c", "v");
        // B exists at the destination in both rows, since the second row can lock only a key that
        // is there. Its old value keeps B itself from saying anything, so the check looks for the
        // source's b.
        SetString(HKEY_LOCAL_MACHINE, "Dest\\B", "old", "v");
        // The two locks have different types and a row takes one of them, hence the optionals.
        // They end with the loop body, which is before the next row writes to Source\B again.
        std::optional<NoAccessKey> unreadable;
        std::optional<ReadOnlyKey> readOnly;
        if (c.sourceRefuses) {
            unreadable.emplace(HKEY_CURRENT_USER, "Source\\B");
        } else {
            readOnly.emplace(HKEY_LOCAL_MACHINE, "Dest\\B");
        }

        EXPECT_EQ(QZ_E_ACCESSDENIED, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Dest"));
        EXPECT_EQ("v", GetString(HKEY_LOCAL_MACHINE, "Dest\\A", "a"));
        EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, "Dest\\B", "b"));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Dest\\C"));
        // The values of a key are copied after its sub-keys, so a refusal in B leaves top
        // unwritten as well as C.
        EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, "Dest", "top"));
    }
}

TEST_F(RegistryExports, CopyIntoADestinationWithoutWriteAccessFails) {
    SetString(HKEY_CURRENT_USER, "Source", "v", "x");
    SetString(HKEY_LOCAL_MACHINE, "Dest", "old", "x");
    ReadOnlyKey lock(HKEY_LOCAL_MACHINE, "Dest");
    // Dest exists, so no key has to be created, and it is the missing write access that is
    // reported. The refusal has to come before any value is written.
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Dest"));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, "Dest", "v"));
}

// A copy into its own subtree would keep finding the keys it has just made, so it has to be
// refused from the paths alone, before the destination is created.
TEST_F(RegistryExports, CopyIntoItselfIsRefusedBeforeAnythingIsWritten) {
    SetString(HKEY_CURRENT_USER, "Source\\Sub", "v", "x");
    // Compared after every refused call; a destination such as Source\Sub\New would show up in it.
    const std::string before = DumpTree(HKEY_CURRENT_USER, "Source");
    // The registry ignores case and doubled or trailing separators, so these all name
    // the source or a key below it.
    const struct {
        const char* source;
        const char* destination;
    } cases[] = {
        {"Source", "Source"},
        {"Source", "source"},
        {"Source", "Source\\"},
        {"Source", "Source\\Sub"},
        {"Source", "SOURCE\\New\\Deeper"},
        {"Source\\\\Sub", "Source\\Sub\\New"},
        {"Source\\Sub\\", "source\\\\sub\\New"},
        {"", "Anywhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        EXPECT_EQ(QZ_E_INVALIDARG, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, c.source, c.destination));
        EXPECT_TRUE(before == DumpTree(HKEY_CURRENT_USER, "Source")) << "the source was written to";
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Anywhere"));
    }
    // A sibling whose name merely starts with the source's is not inside it.
    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source", "SourceCopy"));
    // The names share their first six letters, so a comparison that did not look for a separator
    // after Source would refuse this one.
    EXPECT_EQ(before, DumpTree(HKEY_CURRENT_USER, "SourceCopy"));
    // Nor is a key above it: copying Source\Sub up into Source only merges.
    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source\\Sub", "Source"));
    // The value lay in Source\Sub before and is now in Source as well.
    EXPECT_EQ("x", GetString(HKEY_CURRENT_USER, "Source", "v"));
}

// The roots differ here, HKEY_CURRENT_USER against a handle on Loop, so the paths do not show that
// the destination is Loop\Again. Creating Again puts it into the source, copying Again needs
// Again\Again, and so on. What matters is that this ends with an error instead of running on.
TEST_F(RegistryExports, CopyIntoItselfThroughAnotherHandleEndsAtTheDepthLimit) {
    SetString(HKEY_CURRENT_USER, "Loop", "v", "x");
    qz::UniqueHKey loop;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Loop", 0, KEY_ALL_ACCESS, loop.put()));
    // Same key as source and as destination root: every level copied adds one more.
    EXPECT_EQ(QZ_E_REGISTRY, QZCopyRegistryKey(HKEY_CURRENT_USER, loop.get(), "Loop", "Again"));
}

// Trees whose names and string data the ANSI functions cannot carry: characters outside
// every ANSI code page these tests run under, double-byte names, names of the greatest
// length, and values larger than any first guess at a buffer.
struct WideTree {
    const char* name;
    // The path is passed without a trailing separator; the builders append one themselves before a
    // sub-key name.
    std::function<void(HKEY root, const std::wstring& path)> build;
};

// The emoji takes two UTF-16 units, so the string is 4 units long, and a copy that split or
// replaced a unit would show.
const std::wstring kOutside = L"\u0142\ud55c\U0001F600";  // Polish l, Hangul, an emoji beyond the BMP

// Used by the copy and deletion test below, which builds one tree at a time under Source and
// removes it before the next.
const WideTree kWideTrees[] = {
    {"names and string data outside the code page",
     [](HKEY root, const std::wstring& path) {
         SetValueW(root, path, L"", REG_SZ, WideData(L"default " + kOutside));
         SetValueW(root, path, kOutside, REG_SZ, WideData(kOutside));
         SetValueW(root, path, L"expand", REG_EXPAND_SZ, WideData(L"%" + kOutside + L"%"));
         // The first two parts are the strings of the list, and the empty one supplies the NUL
         // that closes it.
         SetValueW(root, path, L"multi", REG_MULTI_SZ, WideData(kOutside) + WideData(L"\u00e9") + WideData(L""));
         SetValueW(root, path + L"\\\ud55c\uae00", L"\u0141", REG_DWORD, std::string("\x01\x02\x03\x04", 4));
         // The length is given because the second byte is 0, where a string built from the literal
         // alone would end.
         SetValueW(root, path + L"\\\ud55c\uae00\\" + kOutside, L"", REG_BINARY, std::string("\xff\x00", 2));
         SetValueW(root, path + L"\\plain", L"v", REG_SZ, WideData(L"ascii"));
     }},
    {"double-byte names: a value \u8a2d\u5b9a and a sub-key \u65e5\u672c",
     [](HKEY root, const std::wstring& path) {
         SetValueW(root, path, L"\u8a2d\u5b9a", REG_SZ, WideData(L"\u5024"));
         SetValueW(root, path + L"\\\u65e5\u672c", L"\u8868", REG_SZ, WideData(L"\u8868\u793a"));
     }},
    {"long double-byte names",
     [](HKEY root, const std::wstring& path) {
         SetValueW(root, path, std::wstring(2000, L'\u8a2d'), REG_SZ, WideData(std::wstring(300, L'\u5024')));
         // The registry allows 16383 characters in a value name and 255 in a key name. In a
         // double-byte code page such names take twice as many bytes, so a buffer counted in
         // characters would be too short.
         SetValueW(root, path, std::wstring(16383, L'\u65e5'), REG_DWORD, std::string(4, '\x07'));
         SetValueW(root, path + L"\\" + std::wstring(255, L'\u672c'), std::wstring(255, L'\u8868'), REG_SZ,
                   WideData(L"x"));
     }},
    {"values larger than a first buffer",
     [](HKEY root, const std::wstring& path) {
         std::string binary(200000, '\0');
         // The product is cut to a byte: index 36 gives 252 and index 37 gives 259 - 256 = 3. The
         // bytes keep changing, so a block left at zero or put in the wrong place makes the copy
         // differ.
         for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
         SetValueW(root, path, L"binary", REG_BINARY, binary);
         // 70000 characters are 140000 bytes, and 2 more for the NUL.
         SetValueW(root, path, L"text", REG_SZ, WideData(std::wstring(70000, L'\u0142')));
         SetValueW(root, path + L"\\child", L"small", REG_SZ, WideData(L"s"));
     }},
    {"string data of odd size or without its NUL",
     [](HKEY root, const std::wstring& path) {
         // Three bytes are one and a half wide characters. A copy that goes through text would
         // have to round this up or down, while one that moves bytes keeps it.
         SetValueW(root, path, L"odd", REG_SZ, std::string("abc", 3));
         // The false leaves the NUL out, so the stored size ends with the last character and a
         // copy must not add a terminator.
         SetValueW(root, path, L"bare", REG_SZ, WideData(kOutside, false));
         SetValueW(root, path, L"empty", REG_MULTI_SZ, std::string());
     }},
};

class WideRegistry : public RegistrySandbox {};

TEST(CodePage, IsTheOneTheRunAskedFor) { ExpectAskedCodePage(); }

// The source is checked against the system's own tree copy first, so that a later difference
// points at QZCopyRegistryKey and not at the helpers. Then the tree is copied across and within
// roots, and both copies and the source are deleted.
TEST_F(WideRegistry, CopyEqualsRegCopyTreeWAndDeletionLeavesNothing) {
    for (const WideTree& tree : kWideTrees) {
        SCOPED_TRACE(tree.name);
        tree.build(HKEY_CURRENT_USER, L"Source");
        // A fatal failure inside a builder leaves just the builder, so the test has to stop here
        // itself before it works on half a tree.
        if (HasFatalFailure()) return;
        const std::string source = DumpTreeW(HKEY_CURRENT_USER, L"Source");
        ASSERT_EQ(std::string::npos, source.find('<')) << source;
        ASSERT_EQ(source, SystemCopyW(HKEY_CURRENT_USER, L"Source")) << "RegCopyTreeW copies the tree whole";

        EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Copy\\Across"));
        EXPECT_EQ(source, DumpTreeW(HKEY_LOCAL_MACHINE, L"Copy\\Across"));
        EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source", "Within"));
        EXPECT_EQ(source, DumpTreeW(HKEY_CURRENT_USER, L"Within"));

        // Deletes Copy and not Copy\Across, so the parent level that the copy created goes as
        // well.
        EXPECT_EQ(QZ_S_OK, QZDeleteRegistryKey(HKEY_LOCAL_MACHINE, "Copy"));
        EXPECT_FALSE(KeyExistsW(HKEY_LOCAL_MACHINE, L"Copy"));
        EXPECT_EQ(QZ_S_OK, QZDeleteRegistryKey(HKEY_CURRENT_USER, "Within"));
        EXPECT_EQ(QZ_S_OK, QZDeleteRegistryKey(HKEY_CURRENT_USER, "Source"));
        // The dump starts at the root, so a leftover anywhere in it shows, and the next tree
        // starts from an empty hive.
        EXPECT_EQ("", DumpTreeW(HKEY_CURRENT_USER, L"")) << "nothing is left";
    }
}

// The copy and the deletion get their paths as ANSI strings, while the dumps are read wide. A path
// converted with the wrong code page would create or delete a key of another name, and the wide
// dump makes that visible.
TEST_F(WideRegistry, AnsiPathsNameWhatTheAnsiRegistryFunctionsName) {
    // The first name the ANSI code page spells in two bytes a character, else one it
    // spells at all; and a byte whose character differs between the ANSI and OEM code pages
    // (1252 and 437: U+20AC and U+00C7), which the registry reads in the ANSI one.
    const std::string spelt = FirstSpelt({L"\u65e5\u672c\u8a9e", L"\u00e9t\u00e9"});
    ASSERT_FALSE(spelt.empty());
    struct Case {
        const char* name;
        std::string key;
        bool oemFileApis;
    } cases[] = {
        {"a name of the ANSI code page", spelt, false},
        {"file functions switched to the OEM code page", std::string("k\x80x"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oemFileApis && GetACP() == GetOEMCP()) continue;  // the switch changes nothing here
        const std::string source = "Source\\" + c.key;
        SetString(HKEY_CURRENT_USER, source.c_str(), "v", "x");
        // The same bytes serve as key, sub-key, value name and data, so a wrong conversion at any
        // of these places changes the dump.
        SetString(HKEY_CURRENT_USER, (source + "\\" + c.key).c_str(), c.key.c_str(), c.key.c_str());
        const std::string before = DumpTreeW(HKEY_CURRENT_USER, L"Source");
        // The switch holds for the whole process. It is undone right after the two calls and
        // before the first check, and the results are kept in variables until then.
        if (c.oemFileApis) SetFileApisToOEM();
        const tagQZINTRFCRESULT copied =
            QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, source.c_str(), ("Copy\\" + c.key).c_str());
        const tagQZINTRFCRESULT deleted = QZDeleteRegistryKey(HKEY_CURRENT_USER, source.c_str());
        SetFileApisToANSI();
        EXPECT_EQ(QZ_S_OK, copied);
        // The key lies directly under Source and under Copy with the same name, so the dumps of
        // the two parents have to match.
        EXPECT_EQ(before, DumpTreeW(HKEY_LOCAL_MACHINE, L"Copy")) << "the copy names other keys";
        EXPECT_EQ(QZ_S_OK, deleted);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, source.c_str()));
        // The tested call removed the key below Source, not Source itself.
        RegDeleteTreeA(HKEY_CURRENT_USER, "Source");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Copy");
    }
}

// Whether a destination lies inside the source must not be judged byte by byte. Letters that
// differ in case can be the same key outside ASCII too, and a byte equal to a backslash may be
// half of a character.
TEST_F(WideRegistry, CopyIntoItselfIsJudgedAsTheRegistryComparesNames) {
    struct Case {
        const char* name;
        std::wstring source, destination;
        // True where the copy has to be refused; otherwise it has to succeed and give an equal
        // tree.
        bool inside;
    } cases[] = {
        // 0x5C, a backslash on its own, is the trail byte of this character in code page 932.
        {"\u8868 and \u8868x are siblings", L"\u8868", L"\u8868x", false},
        {"\u8868\\x is below \u8868", L"\u8868", L"\u8868\\x", true},
        {"fullwidth x\uff41 and x\uff21\\in are one key and one below it", L"x\uff41", L"x\uff21\\in", true},
        {"\u0436 and \u0416\\in", L"\u0436", L"\u0416\\in", true},
        {"\u00e9 and \u00c9\\in", L"\u00e9", L"\u00c9\\in", true},
        {"\u00e9 and \u00e9\u00e9 are siblings", L"\u00e9", L"\u00e9\u00e9", false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source, destination;
        // The call takes ANSI paths, so a pair that the current code page cannot spell is left
        // out. The number of pairs that did run is counted, because a run that skipped all of them
        // would otherwise pass without testing anything.
        if (!ToAnsi(c.source, &source) || !ToAnsi(c.destination, &destination)) continue;  // not in this code page
        ++run;
        SetValueW(HKEY_CURRENT_USER, c.source, L"v", REG_SZ, WideData(L"x"));
        SetValueW(HKEY_CURRENT_USER, c.source + L"\\sub", L"w", REG_SZ, WideData(L"y"));
        const std::string before = DumpTreeW(HKEY_CURRENT_USER, c.source);
        const tagQZINTRFCRESULT result =
            QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, source.c_str(), destination.c_str());
        if (c.inside) {
            EXPECT_EQ(QZ_E_INVALIDARG, result);
            EXPECT_EQ(before, DumpTreeW(HKEY_CURRENT_USER, c.source)) << "the source was written to";
        } else {
            EXPECT_EQ(QZ_S_OK, result);
            EXPECT_EQ(before, DumpTreeW(HKEY_CURRENT_USER, c.destination));
            // Only a sibling case creates a destination of its own. It is removed so that the next
            // case starts without it.
            RegDeleteTreeW(HKEY_CURRENT_USER, c.destination.c_str());
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, c.source.c_str());
    }
    std::printf("[ figures  ] %d of %zu cases spelt in code page %u\n", run, std::size(cases), GetACP());
    EXPECT_GT(run, 0);
}

// Points HKEY_CLASSES_ROOT of this process at a key of the sandbox for its lifetime.
class SandboxedClassesRoot {
public:
    SandboxedClassesRoot() {
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 key_.put(), nullptr));
        // The override needs an open key, so the key is created first. It lies under
        // HKEY_CURRENT_USER, which means the sandbox for that root has to be in place before an
        // object of this class is made.
        EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, key_.get()));
    }
    // A null key gives the root its normal meaning back. This runs before key_ closes its handle,
    // as members are destroyed after the destructor body.
    ~SandboxedClassesRoot() { RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }

private:
    qz::UniqueHKey key_;
};

// A path made of backslashes names no sub-key, so once the separators are dropped it means the
// root. It is refused as an invalid argument, unlike the empty path above, which gives a registry
// error.
TEST_F(WideRegistry, DeletionOfAPathNamingTheRootIsRefusedForEveryRoot) {
    SandboxedClassesRoot classes;
    qz::UniqueHKey openKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Open", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             openKey.put(), nullptr));
    // An ordinary key handle has to be protected in the same way as the predefined roots.
    const HKEY open = openKey.get();
    const struct {
        const char* name;
        HKEY root;
    } roots[] = {{"classes root", HKEY_CLASSES_ROOT},
                 {"machine", HKEY_LOCAL_MACHINE},
                 {"user", HKEY_CURRENT_USER},
                 {"an open key", open}};
    for (const auto& root : roots) {
        SetString(root.root, "Keep\\Deeper", "v", "x");
        SetString(root.root, "Other", nullptr, "x");
        const std::string before = DumpTree(root.root, "");
        // Makes sure the dump really reaches the nested key; an empty dump would equal another
        // empty one and hide a deletion.
        ASSERT_NE(std::string::npos, before.find("Deeper")) << root.name;
        for (const char* path : {"\\", "\\\\", "\\\\\\"}) {
            // The trace gives the number of backslashes, because the paths are hard to tell apart
            // by eye.
            SCOPED_TRACE(std::string(root.name) + ", path of " + std::to_string(std::strlen(path)) + " backslashes");
            EXPECT_EQ(QZ_E_INVALIDARG, QZDeleteRegistryKey(root.root, path));
            EXPECT_EQ(before, DumpTree(root.root, "")) << "something was deleted";
        }
    }
}

TEST_F(WideRegistry, ValueGrownDuringACopyIsCopiedWhole) {
    // The value that changes size comes first, sub-keys make each copy long enough for it
    // to change in between, and the values after it show whether the walk went on.
    const std::string small(8, 's'), large(65536, 'L');
    // Starts at 8 bytes, the smaller of the two sizes that a copy may find.
    SetValue(HKEY_CURRENT_USER, "Source", "a grows", REG_BINARY, small.data(), static_cast<DWORD>(small.size()));
    for (char name = 'b'; name <= 'f'; ++name) SetString(HKEY_CURRENT_USER, "Source", std::string(1, name).c_str(), "v");
    for (int child = 0; child < 30; ++child) {
        SetString(HKEY_CURRENT_USER, ("Source\\child" + std::to_string(child)).c_str(), "v", "x");
    }
    const std::string rest = DumpTree(HKEY_CURRENT_USER, "Source");

    // Shared with the writer thread, hence atomic. The counters are read after the join.
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0}, failedWrites{0};
    std::thread writer([&] {
        qz::UniqueHKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Source", 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return;
        // The first write is the large one and the sizes then alternate, so a copy can ask for the
        // size of 8 bytes and find 65536 when it reads, or the other way round.
        for (bool grow = true; !stop; grow = !grow, ++writes) {
            const std::string& data = grow ? large : small;
            if (RegSetValueExA(key.get(), "a grows", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
                // Counted here and checked on the main thread after the join, so that a writer
                // that failed part of the time does not pass unnoticed.
                ++failedWrites;
            }
            Sleep(1);  // long enough for a copy to read either size
        }
    });
    int grown = 0;
    // From the start of the thread to the join nothing may leave the test, because destroying a
    // std::thread that is still joinable ends the process. That is why failures in here are
    // recorded without returning, and the loop condition does the stopping.
    for (int copy = 0; copy < 30 && !HasFailure(); ++copy) {
        SCOPED_TRACE("copy " + std::to_string(copy));
        // Clears the previous copy, so a value found below was written in this round.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Copy");
        EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Copy"));
        std::string copied;
        if (!GetValue(HKEY_LOCAL_MACHINE, "Copy", "a grows", &copied)) {
            ADD_FAILURE() << "the changing value is missing";
            continue;
        }
        // Either size is a correct result, as the copy may fall on any moment. Something in
        // between, or the right size with mixed content, would mean that the data was cut or put
        // together from two reads.
        EXPECT_TRUE(copied == small || copied == large) << "a value of " << copied.size() << " bytes";
        grown += copied == large;
        for (char name = 'b'; name <= 'f'; ++name) {
            EXPECT_EQ("v", GetString(HKEY_LOCAL_MACHINE, "Copy", std::string(1, name).c_str()));
        }
        // A copy that gave up at the changing value, or lost sub-keys on the way, would not have
        // this one.
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Copy\\child29"));
    }
    // The writer looks at stop once per round, so the join waits for about one write and its
    // sleep.
    stop = true;
    writer.join();
    EXPECT_EQ(0, failedWrites.load());
    std::printf("[ figures  ] 30 copies of a value changed %d times, %d of them large\n", writes.load(), grown);
}

}  // namespace
