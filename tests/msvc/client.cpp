// A client of the module built with the Microsoft toolchain's ABI (clang in its Microsoft
// mode, lld-link, qzframework.lib) and no C runtime. It calls every exported framework
// function, every member of CQZGlobalMemObj and the verdict export under their
// Microsoft-decorated names, creates the broker through QZCreateInstance and lists the
// products of a provider that is itself Microsoft-built.
//
// Checks run in a fixed order and are numbered from 1; the first that fails is printed
// and its number becomes the exit code. 0: every check passed.
//
// The registry is redirected to fresh keys under HKEY_CURRENT_USER for the whole run, as
// the GoogleTest suites do, and the keys are removed at the end.
#include "msvc_provider.h"
#include "qzbroker.h"
#include "qzframework.h"

// No C runtime: what the compiler may call on its own, and the heap for new and delete.
extern "C" void* memset(void* destination, int value, size_t count) {
    // Volatile keeps the compiler from recognising the loop as a memset and replacing it with a
    // call to this very function, which would recurse without end.
    volatile unsigned char* bytes = static_cast<unsigned char*>(destination);
    while (count--) *bytes++ = static_cast<unsigned char>(value);
    return destination;
}
extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    // Volatile for the same reason as in memset. Bytes are copied from the front, so the two
    // ranges must not overlap.
    volatile unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    while (count--) *to++ = *from++;
    return destination;
}
void* operator new(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void operator delete(void* block) noexcept { HeapFree(GetProcessHeap(), 0, block); }
// The sized form that the compiler may choose for a complete type; the heap knows the size of its
// blocks, so the argument is not needed.
void operator delete(void* block, size_t) noexcept { HeapFree(GetProcessHeap(), 0, block); }
// Builds an object in storage the caller owns. Nothing is allocated, so such an object is ended by
// calling its destructor and not by delete.
inline void* operator new(size_t, void* place) noexcept { return place; }

// The Microsoft-named constructor itself, to see what it hands back in EAX (RAX on x64):
// a new-expression compiled by clang does not read it, one compiled by MSVC does.
#ifdef _WIN64
__declspec(dllimport) void* ConstructGlobalMemObj(void* object) __asm__("??0CQZGlobalMemObj@@QEAA@XZ");
#else
// On 32-bit x86 a member function takes its object in ECX, which __thiscall reproduces for this
// plain function; x64 has a single convention and needs no such mark.
__declspec(dllimport) void* __thiscall ConstructGlobalMemObj(void* object) __asm__("??0CQZGlobalMemObj@@QAE@XZ");
#endif

namespace {

// ---- Text and output ------------------------------------------------------------------

DWORD Length(const char* text) {
    DWORD n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// The loop stops at the first difference or at the end of a, and the last comparison decides. For
// "Ald" and "Alder" it compares the NUL with 'e' and gives false.
bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// A fixed buffer that texts and numbers are appended to; it never overflows, it cuts.
class Text {
public:
    Text() { text_[0] = '\0'; }
    // The condition keeps one byte free for the NUL, so at most 599 characters fit in the 600 and
    // the rest of a piece is dropped. Returning the object lets calls be chained.
    Text& Add(const char* piece) {
        while (*piece != '\0' && length_ + 1 < sizeof text_) text_[length_++] = *piece++;
        text_[length_] = '\0';
        return *this;
    }
    Text& Add(unsigned long number) {
        // An unsigned long has 32 bits on Windows, so ten digits are the most there can be
        // (4294967295).
        char digits[12];
        int n = 0;
        // Digits come out lowest first: 305 is stored as 5, 0, 3 and read back from the end below.
        // Testing after the first turn makes 0 print as "0" and not as nothing.
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        // The second byte stays NUL, so each digit is a complete text for the other Add.
        char piece[2] = {};
        while (n > 0) {
            piece[0] = digits[--n];
            Add(piece);
        }
        return *this;
    }
    const char* c_str() const { return text_; }
    DWORD length() const { return length_; }

private:
    char text_[600];
    DWORD length_ = 0;
};

void Print(const Text& line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.c_str(), line.length(), &written, nullptr);
}

// ---- Checks ---------------------------------------------------------------------------

unsigned g_check;  // number of the check being made
// Declared ahead because Check ends the run through it, while its body needs the sandbox variables
// that come later.
void Finish(unsigned exitCode);

// The counter rises before the result is looked at, so passed checks count too and the first is
// number 1. After a failure Finish ends the process, so code after a CHECK can rely on its
// condition.
void Check(bool passed, const char* what, int line) {
    ++g_check;
    if (passed) return;
    Print(Text().Add("msvc_client: check ").Add(g_check).Add(" failed (client.cpp:").Add(line).Add("): ").Add(what)
              .Add("\r\n"));
    Finish(g_check);
}
// The condition's own source text becomes the message. It is evaluated once, so calls with side
// effects can stand inside a CHECK.
#define CHECK(condition) Check((condition), #condition, __LINE__)

// ---- Registry sandbox -----------------------------------------------------------------

Text g_sandbox;        // HKEY_CURRENT_USER\<this> holds the Machine and User keys
// Null until OpenSandbox has made the keys; Finish reads them to tell whether there is a
// redirection to undo.
HKEY g_machine, g_user;

void OpenSandbox() {
    // The process identifier gives runs at the same time separate keys.
    g_sandbox.Add("Software\\QZTestSandbox\\msvc-client-").Add(GetCurrentProcessId());
    const Text machine = Text().Add(g_sandbox.c_str()).Add("\\Machine");
    const Text user = Text().Add(g_sandbox.c_str()).Add("\\User");
    // Both keys are created while HKEY_CURRENT_USER still means the real hive. Once it is
    // redirected, the same path would be looked up inside the sandbox.
    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, machine.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &g_machine,
                          nullptr) == ERROR_SUCCESS);
    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, user.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &g_user,
                          nullptr) == ERROR_SUCCESS);
    CHECK(RegOverridePredefKey(HKEY_LOCAL_MACHINE, g_machine) == ERROR_SUCCESS);
    CHECK(RegOverridePredefKey(HKEY_CURRENT_USER, g_user) == ERROR_SUCCESS);
}

