// The broker's Unicode interface through the real module: every provider asked once and
// every product handed on as a wide record, and every provider that could not be named or
// asked reported with its reason.
#include "provider_sandbox.h"

#include "component_fixtures.h"
#include "qzframework.h"
#include "test_guids.h"
#include "tool_provider_records.h"
#include "wide_registry.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// The log lines of a provider created and released without being asked.
Lines Created(const std::string& module) {
    return {module + ":load", module + ":create", module + ":release", module + ":canunload", module + ":unload"};
}

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(code));
    return text;
}

// The skips as "<class> <reason>" lines, so that a failure shows both.
Lines SkipLines(const std::vector<WalkSinkW::Skip>& skips) {
    Lines lines;
    for (const auto& skip : skips) lines.push_back(GuidString(skip.clsid) + " " + Hex(skip.reason));
    return lines;
}

Lines SkipLine(const GUID& clsid, HRESULT reason) { return {GuidString(clsid) + " " + Hex(reason)}; }

std::optional<std::wstring> Text(LPCWSTR text) {
    return text != nullptr ? std::optional<std::wstring>(text) : std::nullopt;
}

// Records that reach the client as the provider made them, size member included.
void ExpectAsReported(const std::vector<ProductW>& got, size_t first, const tagQZPRODUCTRECORDW* records,
                      size_t count) {
    ASSERT_GE(got.size(), first + count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const ProductW& product = got[first + i];
        EXPECT_EQ(records[i].cbSize, product.record.cbSize);
        EXPECT_EQ(NonTextMembers(records[i]), NonTextMembers(product.record));
        EXPECT_EQ(Text(records[i].pszText1), product.text1);
        EXPECT_EQ(Text(records[i].pszText2), product.text2);
        EXPECT_EQ(Text(records[i].pszText3), product.text3);
    }
}

// The ANSI fixtures' records widened: size 72, every other member unchanged.
void ExpectWidenedAnsiRecords(const std::vector<ProductW>& got, size_t first) {
    ASSERT_GE(got.size(), first + 2);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(NonTextMembers(fixture::kAnsiRecords[i]), NonTextMembers(got[first + i].record));
    }
    EXPECT_EQ(std::optional<std::wstring>(L"Ansi first"), got[first].text1);
    EXPECT_EQ(std::nullopt, got[first].text2);
    EXPECT_EQ(std::optional<std::wstring>(L"third text"), got[first].text3);
    EXPECT_EQ(std::optional<std::wstring>(L"Ansi second"), got[first + 1].text1);
    EXPECT_EQ(std::optional<std::wstring>(L""), got[first + 1].text2);
    EXPECT_EQ(std::nullopt, got[first + 1].text3);
}

class UnicodeWalk : public ProviderSandbox {
protected:
    void SetUp() override {
        ProviderSandbox::SetUp();
        ASSERT_EQ(1252u, GetACP()) << "the expected widening is that of code page 1252";
    }
    void TearDown() override {
        if (!notAModule_.empty()) DeleteFileA(notAModule_.c_str());
        ProviderSandbox::TearDown();
    }


    // A member of the ANSI category whose component key names `file`, or has no component
    // key at all when `file` is null.
    static void AddMember(const GUID& clsid, const char* file) {
        if (file != nullptr) SetString(HKEY_LOCAL_MACHINE, ComponentKey(clsid).c_str(), QZ_VALUE_FILE, file);
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, clsid).c_str(), nullptr, "Member");
    }

    // A file with a module's name that is no module.
    std::string NotAModule() {
        char directory[MAX_PATH];
        GetTempPathA(MAX_PATH, directory);
        notAModule_ = std::string(directory) + "qz_not_a_module_" + std::to_string(GetCurrentProcessId()) + ".dll";
        FILE* file = std::fopen(notAModule_.c_str(), "wb");
        if (file != nullptr) {
            std::fputs("this is text, not a module", file);
            std::fclose(file);
        }
        return notAModule_;
    }

