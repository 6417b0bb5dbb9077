// A registry sandbox with a broker created through the framework, provider fixtures
// registered in a line each, the call log the providers write, and the callbacks that
// collect what the broker hands on.
#ifndef QZ_TEST_PROVIDER_SANDBOX_H
#define QZ_TEST_PROVIDER_SANDBOX_H

#include "fixture_provider.h"
#include "qzbroker.h"
#include "registry_sandbox.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qztest {

// The classes the tests register, named after what they stand for. Their texts sort in
// this order, which is the order the registry lists category members in.
constexpr GUID kNoInterfaceMember = {0xB0000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID kAnsiProvider = {0xB0000001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSignedProvider = {0xB0000002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kDualProvider = {0xB0000003, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr GUID kWideProvider = {0xB0000004, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
constexpr GUID kKeylessMember = {0xB0000005, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}};
constexpr GUID kMissingModuleMember = {0xB0000006, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 6}};

// One product as the client's callback saw it; the texts copied while it ran.
struct Product {
    tagQZPRODUCTRECORDA record;
    std::optional<std::string> text1, text2, text3;
};

// The context of CollectProduct: every product in arrival order.
struct ProductSink {
    std::vector<Product> products;
};
// Keeps the product and answers its value 1 plus 0x1000, so that a test can see the
// answer reach the provider.
LONG WINAPI CollectProduct(const tagQZPRODUCTRECORDA* record, LPVOID context);

// The context of CollectProvider: each provider named, and the answers to give.
struct ProviderSink {
    struct Named {
        GUID clsid;
        std::string name;
        bool terminated;  // the name ended with a NUL within the 256-byte buffer
    };
    std::vector<Named> named;
    std::vector<BOOL> answers;  // answer i goes to call i; TRUE once they run out
};
BOOL WINAPI CollectProvider(const GUID* clsid, LPCSTR name, LPVOID context);

// The same for the Unicode interface: a wide record, its texts copied.
struct ProductW {
    tagQZPRODUCTRECORDW record;
    std::optional<std::wstring> text1, text2, text3;
};
// What the Unicode interface reports in one call, in the one context it is given:
// providers named, products, providers passed over.
struct WalkSinkW {
    struct Skip {
        GUID clsid;
        HRESULT reason;
    };
    std::vector<std::pair<GUID, std::wstring>> named;
    std::vector<Skip> skipped;
    std::vector<ProductW> products;
    size_t namesToAccept = SIZE_MAX;  // the provider callback answers zero after this many
};
// Keeps the product and answers its value 1 plus 0x1000, as CollectProduct does.
LONG WINAPI CollectProductW(const tagQZPRODUCTRECORDW* record, LPVOID context);
BOOL WINAPI CollectProviderW(const GUID* clsid, LPCWSTR name, LPVOID context);
void WINAPI CollectSkip(const GUID* clsid, HRESULT reason, LPVOID context);

// Every member of a record except its texts, as text, so that a failure shows the values.
std::string NonTextMembers(const tagQZPRODUCTRECORDA& record);
std::string NonTextMembers(const tagQZPRODUCTRECORDW& record);

class ProviderSandbox : public RegistrySandbox {
protected:
    void SetUp() override;
    void TearDown() override;

    IQZProductEnumerator* broker() const { return broker_; }
    // The same object's Unicode interface, queried once the broker exists.
    IQZProductEnumeratorW* brokerW() const { return brokerW_; }

    // Registers the module at `path` for `clsid` in `category` (none when null) the way a
    // provider registers itself, and leaves the log as it was.
    void RegisterProvider(const std::string& path, REFCLSID clsid, const char* friendlyName, const char* category);
    // The fixture module <name>.dll next to the tests, or signed\<name>.dll.
    static std::string Provider(const char* name);
    static std::string SignedProvider(const char* name);
    // The providers of most cases: two ANSI providers, one wide provider and one in both.
    void RegisterUsualProviders();

    // The log since the last ClearLog, one line per event: "<module>:<event>", where an
    // enum shows whether the provider got the client's own callback and context (client),
    // or neither (relay), and a result shows the callback's answer.
    std::vector<std::string> Events() const;
    // The log lines of one whole use of a provider: loaded, created, asked in the way
    // named, one result per answer, released and unloaded.
    static std::vector<std::string> Pass(const char* module, const char* how, const std::vector<LONG>& answers);
    void ClearLog() { log_->count = 0; }

    // The broker's operations, collected; the sinks also tell Events() which context is
    // the client's.
    std::vector<Product> EnumProducts();
    std::vector<Product> EnumProviderProducts(REFCLSID clsid);
    std::vector<ProviderSink::Named> EnumProviders(std::vector<BOOL> answers = {});
    // The Unicode interface's operations into one sink each; the result is what the
    // operation returned.
    HRESULT EnumProductsW(WalkSinkW& sink);
    HRESULT EnumProviderProductsW(REFCLSID clsid, WalkSinkW& sink);
    HRESULT EnumProvidersW(WalkSinkW& sink);

    // The answers CollectProduct gives to a set of records.
    template <typename Record, size_t N>
    static std::vector<LONG> AnswersTo(const Record (&records)[N]) {
        std::vector<LONG> answers;
        for (const Record& record : records) answers.push_back(LONG(record.dwValue1) + 0x1000);
        return answers;
    }

private:
    qz::UniqueModule logModule_;
    ProviderLog* log_ = nullptr;
    IQZProductEnumerator* broker_ = nullptr;
    IQZProductEnumeratorW* brokerW_ = nullptr;
    std::vector<const void*> clientContexts_;
};

// Log lines, and several runs' lines joined in order.
using Lines = std::vector<std::string>;
Lines Concat(std::initializer_list<Lines> parts);

}  // namespace qztest

#endif