void Finish(unsigned exitCode) {
    // Checks made before the sandbox is opened can fail too, and then there is nothing to undo.
    // One handle is enough to enter, so a sandbox that was only half made is also removed.
    if (g_machine != nullptr || g_user != nullptr) {
        // The redirection has to go first: the sandbox path below is relative to the real
        // HKEY_CURRENT_USER and would not be found through the redirected one.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        // Our own handles are closed before the tree is deleted, because a key deleted while a
        // handle is open stays in place, marked for deletion, until the last handle closes.
        if (g_machine != nullptr) RegCloseKey(g_machine);
        if (g_user != nullptr) RegCloseKey(g_user);
        g_machine = g_user = nullptr;
        RegDeleteTreeA(HKEY_CURRENT_USER, g_sandbox.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, g_sandbox.c_str());
    }
    if (exitCode == 0) Print(Text().Add("msvc_client: every check passed\r\n"));
    ExitProcess(exitCode);
}

// ---- The framework's functions --------------------------------------------------------

void RegistryFunctions() {
    const char* const a = "Software\\MSVC Client\\A";
    const char* const b = "Software\\MSVC Client\\B";
    CHECK(QZAddRegistryKey(HKEY_CURRENT_USER, a) == QZ_S_OK);
    CHECK(QZSetRegistryStringValueData(HKEY_CURRENT_USER, a, "Name", "Alder") == QZ_S_OK);

    DWORD required = 0;
    // The size asked for is the registry's (text and NUL) plus one.
    CHECK(QZGetRegistryStringValueData(HKEY_CURRENT_USER, a, "Name", nullptr, 0, &required) == QZ_S_OK);
    // "Alder" has five letters; the NUL makes six and the extra byte seven.
    CHECK(required == 7);
    char small[3];
    // Cleared so that the 7 expected below must come from the failing call and not from the one
    // before.
    required = 0;
    CHECK(QZGetRegistryStringValueData(HKEY_CURRENT_USER, a, "Name", small, sizeof small, &required) ==
          QZ_E_MOREDATA);
    CHECK(required == 7);

    // The source key is A and the target B. B has not been created before, so the value read from
    // it next can only come from the copy.
    CHECK(QZCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, a, b) == QZ_S_OK);
    char value[16] = {};
    CHECK(QZGetRegistryStringValueData(HKEY_CURRENT_USER, b, "Name", value, sizeof value, &required) == QZ_S_OK);
    CHECK(Same(value, "Alder"));

    CHECK(QZDeleteRegistryValueName(HKEY_CURRENT_USER, b, "Name") == QZ_S_OK);
    CHECK(QZGetRegistryStringValueData(HKEY_CURRENT_USER, b, "Name", value, sizeof value, &required) != QZ_S_OK);
    // Deletes the common parent, which still holds A and its value, so the call has to remove a
    // whole tree.
    CHECK(QZDeleteRegistryKey(HKEY_CURRENT_USER, "Software\\MSVC Client") == QZ_S_OK);
    HKEY gone = nullptr;
    // Asks the registry directly instead of the framework. The open must fail for the check to
    // pass, so there is no handle to close.
    CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, a, 0, KEY_READ, &gone) != ERROR_SUCCESS);
}

