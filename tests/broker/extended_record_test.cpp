// The extended wide record across the broker's interfaces: a client of the extended
// methods gets it whole from a provider that reports it, and every other client gets
// exactly the record it was built for, from old and new providers alike.
#include "provider_sandbox.h"

#include "component_fixtures.h"

#include <cstring>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr GUID kExtendedProvider = {0xB0000008, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 8}};

// The wide record as a client built before the extended record declares it: such a client
// may insist on its size.
struct OldClientRecordW {
    DWORD cbSize;
    DWORD dwValue1;
    DWORD dwValue2;
    LPCWSTR pszText1;
    LPCWSTR pszText2;
    LPCWSTR pszText3;
    DWORD dwValue3;
    DWORD dwValue4;
    BYTE abBlock1[16];
    DWORD dwValue5;
    BYTE abBlock2[16];
    DWORD dwValue6;
};

struct OldClientSink {
    std::vector<DWORD> sizes;
    std::vector<std::wstring> names;
};

LONG WINAPI CollectAsOldClient(const OldClientRecordW* record, LPVOID context) {
    auto* sink = static_cast<OldClientSink*>(context);
    sink->sizes.push_back(record->cbSize);
    // The one check such a client makes before it reads the record.
    if (record->cbSize == sizeof(OldClientRecordW)) sink->names.push_back(record->pszText1 ? record->pszText1 : L"");
    return 1;
}

// Texts as the client saw them: "(null)" for a null pointer.
std::wstring Copy(LPCWSTR text) { return text != nullptr ? text : L"(null)"; }

// One extended record as text, member by member, read only as far as its size allows.
std::wstring Describe(const tagQZPRODUCTRECORDEXW& record) {
    const tagQZPRODUCTRECORDW& base = record.base;
    std::wstring text = L"size=" + std::to_wstring(base.cbSize) + L" v1=" + std::to_wstring(base.dwValue1) +
                        L" text1=" + Copy(base.pszText1) + L" text2=" + Copy(base.pszText2) + L" text3=" +
                        Copy(base.pszText3) + L" v3=" + std::to_wstring(base.dwValue3) + L" block1=" +
                        std::to_wstring(base.abBlock1[0]) + L"," + std::to_wstring(base.abBlock1[1]);
    if (!QZ_PRODUCTRECORD_IS_EXTENDED(&base)) return text;
    for (LPCWSTR member : {record.pszInstallLocation, record.pszInstallSource, record.pszInstallDate,
                           record.pszInstallDateIso, record.pszUninstallCommand, record.pszQuietUninstallCommand,
                           record.pszLanguageTag, record.pszProductId, record.pszProviderKey}) {
        text += L" |" + Copy(member);
    }
    for (DWORD member : {record.dwPresent, record.dwEstimatedSizeKiB, record.dwLanguage, record.dwProductIdKind,
                         record.dwFlags, record.dwReserved}) {
        text += L" #" + std::to_wstring(member);
    }
    return text;
}

struct ExtendedSink {
    std::vector<std::wstring> records;
    std::vector<GUID> skipped;
};

LONG WINAPI CollectExtended(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    static_cast<ExtendedSink*>(context)->records.push_back(Describe(*record));
    return 1;
}

void WINAPI CollectExtendedSkip(const GUID* clsid, HRESULT, LPVOID context) {
    static_cast<ExtendedSink*>(context)->skipped.push_back(*clsid);
}

template <typename Record, size_t N>
std::vector<std::wstring> Described(const Record (&records)[N]) {
    std::vector<std::wstring> described;
    for (const Record& record : records) {
        tagQZPRODUCTRECORDEXW extended = {};
        std::memcpy(&extended, &record, sizeof record);
        described.push_back(Describe(extended));
    }
    return described;
}

