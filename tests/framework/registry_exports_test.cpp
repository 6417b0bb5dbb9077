// The six registry exports: string read and write, key creation, value and key deletion,
// recursive copy.
#include "qzframework.h"

#include "guarded_buffer.h"
#include "registry_sandbox.h"

#include <cstring>
#include <optional>
#include <string>

using namespace qztest;

namespace {

constexpr DWORD kUntouched = 0xA5A5A5A5;

class RegistryExports : public RegistrySandbox {};

TEST_F(RegistryExports, StringReadFollowsTheRequiredSizePlusOneConvention) {
    SetString(HKEY_CURRENT_USER, "T", "abc", "abc");
    SetDword(HKEY_CURRENT_USER, "T", "number", 7);
    SetValue(HKEY_CURRENT_USER, "T", "expand", REG_EXPAND_SZ, "abc", 4);
    // Other programs may store a string without its NUL; an empty one then has size 0.
    SetValue(HKEY_CURRENT_USER, "T", "bare empty", REG_SZ, "", 0);

    struct Case {
        const char* name;
        const char* value;
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;  // kUntouched: the size must not be written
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
    NoAccessKey lock(HKEY_LOCAL_MACHINE, "Locked");
    DWORD size = kUntouched;
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZGetRegistryStringValueData(HKEY_LOCAL_MACHINE, "Locked", "v", nullptr, 0, &size));
    EXPECT_EQ(kUntouched, size);
}

TEST_F(RegistryExports, StringWrite) {
    EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A\\B\\C", "name", "value"));
    EXPECT_EQ("value", GetString(HKEY_LOCAL_MACHINE, "A\\B\\C", "name"));
    std::string stored;
    DWORD type = 0;
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, "A\\B\\C", "name", &stored, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(std::string("value", 6), stored) << "the NUL is stored with the text";

    EXPECT_EQ(QZ_S_OK, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A", nullptr, "default"));
    EXPECT_EQ("default", GetString(HKEY_LOCAL_MACHINE, "A", nullptr));

    EXPECT_EQ(QZ_E_REGISTRY, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "Never", "name", nullptr));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Never"));

    ReadOnlyKey lock(HKEY_LOCAL_MACHINE, "A");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZSetRegistryStringValueData(HKEY_LOCAL_MACHINE, "A", "name", "value"));
}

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
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "Missing", "v"));

    SetString(HKEY_CURRENT_USER, "K", "v", "x");
    ReadOnlyKey lock(HKEY_CURRENT_USER, "K");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZDeleteRegistryValueName(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, "K", "v"));
}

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