// Registers the broker (counted, under its bare file name) and the provider in its
// category; the broker's registration is what QZCreateInstance reads.
void Registration(HMODULE framework, HMODULE provider) {
    CHECK(QZRegisterServerEx(framework, CLSID_QZProductEnumerator, "Tessaly", nullptr, nullptr, nullptr, TRUE) ==
          QZ_S_OK);
    CHECK(QZRegisterServer(provider, kMsvcProviderClsid, QZ_MSVC_PROVIDER_NAME, QZ_CATEGORY_PRODUCT_PROVIDERS,
                           nullptr, nullptr) == QZ_S_OK);
}

// The verdict export under its Microsoft name, by a client of each published form: the
// form it knows is written, nothing beyond it, and cbSize says which form that is.
void Verdict() {
    const DWORD forms[] = {QZ_COMPONENTVERDICTW_SIZE1, QZ_COMPONENTVERDICTW_SIZE2};
    constexpr unsigned char kGuard = 0xA5;
    for (const DWORD form : forms) {
        static union {
            tagQZCOMPONENTVERDICTW verdict;
            unsigned char bytes[sizeof(tagQZCOMPONENTVERDICTW) + 64];
        } room;
        memset(&room, kGuard, sizeof room);
        room.verdict.cbSize = form;
        const HRESULT result = QZVerifyComponentW(CLSID_QZProductEnumerator, 0, &room.verdict);
        CHECK(room.verdict.cbSize == form);
        CHECK((result == S_OK) == (room.verdict.bAdmitted != FALSE));
        CHECK(room.verdict.bPathResolved && room.verdict.bModuleExists);
        CHECK(QZ_COMPONENTVERDICTW_HAS(&room.verdict, bChainDigestsSound) == (form >= QZ_COMPONENTVERDICTW_SIZE2));
        bool untouched = true;
        for (DWORD i = form; i < sizeof room; ++i) untouched = untouched && room.bytes[i] == kGuard;
        CHECK(untouched);
    }
}

