// Bad input across the exports and the COM methods: strings no key can take, buffers of
// every awkward size between guard bytes, null out-pointers, values of the wrong type or
// size where one is read, and names with backslashes. Each row checks the result code,
// that nothing was written beyond a buffer and, where the call must not change the
// registry, that it did not.
#include "qzbroker.h"
#include "qzframework.h"

#include "component_fixtures.h"
#include "guarded_buffer.h"
#include "handle_count.h"
#include "module_entries.h"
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

// Put into DWORD out-parameters before a call, so finding it afterwards shows that the call stored
// nothing there. The buffer sweep also uses it in its list of sizes as the mark for "pass no
// buffer".
constexpr DWORD kUntouched = 0xA5A5A5A5;
// Plays the same part for value types. A row that expects this value says that its export stores
// no type at all.
constexpr tagQZVALUETYPE kTypeUntouched = static_cast<tagQZVALUETYPE>(0x5A5A5A5A);
constexpr GUID kObject = {0x0B1EC700, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// The zero in the middle would cut the data to two bytes if it were handled as a C string, and the
// last byte is no NUL, so only an exact count of six bytes passes.
constexpr BYTE kBlob[] = {1, 2, 0, 3, 4, 0xFF};

// A single key name longer than any key may have, and a path beyond the 1024 bytes of
// the module's own paths.
const std::string k300(300, 'p');
// Each round adds ten characters and a backslash, so every level stays a legal key name and only
// the total is too long. With a limit of 1024, 93 rounds give 1023, the 94th gives 1034, and
// "leaf" brings it to 1038 without a trailing backslash.
const std::string kBeyond1024 = [] {
    std::string path;
    while (path.size() <= QZ_MAX_KEYPATH) path += "abcdefghij\\";
    return path + "leaf";
}();

// Clears the whole structure first, so that no stray bytes follow the name. The name must fit
// szClientName together with its NUL, since the copy does not check the length.
tagQZCLIENTID Client(const char* name) {
    tagQZCLIENTID client;
    std::memset(&client, 0, sizeof client);
    std::strcpy(client.szClientName, name);
    return client;
}

// The path is relative to a root, so the same text serves for the per-user settings under
// HKEY_CURRENT_USER and for the defaults under HKEY_LOCAL_MACHINE.
std::string ObjectKey(const GUID& clsid, const GUID& object) {
    return ComponentKey(clsid) + "\\Object\\" + GuidString(object);
}

// Only composes the name; the caller creates and removes the folder. GetTempPathA ends its result
// with a backslash, so none is added, and the process id keeps simultaneous runs apart.
std::string TempFolder(const char* what) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "qzrobust-" + what + "-" + std::to_string(GetCurrentProcessId());
}

class BadInput : public RegistrySandbox {
protected:
    void TearDown() override {
        // Component modules that a test caused to be loaded are let go first, while the sandbox is
        // still in place.
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }
    // Both hives as text, to show that a call changed nothing.
    std::string Registry() const { return DumpTree(machine(), "") + "=== per user\n" + DumpTree(user(), ""); }
};

// A call that must fail with a clear code and leave the registry as it was.
struct RefusedCall {
    const char* name;
    // Built with captures by reference, so it runs against the test's own locals at the moment the
    // loop calls it and must not outlive them.
    std::function<tagQZINTRFCRESULT()> call;
    tagQZINTRFCRESULT result;
};