private:
    std::string notAModule_;
};

// One call visits every provider once: the ANSI category's members first (widened), then
// the wide category's (as they are), a member of both only as a wide provider.
TEST_F(UnicodeWalk, EnumProductsWAsksEveryProviderOnce) {
    RegisterUsualProviders();
    WalkSinkW sink;
    EXPECT_EQ(S_OK, EnumProductsW(sink));
    EXPECT_EQ(Lines{}, SkipLines(sink.skipped));

    const std::vector<LONG> ansiAnswers = AnswersTo(fixture::kAnsiRecords);
    EXPECT_EQ(Concat({Pass("prov_ansi", "relay", ansiAnswers), Pass("prov_ansi_one", "relay", ansiAnswers),
                      Pass("prov_dual", "client", AnswersTo(fixture::kDualRecords)),
                      Pass("prov_wide", "client", AnswersTo(fixture::kWideRecords))}),
              Events());
    ASSERT_EQ(7u, sink.products.size());
    ExpectWidenedAnsiRecords(sink.products, 0);
    ExpectWidenedAnsiRecords(sink.products, 2);
    ExpectAsReported(sink.products, 4, fixture::kDualRecords, 1);
    ExpectAsReported(sink.products, 5, fixture::kWideRecords, 2);
}

// Characters of the ANSI code page beyond ASCII are widened to what they stand for there.
TEST_F(UnicodeWalk, AnsiTextsAreWidenedWithTheAnsiCodePage) {
    RegisterProvider(Provider("tool_prov_ansi"), kToolProviderAnsi, "Tool ANSI", QZ_CATEGORY_PRODUCT_PROVIDERS);
    WalkSinkW sink;
    EXPECT_EQ(S_OK, EnumProviderProductsW(kToolProviderAnsi, sink));
    ASSERT_EQ(std::size(kToolAnsiRecords), sink.products.size());
    for (size_t i = 0; i < sink.products.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(Text(kToolAnsiRecords[i].name), sink.products[i].text1);
        EXPECT_EQ(Text(kToolAnsiRecords[i].version), sink.products[i].text2);
        EXPECT_EQ(Text(kToolAnsiRecords[i].publisher), sink.products[i].text3);
    }
    EXPECT_EQ(std::optional<std::wstring>(L"Caf\u00E9 Beta"), sink.products[1].text1);
}

