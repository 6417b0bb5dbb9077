// The initialisation-file helpers: value and key-list reads with the growing buffer,
// writes and deletions, and their result codes.
#include "qzframework.h"

#include "guarded_buffer.h"
#include "handles.h"

#include <gtest/gtest.h>

#include <string>

using qztest::GuardedBuffer;

namespace {

// Marks a size that the helper must not write. It equals no length used in these tests.
constexpr DWORD kUntouched = 0xA5A5A5A5;

// A fresh folder under the temporary path for each test, removed with everything in it.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // With the process id this gives a folder such as qzini-1234-1. CreateDirectoryA fails on
        // an existing folder, so the assertion below also proves that the folder is new.
        static unsigned counter = 0;
        char temp[MAX_PATH];
        ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
        // No separator goes after the temporary path, because GetTempPathA returns it with a
        // trailing backslash.
        folder_ = std::string(temp) + "qzini-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(++counter);
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << GetLastError();
    }

    void TearDown() override {
        WIN32_FIND_DATAA found;
        const qz::UniqueFind search(FindFirstFileA((folder_ + "\\*").c_str(), &found));
        if (search) {
            do {
                const std::string path = folder_ + "\\" + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // Removes empty folders only; nothing here descends. The one folder the tests
                    // create inside, folder.ini, stays empty, but a test that filled one would
                    // leave it behind.
                    RemoveDirectoryA(path.c_str());
                } else {
                    // DeleteFileA refuses a read-only file, so its attributes are cleared first.
                    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileA(path.c_str());
                }
            } while (FindNextFileA(search.get(), &found));
        }
        RemoveDirectoryA(folder_.c_str());
    }

    std::string PathOf(const char* name) const { return folder_ + "\\" + name; }

    // Writes a file with exactly this text and returns its path.
    std::string WriteFileText(const char* name, const std::string& text) {
        const std::string path = PathOf(name);
        // Opened without sharing, so the handle has to close before anyone reads the file. It does
        // so on return, when this object goes out of scope.
        const qz::UniqueFile file(
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(file);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        return path;
    }

    // What the system itself reads for a key; "<none>" when it finds nothing.
    static std::string SystemRead(const std::string& path, const char* section, const char* key) {
        // Room for 255 characters, enough for the short values checked this way; a longer one
        // would come back cut off. The default text separates a missing key from an empty value,
        // which reads as "". The path must be a full one, since the system looks for a bare file
        // name in the Windows folder.
        char value[256];
        GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, path.c_str());
        return value;
    }

    static bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::string folder_;
};

TEST_F(IniFile, ValueReadFollowsTheBufferConvention) {
    const std::string file = WriteFileText("v.ini", "[S]\r\nabc=abc\r\nempty=\r\n");
    // "abc" needs 4 bytes with its NUL. Without a buffer the call succeeds and reports 4. With 3
    // bytes it reports 4 and QZ_E_MOREDATA. With 4 or more it copies the text and leaves the size
    // alone. An empty value counts as missing, and neither writes the size.
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;        // kUntouched: the size must not be written
        const char* text;  // what the buffer must then hold; null: untouched
    } cases[] = {
        {"no buffer", "S", "abc", false, 0, QZ_S_OK, 4, nullptr},
        {"no buffer, size ignored", "S", "abc", false, 1, QZ_S_OK, 4, nullptr},
        {"one byte short", "S", "abc", true, 3, QZ_E_MOREDATA, 4, nullptr},
        {"exact buffer", "S", "abc", true, 4, QZ_S_OK, kUntouched, "abc"},
        {"larger buffer", "S", "abc", true, 16, QZ_S_OK, kUntouched, "abc"},
        {"empty value", "S", "empty", true, 16, QZ_E_INIFILE, kUntouched, nullptr},
        {"empty value, no buffer", "S", "empty", false, 0, QZ_E_INIFILE, kUntouched, nullptr},
        {"missing key", "S", "absent", true, 16, QZ_E_INIFILE, kUntouched, nullptr},
        {"missing section", "T", "abc", true, 16, QZ_E_INIFILE, kUntouched, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made with the case's size even when null is passed instead, so the comparison of
        // contents works for each case.
        GuardedBuffer buffer(c.bufferSize);
        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetIniFileStringValueData(file.c_str(), c.section, c.key,
                                                        c.withBuffer ? buffer.data() : nullptr, c.bufferSize, &size));
        EXPECT_EQ(c.size, size);
        if (c.text) {
            EXPECT_STREQ(c.text, buffer.data());
        } else {
            // With 3 bytes, all three must still hold the guard value: a buffer that is too small
            // gets no partial text.
            EXPECT_EQ(std::string(c.bufferSize, GuardedBuffer::kGuard), buffer.contents());
        }
        EXPECT_TRUE(buffer.GuardsIntact());
    }

    DWORD size = kUntouched;
    // A missing file gives the same code as a missing key, and reading must not create it.
    EXPECT_EQ(QZ_E_INIFILE, QZGetIniFileStringValueData(PathOf("missing.ini").c_str(), "S", "abc", nullptr, 0, &size));
    EXPECT_EQ(kUntouched, size);
    EXPECT_FALSE(FileExists(PathOf("missing.ini")));
}