// The keys the rows name are created first where the name itself is not the bad part, so that a
// row is refused for its bad argument and not because an ordinary key was missing.
TEST_F(BadInput, PathsAndNamesNoKeyCanTake) {
    SetString(HKEY_CURRENT_USER, "Keys", "v", "x");
    SetString(HKEY_CURRENT_USER, "Source", "v", "x");
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), "v", "x");
    const std::string map = ComponentKey(kClsidAlpha) + "\\Object ID Map";
    // With the map present in both hives beforehand, a call that opens or creates it on the way to
    // the refused name cannot alter the dump by making the key. Any difference then comes from a
    // stored value.
    SetString(HKEY_LOCAL_MACHINE, map.c_str(), "other", "x");
    SetString(HKEY_CURRENT_USER, map.c_str(), "other", "x");
    GUID id = GUID_NULL;
    const DWORD number = 1;
    // The registry limits a value name to 16383 characters, so this one is refused although the
    // key it is meant for exists.
    const std::string longName(20000, 'n');
    // Cast through ULONG_PTR so that the number is widened to the size of a handle before it
    // becomes a pointer.
    const HKEY notAKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x4321));
    char buffer[16];
    // Shared by the rows and never reset. Once one row stores something here, the rows after it
    // fail as well, so the first failing trace names the culprit.
    DWORD size = kUntouched;
    DWORD count = kUntouched;
    const RefusedCall cases[] = {
        // The registry refuses such a path when opening it; that is no request for a
        // larger buffer, which would have to come with a size.
        {"string read, key name of 300 characters",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, k300.c_str(), "v", buffer, 16, &size); },
         QZ_E_REGISTRY},
        {"string read, path beyond 1024 bytes",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v", nullptr, 0, &size); },
         QZ_E_REGISTRY},
        {"string write, path beyond 1024 bytes",
         [&] { return QZSetRegistryStringValueData(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v", "x"); },
         QZ_E_REGISTRY},
        {"key creation, key name of 300 characters", [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, k300.c_str()); },
         QZ_E_REGISTRY},
        {"key creation, path beyond 1024 bytes",
         [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, kBeyond1024.c_str()); }, QZ_E_REGISTRY},
        {"key creation, leading backslash", [&] { return QZAddRegistryKey(HKEY_CURRENT_USER, "\\Keys\\New"); },
         QZ_E_REGISTRY},
        {"value deletion, path beyond 1024 bytes",
         [&] { return QZDeleteRegistryValueName(HKEY_CURRENT_USER, kBeyond1024.c_str(), "v"); }, QZ_E_REGISTRY},
        {"key deletion, path beyond 1024 bytes",
         [&] { return QZDeleteRegistryKey(HKEY_CURRENT_USER, kBeyond1024.c_str()); }, QZ_E_REGISTRY},
        {"copy, destination beyond 1024 bytes",
         [&] { return QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Source", kBeyond1024.c_str()); },
         QZ_E_REGISTRY},
        {"string write, value name of 20000 characters",
         [&] { return QZSetRegistryStringValueData(HKEY_CURRENT_USER, "Keys", longName.c_str(), "x"); },
         QZ_E_REGISTRY},
        {"string read, value name of 20000 characters",
         [&] { return QZGetRegistryStringValueData(HKEY_CURRENT_USER, "Keys", longName.c_str(), buffer, 16, &size); },
         QZ_E_REGISTRY},
        {"value deletion, value name of 20000 characters",
         [&] { return QZDeleteRegistryValueName(HKEY_CURRENT_USER, "Keys", longName.c_str()); }, QZ_E_REGISTRY},
        {"string read, null root",
         [&] { return QZGetRegistryStringValueData(nullptr, "Keys", "v", buffer, 16, &size); }, QZ_E_REGISTRY},
        {"string write, a handle that is no key",
         [&] { return QZSetRegistryStringValueData(notAKey, "Keys", "v", "x"); }, QZ_E_REGISTRY},
        {"key creation, null root", [&] { return QZAddRegistryKey(nullptr, "Keys"); }, QZ_E_REGISTRY},
        {"value deletion, null root", [&] { return QZDeleteRegistryValueName(nullptr, "Keys", "v"); }, QZ_E_REGISTRY},
        {"key deletion, null root", [&] { return QZDeleteRegistryKey(nullptr, "Keys"); }, QZ_E_REGISTRY},
        {"copy, null destination root",
         [&] { return QZCopyRegistryKey(HKEY_CURRENT_USER, nullptr, "Source", "Copy"); }, QZ_E_REGISTRY},
        {"category of 300 characters", [&] { return QZEnumComponents(k300.c_str(), nullptr, &count); },
         QZ_E_NOTREGISTERED},
        {"component property saved under a name of 20000 characters",
         [&] {
             // Type, data and size are a valid DWORD here, which leaves the name as the only
             // reason for a refusal.
             return QZSaveComponentPropertyValue(kClsidAlpha, longName.c_str(), QZ_VT_DWORD,
                                                 reinterpret_cast<const BYTE*>(&number), sizeof number);
         },
         QZ_E_REGISTRY},
        {"object identifier for a key name of 20000 characters",
         [&] { return QZGenerateObjectID(kClsidAlpha, longName.c_str(), &id, FALSE); }, QZ_E_REGISTRY},
        {"component property, name of 20000 characters",
         [&] { return QZRetrieveComponentPropertyValue(kClsidAlpha, longName.c_str(), nullptr, nullptr, 0, &size); },
         QZ_E_REGISTRY},
    };
    // The registry is dumped anew for each row, so a change is charged to the row that made it and
    // not to those after it.
    for (const RefusedCall& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Registry();
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(before, Registry()) << "the registry changed";
        EXPECT_EQ(kUntouched, size) << "a size was stored";
        EXPECT_EQ(kUntouched, count);
    }
}


// One export that hands out variable-length data by the buffer convention. `data` is
// what a large enough buffer receives; the smallest such buffer is its size.
struct BufferExport {
    const char* name;
    const char* function;         // the export, as kWalkedExports names it
    // Brings exports with different signatures into one shape: a row fixes the class, object and
    // names and passes on only the buffer, its size and the out-pointers. An export that has no
    // type to give leaves the last parameter alone, which is why its row expects kTypeUntouched.
    std::function<tagQZINTRFCRESULT(char* buffer, DWORD size, DWORD* required, tagQZVALUETYPE* type)> call;
    std::string data;
    // May be larger than the data. The string "abcdef" takes 7 bytes with its NUL, yet the export
    // asks for 8; a buffer of 7 must still succeed.
    DWORD required;               // the size the export stores when asked
    tagQZINTRFCRESULT tooSmall;   // QZ_E_MOREDATA, or QZ_E_REGISTRY for the property retrieves
    tagQZVALUETYPE type;          // stored on success with a buffer; kTypeUntouched: none is
    bool sizeOnEverySuccess;      // the retrieves store the size whenever they succeed
    bool leavesShortBufferAlone;  // texts the module builds are not copied in part
};