TEST_F(UnicodeWalk, PassedOverProvidersAreReportedWithTheirReason) {
    constexpr GUID kBad = {0xB0000007, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 7}};
    const std::string missing = ExecutableDirectory() + "\\no_such_provider.dll";
    const std::string missingFolder = ExecutableDirectory() + "\\no_such_folder\\provider.dll";
    const std::string notAModule = NotAModule();
    const std::string noEntry = Provider("comp_no_entry");
    const std::string noInterface = Provider("comp_unload_ctl");
    struct Case {
        const char* name;
        std::function<void()> state;
        bool trustFilter;
        HRESULT reason;
        bool listed;  // created, so named by EnumProvidersW
        size_t productsOfBad;
    } cases[] = {
        {"module missing", [&] { AddMember(kBad, missing.c_str()); }, false, QZ_SKIP_MODULE_MISSING, false, 0},
        // What a client in another folder meets: providers registered by bare name are
        // looked for beside the program.
        {"registered by bare name, not beside the program", [&] { AddMember(kBad, "qz_elsewhere.dll"); }, false,
         QZ_SKIP_MODULE_MISSING, false, 0},
        {"module's folder missing", [&] { AddMember(kBad, missingFolder.c_str()); }, false, QZ_SKIP_MODULE_MISSING,
         false, 0},
        {"file is no module", [&] { AddMember(kBad, notAModule.c_str()); }, false,
         QZ_HRESULT_FROM_RESULT(QZ_E_LOADLIBRARY), false, 0},
        {"module without DllGetClassObject", [&] { AddMember(kBad, noEntry.c_str()); }, false,
         QZ_HRESULT_FROM_RESULT(QZ_E_NOCLASSOBJECTENTRY), false, 0},
        {"no provider interface", [&] { AddMember(kBad, noInterface.c_str()); }, false,
         QZ_HRESULT_FROM_RESULT(QZ_E_CREATEINSTANCE), false, 0},
        {"no component key", [&] { AddMember(kBad, nullptr); }, false, QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED),
         false, 0},
        {"unsigned under the trust filter",
         [&] { RegisterProvider(Provider("prov_ansi"), kBad, "Unsigned", QZ_CATEGORY_PRODUCT_PROVIDERS); }, true,
         QZ_SKIP_NOT_TRUSTED, false, 0},
        {"its EnumProducts fails",
         [&] { RegisterProvider(Provider("prov_fails"), kBad, "Fails", QZ_CATEGORY_PRODUCT_PROVIDERS); }, false,
         HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), true, 2},
    };
    // The one provider that always works is signed, so that the trust filter admits it.
    RegisterProvider(SignedProvider("prov_ansi_one"), kSignedProvider, "Signed provider",
                     QZ_CATEGORY_PRODUCT_PROVIDERS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, ComponentKey(kBad).c_str());
        c.state();
        ASSERT_EQ(S_OK, broker()->SetTrustFilter(c.trustFilter, QZ_TRUST_SIGNER1));

        WalkSinkW products;
        EXPECT_EQ(S_FALSE, EnumProductsW(products));
        EXPECT_EQ(SkipLine(kBad, c.reason), SkipLines(products.skipped));
        EXPECT_EQ(2u + c.productsOfBad, products.products.size()) << "the other provider's products still arrive";

        WalkSinkW one;
        EXPECT_EQ(S_FALSE, EnumProviderProductsW(kBad, one));
        EXPECT_EQ(SkipLine(kBad, c.reason), SkipLines(one.skipped));
        EXPECT_EQ(c.productsOfBad, one.products.size());

        WalkSinkW listing;
        EXPECT_EQ(c.listed ? S_OK : S_FALSE, EnumProvidersW(listing));
        EXPECT_EQ(c.listed ? Lines{} : SkipLine(kBad, c.reason), SkipLines(listing.skipped));
        EXPECT_EQ(c.listed ? 2u : 1u, listing.named.size());

        // Without a skip callback the result still tells of the gap.
        EXPECT_EQ(S_FALSE, brokerW()->EnumProductsW(&CollectProductW, nullptr, &products));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kBad).c_str());
    }
}