void ComponentFunctions() {
    // The count goes in as the room in the array, four entries, and comes back as the number of
    // components found.
    GUID members[4] = {};
    DWORD count = 4;
    CHECK(QZEnumComponents(QZ_CATEGORY_PRODUCT_PROVIDERS, members, &count) == QZ_S_OK);
    // The sandbox started empty and Registration put just the provider in this category; the
    // broker was registered without one.
    CHECK(count == 1);
    CHECK(SameGuid(members[0], kMsvcProviderClsid));

    char name[64] = {};
    DWORD required = 0;
    CHECK(QZGetComponentFriendlyName(kMsvcProviderClsid, name, sizeof name, &required) == QZ_S_OK);
    CHECK(Same(name, QZ_MSVC_PROVIDER_NAME));

    char text[QZ_GUID_TEXT_SIZE] = {};
    CHECK(QZConvertCLSIDToString(kMsvcProviderClsid, text, sizeof text) == QZ_S_OK);
    CHECK(Same(text, "{7A11C0DE-0300-4000-8000-000000000301}"));

    char key[QZ_MAX_KEYPATH] = {};
    CHECK(QZQueryRegistrySubKeyNameForComponent(kMsvcProviderClsid, key, sizeof key, &required) == QZ_S_OK);
    // Builds on the text that the conversion above wrote, so the two calls have to stay in this
    // order. The temporary Text lives until the check has returned.
    CHECK(Same(key, Text().Add(QZ_KEY_COMPONENT_ROOT).Add(text).c_str()));
}

void PropertyFunctions() {
    const DWORD size = 0x1234;
    CHECK(QZSaveComponentPropertyValue(kMsvcProviderClsid, "Size", QZ_VT_DWORD, reinterpret_cast<const BYTE*>(&size),
                                       sizeof size) == QZ_S_OK);
    // Starts as a type other than the one saved, so the comparison below shows that the call
    // really set it.
    tagQZVALUETYPE type = QZ_VT_OTHER;
    DWORD read = 0;
    DWORD bytes = 0;
    CHECK(QZRetrieveComponentPropertyValue(kMsvcProviderClsid, "Size", &type, reinterpret_cast<BYTE*>(&read),
                                           sizeof read, &bytes) == QZ_S_OK);
    CHECK(type == QZ_VT_DWORD && read == size && bytes == sizeof size);

    GUID object = {};
    GUID again = {};
    // The same component and name are asked for twice and must give the same identifier. Comparing
    // with the zero GUID rules out two calls that both left their output untouched.
    CHECK(QZGenerateObjectID(kMsvcProviderClsid, "Object One", &object, FALSE) == QZ_S_OK);
    CHECK(QZGenerateObjectID(kMsvcProviderClsid, "Object One", &again, FALSE) == QZ_S_OK);
    CHECK(SameGuid(object, again) && !SameGuid(object, GUID{}));
    char keyName[32] = {};
    DWORD required = 0;
    // The way back: from the identifier to the name it was generated for.
    CHECK(QZGetObjectKey(kMsvcProviderClsid, object, keyName, sizeof keyName, &required) == QZ_S_OK);
    CHECK(Same(keyName, "Object One"));

    tagQZCLIENTID client = {};
    const char clientName[] = "MSVC Client";
    // sizeof counts the NUL, so the name is copied with its end; the rest of the structure is zero
    // already.
    memcpy(client.szClientName, clientName, sizeof clientName);
    const char color[] = "blue";
    // The size passed is 5: the four letters of "blue" and the NUL.
    CHECK(QZSaveObjectPropertyValue(kMsvcProviderClsid, object, client, FALSE, "Color", QZ_VT_STRING,
                                    reinterpret_cast<const BYTE*>(color), sizeof color) == QZ_S_OK);
    char colorRead[8] = {};
    // Still holds the type from the DWORD read above, so it is set back before it is checked
    // again.
    type = QZ_VT_OTHER;
    CHECK(QZRetrieveObjectPropertyValue(kMsvcProviderClsid, object, client, FALSE, FALSE, "Color", &type,
                                        reinterpret_cast<BYTE*>(colorRead), sizeof colorRead, &bytes) == QZ_S_OK);
    CHECK(type == QZ_VT_STRING && Same(colorRead, color));

    char component[QZ_GUID_TEXT_SIZE] = {};
    char objectText[QZ_GUID_TEXT_SIZE] = {};
    CHECK(QZConvertCLSIDToString(kMsvcProviderClsid, component, sizeof component) == QZ_S_OK);
    CHECK(QZConvertCLSIDToString(object, objectText, sizeof objectText) == QZ_S_OK);
    char key[QZ_MAX_KEYPATH] = {};
    CHECK(QZQueryRegistrySubKeyNameForObjectSettings(kMsvcProviderClsid, object, client, FALSE, key, sizeof key,
                                                     &required) == QZ_S_OK);
    // The expected path is put together from the header's constants and both converted
    // identifiers. The client's name comes last, so clients with different names have different
    // settings keys.
    CHECK(Same(key, Text()
                        .Add(QZ_KEY_COMPONENT_ROOT)
                        .Add(component)
                        .Add(QZ_KEY_OBJECT_BASE)
                        .Add(objectText)
                        .Add(QZ_KEY_USER_SETTINGS)
                        .Add(clientName)
                        .c_str()));
}