// Runs each row through six buffer cases, each one once with a size pointer and once without. The
// stored values below are chosen so that each export has something to return, and the expected
// bytes in the table must be kept in step with them.
TEST_F(BadInput, EveryBufferSizeBetweenGuardBytes) {
    SetString(HKEY_CURRENT_USER, "Values", "text", "abcdef");
    // A null value name addresses the key's default value, which is where the friendly name is
    // kept.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), nullptr, "Friendly");
    SetValue(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), "Blob", REG_BINARY, kBlob, sizeof kBlob);
    // The last level is the client's name, so it has to match the one given to Client below.
    // Otherwise the per-user row would look under a different key.
    const std::string userSettings = ObjectKey(kClsidAlpha, kObject) + "\\User Settings\\Viewer";
    const std::string defaultSettings = ObjectKey(kClsidAlpha, kObject) + "\\Default Settings";
    SetValue(HKEY_CURRENT_USER, userSettings.c_str(), "Blob", REG_BINARY, kBlob, sizeof kBlob);
    // Eight bytes are the seven letters and the NUL. The terminator is part of the stored data and
    // is expected back in the buffer.
    SetValue(HKEY_LOCAL_MACHINE, defaultSettings.c_str(), "Text", REG_SZ, "default", 8);
    // In the map the value's name is the object's key name and its data is the identifier.
    // QZGetObjectKey therefore has to search in reverse, from kObject to "Document".
    SetValue(HKEY_LOCAL_MACHINE, (ComponentKey(kClsidAlpha) + "\\Object ID Map").c_str(), "Document", REG_BINARY,
             &kObject, sizeof kObject);
    const std::string folder = TempFolder("buffers");
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string ini = folder + "\\buffers.ini";
    // The section gets two keys so that the list shows its separators: "a", NUL, "b", NUL and a
    // closing NUL make 5 bytes. The value of "a" takes 6 with its NUL.
    ASSERT_EQ(QZ_S_OK, QZSetIniFileStringValueData(ini.c_str(), "S", "a", "value"));
    ASSERT_EQ(QZ_S_OK, QZSetIniFileStringValueData(ini.c_str(), "S", "b", "x"));
    const tagQZCLIENTID viewer = Client("Viewer");

    // The NUL is appended as a counted string because appending the literal "\0" would add
    // nothing. It has to be there, since the expected size includes the terminator.
    const std::string componentKey = ComponentKey(kClsidAlpha) + std::string(1, '\0');
    const std::string settingsKey = userSettings + std::string(1, '\0');
    const std::string blob(reinterpret_cast<const char*>(kBlob), sizeof kBlob);
    const auto size = [](const std::string& text) { return static_cast<DWORD>(text.size()); };
    const BufferExport exports[] = {
        // Registry strings ask for the registry's size plus one; their own size suffices.
        {"registry string read", "QZGetRegistryStringValueData",
         [](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) {
             // The expected data is 7 bytes, so the sweep offers no buffer, then 0, 1, 6, 7 and 12
             // bytes. The first four cases report 8, while 7 and 12 succeed and store no size.
             return QZGetRegistryStringValueData(HKEY_CURRENT_USER, "Values", "text", b, n, r);
         },
         std::string("abcdef", 7), 8, QZ_E_MOREDATA, kTypeUntouched, false, false},
        {"friendly name", "QZGetComponentFriendlyName",
         [](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) { return QZGetComponentFriendlyName(kClsidAlpha, b, n, r); },
         std::string("Friendly", 9), 10, QZ_E_MOREDATA, kTypeUntouched, false, false},
        {"component key path", "QZQueryRegistrySubKeyNameForComponent",
         [](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) {
             return QZQueryRegistrySubKeyNameForComponent(kClsidAlpha, b, n, r);
         },
         componentKey, size(componentKey), QZ_E_MOREDATA, kTypeUntouched, false, true},
        {"component property", "QZRetrieveComponentPropertyValue",
         [](char* b, DWORD n, DWORD* r, tagQZVALUETYPE* t) {
             // The property retrieves answer a short buffer with QZ_E_REGISTRY, not QZ_E_MOREDATA,
             // but they still store the size needed. A caller therefore cannot tell a short buffer
             // from other failures by the code alone.
             return QZRetrieveComponentPropertyValue(kClsidAlpha, "Blob", t, reinterpret_cast<BYTE*>(b), n, r);
         },
         blob, size(blob), QZ_E_REGISTRY, QZ_VT_BINARY, true, false},
        {"per-user object property", "QZRetrieveObjectPropertyValue",
         [&viewer](char* b, DWORD n, DWORD* r, tagQZVALUETYPE* t) {
             // The flags TRUE, FALSE lead to the client's settings in HKEY_CURRENT_USER. "Blob" is
             // stored for this object only there, so a read from the wrong place finds nothing.
             return QZRetrieveObjectPropertyValue(kClsidAlpha, kObject, viewer, TRUE, FALSE, "Blob", t,
                                                  reinterpret_cast<BYTE*>(b), n, r);
         },
         blob, size(blob), QZ_E_REGISTRY, QZ_VT_BINARY, true, false},
        {"object default setting", "QZRetrieveObjectPropertyValue",
         [&viewer](char* b, DWORD n, DWORD* r, tagQZVALUETYPE* t) {
             // The flags FALSE, TRUE lead to the object's default settings in HKEY_LOCAL_MACHINE,
             // where "Text" was stored.
             return QZRetrieveObjectPropertyValue(kClsidAlpha, kObject, viewer, FALSE, TRUE, "Text", t,
                                                  reinterpret_cast<BYTE*>(b), n, r);
         },
         std::string("default", 8), 8, QZ_E_REGISTRY, QZ_VT_STRING, true, false},
        {"object settings key path", "QZQueryRegistrySubKeyNameForObjectSettings",
         [&viewer](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) {
             // With FALSE the path is that of the client's own settings, and it comes back without
             // a root, just as ObjectKey composes it.
             return QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, viewer, FALSE, b, n, r);
         },
         settingsKey, size(settingsKey), QZ_E_MOREDATA, kTypeUntouched, false, true},
        {"object key name", "QZGetObjectKey",
         [](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) { return QZGetObjectKey(kClsidAlpha, kObject, b, n, r); },
         std::string("Document", 9), 9, QZ_E_MOREDATA, kTypeUntouched, false, true},
        {"initialisation-file value", "QZGetIniFileStringValueData",
         [&ini](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) {
             return QZGetIniFileStringValueData(ini.c_str(), "S", "a", b, n, r);
         },
         std::string("value", 6), 6, QZ_E_MOREDATA, kTypeUntouched, false, true},
        {"initialisation-file key list", "QZGetIniFileKeyNames",
         [&ini](char* b, DWORD n, DWORD* r, tagQZVALUETYPE*) { return QZGetIniFileKeyNames(ini.c_str(), "S", b, n, r); },
         std::string("a\0b\0", 5), 5, QZ_E_MOREDATA, kTypeUntouched, false, true},
    };

    // A set, because QZRetrieveObjectPropertyValue has two rows and counts once: ten rows give
    // nine names. Comparing whole sets reports an export that lacks a row as well as a row whose
    // export is not listed for the sweep.
    std::set<std::string> swept;
    for (const BufferExport& e : exports) swept.insert(e.function);
    EXPECT_EQ(FunctionsWalkedBy(kBufferSweep), swept)
        << "the sweep's exports and those kWalkedExports (tests/support/module_exports.cpp) gives it differ";

    // One dump, taken after the setup, serves for the whole sweep, since none of these calls may
    // write to the registry.
    const std::string before = Registry();
    for (const BufferExport& e : exports) {
        const DWORD fits = size(e.data);
        // From three bytes up, the sizes 0, 1 and one short of the need are three different cases.
        // With two bytes, 1 would be tried twice, and with none the subtraction would wrap round.
        ASSERT_GE(fits, 3u) << e.name;
        // No buffer, then sizes 0, 1, one short of the need, the need, and more.
        const DWORD sizes[] = {kUntouched, 0, 1, fits - 1, fits, fits + 5};
        for (DWORD bufferSize : sizes) {
            const bool withBuffer = bufferSize != kUntouched;
            SCOPED_TRACE(std::string(e.name) + (withBuffer ? ", buffer of " + std::to_string(bufferSize) : ", no buffer"));
            GuardedBuffer buffer(withBuffer ? bufferSize : 0);
            // A null pointer and a real pointer with size 0 are different requests: the first asks
            // for the size and succeeds, the second is a buffer that is too short and fails.
            char* data = withBuffer ? buffer.data() : nullptr;
            const DWORD offered = withBuffer ? bufferSize : 0;
            DWORD required = kUntouched;
            tagQZVALUETYPE type = kTypeUntouched;
            const tagQZINTRFCRESULT result = e.call(data, offered, &required, &type);
            EXPECT_TRUE(buffer.GuardsIntact()) << "written beyond the buffer";

            const bool fitting = withBuffer && bufferSize >= fits;
            // Asking for the size and offering too little differ only in the result code. Both
            // must store the size needed and leave the type alone.
            if (!withBuffer || !fitting) {
                EXPECT_EQ(withBuffer ? e.tooSmall : QZ_S_OK, result);
                EXPECT_EQ(e.required, required);
                EXPECT_EQ(kTypeUntouched, type);
                if (withBuffer && e.leavesShortBufferAlone) {
                    // An unwritten buffer is filled with the guard byte from end to end, so any
                    // partial copy shows.
                    EXPECT_EQ(std::string(bufferSize, GuardedBuffer::kGuard), buffer.contents());
                }
            } else {
                EXPECT_EQ(QZ_S_OK, result);
                // Most of the exports leave the size alone once the data has been delivered, so a
                // caller must not read it after success. Only the rows marked sizeOnEverySuccess
                // store it here.
                EXPECT_EQ(e.sizeOnEverySuccess ? e.required : kUntouched, required);
                EXPECT_EQ(e.type, type);
                EXPECT_EQ(e.data, buffer.contents().substr(0, fits));
                // For the size that exceeds the need by five, the last five bytes must still hold
                // the guard byte. At the exact size both sides are empty strings.
                EXPECT_EQ(std::string(bufferSize - fits, GuardedBuffer::kGuard), buffer.contents().substr(fits))
                    << "written past the data";
            }

            // Without a size pointer, whatever would have stored a size is refused.
            GuardedBuffer again(withBuffer ? bufferSize : 0);
            // A fresh buffer is used, so that what the first call wrote cannot hide a stray write
            // by the second.
            char* second = withBuffer ? again.data() : nullptr;
            type = kTypeUntouched;
            // The registry string read of 7 or 12 bytes works without a size pointer, because it
            // has no size to store. A property retrieve is refused in all six cases, even with
            // ample room.
            const bool storesSize = !fitting || e.sizeOnEverySuccess;
            EXPECT_EQ(storesSize ? QZ_E_INVALIDARG : QZ_S_OK, e.call(second, offered, nullptr, &type));
            EXPECT_TRUE(again.GuardsIntact());
        }
    }
    EXPECT_EQ(before, Registry()) << "a read changed the registry";
    // The file goes first, because RemoveDirectoryA only removes an empty folder.
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(folder.c_str());
}