class ExtendedRecord : public ProviderSandbox {
protected:
    void SetUp() override {
        ProviderSandbox::SetUp();
        void* extended = nullptr;
        ASSERT_EQ(S_OK, brokerW()->QueryInterface(IID_IQZProductEnumeratorExW, &extended));
        extended_ = static_cast<IQZProductEnumeratorExW*>(extended);
        RegisterProvider(Provider("prov_extended"), kExtendedProvider, "Extended", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    }
    void TearDown() override {
        if (extended_ != nullptr) extended_->Release();
        ProviderSandbox::TearDown();
    }

    ExtendedSink ProviderProducts(REFCLSID clsid) {
        ExtendedSink sink;
        EXPECT_EQ(S_OK, extended_->EnumProviderProductsExW(clsid, &CollectExtended, &CollectExtendedSkip, &sink));
        return sink;
    }

    IQZProductEnumeratorExW* extended_ = nullptr;
};

TEST_F(ExtendedRecord, NewClientGetsANewProvidersRecordsWhole) {
    const ExtendedSink sink = ProviderProducts(kExtendedProvider);
    EXPECT_EQ(Described(fixture::kExtendedRecords), sink.records);
    EXPECT_EQ(Lines({"prov_extended:load", "prov_extended:create", "prov_extended:enumex", "prov_extended:result=1",
                     "prov_extended:result=1", "prov_extended:release", "prov_extended:canunload",
                     "prov_extended:unload"}),
              Events());
}

// Old providers answer no IQZProductProviderEx: their records arrive as they made them,
// size member included, and an ANSI provider's widened to the wide record, never more.
TEST_F(ExtendedRecord, NewClientGetsAnOldProvidersRecordsAsTheyAre) {
    RegisterUsualProviders();
    struct Case {
        const char* name;
        GUID clsid;
        std::vector<std::wstring> expected;
    };
    // The ANSI fixture's texts are ASCII, so widening keeps them as they are.
    std::vector<std::wstring> widened;
    for (const tagQZPRODUCTRECORDA& ansi : fixture::kAnsiRecords) {
        const auto widen = [](LPCSTR text) { return text ? std::wstring(text, text + std::strlen(text)) : L""; };
        const std::wstring texts[3] = {widen(ansi.pszText1), widen(ansi.pszText2), widen(ansi.pszText3)};
        tagQZPRODUCTRECORDEXW record = {};
        std::memcpy(&record.base, &ansi, sizeof ansi);
        record.base.cbSize = QZ_PRODUCTRECORD_SIZE;
        record.base.pszText1 = ansi.pszText1 ? texts[0].c_str() : nullptr;
        record.base.pszText2 = ansi.pszText2 ? texts[1].c_str() : nullptr;
        record.base.pszText3 = ansi.pszText3 ? texts[2].c_str() : nullptr;
        widened.push_back(Describe(record));
    }
    const Case cases[] = {
        {"wide", kWideProvider, Described(fixture::kWideRecords)},
        {"ANSI", kAnsiProvider, widened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtendedSink sink = ProviderProducts(c.clsid);
        EXPECT_EQ(c.expected, sink.records);
        EXPECT_TRUE(sink.skipped.empty());
    }
}

// A client built before the extended record sees the new provider's products as wide
// records of exactly its size, through the wide interface and the ANSI one.
TEST_F(ExtendedRecord, OldClientsGetTheRecordTheyKnowFromANewProvider) {
    OldClientSink wide;
    ASSERT_EQ(S_OK, brokerW()->EnumProviderProductsW(
                        kExtendedProvider, reinterpret_cast<QZPRODUCTCALLBACKW>(&CollectAsOldClient), nullptr, &wide));
    EXPECT_EQ(std::vector<DWORD>(2, sizeof(OldClientRecordW)), wide.sizes);
    EXPECT_EQ(std::vector<std::wstring>({L"Extended \U0001F600 first", L"Extended bare"}), wide.names);

    OldClientSink all;
    ASSERT_EQ(S_OK, brokerW()->EnumProductsW(reinterpret_cast<QZPRODUCTCALLBACKW>(&CollectAsOldClient), nullptr, &all));
    EXPECT_EQ(std::vector<DWORD>(2, sizeof(OldClientRecordW)), all.sizes);

    const std::vector<Product> ansi = EnumProviderProducts(kExtendedProvider);
    ASSERT_EQ(2u, ansi.size());
    for (const Product& product : ansi) EXPECT_EQ(DWORD(QZ_PRODUCTRECORD_SIZE), product.record.cbSize);
    EXPECT_EQ(std::optional<std::string>("1.2.3"), ansi[0].text2);
    EXPECT_EQ(std::optional<std::string>("Pub, \"Inc\""), ansi[0].text3);
    // Neither walk asked the provider for extended records.
    for (const std::string& event : Events()) EXPECT_EQ(std::string::npos, event.find("enumex")) << event;
}

// One walk of the extended method: every provider once, in the order of the walk without
// Ex, only the new provider's records extended.
TEST_F(ExtendedRecord, EnumProductsExWWalksEveryProviderOnce) {
    RegisterUsualProviders();
    ExtendedSink sink;
    ASSERT_EQ(S_OK, extended_->EnumProductsExW(&CollectExtended, &CollectExtendedSkip, &sink));
    WalkSinkW plain;
    ASSERT_EQ(S_OK, EnumProductsW(plain));
    ASSERT_EQ(plain.products.size(), sink.records.size());
    size_t extended = 0;
    for (const std::wstring& record : sink.records) extended += record.find(L" |") != std::wstring::npos;
    EXPECT_EQ(std::size(fixture::kExtendedRecords), extended);
    EXPECT_EQ(E_POINTER, extended_->EnumProductsExW(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, extended_->EnumProviderProductsExW(kExtendedProvider, nullptr, nullptr, nullptr));
}

}  // namespace