void IniFileFunctions() {
    char directory[MAX_PATH] = {};
    CHECK(GetTempPathA(sizeof directory, directory) != 0);
    // GetTempPathA ends its result with a backslash, so the file name can follow directly.
    const Text file = Text().Add(directory).Add("qz-msvc-client-").Add(GetCurrentProcessId()).Add(".ini");
    CHECK(QZSetIniFileStringValueData(file.c_str(), "Tree", "Kind", "Alder") == QZ_S_OK);

    char value[16] = {};
    DWORD required = 0;
    CHECK(QZGetIniFileStringValueData(file.c_str(), "Tree", "Kind", value, sizeof value, &required) == QZ_S_OK);
    CHECK(Same(value, "Alder"));
    // Names come back as a list, each ended by a NUL, with one more NUL after the last. For "Kind"
    // these are bytes 4 and 5; the x's make sure that byte 5 was written and was not zero
    // beforehand.
    char names[16] = {'x', 'x', 'x', 'x', 'x', 'x'};
    CHECK(QZGetIniFileKeyNames(file.c_str(), "Tree", names, sizeof names, &required) == QZ_S_OK);
    CHECK(Same(names, "Kind") && names[5] == '\0');

    CHECK(QZDeleteIniFileKeyName(file.c_str(), "Tree", "Kind") == QZ_S_OK);
    CHECK(QZGetIniFileStringValueData(file.c_str(), "Tree", "Kind", value, sizeof value, &required) ==
          QZ_E_INIFILE);
    // Puts a key back, so that deleting the section has something to remove.
    CHECK(QZSetIniFileStringValueData(file.c_str(), "Tree", "Kind", "Birch") == QZ_S_OK);
    CHECK(QZDeleteIniFileSectionName(file.c_str(), "Tree") == QZ_S_OK);
    CHECK(QZGetIniFileKeyNames(file.c_str(), "Tree", names, sizeof names, &required) == QZ_E_INIFILE);
    DeleteFileA(file.c_str());
}

void TimingProbe() {
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
    // The first call, with TRUE, fills in the frequency and the start; the second, with FALSE,
    // takes both back and gives the time elapsed. The two variables must stay untouched in
    // between.
    CHECK(QZMeasureTiming(TRUE, &frequency, &start, nullptr, nullptr, nullptr) != FALSE);
    CHECK(frequency.QuadPart > 0 && start.QuadPart > 0);
    // A value that such a short run cannot reach, so a change proves that the second call wrote
    // its result.
    DWORD microseconds = 0xFFFFFFFF;
    // "ODS" sends the line to the debugger: no message box, no log file.
    CHECK(QZMeasureTiming(FALSE, &frequency, &start, &microseconds, "ODS", "msvc client") != FALSE);
    CHECK(microseconds != 0xFFFFFFFF);
}

// ---- CQZGlobalMemObj ------------------------------------------------------------------