// The text is 38 characters, braces and hyphens included, plus the NUL. The export has no
// parameter for a needed size, so a short buffer is an invalid argument and not a request for more
// room.
TEST_F(BadInput, ClassIdentifierTextNeedsItsThirtyNineBytes) {
    for (DWORD size : {DWORD(0), DWORD(1), DWORD(QZ_GUID_TEXT_SIZE - 1), DWORD(QZ_GUID_TEXT_SIZE),
                       DWORD(QZ_GUID_TEXT_SIZE + 4)}) {
        SCOPED_TRACE(size);
        GuardedBuffer buffer(size);
        char* data = buffer.data();
        const bool fits = size >= QZ_GUID_TEXT_SIZE;
        EXPECT_EQ(fits ? QZ_S_OK : QZ_E_INVALIDARG, QZConvertCLSIDToString(kClsidAlpha, data, size));
        EXPECT_TRUE(buffer.GuardsIntact());
        if (fits) {
            // The comparison covers all 39 bytes, so a missing terminator fails too.
            EXPECT_EQ(GuidString(kClsidAlpha) + std::string(1, '\0'), buffer.contents().substr(0, QZ_GUID_TEXT_SIZE));
        } else {
            EXPECT_EQ(std::string(size, GuardedBuffer::kGuard), buffer.contents()) << "a text cut short is no text";
        }
    }
}

// A value as another program might have stored it.
struct StoredValue {
    const char* name;
    DWORD type;
    // The raw bytes as stored, with any terminators written out by the row. The length of the
    // string is the size given to the registry, so a row can also leave a NUL away or cut a number
    // short.
    std::string data;
};

