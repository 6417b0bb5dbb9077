// The product broker as qz uses it: created through the framework, with the trust filter
// set as asked, listing providers and relaying their product records as wide records,
// with each provider it passed over and why.
#ifndef QZ_TOOL_BROKER_CLIENT_H
#define QZ_TOOL_BROKER_CLIENT_H

#include "com_pointer.h"
#include "product_details.h"
#include "qzbroker.h"

#include <memory>
#include <string>
#include <vector>

namespace qztool {

using qz::ComPointer;

class OwnedRecord;
struct TurnOutcome;

struct TrustOption {
    bool enabled = false;
    DWORD flags = 0;
};

struct ProviderInfo {
    GUID clsid;
    std::wstring friendlyName;
    bool ansi = false;  // a member of the ANSI provider category
    bool wide = false;  // a member of the wide provider category
};

// One record as the broker hands it to its client, its texts copied.
struct ProductInfo {
    RecordText name, version, publisher;
    DWORD source = 0, scope = 0, view = 0;
    GUID productCode;
    ProductDetails details;  // all absent for a record that is not extended
};

// A provider the broker could not name or ask, and the reason it reported.
struct SkippedProvider {
    GUID clsid;
    HRESULT reason;
    std::wstring failure;  // a provider that crashed or hung: how, in words
};

class BrokerClient {
public:
    BrokerClient() = default;
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Creates the broker and sets its trust filter; on failure returns the exit code
    // and has printed why.
    int Open(const TrustOption& trust);

    // Every admitted provider once, in the broker's order; false when the broker fails.
    // The broker creates each provider to see that it can be asked.
    bool ListProviders(std::vector<ProviderInfo>* providers);
    // The records of one provider; false when the broker fails.
    bool ListProducts(const GUID& provider, std::vector<ProductInfo>* products);
    // The records of one provider as it reported them, for a provider process to hand on.
    TurnOutcome AskForRecords(const GUID& provider, std::vector<OwnedRecord>* records, HRESULT* result);
    // The providers passed over so far, each once, in the order the broker reported them.
    const std::vector<SkippedProvider>& skipped() const { return skipped_; }

private:
    // One provider's watched turn (broker_turns.cpp).
    TurnOutcome AskProvider(const GUID& provider, bool owned, std::vector<ProductInfo>* products,
                            std::vector<OwnedRecord>* records, HRESULT* result);

    TrustOption trust_;
    ComPointer<IQZProductEnumerator> broker_;
    ComPointer<IQZProductEnumeratorW> wide_;
    ComPointer<IQZProductEnumeratorEx2W> growing_;  // empty from a broker that knows only the first form
    ComPointer<IQZProductEnumeratorExW> extended_;  // asked without the above; empty from a broker older than both
    std::vector<SkippedProvider> skipped_;
};

// The interface a record came through, which decides what its size member says.
enum class RecordRule {
    kWide,       // IQZProductEnumeratorW: nothing after the wide record
    kFirstForm,  // IQZProductEnumeratorExW: the first form at exactly its size
    kGrowing,    // IQZProductEnumeratorEx2W: what the size covers
};
// The bytes of a record that hold what it says, by the rule it came under.
DWORD RecordExtent(const tagQZPRODUCTRECORDW& record, RecordRule rule);

// A record as qz keeps it: the members after the wide record that its first `extent`
// bytes hold.
ProductInfo ProductFromRecord(const tagQZPRODUCTRECORDW& record, DWORD extent);

// Every member of the provider categories once, in the order the broker asks them (the
// ANSI category's members that are not wide providers, then the wide category's), with
// their friendly names and forms, read from the registry: nothing is created.
std::vector<ProviderInfo> RegisteredProviders();

// The "--trusted[=BITS]" option; false with the message when BITS is not a number or
// holds a bit that names no publisher.
bool ParseTrustOption(bool given, const std::string& bits, TrustOption* trust, std::string* error);

// An HRESULT (or any 32-bit code) as "0x" and eight upper-case hex digits.
std::wstring HresultText(HRESULT result);

// Whether a skip reason is one the broker gives (a missing module, the trust filter, a
// failed activation), not one a provider answered.
bool IsBrokerSkipReason(HRESULT reason);
// Why the broker passed over a provider, in words.
std::wstring SkipReasonText(HRESULT reason);
// A provider's own failure: the system's words for it where it has some, and the code.
std::wstring FailureText(HRESULT reason);
// "<statement>; register <pronoun> with:" and, on a line of its own, the command that
// registers a module of qzframework.dll's folder, under Wine when qz runs there: the one
// wording of every "not registered" hint.
std::vector<std::wstring> RegisterHint(const std::wstring& statement, const wchar_t* pronoun, const char* moduleFile);

std::wstring FormText(const ProviderInfo& provider);

}  // namespace qztool

#endif