void SharedMemory() {
    const Text name = Text().Add("qz-msvc-client-").Add(GetCurrentProcessId());
    // Set to the opposite of what the first Create must report, so a flag that was never written
    // fails the check.
    BOOL existed = TRUE;
    DWORD error = 0;

    CQZGlobalMemObj first;  // on the stack
    unsigned char* block = static_cast<unsigned char*>(first.Create(4096, name.c_str(), &existed, &error));
    CHECK(block != nullptr);
    CHECK(existed == FALSE);
    // Marks the first and the last byte, so the second view is compared at both ends of the 4096.
    block[0] = 0x5A;
    block[4095] = 0xA5;

    CQZGlobalMemObj* second = new CQZGlobalMemObj;  // on the heap
    CHECK(second != nullptr);
    // Same name and size while the first object still holds the block, so this must open the
    // existing memory and not make new.
    unsigned char* view = static_cast<unsigned char*>(second->Create(4096, name.c_str(), &existed, &error));
    // A different address with the same contents shows a second mapping of one block; an equal
    // address would prove nothing about sharing.
    CHECK(view != nullptr && view != block);
    CHECK(existed == TRUE);
    CHECK(view[0] == 0x5A && view[4095] == 0xA5);
    CHECK(second->Destroy(&error) == TRUE);
    // Cleared so that a non-zero code must come from the failing call that follows.
    error = 0;
    CHECK(second->Destroy(&error) == FALSE && error != 0);  // nothing held any more

    // Assignment shares the first object's block: released through one, released for both.
    CHECK(&(*second = first) == second);
    CHECK(second->Destroy(&error) == TRUE);
    error = 0;
    CHECK(first.Destroy(&error) == FALSE && error != 0);
    // The block was already released through Destroy, so the destructor runs here on an object
    // that holds nothing.
    delete second;

    // The constructor under its Microsoft name returns the object it was given.
    alignas(CQZGlobalMemObj) unsigned char storage[sizeof(CQZGlobalMemObj)];
    // The storage is raw bytes until this call; it is aligned and sized for the class because the
    // constructor builds the object right in it.
    CHECK(ConstructGlobalMemObj(storage) == storage);
    CQZGlobalMemObj* placed = reinterpret_cast<CQZGlobalMemObj*>(storage);
    // Without a name the block cannot be found by other processes, so no identifier is needed to
    // keep it apart.
    CHECK(placed->Create(64, nullptr, &existed, &error) != nullptr);
    CHECK(placed->Destroy(&error) == TRUE);
    // The storage is on the stack, so the object is ended by hand and never deleted. It must be
    // ended before the next one is built in the same bytes.
    placed->~CQZGlobalMemObj();

    // Constructed in place through a new-expression, as an MSVC client's container would.
    CQZGlobalMemObj* inPlace = new (storage) CQZGlobalMemObj;
    *inPlace = first;
    // The first object had nothing left when it was assigned, so this covers copying and
    // destroying an empty object.
    inPlace->~CQZGlobalMemObj();
}

// ---- Activation and the broker --------------------------------------------------------

struct Listing {
    // Counts the calls so far, which is also the index of the next record expected; the order of
    // the records is thereby checked too.
    unsigned records;
    // Starts true and can only turn false. A listing without records would leave it true, so
    // callers check the count as well.
    bool wellFormed;
};

LONG WINAPI OnProduct(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    Listing* listing = static_cast<Listing*>(context);
    const unsigned n = listing->records++;
    // The index is tested first, so the macros for the expected value and text are not used beyond
    // the last record. The null test likewise comes before the text is read.
    if (n >= QZ_MSVC_PROVIDER_RECORDS || record->cbSize != QZ_PRODUCTRECORD_SIZE ||
        record->dwValue1 != QZ_MSVC_PROVIDER_VALUE(n) || record->pszText1 == nullptr ||
        !Same(record->pszText1, QZ_MSVC_PROVIDER_TEXT(n)) || record->pszText2 != nullptr ||
        record->abBlock2[15] != 0xA5) {
        listing->wellFormed = false;
    }
    // Returns the same for a wrong record as for a good one: the mismatch is kept in the listing,
    // and the caller's check reports it once the listing is over.
    return 1;
}