// Every row overwrites the default value of the same key, so nothing needs to be removed between
// rows.
TEST_F(BadInput, FriendlyNamesStoredAsAnotherType) {
    const std::string key = ComponentKey(kClsidAlpha);
    const StoredValue values[] = {
        {"expandable string", REG_EXPAND_SZ, std::string("Name", 5)},
        {"multi-string", REG_MULTI_SZ, std::string("Name\0", 6)},
        {"binary holding text", REG_BINARY, std::string("Name", 5)},
        {"no type, no data", REG_NONE, ""},
    };
    for (const StoredValue& v : values) {
        SCOPED_TRACE(v.name);
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        const std::string before = Registry();
        GuardedBuffer buffer(16);
        DWORD size = kUntouched;
        // Sixteen bytes hold any of the stored values, so the refusal can only come from the type.
        // Nothing may be stored as the size either.
        EXPECT_EQ(QZ_E_NOTREGISTERED, QZGetComponentFriendlyName(kClsidAlpha, buffer.data(), 16, &size));
        EXPECT_EQ(kUntouched, size);
        EXPECT_TRUE(buffer.GuardsIntact());
        // Measuring does not look at the type: the registry's size plus one.
        EXPECT_EQ(QZ_S_OK, QZGetComponentFriendlyName(kClsidAlpha, nullptr, 0, &size));
        // The five bytes of "Name" with its NUL give 6, the multi-string's six give 7, and the
        // value without data gives 1. A successful measurement thus does not promise that the read
        // will succeed.
        EXPECT_EQ(v.data.size() + 1, size);
        EXPECT_EQ(before, Registry());
    }
}

// Two failures are told apart. A value of another type, or a path too long to be one, counts as no
// registration; a string that is accepted but leads to no module is a failed load.
TEST_F(BadInput, ModulePathsStoredAsAnotherTypeOrTooLong) {
    const std::string key = ComponentKey(kFixtureClsid);
    const std::string module = FixturePath("comp_unload_ctl");
    const std::string longDirectory = "C:\\" + std::string(296, 'd');
    struct Case {
        StoredValue file;
        // Null means that the call is made without the last argument, so the rows without a
        // directory go through its default.
        const char* directory;
        tagQZINTRFCRESULT result;
    } cases[] = {
        {{"expandable string", REG_EXPAND_SZ, module + '\0'}, nullptr, QZ_E_NOTREGISTERED},
        {{"multi-string", REG_MULTI_SZ, module + std::string(2, '\0')}, nullptr, QZ_E_NOTREGISTERED},
        {{"binary holding the path", REG_BINARY, module + '\0'}, nullptr, QZ_E_NOTREGISTERED},
        {{"path of 300 characters", REG_SZ, "C:\\" + std::string(297, 'f') + '\0'}, nullptr, QZ_E_NOTREGISTERED},
        {{"empty string", REG_SZ, std::string(1, '\0')}, nullptr, QZ_E_LOADLIBRARY},
        {{"bare name, directory of 300 characters", REG_SZ, std::string("comp_unload_ctl.dll", 20)},
         longDirectory.c_str(), QZ_E_LOADLIBRARY},
        {{"path stored without its NUL", REG_SZ, module}, nullptr, QZ_S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.name);
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_FILE, c.file.type, c.file.data.data(),
                 static_cast<DWORD>(c.file.data.size()));
        // Starts as a non-null pattern, so that finding null after a refusal proves the call
        // cleared it.
        void* object = reinterpret_cast<void*>(0xBAADF00D);
        const tagQZINTRFCRESULT result =
            c.directory ? QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object,
                                           c.directory)
                        : QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
        EXPECT_EQ(c.result, result);
        if (result != QZ_S_OK) {
            EXPECT_EQ(nullptr, object);
            // Also checks the row before it: a module left loaded by an earlier row would be found
            // here.
            EXPECT_FALSE(IsModuleLoaded(module));
            continue;
        }
        ASSERT_NE(nullptr, object);
        // The object has to go before the libraries are freed, because its module can only be
        // unloaded once nothing in it is in use.
        static_cast<IUnknown*>(object)->Release();
        QZFreeUnusedLibraries();
        EXPECT_FALSE(IsModuleLoaded(module));
    }
}

// Each odd value is tried against both users of the count: first a counted registration, then an
// unregistration. Each starts from a key that holds the odd value.
TEST_F(BadInput, RegistrationCountsStoredAsAnotherTypeOrSize) {
    const std::string key = ComponentKey(kClsidAlpha);
    const HINSTANCE self = GetModuleHandleA(nullptr);
    // The odd values carry a 2 wherever they have data, so a count wrongly accepted would show:
    // the registration would then store 3 instead of 1.
    const DWORD two = 2;
    const ULONGLONG wide = 2;
    // Only a four-byte REG_DWORD is a count this module kept; anything else is no count.
    const StoredValue counts[] = {
        {"string \"2\"", REG_SZ, std::string("2", 2)},
        {"binary of four bytes", REG_BINARY, std::string(reinterpret_cast<const char*>(&two), 4)},
        {"dword of two bytes", REG_DWORD, std::string(reinterpret_cast<const char*>(&two), 2)},
        {"qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&wide), 8)},
        {"no type, no data", REG_NONE, ""},
    };
    for (const StoredValue& v : counts) {
        SCOPED_TRACE(v.name);
        // Removes what the row before left, so that the uncounted registration below sets up the
        // key from nothing.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE");
        ASSERT_EQ(QZ_S_OK, QZRegisterServer(self, kClsidAlpha, "Friendly", "Cat", nullptr, nullptr));
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_REFCOUNT, v.type, v.data.data(),
                 static_cast<DWORD>(v.data.size()));
        // A counted registration starts from nothing and stores a proper count.
        EXPECT_EQ(QZ_S_OK, QZRegisterServerEx(self, kClsidAlpha, "Friendly", "Cat", nullptr, nullptr, TRUE));
        DWORD type = 0;
        std::string stored;
        // The type is checked along with the number, since the call has to replace the foreign
        // value and not merely add to it under its old type.
        ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_REFCOUNT, &stored, &type));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        EXPECT_EQ(1u, GetDword(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_REFCOUNT));

        // An unregistration over such a value is the last one.
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), QZ_VALUE_REFCOUNT, v.type, v.data.data(),
                 static_cast<DWORD>(v.data.size()));
        // Had the 2 been honoured, one unregistration would leave a count of 1 and both keys in
        // place. Their absence shows that the value was treated as no count.
        EXPECT_EQ(QZ_S_OK, QZUnregisterServer(kClsidAlpha, "Cat", nullptr, nullptr));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key.c_str()));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, MembershipKey("Cat", kClsidAlpha).c_str()));
    }
}

