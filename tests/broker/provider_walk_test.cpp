// The broker's enumerations through the real module: which providers are named, created
// and asked, in which order and how, what reaches the client's callback, the trust filter,
// and the relay state between calls.
#include "provider_sandbox.h"

#include "component_fixtures.h"
#include "handle_count.h"
#include "qzframework.h"
#include "test_guids.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace qztest;

namespace {

// Order and duplicates are kept, so a comparison also checks the order of the walk and that a
// member of both categories is named twice.
std::vector<GUID> ClassesOf(const std::vector<ProviderSink::Named>& named) {
    std::vector<GUID> classes;
    for (const auto& entry : named) classes.push_back(entry.clsid);
    return classes;
}

// As text, a failed comparison prints class identifiers that can be read and not raw bytes.
std::vector<std::string> Texts(const std::vector<GUID>& classes) {
    std::vector<std::string> texts;
    for (const GUID& clsid : classes) texts.push_back(GuidString(clsid));
    return texts;
}

// The records of a provider as they reach the client unchanged.
void ExpectDirect(const std::vector<Product>& got, size_t first, const tagQZPRODUCTRECORDA* records, size_t count) {
    // The assertion keeps the indexing below within bounds, but it leaves only this helper and the
    // calling test runs on. Surplus records pass here, so callers check the total themselves.
    ASSERT_GE(got.size(), first + count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const Product& product = got[first + i];
        EXPECT_EQ(NonTextMembers(records[i]), NonTextMembers(product.record));
        for (auto [text, expected] : {std::pair{&product.text1, records[i].pszText1},
                                      std::pair{&product.text2, records[i].pszText2},
                                      std::pair{&product.text3, records[i].pszText3}}) {
            // A null text must arrive as no text at all; an empty string in its place is a
            // failure.
            if (expected == nullptr) {
                EXPECT_FALSE(text->has_value());
            } else {
                EXPECT_EQ(std::optional<std::string>(expected), *text);
            }
        }
    }
}

// The wide provider's records as the relay hands them on: size 72, every value and
// block as it was, the texts in the ANSI code page (1252 in the test prefix).
void ExpectRelayedWideRecords(const std::vector<Product>& got, size_t first) {
    ASSERT_GE(got.size(), first + 2);
    for (size_t i = 0; i < 2; ++i) {
        // The expected record is the wide fixture with only its size replaced, because the relay
        // builds a new record and sets the size itself. Both sides go through NonTextMembers,
        // which makes the wide and the ANSI record comparable.
        tagQZPRODUCTRECORDW expected = fixture::kWideRecords[i];
        expected.cbSize = QZ_PRODUCTRECORD_SIZE;
        EXPECT_EQ(NonTextMembers(expected), NonTextMembers(got[first + i].record)) << "record " << i;
    }
    const Product& one = got[first];
    EXPECT_EQ(std::optional<std::string>("Wide first"), one.text1);
    EXPECT_EQ(std::nullopt, one.text2);
    // Byte E9 is the accented e of code page 1252. Under another code page the conversion could
    // differ, which is why SetUp insists on 1252.
    EXPECT_EQ(std::optional<std::string>("caf\xE9 ?"), one.text3);
    const Product& two = got[first + 1];
    // An empty wide text stays empty and a null one stays null: the relay must not turn one into
    // the other.
    EXPECT_EQ(std::optional<std::string>(""), two.text1);
    EXPECT_EQ(std::optional<std::string>("second ??"), two.text2);
    EXPECT_EQ(std::nullopt, two.text3);
}

// Another client callback: keeps only the first value of each record.
LONG WINAPI KeepValue1(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    // The context is a bare vector and not a ProductSink, so this callback works only if the relay
    // passes on the context given in the same call.
    static_cast<std::vector<DWORD>*>(context)->push_back(record->dwValue1);
    return 0;
}

class ProviderWalk : public ProviderSandbox {
protected:
    void SetUp() override {
        ProviderSandbox::SetUp();
        ASSERT_EQ(1252u, GetACP()) << "the expected conversions are those of code page 1252";
    }

    // A member of the ANSI category with a membership key and nothing else.
    static void AddKeylessMember() {
        // The member is listed in the category but has no component key, hence neither a file to
        // load nor a name. The text "Keyless" belongs to the membership key and must not be
        // reported as the provider's name; the tests expect an empty one.
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kKeylessMember).c_str(), nullptr,
                  "Keyless");
    }
};