// The provider itself, activated from a given directory and asked directly.
void ProviderThroughActivation(const char* directory) {
    void* object = nullptr;
    CHECK(QZCreateInstance(kMsvcProviderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductProvider, &object,
                           directory) == QZ_S_OK);
    CHECK(object != nullptr);
    IQZProductProvider* provider = static_cast<IQZProductProvider*>(object);
    Listing listing = {0, true};
    // This interface takes the callback as an untyped pointer, hence the cast; the compiler cannot
    // check here that OnProduct has the right signature and calling convention. The broker's
    // EnumProducts takes it typed.
    CHECK(provider->EnumProducts(reinterpret_cast<void*>(&OnProduct), &listing) == S_OK);
    CHECK(listing.records == QZ_MSVC_PROVIDER_RECORDS && listing.wellFormed);
    provider->Release();
}

void Broker(const char* frameworkPath) {
    void* object = nullptr;
    // No directory is passed, unlike for the provider, so this activation depends on what
    // Registration wrote and has to come before Unregistration.
    CHECK(QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductEnumerator,
                           &object) == QZ_S_OK);
    CHECK(object != nullptr);
    IQZProductEnumerator* broker = static_cast<IQZProductEnumerator*>(object);

    char path[MAX_PATH] = {};
    // The result is the length without the NUL, as Length counts it.
    CHECK(broker->GetModulePath(path, MAX_PATH) == Length(frameworkPath));
    CHECK(Same(path, frameworkPath));

    Listing listing = {0, true};
    // The same callback and expectations as for the provider asked directly, so the records must
    // come through the broker unchanged and in order.
    CHECK(broker->EnumProducts(&OnProduct, &listing) == S_OK);
    CHECK(listing.records == QZ_MSVC_PROVIDER_RECORDS && listing.wellFormed);
    // 0 means that ours was the last reference and that listing the products left none behind.
    // With the object gone, libraries no longer in use can be unloaded.
    CHECK(broker->Release() == 0);
    QZFreeUnusedLibraries();
}

void Unregistration() {
    CHECK(QZUnregisterServer(kMsvcProviderClsid, QZ_CATEGORY_PRODUCT_PROVIDERS, nullptr, nullptr) == QZ_S_OK);
    GUID members[4] = {};
    DWORD count = 4;
    const tagQZINTRFCRESULT listed = QZEnumComponents(QZ_CATEGORY_PRODUCT_PROVIDERS, members, &count);
    // Both outcomes mean that no provider is left: the category itself may be gone, or it may
    // remain and be empty.
    CHECK(listed == QZ_E_NOTREGISTERED || (listed == QZ_S_OK && count == 0));
    CHECK(QZUnregisterServer(CLSID_QZProductEnumerator, nullptr, nullptr, nullptr) == QZ_S_OK);
}

// The directory part of a module path, with its final backslash.
Text DirectoryOf(const char* path) {
    // Walks back from the end to just after the last backslash: for C:\a\b.dll it stops at 5 and
    // keeps C:\a\. A path without a backslash gives an empty text.
    DWORD end = Length(path);
    while (end > 0 && path[end - 1] != '\\') --end;
    Text directory;
    char piece[2] = {};
    // Add takes texts that end in a NUL, so the part is copied one character at a time through a
    // two-byte piece.
    for (DWORD i = 0; i < end; ++i) {
        piece[0] = path[i];
        directory.Add(piece);
    }
    return directory;
}

}  // namespace

extern "C" void __cdecl ClientMain() {
    HMODULE framework = GetModuleHandleA("qzframework.dll");
    CHECK(framework != nullptr);
    char frameworkPath[MAX_PATH] = {};
    CHECK(GetModuleFileNameA(framework, frameworkPath, MAX_PATH) != 0);
    const Text directory = DirectoryOf(frameworkPath);
    HMODULE provider = LoadLibraryA(Text().Add(directory.c_str()).Add("msvc_provider.dll").c_str());
    CHECK(provider != nullptr);

    OpenSandbox();
    RegistryFunctions();
    Registration(framework, provider);
    Verdict();
    ComponentFunctions();
    PropertyFunctions();
    IniFileFunctions();
    TimingProbe();
    SharedMemory();
    ProviderThroughActivation(directory.c_str());
    Broker(frameworkPath);
    Unregistration();
    FreeLibrary(provider);
    Finish(0);
}