// Data comes back byte for byte: "%TEMP%" is not expanded and a big-endian number is not turned
// round. A registry type without a counterpart is reported as QZ_VT_OTHER.
TEST_F(BadInput, PropertiesOfEveryStoredTypeAreHandedOutAsTheyAre) {
    const std::string key = ComponentKey(kClsidAlpha);
    // Each byte differs from the others, so swapped or shifted bytes cannot go unnoticed.
    const DWORD number = 0x01020304;
    const ULONGLONG wide = 0x0102030405060708ull;
    struct Case {
        StoredValue value;
        tagQZVALUETYPE type;
    } cases[] = {
        {{"expandable string", REG_EXPAND_SZ, std::string("%TEMP%", 7)}, QZ_VT_OTHER},
        {{"multi-string", REG_MULTI_SZ, std::string("a\0b\0", 5)}, QZ_VT_OTHER},
        {{"qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&wide), 8)}, QZ_VT_OTHER},
        {{"big-endian dword", REG_DWORD_BIG_ENDIAN, std::string(reinterpret_cast<const char*>(&number), 4)},
         QZ_VT_OTHER},
        {{"dword of two bytes", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 2)}, QZ_VT_DWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.name);
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), "p", c.value.type, c.value.data.data(),
                 static_cast<DWORD>(c.value.data.size()));
        const DWORD need = static_cast<DWORD>(c.value.data.size());
        // The buffer has exactly the size of the data, so one byte too many lands on a guard.
        GuardedBuffer buffer(need);
        tagQZVALUETYPE type = kTypeUntouched;
        DWORD size = kUntouched;
        ASSERT_EQ(QZ_S_OK, QZRetrieveComponentPropertyValue(kClsidAlpha, "p", &type,
                                                            reinterpret_cast<BYTE*>(buffer.data()), need, &size));
        EXPECT_EQ(c.type, type);
        // The two-byte value comes back as QZ_VT_DWORD with size 2. The type follows the stored
        // type alone, so a caller has to check the size before reading four bytes.
        EXPECT_EQ(need, size);
        EXPECT_EQ(c.value.data, buffer.contents());
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_F(BadInput, BackslashesInCategoryNamesAddKeyLevels) {
    const HINSTANCE self = GetModuleHandleA(nullptr);
    const std::string categories = QZ_KEY_CATEGORY_ROOT;
    struct Case {
        const char* category;
        // For "Cat\" this is the same key as for plain "Cat": the trailing backslash adds no
        // level, and so the member is listed under the name without it.
        std::string membership;     // where the registration records the member
        const char* listedAs;       // a name that lists it
        std::string leftBehind;     // "" or a key the unregistration keeps
    } cases[] = {
        {"Suite\\Tools", categories + "Suite\\Tools\\" + GuidString(kClsidAlpha), "Suite\\Tools", categories + "Suite"},
        {"Cat\\", categories + "Cat\\" + GuidString(kClsidAlpha), "Cat", ""},
    };
    // Each category is taken through the full round of registering, listing and unregistering,
    // with the same text given at both ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE");
        ASSERT_EQ(QZ_S_OK, QZRegisterServer(self, kClsidAlpha, "Friendly", c.category, nullptr, nullptr));
        EXPECT_EQ("Friendly", GetString(HKEY_LOCAL_MACHINE, c.membership.c_str(), nullptr));
        // The count goes in as the room in the array and comes out as the number of members found.
        // Room for two lets a surplus member show up as a count of 2.
        GUID listed[2] = {};
        DWORD count = 2;
        ASSERT_EQ(QZ_S_OK, QZEnumComponents(c.listedAs, listed, &count));
        ASSERT_EQ(1u, count);
        EXPECT_TRUE(IsEqualGUID(kClsidAlpha, listed[0]));

        ASSERT_EQ(QZ_S_OK, QZUnregisterServer(kClsidAlpha, c.category, nullptr, nullptr));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, c.membership.c_str()));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str()));
        // Only the named category key is pruned, not the levels its backslashes made.
        if (!c.leftBehind.empty()) {
            // An empty dump shows that nothing is left below "Suite" once "Tools" and the member
            // are gone.
            EXPECT_EQ("", DumpTree(HKEY_LOCAL_MACHINE, c.leftBehind.c_str()));
        }
    }
    // The level above a nested category lists no member: its sub-key is no class identifier.
    ASSERT_EQ(QZ_S_OK, QZRegisterServer(self, kClsidAlpha, "Friendly", "Suite\\Tools", nullptr, nullptr));
    // The result must be a stored 0 with success, because the key "Suite" does exist. A category
    // whose key cannot be opened gives QZ_E_NOTREGISTERED instead.
    DWORD count = kUntouched;
    EXPECT_EQ(QZ_S_OK, QZEnumComponents("Suite", nullptr, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(BadInput, BackslashesInClientNamesAddKeyLevels) {
    const DWORD number = 7;
    // A backslash inside the name, one at its end and two in a row. All three have to lead save,
    // path query and retrieve to the same key.
    for (const char* name : {"Suite\\Viewer", "Viewer\\", "Suite\\\\Editor"}) {
        SCOPED_TRACE(name);
        const tagQZCLIENTID client = Client(name);
        ASSERT_EQ(QZ_S_OK, QZSaveObjectPropertyValue(kClsidAlpha, kObject, client, TRUE, "n", QZ_VT_DWORD,
                                                     reinterpret_cast<const BYTE*>(&number), sizeof number));
        // The key the path query names is the one the save wrote and the retrieve reads.
        char path[QZ_MAX_KEYPATH];
        DWORD size = kUntouched;
        ASSERT_EQ(QZ_S_OK, QZQueryRegistrySubKeyNameForObjectSettings(kClsidAlpha, kObject, client, FALSE, path,
                                                                      sizeof path, &size));
        // Reads the value directly under the path that was handed out, without the module's own
        // retrieve, so a path that is merely consistent within the module would not pass.
        EXPECT_EQ(number, GetDword(HKEY_CURRENT_USER, path, "n"));
        // Starts at 0, so the 7 compared below can only have come from the registry.
        DWORD read = 0;
        tagQZVALUETYPE type = kTypeUntouched;
        EXPECT_EQ(QZ_S_OK, QZRetrieveObjectPropertyValue(kClsidAlpha, kObject, client, TRUE, FALSE, "n", &type,
                                                         reinterpret_cast<BYTE*>(&read), sizeof read, &size));
        EXPECT_EQ(number, read);
        // Nothing else in this test writes to the machine hive, so the component's key there would
        // have to come from one of these calls.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str())) << "per user only";
    }
}

// The registry allows a backslash in a value name but takes it as a separator in a key path. The
// map keeps key names as value names, so "Folder\Document" must stay one value and make no sub-key
// "Folder".
TEST_F(BadInput, BackslashesInObjectKeyNamesAreOneName) {
    GUID id = GUID_NULL;
    ASSERT_EQ(QZ_S_OK, QZGenerateObjectID(kClsidAlpha, "Folder\\Document", &id, FALSE));
    const std::string map = ComponentKey(kClsidAlpha) + "\\Object ID Map";
    std::string stored;
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, map.c_str(), "Folder\\Document", &stored));
    // The identifier is stored as its 16 bytes in memory order, not as text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id), sizeof id), stored);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, (map + "\\Folder").c_str()));
    char name[32];
    DWORD size = kUntouched;
    ASSERT_EQ(QZ_S_OK, QZGetObjectKey(kClsidAlpha, id, name, sizeof name, &size));
    EXPECT_STREQ("Folder\\Document", name);
}