TEST_F(UnicodeWalk, EnumProviderProductsWAsksOnlyProviders) {
    RegisterUsualProviders();
    RegisterProvider(Provider("prov_ansi"), kClsidAlpha, "In no category", nullptr);
    ASSERT_EQ(S_OK, broker()->SetTrustFilter(FALSE, 0));
    const HRESULT notAProvider = QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED);
    struct Case {
        const char* name;
        GUID clsid;
        Lines events;
        HRESULT result;
        Lines skipped;
        std::function<void(const std::vector<ProductW>&)> check;
    } cases[] = {
        {"ANSI provider", kAnsiProvider, Pass("prov_ansi", "relay", AnswersTo(fixture::kAnsiRecords)), S_OK, {},
         [](const std::vector<ProductW>& got) {
             EXPECT_EQ(2u, got.size());
             ExpectWidenedAnsiRecords(got, 0);
         }},
        {"wide provider", kWideProvider, Pass("prov_wide", "client", AnswersTo(fixture::kWideRecords)), S_OK, {},
         [](const std::vector<ProductW>& got) {
             EXPECT_EQ(2u, got.size());
             ExpectAsReported(got, 0, fixture::kWideRecords, 2);
         }},
        {"member of both categories", kDualProvider, Pass("prov_dual", "client", AnswersTo(fixture::kDualRecords)),
         S_OK, {},
         [](const std::vector<ProductW>& got) {
             EXPECT_EQ(1u, got.size());
             ExpectAsReported(got, 0, fixture::kDualRecords, 1);
         }},
        // Unlike the ANSI interface, a class in neither category is not created.
        {"registered component in neither category", kClsidAlpha, {}, S_FALSE, SkipLine(kClsidAlpha, notAProvider),
         [](const std::vector<ProductW>& got) { EXPECT_TRUE(got.empty()); }},
        {"the broker itself", CLSID_QZProductEnumerator, {}, S_FALSE,
         SkipLine(CLSID_QZProductEnumerator, notAProvider),
         [](const std::vector<ProductW>& got) { EXPECT_TRUE(got.empty()); }},
        {"not registered", kClsidBeta, {}, S_FALSE, SkipLine(kClsidBeta, notAProvider),
         [](const std::vector<ProductW>& got) { EXPECT_TRUE(got.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        WalkSinkW sink;
        EXPECT_EQ(c.result, EnumProviderProductsW(c.clsid, sink));
        EXPECT_EQ(c.events, Events());
        EXPECT_EQ(c.skipped, SkipLines(sink.skipped));
        c.check(sink.products);
    }
}

// Each provider is named once, with its friendly name, after it was created and released
// unasked; a zero answer ends the listing.
TEST_F(UnicodeWalk, EnumProvidersWNamesWhatCanBeCreated) {
    RegisterUsualProviders();
    RegisterProvider(Provider("prov_wide"), kClsidAlpha, "Caf\xE9 provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    // A name the ANSI code page cannot spell reaches the client as the registry holds it.
    const std::wstring wideName = L"Caf\u00E9 \u043F\u0440\u043E\u0432\u0430\u0439\u0434\u0435\u0440";
    SetValueW(HKEY_LOCAL_MACHINE, Wide(ComponentKey(kClsidAlpha)), L"", REG_SZ, WideData(wideName));
    struct Case {
        const char* name;
        size_t accept;
        std::vector<std::pair<GUID, std::wstring>> named;
        Lines events;
    } cases[] = {
        // kClsidAlpha sorts first in the wide category.
        {"every answer goes on", SIZE_MAX,
         {{kAnsiProvider, L"Ansi provider"},
          {kSignedProvider, L"Signed provider"},
          {kClsidAlpha, wideName},
          {kDualProvider, L"Dual provider"},
          {kWideProvider, L"Wide provider"}},
         Concat({Created("prov_ansi"), Created("prov_ansi_one"), Created("prov_wide"), Created("prov_dual"),
                 Created("prov_wide")})},
        {"zero for the first", 1, {{kAnsiProvider, L"Ansi provider"}}, Created("prov_ansi")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        WalkSinkW sink;
        sink.namesToAccept = c.accept;
        EXPECT_EQ(S_OK, EnumProvidersW(sink));
        ASSERT_EQ(c.named.size(), sink.named.size());
        for (size_t i = 0; i < c.named.size(); ++i) {
            EXPECT_EQ(GuidString(c.named[i].first), GuidString(sink.named[i].first)) << i;
            EXPECT_EQ(c.named[i].second, sink.named[i].second) << i;
        }
        EXPECT_EQ(c.events, Events());
    }
}

TEST_F(UnicodeWalk, NullCallbackIsRefused) {
    RegisterUsualProviders();
    EXPECT_EQ(E_POINTER, brokerW()->EnumProvidersW(nullptr, &CollectSkip, nullptr));
    EXPECT_EQ(E_POINTER, brokerW()->EnumProductsW(nullptr, &CollectSkip, nullptr));
    EXPECT_EQ(E_POINTER, brokerW()->EnumProviderProductsW(kWideProvider, nullptr, &CollectSkip, nullptr));
    EXPECT_EQ(Lines{}, Events()) << "no provider is created for a client that cannot hear it";
}

}  // namespace