TEST_F(ProviderWalk, NothingToWalk) {
    struct Case {
        const char* name;
        std::function<void()> state;
    } cases[] = {
        {"no category keys", [] {}},
        {"empty category keys",
         [] {
             ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT QZ_CATEGORY_PRODUCT_PROVIDERS));
             ASSERT_EQ(QZ_S_OK,
                       QZAddRegistryKey(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT QZ_CATEGORY_PRODUCT_PROVIDERS_W));
         }},
    };
    // The cases share one sandbox and build on each other: the state without keys has to come
    // first, because the keys made by the second case stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.state();
        EXPECT_TRUE(EnumProviders().empty());
        EXPECT_TRUE(EnumProducts().empty());
        // The helpers also expect S_OK, so having nothing to walk counts as success and not as an
        // error.
        EXPECT_TRUE(EnumProviderProducts(kAnsiProvider).empty());
        EXPECT_TRUE(Events().empty());
    }
}

TEST_F(ProviderWalk, EnumProvidersNamesBothCategoriesWithoutCreatingAnything) {
    RegisterUsualProviders();
    const std::vector<GUID> ansi = {kAnsiProvider, kSignedProvider, kDualProvider};
    const std::vector<GUID> wide = {kDualProvider, kWideProvider};
    // Answers are counted by call and not by category. With {FALSE, FALSE}, call 0 names
    // kAnsiProvider and ends the ANSI category; call 1 is then kDualProvider, first of the wide
    // category, and ends that one too, so two names are left.
    struct Case {
        const char* name;
        std::vector<BOOL> answers;
        std::vector<GUID> named;
    } cases[] = {
        {"every answer goes on", {}, {kAnsiProvider, kSignedProvider, kDualProvider, kDualProvider, kWideProvider}},
        // A zero ends the ANSI category only; the wide one is still listed.
        {"zero for the first ANSI member", {FALSE}, {kAnsiProvider, kDualProvider, kWideProvider}},
        {"zero for the last ANSI member", {TRUE, TRUE, FALSE}, {kAnsiProvider, kSignedProvider, kDualProvider,
                                                                kDualProvider, kWideProvider}},
        {"zero for the first of each", {FALSE, FALSE}, {kAnsiProvider, kDualProvider}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto named = EnumProviders(c.answers);
        EXPECT_EQ(Texts(c.named), Texts(ClassesOf(named)));
        for (const auto& entry : named) {
            SCOPED_TRACE(GuidString(entry.clsid));
            EXPECT_TRUE(entry.terminated);
            // The dual provider must come with the same name from both categories, since the name
            // belongs to the component and not to the membership.
            const char* expected = IsEqualGUID(entry.clsid, kAnsiProvider)     ? "Ansi provider"
                                   : IsEqualGUID(entry.clsid, kSignedProvider) ? "Signed provider"
                                   : IsEqualGUID(entry.clsid, kDualProvider)   ? "Dual provider"
                                                                               : "Wide provider";
            EXPECT_EQ(expected, entry.name);
        }
    }
    EXPECT_EQ(Lines{}, Events()) << "listing creates no provider";
}

// A category whose class-identifier array cannot be allocated yields nothing; the other
// category is still visited.
TEST_F(ProviderWalk, CategoryWithoutItsArrayYieldsNothing) {
    RegisterProvider(Provider("prov_ansi"), kAnsiProvider, "Ansi provider", QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(Provider("prov_wide"), kWideProvider, "Wide provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    // The failure is installed after the registrations, so that only the walks below can meet it.
    MallocFailure noMemory(GetModuleHandleA("qzframework.dll"));
    ASSERT_TRUE(noMemory.installed());

    // The first allocation of each walk is the ANSI category's array.
    MallocFailure::Arm();
    // Arming makes one allocation fail: the ANSI array is lost, while the wide category's array,
    // allocated next, succeeds.
    EXPECT_EQ(Texts({kWideProvider}), Texts(ClassesOf(EnumProviders())));
    EXPECT_EQ(1, MallocFailure::failures());

    MallocFailure::Arm();
    const std::vector<Product> products = EnumProducts();
    // The counter runs on from the first walk, so 2 proves that this walk met its own failure.
    EXPECT_EQ(2, MallocFailure::failures());
    // The ANSI provider has no line at all in the log: without the array it is not even loaded.
    EXPECT_EQ(Pass("prov_wide", "relay", AnswersTo(fixture::kWideRecords)), Events());
    ExpectRelayedWideRecords(products, 0);
}

// A name that cannot be read still gets its callback, with an empty text.
TEST_F(ProviderWalk, UnreadableNamesAreHandedOnEmpty) {
    AddKeylessMember();
    // With its NUL this name takes 257 bytes, one more than the 256-byte buffer holds. The 255
    // characters used for the dual provider take exactly 256.
    RegisterProvider(Provider("prov_ansi"), kAnsiProvider, std::string(256, 'n').c_str(),
                     QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(Provider("prov_wide"), kWideProvider, "placeholder", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    // The name value is replaced by a number, so it exists but is not a string. The text
    // "placeholder" must not come through.
    SetDword(HKEY_LOCAL_MACHINE, ComponentKey(kWideProvider).c_str(), nullptr, 7);
    // 255 characters still fit.
    RegisterProvider(Provider("prov_dual"), kDualProvider, std::string(255, 'd').c_str(),
                     QZ_CATEGORY_PRODUCT_PROVIDERS);

    const auto named = EnumProviders();
    // Members come in the order of their identifiers within a category, the ANSI category first.
    // The expected names below are matched to this list by index.
    EXPECT_EQ(Texts({kAnsiProvider, kDualProvider, kKeylessMember, kWideProvider}), Texts(ClassesOf(named)));
    const std::string expected[] = {"", std::string(255, 'd'), "", ""};
    // Both bounds are needed: if the list has the wrong length, the comparison above has already
    // reported it and the loop must not read past either end.
    for (size_t i = 0; i < named.size() && i < std::size(expected); ++i) {
        SCOPED_TRACE(GuidString(named[i].clsid));
        EXPECT_TRUE(named[i].terminated);
        EXPECT_EQ(expected[i], named[i].name);
    }
}

// Each provider is created, asked once, released and unloaded before the next one is
// created; ANSI providers get the client's callback, wide ones the relay; members that
// cannot be created are passed over.
TEST_F(ProviderWalk, EnumProductsAsksEveryProviderInTurn) {
    RegisterUsualProviders();
    // This class sorts first in the ANSI category, so the walk has to get past a failure before it
    // reaches any usable provider. The module writes nothing to the providers' log, hence no line
    // for it is expected.
    RegisterProvider(Provider("comp_unload_ctl"), kNoInterfaceMember, "No provider interface",
                     QZ_CATEGORY_PRODUCT_PROVIDERS);
    AddKeylessMember();
    // The component key exists and names a file that does not, so creation fails at loading and
    // not at the registry lookup, as it does for the keyless member.
    SetString(HKEY_LOCAL_MACHINE, ComponentKey(kMissingModuleMember).c_str(), QZ_VALUE_FILE,
              (ExecutableDirectory() + "\\no_such_provider.dll").c_str());
    SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, kMissingModuleMember).c_str(),
              nullptr, "Missing");

    const std::vector<Product> products = EnumProducts();

    const std::vector<LONG> ansiAnswers = AnswersTo(fixture::kAnsiRecords);
    // The whole log is compared in order. Each pass ends with its unload line, so a provider
    // created before the previous one was gone would break the sequence.
    EXPECT_EQ(Concat({Pass("prov_ansi", "client", ansiAnswers), Pass("prov_ansi_one", "client", ansiAnswers),
                      Pass("prov_dual", "client", AnswersTo(fixture::kDualRecords)),
                      Pass("prov_dual", "relay", AnswersTo(fixture::kDualRecords)),
                      Pass("prov_wide", "relay", AnswersTo(fixture::kWideRecords))}),
              Events());

    // Eight is 2 + 2 + 1 + 1 + 2: the ANSI, signed, dual, relayed dual and wide records, in the
    // order of the walk. The offsets 0, 2, 4, 5 and 6 below follow from these counts.
    ASSERT_EQ(8u, products.size());
    ExpectDirect(products, 0, fixture::kAnsiRecords, 2);
    ExpectDirect(products, 2, fixture::kAnsiRecords, 2);
    // The member of both categories: its record once as it came, once rebuilt by the relay.
    tagQZPRODUCTRECORDA dual = {};
    // The bytes are copied with the size the provider gave, because the ANSI path hands the record
    // on untouched. For the relayed copy only the size changes.
    std::memcpy(&dual, &fixture::kDualRecords[0], sizeof dual);
    ExpectDirect(products, 4, &dual, 1);
    dual.cbSize = QZ_PRODUCTRECORD_SIZE;
    ExpectDirect(products, 5, &dual, 1);
    ExpectRelayedWideRecords(products, 6);
}

TEST_F(ProviderWalk, EnumProviderProductsAsksTheOneProvider) {
    RegisterUsualProviders();
    // A null category gives the class a component key but no membership, so it can be asked by its
    // identifier and does not appear in either category's walk.
    RegisterProvider(Provider("prov_ansi"), kClsidAlpha, "In no category", nullptr);
    AddKeylessMember();
    tagQZPRODUCTRECORDA dual = {};
    std::memcpy(&dual, &fixture::kDualRecords[0], sizeof dual);
    // The size is set at once, because a member of both categories goes through the relay when it
    // is asked by identifier: membership in the wide category decides. The case below holds a
    // reference to this record.
    dual.cbSize = QZ_PRODUCTRECORD_SIZE;
    struct Case {
        const char* name;
        GUID clsid;
        Lines events;
        std::function<void(const std::vector<Product>&)> check;
    } cases[] = {
        {"ANSI provider", kAnsiProvider, Pass("prov_ansi", "client", AnswersTo(fixture::kAnsiRecords)),
         [](const std::vector<Product>& got) {
             EXPECT_EQ(2u, got.size());
             ExpectDirect(got, 0, fixture::kAnsiRecords, 2);
         }},
        // Whatever is not a wide provider is asked for ANSI records.
        {"member of neither category", kClsidAlpha, Pass("prov_ansi", "client", AnswersTo(fixture::kAnsiRecords)),
         [](const std::vector<Product>& got) {
             EXPECT_EQ(2u, got.size());
             ExpectDirect(got, 0, fixture::kAnsiRecords, 2);
         }},
        {"wide provider", kWideProvider, Pass("prov_wide", "relay", AnswersTo(fixture::kWideRecords)),
         [](const std::vector<Product>& got) {
             EXPECT_EQ(2u, got.size());
             ExpectRelayedWideRecords(got, 0);
         }},
        {"member of both categories", kDualProvider, Pass("prov_dual", "relay", AnswersTo(fixture::kDualRecords)),
         [&](const std::vector<Product>& got) {
             EXPECT_EQ(1u, got.size());
             ExpectDirect(got, 0, &dual, 1);
         }},
        {"not registered", kClsidBeta, {}, [](const std::vector<Product>& got) { EXPECT_TRUE(got.empty()); }},
        {"member without a component key", kKeylessMember, {},
         [](const std::vector<Product>& got) { EXPECT_TRUE(got.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registrations left the log as it was, so clearing it here serves to keep the events
        // of one case out of the next.
        ClearLog();
        const std::vector<Product> got = EnumProviderProducts(c.clsid);
        EXPECT_EQ(c.events, Events());
        c.check(got);
    }
}

TEST_F(ProviderWalk, TrustFilterAdmitsOnlyVerifiedProviders) {
    // prov_ansi and prov_wide are unsigned; prov_ansi_one is signed by publisher 1.
    RegisterProvider(Provider("prov_ansi"), kAnsiProvider, "Ansi provider", QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(SignedProvider("prov_ansi_one"), kSignedProvider, "Signed provider",
                     QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(Provider("prov_wide"), kWideProvider, "Wide provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    AddKeylessMember();

    const std::vector<LONG> ansiAnswers = AnswersTo(fixture::kAnsiRecords);
    const Lines everyone = Concat({Pass("prov_ansi", "client", ansiAnswers),
                                   Pass("prov_ansi_one", "client", ansiAnswers),
                                   Pass("prov_wide", "relay", AnswersTo(fixture::kWideRecords))});
    // A provider that the filter turns away has no load line either: the check comes before its
    // module is loaded and run.
    const Lines signedOnly = Pass("prov_ansi_one", "client", ansiAnswers);
    // The flags narrow which signer is accepted: 0 takes any signature, both bits take either
    // publisher, and a single bit takes only that one. The only signed provider is publisher 1's,
    // so asking for publisher 2 alone leaves nothing.
    struct Case {
        const char* name;
        BOOL on;
        DWORD flags;
        std::vector<GUID> named;
        Lines asked;
    } cases[] = {
        // The keyless member is named but cannot be created.
        {"off", FALSE, 0, {kAnsiProvider, kSignedProvider, kKeylessMember, kWideProvider}, everyone},
        {"off, flag bits not used", FALSE, QZ_TRUST_SIGNER2, {kAnsiProvider, kSignedProvider, kKeylessMember,
                                                              kWideProvider}, everyone},
        {"on, any signature", TRUE, 0, {kSignedProvider}, signedOnly},
        {"on, publisher 1", TRUE, QZ_TRUST_SIGNER1, {kSignedProvider}, signedOnly},
        {"on, either publisher", TRUE, QZ_TRUST_SIGNER1 | QZ_TRUST_SIGNER2, {kSignedProvider}, signedOnly},
        {"on, publisher 2 only", TRUE, QZ_TRUST_SIGNER2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter is state of the broker and stays until it is set again, so each case replaces
        // the one before it.
        ASSERT_EQ(S_OK, broker()->SetTrustFilter(c.on, c.flags));
        const auto named = EnumProviders();
        EXPECT_EQ(Texts(c.named), Texts(ClassesOf(named)));
        if (!c.on) {
            // This has to be an assertion, since the next line reads the third entry, which is the
            // keyless member by its place in the ANSI category.
            ASSERT_EQ(4u, named.size());
            EXPECT_EQ("", named[2].name) << "the keyless member's name";
        }
        ClearLog();
        EnumProducts();
        EXPECT_EQ(c.asked, Events());

        // Asked one at a time, each provider passes the same filter.
        ClearLog();
        // The identifiers are given in the order in which the full walk visits them, so the joined
        // log of the single calls must equal that walk's log. The keyless member adds no line.
        for (const GUID& clsid : {kAnsiProvider, kSignedProvider, kKeylessMember, kWideProvider}) {
            EnumProviderProducts(clsid);
        }
        EXPECT_EQ(c.asked, Events());
    }
}

// The relay state belongs to the latest call: a later enumeration with another callback
// and context gets its own records, and no earlier caller hears of them.
TEST_F(ProviderWalk, RelayFollowsTheLatestCaller) {
    RegisterProvider(Provider("prov_wide"), kWideProvider, "Wide provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    // The sinks are passed to the broker directly and all outlive the three calls, so a record
    // sent to an earlier caller would show up as a surplus in that caller's sink.
    ProductSink first, second, third;
    ASSERT_EQ(S_OK, broker()->EnumProducts(&CollectProduct, &first));
    ASSERT_EQ(S_OK, broker()->EnumProducts(&CollectProduct, &second));
    ASSERT_EQ(S_OK, broker()->EnumProviderProducts(kWideProvider, &CollectProduct, &third));
    for (ProductSink* sink : {&first, &second, &third}) {
        EXPECT_EQ(2u, sink->products.size());
        ExpectRelayedWideRecords(sink->products, 0);
    }

    // The callback the relay calls comes from the latest caller too.
    std::vector<DWORD> values;
    ASSERT_EQ(S_OK, broker()->EnumProviderProducts(kWideProvider, &KeepValue1, &values));
    // 0x11 and 0x21 are the first values of the two wide records, in the order in which they were
    // sent.
    EXPECT_EQ((std::vector<DWORD>{0x11, 0x21}), values);
    EXPECT_EQ(2u, third.products.size()) << "the earlier caller heard nothing more";
}

TEST_F(ProviderWalk, NullCallbackIsRefused) {
    // A provider of each kind is registered, so that there would be something to create if a null
    // callback were not refused first.
    RegisterProvider(Provider("prov_ansi"), kAnsiProvider, "Ansi provider", QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(Provider("prov_wide"), kWideProvider, "Wide provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    EXPECT_EQ(E_POINTER, broker()->EnumProviders(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, broker()->EnumProducts(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, broker()->EnumProviderProducts(kAnsiProvider, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, broker()->EnumProviderProducts(kWideProvider, nullptr, nullptr));
    EXPECT_EQ(Lines{}, Events()) << "no provider is created for a client that cannot hear it";
}

TEST_F(ProviderWalk, EnumerationsLeakNoHandles) {
    RegisterUsualProviders();
    AddKeylessMember();
    // One round covers both filter states, providers that are admitted, turned away or cannot be
    // created, and both interfaces. Results are ignored because only the handle count matters, and
    // each round sets the filter anew, whatever the last one left.
    const auto round = [&] {
        for (BOOL on : {FALSE, TRUE}) {
            broker()->SetTrustFilter(on, QZ_TRUST_SIGNER1);
            EnumProviders();
            EnumProducts();
            EnumProviderProducts(kWideProvider);
            EnumProviderProducts(kSignedProvider);
            WalkSinkW sink;
            EnumProvidersW(sink);
            EnumProductsW(sink);
            EnumProviderProductsW(kKeylessMember, sink);
        }
    };
    round();  // whatever the first round sets up once for the process
    const size_t before = CountProcessHandles();
    // The rounds do the same work, so even one handle lost in each would raise the count by three.
    for (int i = 0; i < 3; ++i) round();
    EXPECT_EQ(before, CountProcessHandles());
}

}  // namespace