// Follows an object that has no record through use, copying and assignment. The order matters: the
// failure is armed directly before the constructor, so that the record's allocation is the one
// that fails.
TEST(BadInputGlobalMem, AnObjectWhoseRecordCouldNotBeMadeFailsEveryCall) {
    MallocFailure noMemory(GetModuleHandleA("qzframework.dll"));
    // Given the framework's own module, since the allocation that has to fail is made inside that
    // library.
    ASSERT_TRUE(noMemory.installed());
    MallocFailure::Arm();
    CQZGlobalMemObj orphan;  // its record's allocation fails
    // Confirms that the constructor really met the failure. Otherwise the checks below would run
    // on an ordinary object.
    ASSERT_EQ(1, MallocFailure::failures());
    // Neither TRUE nor FALSE, so a store of either one would be seen.
    BOOL existed = 77;
    DWORD error = kUntouched;
    EXPECT_EQ(nullptr, orphan.Create(64, nullptr, &existed, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), error);
    EXPECT_EQ(77, existed);
    error = kUntouched;
    EXPECT_EQ(FALSE, orphan.Destroy(&error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), error);
    // The error pointer is optional, so null must lead to the same FALSE.
    EXPECT_EQ(FALSE, orphan.Destroy(nullptr));

    // Assigned a sound object, it shares that object's block; assigned to one, it takes
    // the missing record along and the other's own record is given up, not lost.
    CQZGlobalMemObj sound;
    auto* bytes = static_cast<volatile char*>(sound.Create(64, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, bytes);
    CQZGlobalMemObj another;
    // The copy has no record of its own afterwards, so Create on it fails just as it does on the
    // source, although this object was constructed properly.
    another = orphan;
    EXPECT_EQ(nullptr, another.Create(64, nullptr, nullptr, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), error);
    // An object without a record can be brought into use by assignment. Both then refer to one
    // block, and the two Destroy calls below show that its release is shared as well.
    orphan = sound;
    EXPECT_TRUE(orphan.Destroy(nullptr)) << "the shared block is released through either object";
    EXPECT_FALSE(sound.Destroy(nullptr)) << "and only once";
}

// A real start supplies a plausible frequency and start value, so the changed sign is the only
// thing wrong with the stop. The call must return FALSE and leave the elapsed time alone.
TEST(BadInputTiming, AStopWithANegativeFrequencyReportsNothing) {
    LARGE_INTEGER frequency, start;
    ASSERT_TRUE(QZMeasureTiming(TRUE, &frequency, &start, nullptr, nullptr, nullptr));
    frequency.QuadPart = -frequency.QuadPart;
    DWORD elapsed = kUntouched;
    EXPECT_FALSE(QZMeasureTiming(FALSE, &frequency, &start, &elapsed, nullptr, nullptr));
    EXPECT_EQ(kUntouched, elapsed);
}

TEST(BadInputGlobalMem, NamesNoMappingCanTake) {
    // The process id keeps the names unique, which the row that succeeds relies on when it expects
    // that no such block existed before.
    const std::string prefix = "QZRobustnessName-" + std::to_string(GetCurrentProcessId());
    {
        // The first named block opens the system's object directory, which stays open.
        CQZGlobalMemObj warmUp;
        // Without this block the lasting handle would first appear in one of the rows below and
        // look like a leak there.
        ASSERT_NE(nullptr, warmUp.Create(16, (prefix + "-warm").c_str(), nullptr, nullptr));
        ASSERT_TRUE(warmUp.Destroy(nullptr));
    }
    const std::string local = "Local\\" + prefix;
    // A backslash in the name of a mapping is only accepted after a namespace such as "Local".
    // Elsewhere the part before it is taken as a directory that does not exist, hence the path
    // error.
    const struct {
        const char* label;
        std::string name;
        DWORD error;  // 0: the block is made
    } cases[] = {
        {"name of 300 characters", std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"backslash outside a namespace", prefix + "\\inner", ERROR_PATH_NOT_FOUND},
        {"session namespace", local, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Counted before the block is constructed and again while it is still in scope. A refused
        // Create must therefore have given its handles back by itself, without help from the
        // destructor.
        const size_t handles = CountProcessHandles();
        CQZGlobalMemObj block;
        BOOL existed = 77;
        DWORD error = kUntouched;
        void* view = block.Create(64, c.name.c_str(), &existed, &error);
        if (c.error != 0) {
            EXPECT_EQ(nullptr, view);
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(77, existed) << "written although no mapping was obtained";
        } else {
            ASSERT_NE(nullptr, view);
            EXPECT_EQ(FALSE, existed);
            // The error is written only on failure, so a caller has to judge success by the
            // returned pointer.
            EXPECT_EQ(kUntouched, error);
            EXPECT_TRUE(block.Destroy(&error));
        }
        EXPECT_EQ(handles, CountProcessHandles());
    }
}

}  // namespace

namespace {

// The served objects, reached as a client that loads the module itself reaches them.
class BadInputCom : public BadInput {
protected:
    // Works its way from the class factory to the broker and its IUnknown. It first insists that
    // the module is idle, so that objects left by an earlier test are not blamed on this one.
    void SetUp() override {
        BadInput::SetUp();
        ASSERT_TRUE(entries_.found());
        module_ = entries_.module;
        getClassObject_ = entries_.getClassObject;
        canUnloadNow_ = entries_.canUnloadNow;
        ASSERT_EQ(S_OK, canUnloadNow_());
        ASSERT_EQ(S_OK, getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory_)));
        ASSERT_EQ(S_OK, factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker_)));
        ASSERT_EQ(S_OK, broker_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_)));
    }
    void TearDown() override {
        // The test framework runs TearDown even when an assertion has ended SetUp early, so any of
        // these pointers may still be null.
        if (inner_) inner_->Release();
        if (broker_) broker_->Release();
        if (factory_) factory_->Release();
        // No row may leave an object or a lock behind.
        if (canUnloadNow_) {
            EXPECT_EQ(S_OK, canUnloadNow_());
        }
        BadInput::TearDown();
    }

    const ModuleEntries entries_;
    HMODULE module_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
    IClassFactory* factory_ = nullptr;
    IQZProductEnumerator* broker_ = nullptr;
    // Like the factory and the broker above, this holds one reference of its own. A test that
    // releases it early must set it to null, or TearDown releases it again.
    IUnknown* inner_ = nullptr;
};

