// The extended record's published forms against each other: a client of each form, as it
// was built, reads records of each form through the broker, from fixture providers of
// each form and from the shipped uninstall provider. A client of the first form reads by
// that form's exact size through IQZProductEnumeratorExW; a client of the second form reads
// a member where the size covers it, through IQZProductEnumeratorEx2W.
#include "provider_sandbox.h"

#include "qzproviders.h"

#include <cstring>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr GUID kFirstFormProvider = {0xB0000008, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 8}};
constexpr GUID kSecondFormProvider = {0xB0000009, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};

// The extended record as the header of the first form declared it, and that form's rule:
// what a client built then compiled.
struct FirstFormRecordW {
    tagQZPRODUCTRECORDW base;
    LPCWSTR pszInstallLocation, pszInstallSource, pszInstallDate, pszInstallDateIso, pszUninstallCommand,
        pszQuietUninstallCommand, pszLanguageTag, pszProductId, pszProviderKey;
    DWORD dwPresent, dwEstimatedSizeKiB, dwLanguage, dwProductIdKind, dwFlags, dwReserved;
};
#ifdef _WIN64
constexpr DWORD kFirstFormSize = 184;
#else
constexpr DWORD kFirstFormSize = 132;
#endif
static_assert(sizeof(FirstFormRecordW) == kFirstFormSize, "the first form's size");

std::wstring Show(LPCWSTR text) { return text != nullptr ? L"\"" + std::wstring(text) + L"\"" : L"null"; }

std::wstring ShowBase(const tagQZPRODUCTRECORDW& base) {
    return L"size=" + std::to_wstring(base.cbSize) + L" v1=" + std::to_wstring(base.dwValue1) + L" name=" +
           Show(base.pszText1) + L" version=" + Show(base.pszText2) + L" v4=" + std::to_wstring(base.dwValue4) +
           L" block2=" + std::to_wstring(base.abBlock2[0]);
}

// The first form's members, for a client of either form that has them.
template <typename Record>
std::wstring ShowFirstForm(const Record& r) {
    std::wstring text;
    for (LPCWSTR member : {r.pszInstallLocation, r.pszInstallSource, r.pszInstallDate, r.pszInstallDateIso,
                           r.pszUninstallCommand, r.pszQuietUninstallCommand, r.pszLanguageTag, r.pszProductId,
                           r.pszProviderKey}) {
        text += L" |" + Show(member);
    }
    for (DWORD member : {r.dwPresent, r.dwEstimatedSizeKiB, r.dwLanguage, r.dwProductIdKind, r.dwFlags, r.dwReserved}) {
        text += L" #" + std::to_wstring(member);
    }
    return text;
}

// A client of the first form: the members after base only at exactly its size.
std::wstring AsFirstFormClient(const FirstFormRecordW& record) {
    std::wstring text = ShowBase(record.base);
    if (record.base.cbSize == kFirstFormSize) text += ShowFirstForm(record);
    return text;
}

// A client of the second form: each member where the size covers it.
std::wstring AsSecondFormClient(const tagQZPRODUCTRECORDEXW& record) {
    std::wstring text = ShowBase(record.base);
    if (QZ_PRODUCTRECORDEX_HAS(&record, dwReserved)) text += ShowFirstForm(record);
    if (QZ_PRODUCTRECORDEX_HAS(&record, pszHelpLink)) text += L" help=" + Show(record.pszHelpLink);
    if (QZ_PRODUCTRECORDEX_HAS(&record, pszUserName)) {
        for (LPCWSTR member : {record.pszAboutLink, record.pszUpdateLink, record.pszContact, record.pszComments,
                               record.pszDisplayIcon, record.pszModifyCommand, record.pszLocalPackage,
                               record.pszUserSid, record.pszUserName}) {
            text += L" |" + Show(member);
        }
    }
    if (QZ_PRODUCTRECORDEX_HAS(&record, dwFlags2)) {
        text += L" marks=" + std::to_wstring(record.dwPresent2) + L"/" + std::to_wstring(record.dwFlags2);
    }
    return text;
}

LONG WINAPI CollectFirstForm(const FirstFormRecordW* record, LPVOID context) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(AsFirstFormClient(*record));
    return 1;
}

LONG WINAPI CollectSecondForm(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(AsSecondFormClient(*record));
    return 1;
}

// A record as it would be handed on with another size member: the first `size` bytes.
tagQZPRODUCTRECORDEXW Sized(const tagQZPRODUCTRECORDEXW& record, DWORD size) {
    tagQZPRODUCTRECORDEXW copy = {};
    std::memcpy(&copy, &record, size);
    copy.base.cbSize = size;
    return copy;
}