TEST_F(IniFile, LongValuesAreReadUpToTheLargestBuffer) {
    struct Case {
        const char* name;
        // The lengths sit on the edges of a 1024-byte first buffer and a 16384-byte largest one.
        // GetPrivateProfileStringA returns the buffer size less one both for a text that just fits
        // and for one it cut off. A result of 1023 therefore calls for a larger buffer, while
        // 16383 cannot be told from a cut value and is refused; 16382 is the longest that is
        // accepted.
        size_t length;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"fills the first buffer but for its NUL", 1023, QZ_S_OK},
        {"longer than the first buffer", 1500, QZ_S_OK},
        {"fits the largest buffer with a byte to spare", 16382, QZ_S_OK},
        {"fills the largest buffer but for its NUL", 16383, QZ_E_INIFILE},
        {"longer than the largest buffer", 20000, QZ_E_INIFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value(c.length, 'v');
        // Puts a changing digit at each hundredth character, '0' at 0, '1' at 100 and so on,
        // starting over at 1000. A piece lost or repeated by the growing buffer would then differ,
        // which a row of equal letters would hide unless its length changed.
        for (size_t i = 0; i < c.length; i += 100) value[i] = static_cast<char>('0' + i / 100 % 10);
        const std::string file = WriteFileText(("long" + std::to_string(c.length) + ".ini").c_str(),
                                               "[S]\r\nk=" + value + "\r\n");

        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetIniFileStringValueData(file.c_str(), "S", "k", nullptr, 0, &size));
        if (c.result != QZ_S_OK) {
            EXPECT_EQ(kUntouched, size);
            continue;
        }
        // The size counts the NUL, so 1500 characters report 1501. The buffer below gets exactly
        // that, which shows that the reported size is enough.
        EXPECT_EQ(c.length + 1, size);
        GuardedBuffer buffer(size);
        size = kUntouched;
        EXPECT_EQ(QZ_S_OK, QZGetIniFileStringValueData(file.c_str(), "S", "k", buffer.data(), buffer.size(), &size));
        // Compares the entire buffer with its final NUL, not just the text up to the first one.
        EXPECT_EQ(value + '\0', buffer.contents());
        EXPECT_EQ(kUntouched, size);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_F(IniFile, KeyListEndsWithAnExtraNul) {
    const std::string file = WriteFileText("k.ini", "[S]\r\na=1\r\nb=2\r\n[Empty]\r\n[Other]\r\nc=3\r\n");
    // The length is given because the text contains NULs; built from the pointer alone, the string
    // would end after "a". Two keys take 2 bytes each and the closing NUL makes 5. The key "c" of
    // the other section must not appear.
    const std::string list("a\0b\0\0", 5);
    struct Case {
        const char* name;
        const char* section;
        bool withBuffer;
        DWORD bufferSize;
        tagQZINTRFCRESULT result;
        DWORD size;
        bool copied;
    } cases[] = {
        {"no buffer", "S", false, 0, QZ_S_OK, 5, false},
        {"one byte short", "S", true, 4, QZ_E_MOREDATA, 5, false},
        {"exact buffer", "S", true, 5, QZ_S_OK, kUntouched, true},
        {"section without keys", "Empty", true, 16, QZ_E_INIFILE, kUntouched, false},
        {"missing section", "None", true, 16, QZ_E_INIFILE, kUntouched, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buffer(c.bufferSize);
        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetIniFileKeyNames(file.c_str(), c.section, c.withBuffer ? buffer.data() : nullptr,
                                                 c.bufferSize, &size));
        EXPECT_EQ(c.size, size);
        // One comparison covers both outcomes: the full list when it was copied, and nothing but
        // guard bytes when it was not, so a partial list fails too.
        EXPECT_EQ(c.copied ? list : std::string(c.bufferSize, GuardedBuffer::kGuard), buffer.contents());
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_F(IniFile, LongKeyListsAreReadUpToTheLargestBuffer) {
    struct Case {
        const char* name;
        // 300 keys make 300 * 6 + 1 = 1801 bytes and 2800 make 16801, past the 1024 and 16384
        // bytes around which the value test is built.
        int keys;  // named k0000, k0001, ...: six bytes each with the NUL
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"longer than the first buffer", 300, QZ_S_OK},
        {"longer than the largest buffer", 2800, QZ_E_INIFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "[S]\r\n";
        std::string list;
        for (int i = 0; i < c.keys; ++i) {
            // Eight bytes hold the five characters and the NUL. Names keep this length only below
            // 10000 keys, and the byte counts above depend on it.
            char name[8];
            wsprintfA(name, "k%04d", i);
            text += std::string(name) + "=x\r\n";
            list += std::string(name) + '\0';
        }
        // The extra NUL that ends the list, after the one that ends the last name.
        list += '\0';
        const std::string file = WriteFileText(("keys" + std::to_string(c.keys) + ".ini").c_str(), text);

        DWORD size = kUntouched;
        EXPECT_EQ(c.result, QZGetIniFileKeyNames(file.c_str(), "S", nullptr, 0, &size));
        if (c.result != QZ_S_OK) {
            EXPECT_EQ(kUntouched, size);
            continue;
        }
        // Stops the test on a wrong size, since the buffer for the second call is made from it.
        ASSERT_EQ(list.size(), size);
        GuardedBuffer buffer(size);
        EXPECT_EQ(QZ_S_OK, QZGetIniFileKeyNames(file.c_str(), "S", buffer.data(), buffer.size(), &size));
        EXPECT_EQ(list, buffer.contents());
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_F(IniFile, WriteCreatesFileSectionAndKeyAndReplacesTheValue) {
    const std::string file = PathOf("w.ini");
    // Neither the file nor the section exists yet, so this one call has to create both along with
    // the key.
    EXPECT_EQ(QZ_S_OK, QZSetIniFileStringValueData(file.c_str(), "S", "k", "first"));
    EXPECT_EQ("first", SystemRead(file, "S", "k"));
    EXPECT_EQ(QZ_S_OK, QZSetIniFileStringValueData(file.c_str(), "S", "k", "second"));
    // Uses the same key name in another section, so the two checks below show that a write is
    // confined to its section.
    EXPECT_EQ(QZ_S_OK, QZSetIniFileStringValueData(file.c_str(), "T", "k", "other"));
    EXPECT_EQ("second", SystemRead(file, "S", "k"));
    EXPECT_EQ("other", SystemRead(file, "T", "k"));

    // An empty value is written, and then reads as nothing.
    EXPECT_EQ(QZ_S_OK, QZSetIniFileStringValueData(file.c_str(), "S", "empty", ""));
    EXPECT_EQ("", SystemRead(file, "S", "empty"));
    // The size pointer may be null here because an empty value fails before any size is due. With
    // a value to measure, the same call gives QZ_E_INVALIDARG, as the last test shows.
    EXPECT_EQ(QZ_E_INIFILE, QZGetIniFileStringValueData(file.c_str(), "S", "empty", nullptr, 0, nullptr));
}

TEST_F(IniFile, DeletesRemoveOneKeyOrOneSection) {
    const std::string file = WriteFileText("d.ini", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n");
    EXPECT_EQ(QZ_S_OK, QZDeleteIniFileKeyName(file.c_str(), "S", "a"));
    EXPECT_EQ("<none>", SystemRead(file, "S", "a"));
    // The neighbouring key must survive the deletion of one key, just as section T must survive
    // the deletion of S below.
    EXPECT_EQ("2", SystemRead(file, "S", "b"));

    EXPECT_EQ(QZ_S_OK, QZDeleteIniFileSectionName(file.c_str(), "S"));
    EXPECT_EQ("<none>", SystemRead(file, "S", "b"));
    EXPECT_EQ("3", SystemRead(file, "T", "c"));
}

TEST_F(IniFile, FailedWritesFoldByTheirSystemCode) {
    const std::string locked = WriteFileText("locked.ini", "[S]\r\na=1\r\n");
    const std::string noFolder = PathOf("missing\\x.ini");
    // A folder that bears the file's name cannot be opened for writing as a file, and the system
    // reports that as access denied.
    const std::string folder = PathOf("folder.ini");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    // Share mode 0 makes each later open of the file fail with a sharing violation while this
    // handle lives. That code folds into the general QZ_E_INIFILE, as does the missing folder; in
    // this table only access denied has a result of its own.
    qz::UniqueFile exclusive(CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive);
    using Write = tagQZINTRFCRESULT (*)(const char* file);
    // Captures nothing, as do the two lambdas below, so they convert to the plain function pointer
    // and one table can run all three kinds of write.
    const Write set = [](const char* f) { return QZSetIniFileStringValueData(f, "S", "a", "2"); };
    const Write deleteKey = [](const char* f) { return QZDeleteIniFileKeyName(f, "S", "a"); };
    const Write deleteSection = [](const char* f) { return QZDeleteIniFileSectionName(f, "S"); };
    struct Case {
        const char* name;
        Write write;
        // A reference, so the strings above must outlive the table.
        const std::string& file;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"set, a folder of that name", set, folder, QZ_E_ACCESSDENIED},
        {"delete key, a folder of that name", deleteKey, folder, QZ_E_ACCESSDENIED},
        {"set, file in use", set, locked, QZ_E_INIFILE},
        {"delete key, file in use", deleteKey, locked, QZ_E_INIFILE},
        {"delete section, file in use", deleteSection, locked, QZ_E_INIFILE},
        {"set, folder missing", set, noFolder, QZ_E_INIFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.write(c.file.c_str()));
    }
    exclusive.reset();
    EXPECT_EQ("1", SystemRead(locked, "S", "a"));
}

TEST_F(IniFile, NullArgumentsAreRefusedBeforeTheFileIsTouched) {
    const std::string path = PathOf("never.ini");
    const char* file = path.c_str();
    char buffer[16];
    DWORD size = kUntouched;
    // The calls run while the table is being built; the loop only compares their results. They
    // share one size variable and one path, so the two checks after the loop cover them all.
    struct Case {
        const char* name;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {"set: file", QZSetIniFileStringValueData(nullptr, "S", "k", "v")},
        {"set: section", QZSetIniFileStringValueData(file, nullptr, "k", "v")},
        {"set: key", QZSetIniFileStringValueData(file, "S", nullptr, "v")},
        {"set: value", QZSetIniFileStringValueData(file, "S", "k", nullptr)},
        {"get: file", QZGetIniFileStringValueData(nullptr, "S", "k", buffer, sizeof buffer, &size)},
        {"get: section", QZGetIniFileStringValueData(file, nullptr, "k", buffer, sizeof buffer, &size)},
        {"get: key", QZGetIniFileStringValueData(file, "S", nullptr, buffer, sizeof buffer, &size)},
        {"keys: file", QZGetIniFileKeyNames(nullptr, "S", buffer, sizeof buffer, &size)},
        {"keys: section", QZGetIniFileKeyNames(file, nullptr, buffer, sizeof buffer, &size)},
        {"delete key: file", QZDeleteIniFileKeyName(nullptr, "S", "k")},
        {"delete key: section", QZDeleteIniFileKeyName(file, nullptr, "k")},
        {"delete key: key", QZDeleteIniFileKeyName(file, "S", nullptr)},
        {"delete section: file", QZDeleteIniFileSectionName(nullptr, "S")},
        {"delete section: section", QZDeleteIniFileSectionName(file, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QZ_E_INVALIDARG, c.result);
    }
    EXPECT_EQ(kUntouched, size);
    // The path was never created by the test, so a file found here could only come from one of the
    // calls.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(IniFile, AMissingSizePointerThatMustBeWrittenIsInvalid) {
    const std::string file = WriteFileText("n.ini", "[S]\r\nabc=abc\r\n");
    // One byte short of the 4 that "abc" needs, so the call has a size to report and nowhere to
    // put it. That gives QZ_E_INVALIDARG where a valid pointer would bring QZ_E_MOREDATA.
    char small[3];
    char large[8];
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetIniFileStringValueData(file.c_str(), "S", "abc", nullptr, 0, nullptr));
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetIniFileStringValueData(file.c_str(), "S", "abc", small, sizeof small, nullptr));
    EXPECT_EQ(QZ_E_INVALIDARG, QZGetIniFileKeyNames(file.c_str(), "S", nullptr, 0, nullptr));
    // The value fits, so there is no size to write and the null pointer is accepted.
    EXPECT_EQ(QZ_S_OK, QZGetIniFileStringValueData(file.c_str(), "S", "abc", large, sizeof large, nullptr));
    EXPECT_STREQ("abc", large);
}

}  // namespace