TEST_F(BadInputCom, NullOutPointersAreRefused) {
    // The null out-pointer has to be refused before the outer object is touched, since any call
    // through this address would crash.
    IUnknown* const outer = reinterpret_cast<IUnknown*>(0x0BADCAFE);  // never called
    struct Case {
        const char* name;
        // One return type serves both the methods that give an HRESULT and GetModulePath, which
        // gives a length. That is why E_POINTER is cast in the rows.
        std::function<unsigned long()> call;
        unsigned long result;
    } cases[] = {
        {"DllGetClassObject", [&] { return getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"DllGetClassObject, unserved class", [&] { return getClassObject_(kClsidAlpha, IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory QueryInterface", [&] { return factory_->QueryInterface(IID_IClassFactory, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory CreateInstance", [&] { return factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"factory CreateInstance, aggregated", [&] { return factory_->CreateInstance(outer, IID_IUnknown, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"broker QueryInterface", [&] { return broker_->QueryInterface(IID_IQZProductEnumerator2, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        {"broker inner IUnknown QueryInterface", [&] { return inner_->QueryInterface(IID_IUnknown, nullptr); },
         static_cast<unsigned long>(E_POINTER)},
        // A null buffer of any size would be written through by the system.
        {"GetModulePath, no buffer", [&] { return broker_->GetModulePath(nullptr, MAX_PATH); }, 0},
        {"GetModulePath, no buffer and size 0", [&] { return broker_->GetModulePath(nullptr, 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(S_FALSE, canUnloadNow_()) << "only the fixture's own broker exists";
    }
}

// The system's own answer for the module is the yardstick. With a path of 40 characters, sizes 39
// and 40 return 39 and 40, while 41 is the first that holds the path with its NUL and returns 40.
TEST_F(BadInputCom, ModulePathInBuffersOfEverySize) {
    char full[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module_, full, MAX_PATH);
    // Keeps one less than the length from being zero and repeating the first size.
    ASSERT_GT(length, 1u);
    const std::string path(full, length);
    for (DWORD size : {DWORD(0), DWORD(1), length - 1, length, length + 1, DWORD(MAX_PATH)}) {
        SCOPED_TRACE(size);
        GuardedBuffer buffer(size);
        char* data = buffer.data();
        const DWORD stored = broker_->GetModulePath(data, size);
        EXPECT_TRUE(buffer.GuardsIntact()) << "written beyond the buffer";
        if (size > length) {
            EXPECT_EQ(length, stored);
            // Compared as a C string, so the terminator has to be in place as well.
            EXPECT_EQ(path, data);
        } else {
            // Cut: the system's rule, the result equals the size.
            EXPECT_EQ(size, stored);
        }
    }
}

// Both flags are non-zero without being TRUE, so a comparison with TRUE would miss the lock.
TEST_F(BadInputCom, AnyNonZeroLockFlagLocks) {
    for (BOOL flag : {2, -1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(S_OK, factory_->LockServer(flag));
        // The objects are released so that the lock alone can keep the module in use. The pointers
        // are cleared at once because a failed assertion would otherwise let TearDown release them
        // a second time.
        inner_->Release();
        broker_->Release();
        inner_ = nullptr;
        broker_ = nullptr;
        EXPECT_EQ(S_FALSE, canUnloadNow_()) << "no object is left, the lock is";
        ASSERT_EQ(S_OK, factory_->LockServer(FALSE));
        // The fixture still holds the factory at this point, so a reference to the factory alone
        // does not keep the module from reporting that it can be unloaded.
        EXPECT_EQ(S_OK, canUnloadNow_());
        // Restores the state that SetUp made, which the next flag and TearDown both expect.
        ASSERT_EQ(S_OK, factory_->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker_)));
        ASSERT_EQ(S_OK, broker_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_)));
    }
}

}  // namespace
