// The product broker as qz uses it: created through the framework, with the trust filter
// set as asked, listing providers and relaying their product records.
#ifndef QZ_TOOL_BROKER_CLIENT_H
#define QZ_TOOL_BROKER_CLIENT_H

#include "qzbroker.h"

#include <string>
#include <vector>

namespace qztool {

struct TrustOption {
    bool enabled = false;
    DWORD flags = 0;
};

struct ProviderInfo {
    GUID clsid;
    std::string friendlyName;
    bool ansi = false;  // a member of the ANSI provider category
    bool wide = false;  // a member of the wide provider category
};

// One record as the broker hands it to its client, its texts copied.
struct ProductInfo {
    GUID provider;
    std::string name, version, publisher;  // empty for a null text
    DWORD source = 0, scope = 0, view = 0;
    GUID productCode;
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
    bool ListProviders(std::vector<ProviderInfo>* providers);
    // The records of one provider; false when the broker fails.
    bool ListProducts(const GUID& provider, std::vector<ProductInfo>* products);

private:
    IQZProductEnumerator* broker_ = nullptr;
};

// The "--trusted[=BITS]" option; false when BITS is not a 32-bit number.
bool ParseTrustOption(bool given, const std::string& bits, TrustOption* trust);

// The convention's fields as qz shows them.
std::string SourceText(DWORD source);
std::string ScopeText(DWORD scope);
std::string ViewText(DWORD view);
std::string ProductCodeText(const GUID& code);  // empty for an all-zero block
std::string FormText(const ProviderInfo& provider);

}  // namespace qztool

#endif
