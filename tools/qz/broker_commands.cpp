// "qz providers" and "qz products": what the product broker finds, and which providers it
// could not ask.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "csv_output.h"
#include "output.h"
#include "product_columns.h"

#include <algorithm>

namespace qztool {
namespace {

struct BrokerArguments {
    TrustOption trust;
    bool json = false;
    bool hasProvider = false;
    GUID provider = GUID_NULL;
    ParsedArguments options;
};

// Parses the options the broker commands share; false with the exit code in *exitCode.
bool ParseBrokerArguments(const Arguments& arguments, bool takesProvider, BrokerArguments* parsed, int* exitCode) {
    ParsedArguments options;
    std::string error;
    std::set<std::string> flags = {"json", "trusted"};
    std::set<std::string> valued = {"trusted"};
    // Only "qz products" picks a provider, columns and CSV.
    if (takesProvider) {
        valued.insert({"provider", "columns", "csv"});
        flags.insert("csv");
    }
    if (!ParseArguments(arguments, flags, valued, &options, &error) ||
        !options.positionals.empty()) {
        *exitCode = Fail(kExitUsage, error.empty() ? "unexpected argument \"" + options.positionals[0] + "\"" : error);
        return false;
    }
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &parsed->trust)) {
        *exitCode = Fail(kExitUsage, "--trusted=BITS needs a 32-bit number, for example --trusted=3 or --trusted=0x1");
        return false;
    }
    parsed->json = options.Has("json");
    parsed->options = options;
    parsed->hasProvider = options.Has("provider");
    if (parsed->hasProvider && !ParseGuidText(options.Get("provider"), &parsed->provider)) {
        *exitCode = Fail(kExitUsage, "--provider needs a class identifier, for example "
                                     "{B8BE3B78-2EC0-4685-B720-AB6E8351AF20}");
        return false;
    }
    return true;
}

bool IsProvider(const GUID& clsid) {
    for (const char* category : {QZ_CATEGORY_PRODUCT_PROVIDERS, QZ_CATEGORY_PRODUCT_PROVIDERS_W}) {
        std::vector<GUID> members;
        ListCategoryMembers(category, &members);
        if (std::any_of(members.begin(), members.end(), [&](const GUID& m) { return IsEqualGUID(m, clsid) != 0; })) {
            return true;
        }
    }
    return false;
}

std::wstring ComponentLabel(const GUID& clsid, const std::wstring& friendlyName) {
    const std::wstring text = WideFromAnsi(GuidText(clsid));
    return friendlyName.empty() ? text : friendlyName + L" " + text;
}

// Names each provider the broker passed over on the error stream; the exit code: partial
// when one was passed over.
int ReportSkipped(const BrokerClient& broker) {
    for (const SkippedProvider& skipped : broker.skipped()) {
        ComponentInfo component;
        const bool described = DescribeComponent(skipped.clsid, &component);
        std::wstring why = SkipReasonText(skipped.reason);
        if (skipped.reason == QZ_SKIP_MODULE_MISSING && described && !component.resolvedModulePath.empty()) {
            why += L": " + component.resolvedModulePath + L" does not exist";
        }
        Fail(kExitPartial, L"provider " + ComponentLabel(skipped.clsid, WideFromAnsi(component.friendlyName)) +
                               L" was not asked: " + why);
    }
    return broker.skipped().empty() ? kExitOk : kExitPartial;
}

// Why no provider was admitted: none registered, or none passed the trust filter.
int NoProviders(const BrokerClient& broker, const TrustOption& trust) {
    ReportSkipped(broker);
    std::vector<GUID> ansi, wide;
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS, &ansi);
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS_W, &wide);
    if (!(ansi.empty() && wide.empty())) {
        return Fail(kExitNoProviders, trust.enabled ? "no registered product provider passed the trust filter"
                                                    : "no registered product provider could be asked");
    }
    return Fail(kExitNoProviders, RegisterHint(L"no product provider is registered", L"one", "qzprov_uninstall.dll"));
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
    if (providers.empty()) return NoProviders(broker, parsed.trust);

    Table table({L"clsid", L"name", L"form"});
    for (const ProviderInfo& provider : providers) {
        table.AddRow({Cell::Text(WideFromAnsi(GuidText(provider.clsid))), Cell::Text(provider.friendlyName),
                      Cell::Text(FormText(provider))});
    }
    table.Print(Out(), parsed.json, L"no providers");
    return ReportSkipped(broker);
}

int ListProducts(const TrustOption& trust, const GUID* only, std::vector<ListedProduct>* products) {
    std::vector<ProviderInfo> providers;
    if (only != nullptr) {
        ComponentInfo component;
        if (!DescribeComponent(*only, &component)) {
            return Fail(kExitNotRegistered, "provider " + GuidText(*only) + " is not registered");
        }
        // The broker relays any class it is asked for; qz asks only product providers.
        if (!IsProvider(*only)) {
            return Fail(kExitNotRegistered, L"class " + ComponentLabel(*only, WideFromAnsi(component.friendlyName)) +
                                                L" is not a product provider: it is in neither provider category");
        }
        ProviderInfo provider;
        provider.clsid = *only;
        provider.friendlyName = WideFromAnsi(component.friendlyName);
        providers.push_back(provider);
    }
    BrokerClient broker;
    int exitCode = broker.Open(trust);
    if (exitCode != kExitOk) return exitCode;
    if (only == nullptr) {
        if (!broker.ListProviders(&providers)) return kExitFailure;
        if (providers.empty()) return NoProviders(broker, trust);
    }
    for (const ProviderInfo& provider : providers) {
        std::vector<ProductInfo> found;
        if (!broker.ListProducts(provider.clsid, &found)) return kExitFailure;
        for (ProductInfo& product : found) products->push_back({provider, std::move(product)});
    }
    return ReportSkipped(broker);
}

int RunProducts(const Arguments& arguments) {
    BrokerArguments parsed;
    int exitCode = kExitOk;
    if (!ParseBrokerArguments(arguments, true, &parsed, &exitCode)) return exitCode;
    OutputForm form = OutputForm::kText;
    std::string error;
    if (!ParseOutputForm(parsed.options, &form, &error)) return Fail(kExitUsage, error);
    // The aligned table shows a few columns unless asked for others; JSON and CSV all.
    std::vector<size_t> columns = ColumnPositions(form == OutputForm::kText ? DefaultTextColumns() : ProductColumnNames());
    if (parsed.options.Has("columns") && !ParseColumnList(parsed.options.Get("columns"), &columns, &error)) {
        return Fail(kExitUsage, error);
    }
    std::vector<ListedProduct> products;
    exitCode = ListProducts(parsed.trust, parsed.hasProvider ? &parsed.provider : nullptr, &products);
    if (exitCode != kExitOk && exitCode != kExitPartial) return exitCode;
    PrintTable(Out(), ProductTable(products, columns), form, L"no products found");
    return exitCode;
}

}  // namespace qztool
