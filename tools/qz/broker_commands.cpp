// "qz providers" and "qz products": what the product broker finds.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

namespace qztool {
namespace {

struct BrokerArguments {
    TrustOption trust;
    bool json = false;
    bool hasProvider = false;
    GUID provider = GUID_NULL;
};

// Parses the options the broker commands share; false with the exit code in *exitCode.
bool ParseBrokerArguments(const Arguments& arguments, bool takesProvider, BrokerArguments* parsed, int* exitCode) {
    ParsedArguments options;
    std::string error;
    std::set<std::string> valued = {"trusted"};
    if (takesProvider) valued.insert("provider");
    if (!ParseArguments(arguments, {"json", "trusted"}, valued, &options, &error) ||
        !options.positionals.empty()) {
        *exitCode = Fail(kExitUsage, error.empty() ? "unexpected argument \"" + options.positionals[0] + "\"" : error);
        return false;
    }
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &parsed->trust)) {
        *exitCode = Fail(kExitUsage, "--trusted=BITS needs a 32-bit number, for example --trusted=3 or --trusted=0x1");
        return false;
    }
    parsed->json = options.Has("json");
    parsed->hasProvider = options.Has("provider");
    if (parsed->hasProvider && !ParseGuidText(options.Get("provider"), &parsed->provider)) {
        *exitCode = Fail(kExitUsage, "--provider needs a class identifier, for example "
                                     "{B8BE3B78-2EC0-4685-B720-AB6E8351AF20}");
        return false;
    }
    return true;
}

// Why no provider was admitted: none registered, or none passed the trust filter.
int NoProviders(const TrustOption& trust) {
    std::vector<GUID> ansi, wide;
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS, &ansi);
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS_W, &wide);
    if (trust.enabled && !(ansi.empty() && wide.empty())) {
        return Fail(kExitNoProviders, "no registered product provider passed the trust filter");
    }
    return Fail(kExitNoProviders, "no product providers are registered; a provider module registers itself "
                                  "with regsvr32 (for example: regsvr32 qzprov_uninstall.dll)");
}

std::string ProviderLabel(const ProviderInfo& provider) {
    return provider.friendlyName.empty() ? GuidText(provider.clsid) : provider.friendlyName;
}

}  // namespace

int RunProviders(const Arguments& arguments) {
    BrokerArguments parsed;
    int exitCode = kExitOk;
    if (!ParseBrokerArguments(arguments, false, &parsed, &exitCode)) return exitCode;
    BrokerClient broker;
    if ((exitCode = broker.Open(parsed.trust)) != kExitOk) return exitCode;
    std::vector<ProviderInfo> providers;
    if (!broker.ListProviders(&providers)) return kExitFailure;
    if (providers.empty()) return NoProviders(parsed.trust);

    Table table({"clsid", "name", "form"});
    for (const ProviderInfo& provider : providers) {
        table.AddRow({GuidText(provider.clsid), provider.friendlyName, FormText(provider)});
    }
    table.Print(parsed.json, "no providers");
    return kExitOk;
}

int RunProducts(const Arguments& arguments) {
    BrokerArguments parsed;
    int exitCode = kExitOk;
    if (!ParseBrokerArguments(arguments, true, &parsed, &exitCode)) return exitCode;
    std::vector<ProviderInfo> providers;
    if (parsed.hasProvider) {
        // Any registered component may be asked, as the broker allows.
        ComponentInfo component;
        if (!DescribeComponent(parsed.provider, &component)) {
            return Fail(kExitNotRegistered, "provider " + GuidText(parsed.provider) + " is not registered");
        }
        ProviderInfo provider;
        provider.clsid = parsed.provider;
        provider.friendlyName = component.friendlyName;
        providers.push_back(provider);
    }
    BrokerClient broker;
    if ((exitCode = broker.Open(parsed.trust)) != kExitOk) return exitCode;
    if (!parsed.hasProvider) {
        if (!broker.ListProviders(&providers)) return kExitFailure;
        if (providers.empty()) return NoProviders(parsed.trust);
    }

    Table table({"provider", "provider_clsid", "name", "version", "publisher", "source", "scope", "view",
                 "product_code"});
    table.HideInText("provider_clsid");
    for (const ProviderInfo& provider : providers) {
        std::vector<ProductInfo> products;
        if (!broker.ListProducts(provider.clsid, &products)) return kExitFailure;
        for (const ProductInfo& product : products) {
            table.AddRow({ProviderLabel(provider), GuidText(provider.clsid), product.name, product.version,
                          product.publisher, SourceText(product.source), ScopeText(product.scope),
                          ViewText(product.view), ProductCodeText(product.productCode)});
        }
    }
    table.Print(parsed.json, "no products found");
    return kExitOk;
}

}  // namespace qztool