TEST_F(RegistryExports, DeleteKeyWithoutAPathDeletesNothing) {
    SetString(HKEY_CURRENT_USER, "Keep", "v", "x");
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryKey(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(QZ_E_REGISTRY, QZDeleteRegistryKey(HKEY_CURRENT_USER, nullptr));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Keep"));
}

TEST_F(RegistryExports, DeleteKeyStopsAtARefusedSubKeyAndKeepsWhatItDeleted) {
    // Sub-keys go in name order: A is deleted before B refuses.
    SetString(HKEY_CURRENT_USER, "Tree\\A", "v", "x");
    SetString(HKEY_CURRENT_USER, "Tree\\B\\Inner", "v", "x");
    SetString(HKEY_CURRENT_USER, "Tree\\C", "v", "x");
    {
        ReadOnlyKey lock(HKEY_CURRENT_USER, "Tree\\B");
        EXPECT_EQ(QZ_E_ACCESSDENIED, QZDeleteRegistryKey(HKEY_CURRENT_USER, "Tree"));
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Tree\\A"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Tree\\B\\Inner"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Tree\\C"));
}

// A source tree with default values, several types and three levels.
void BuildSourceTree(HKEY root, const char* path) {
    const std::string base = path;
    const BYTE binary[] = {0, 1, 2, 0xFF};
    SetString(root, path, nullptr, "root default");
    SetDword(root, path, "count", 42);
    SetValue(root, path, "blob", REG_BINARY, binary, sizeof binary);
    SetValue(root, path, "none", REG_NONE, binary, 2);
    SetValue(root, path, "multi", REG_MULTI_SZ, "a\0b\0", 5);
    SetValue(root, path, "empty", REG_BINARY, nullptr, 0);
    SetString(root, (base + "\\Child").c_str(), nullptr, "child default");
    SetString(root, (base + "\\Child\\Grandchild").c_str(), "deep", "value");
    SetValue(root, (base + "\\Child\\Grandchild\\Leaf").c_str(), "x", REG_EXPAND_SZ, "%PATH%", 7);
    HKEY emptyKey = nullptr;
    RegCreateKeyExA(root, (base + "\\EmptyChild").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &emptyKey, nullptr);
    RegCloseKey(emptyKey);
}

TEST_F(RegistryExports, CopyReproducesTheTreeAcrossAndWithinRoots) {
    BuildSourceTree(HKEY_CURRENT_USER, "Source");
    const std::string expected = DumpTree(HKEY_CURRENT_USER, "Source");

    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Copy\\Across"));
    EXPECT_EQ(expected, DumpTree(HKEY_LOCAL_MACHINE, "Copy\\Across"));

    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source", "Within"));
    EXPECT_EQ(expected, DumpTree(HKEY_CURRENT_USER, "Within"));

    // The system's own tree copy agrees.
    HKEY systemCopy = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SystemCopy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &systemCopy, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCopyTreeA(HKEY_CURRENT_USER, "Source", systemCopy));
    RegCloseKey(systemCopy);
    EXPECT_EQ(DumpTree(HKEY_CURRENT_USER, "SystemCopy"), DumpTree(HKEY_CURRENT_USER, "Within"));
}

TEST_F(RegistryExports, CopyMergesIntoAnExistingDestination) {
    SetString(HKEY_CURRENT_USER, "Source", nullptr, "source default");
    SetString(HKEY_CURRENT_USER, "Source", "shared", "from source");
    SetDword(HKEY_CURRENT_USER, "Source", "retyped", 7);
    SetString(HKEY_CURRENT_USER, "Source\\Sub", "new", "n");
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
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, "Dest", "retyped", nullptr, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(7u, GetDword(HKEY_LOCAL_MACHINE, "Dest", "retyped"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest", "only"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Own", "v"));
    EXPECT_EQ("n", GetString(HKEY_LOCAL_MACHINE, "Dest\\Sub", "new"));
    EXPECT_EQ("from source", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "shared"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both", "mine"));
    EXPECT_EQ("s", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both\\Deeper", "fromSource"));
    EXPECT_EQ("kept", GetString(HKEY_LOCAL_MACHINE, "Dest\\Both\\Deeper", "fromDest"));
}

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
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Dest");
        SetString(HKEY_CURRENT_USER, "Source", "top", "v");
        SetString(HKEY_CURRENT_USER, "Source\\A", "a", "v");
        SetString(HKEY_CURRENT_USER, "Source\\B", "b", "v");
        SetString(HKEY_CURRENT_USER, "Source\\C", "c", "v");
        SetString(HKEY_LOCAL_MACHINE, "Dest\\B", "old", "v");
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
        EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, "Dest", "top"));
    }
}

TEST_F(RegistryExports, CopyIntoADestinationWithoutWriteAccessFails) {
    SetString(HKEY_CURRENT_USER, "Source", "v", "x");
    SetString(HKEY_LOCAL_MACHINE, "Dest", "old", "x");
    ReadOnlyKey lock(HKEY_LOCAL_MACHINE, "Dest");
    EXPECT_EQ(QZ_E_ACCESSDENIED, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", "Dest"));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, "Dest", "v"));
}

TEST_F(RegistryExports, CopyIntoItselfIsRefusedBeforeAnythingIsWritten) {
    SetString(HKEY_CURRENT_USER, "Source\\Sub", "v", "x");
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
    EXPECT_EQ(before, DumpTree(HKEY_CURRENT_USER, "SourceCopy"));
    // Nor is a key above it: copying Source\Sub up into Source only merges.
    EXPECT_EQ(QZ_S_OK, QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "Source\\Sub", "Source"));
    EXPECT_EQ("x", GetString(HKEY_CURRENT_USER, "Source", "v"));
}

TEST_F(RegistryExports, CopyIntoItselfThroughAnotherHandleEndsAtTheDepthLimit) {
    SetString(HKEY_CURRENT_USER, "Loop", "v", "x");
    HKEY loop = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Loop", 0, KEY_ALL_ACCESS, &loop));
    // Same key as source and as destination root: every level copied adds one more.
    EXPECT_EQ(QZ_E_REGISTRY, QZCopyRegistryKey(HKEY_CURRENT_USER, loop, "Loop", "Again"));
    RegCloseKey(loop);
}

}  // namespace