FirstFormRecordW AsFirstForm(const tagQZPRODUCTRECORDEXW& record) {
    FirstFormRecordW first;
    std::memcpy(&first, &record, sizeof first);
    return first;
}

template <size_t N>
std::vector<std::wstring> FirstFormLines(const tagQZPRODUCTRECORDEXW (&records)[N]) {
    std::vector<std::wstring> lines;
    for (const tagQZPRODUCTRECORDEXW& record : records) lines.push_back(AsFirstFormClient(AsFirstForm(record)));
    return lines;
}

class RecordForms : public ProviderSandbox {
protected:
    void SetUp() override {
        ProviderSandbox::SetUp();
        void* asked = nullptr;
        ASSERT_EQ(S_OK, brokerW()->QueryInterface(IID_IQZProductEnumeratorExW, &asked));
        firstForm_ = static_cast<IQZProductEnumeratorExW*>(asked);
        ASSERT_EQ(S_OK, brokerW()->QueryInterface(IID_IQZProductEnumeratorEx2W, &asked));
        secondForm_ = static_cast<IQZProductEnumeratorEx2W*>(asked);
        RegisterProvider(Provider("prov_extended"), kFirstFormProvider, "First form", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
        RegisterProvider(Provider("prov_growing"), kSecondFormProvider, "Second form", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    }
    void TearDown() override {
        if (secondForm_ != nullptr) secondForm_->Release();
        if (firstForm_ != nullptr) firstForm_->Release();
        ProviderSandbox::TearDown();
    }

    std::vector<std::wstring> FirstFormClient(REFCLSID clsid) {
        std::vector<std::wstring> lines;
        EXPECT_EQ(S_OK, firstForm_->EnumProviderProductsExW(
                            clsid, reinterpret_cast<QZPRODUCTCALLBACKEXW>(&CollectFirstForm), nullptr, &lines));
        return lines;
    }
    std::vector<std::wstring> SecondFormClient(REFCLSID clsid) {
        std::vector<std::wstring> lines;
        EXPECT_EQ(S_OK, secondForm_->EnumProviderProductsEx2W(clsid, &CollectSecondForm, nullptr, &lines));
        return lines;
    }

    IQZProductEnumeratorExW* firstForm_ = nullptr;
    IQZProductEnumeratorEx2W* secondForm_ = nullptr;
};

// Each client against a provider of each form: what it reads, and how the provider was
// asked. A record longer than the client's form loses only what the client does not know;
// a record of an older form shows the newer members as absent; a size member that is no
// size never reaches a client of the growing rule.
TEST_F(RecordForms, EachFormsClientReadsEachFormsRecords) {
    RegisterUsualProviders();
    std::vector<std::wstring> secondFromSecond;
    for (const fixture::LaterFormRecord& record : fixture::kGrowingRecords) {
        const bool wide = record.known.base.cbSize < QZ_PRODUCTRECORDEX_SIZE1;
        secondFromSecond.push_back(AsSecondFormClient(wide ? Sized(record.known, QZ_PRODUCTRECORD_SIZE) : record.known));
    }
    std::vector<std::wstring> secondFromFirst;
    for (const tagQZPRODUCTRECORDEXW& record : fixture::kExtendedRecords) secondFromFirst.push_back(AsSecondFormClient(record));
    std::vector<std::wstring> secondFromWide, firstFromWide;
    for (const tagQZPRODUCTRECORDW& record : fixture::kWideRecords) {
        tagQZPRODUCTRECORDEXW extended = {};
        extended.base = record;
        secondFromWide.push_back(AsSecondFormClient(Sized(extended, QZ_PRODUCTRECORD_SIZE)));
        firstFromWide.push_back(AsFirstFormClient(AsFirstForm(extended)));
    }
    struct Case {
        const char* name;
        GUID provider;
        bool secondFormClient;
        std::vector<std::wstring> expected;
        const char* askedAs;  // the provider's log event: the interface it was asked through
    };
    const Case cases[] = {
        {"the second form's client, a provider of the second form", kSecondFormProvider, true, secondFromSecond,
         "prov_growing:enumex2"},
        {"the first form's client, a provider of the second form: cut to the first", kSecondFormProvider, false,
         FirstFormLines(fixture::kGrowingAsFirstForm), "prov_growing:enumex2"},
        {"the second form's client, a provider of the first form", kFirstFormProvider, true, secondFromFirst,
         "prov_extended:enumex"},
        {"the first form's client, a provider of the first form", kFirstFormProvider, false,
         FirstFormLines(fixture::kExtendedRecords), "prov_extended:enumex"},
        {"the second form's client, a wide provider whose size members are no sizes", kWideProvider, true,
         secondFromWide, "prov_wide:enum"},
        {"the first form's client, the same wide provider: as it reported them", kWideProvider, false, firstFromWide,
         "prov_wide:enum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        EXPECT_EQ(c.expected, c.secondFormClient ? SecondFormClient(c.provider) : FirstFormClient(c.provider));
        const std::vector<std::string> events = Events();
        ASSERT_LE(3u, events.size());
        EXPECT_EQ(std::string(c.askedAs), events[2].substr(0, events[2].find('(')));
    }
}

// Both walks of the second form's interface visit every provider once, as the walk without
// Ex does, and refuse a null callback; the first form's walk hands its client no extended
// record but of the first form.
TEST_F(RecordForms, TheWalksOfBothFormsReachEveryProvider) {
    RegisterUsualProviders();
    WalkSinkW plain;
    ASSERT_EQ(S_OK, EnumProductsW(plain));
    std::vector<std::wstring> second;
    ASSERT_EQ(S_OK, secondForm_->EnumProductsEx2W(&CollectSecondForm, nullptr, &second));
    EXPECT_EQ(plain.products.size(), second.size());
    std::vector<std::wstring> first;
    ASSERT_EQ(S_OK,
              firstForm_->EnumProductsExW(reinterpret_cast<QZPRODUCTCALLBACKEXW>(&CollectFirstForm), nullptr, &first));
    ASSERT_EQ(plain.products.size(), first.size());
    // Only a wide provider's record as it came may be longer: it shows no members then.
    for (const std::wstring& line : first) {
        if (line.find(L" |") != std::wstring::npos) {
            EXPECT_EQ(0u, line.find(L"size=" + std::to_wstring(kFirstFormSize) + L" ")) << line;
        }
        EXPECT_EQ(std::wstring::npos, line.find(L"size=" + std::to_wstring(sizeof(tagQZPRODUCTRECORDEXW)) + L" ")) << line;
    }
    EXPECT_EQ(E_POINTER, secondForm_->EnumProductsEx2W(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, secondForm_->EnumProviderProductsEx2W(kSecondFormProvider, nullptr, nullptr, nullptr));
}

// The shipped uninstall provider through the broker: the second form's members reach the
// second form's client, and the first form's client gets exactly the first form of the
// same entry.
TEST_F(RecordForms, TheShippedProvidersRecordsReachEachFormsClient) {
    RegisterProvider(Provider("qzprov_uninstall"), CLSID_QZUninstallProvider, "Uninstall registry",
                     QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    const char* entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FormsApp";
    SetString(HKEY_LOCAL_MACHINE, entry, "DisplayName", "Forms App");
    SetString(HKEY_LOCAL_MACHINE, entry, "UninstallString", "forms-uninst.exe");
    SetString(HKEY_LOCAL_MACHINE, entry, "InstallLocation", "C:\\Forms");
    SetString(HKEY_LOCAL_MACHINE, entry, "HelpLink", "https://help.example/forms");
    SetDword(HKEY_LOCAL_MACHINE, entry, "NoRepair", 1);

    const std::vector<std::wstring> second = SecondFormClient(CLSID_QZUninstallProvider);
    ASSERT_FALSE(second.empty());
    const std::wstring& line = second.front();
    // The newest form this build knows.
    EXPECT_EQ(0u, line.find(L"size=" + std::to_wstring(sizeof(tagQZPRODUCTRECORDEXW)) + L" ")) << line;
    for (const wchar_t* part : {L"name=\"Forms App\"", L"|\"C:\\Forms\"", L"help=\"https://help.example/forms\"",
                                L"marks=4/4"}) {
        EXPECT_NE(std::wstring::npos, line.find(part)) << part << " in " << line;
    }

    const std::vector<std::wstring> first = FirstFormClient(CLSID_QZUninstallProvider);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(0u, first.front().find(L"size=" + std::to_wstring(kFirstFormSize) + L" ")) << first.front();
    // The first form's client reads the same first form the second form's client does.
    EXPECT_EQ(line.substr(line.find(L" name="), line.find(L" help=") - line.find(L" name=")),
              first.front().substr(first.front().find(L" name=")));
}

}  // namespace
