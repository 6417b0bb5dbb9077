// "qz providers" and "qz products": what the product broker finds, and which providers it
// could not ask.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "csv_output.h"
#include "module_image.h"
#include "output.h"
#include "product_columns.h"
#include "product_filter.h"
#include "qzframework.h"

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
    // Only "qz products" picks a provider, columns, CSV and JSON Lines.
    if (takesProvider) {
        valued.insert({"provider", "columns", "csv", "csv-separator"});
        valued.insert(ProductFilter::Options().begin(), ProductFilter::Options().end());
        flags.insert({"csv", "each-source", "ndjson"});
    }
    if (!ParseArguments(arguments, flags, valued, &options, &error) ||
        !options.positionals.empty()) {
        *exitCode = Fail(kExitUsage, error.empty() ? "unexpected argument \"" + options.positionals[0] + "\"" : error);
        return false;
    }
    if (!ParseTrustOption(options.Has("trusted"), options.Get("trusted"), &parsed->trust, &error)) {
        *exitCode = Fail(kExitUsage, error);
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

// Membership in either category is enough, so a provider with only the ANSI or only the wide form
// passes. The search stops at the first hit.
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

// Gives "name {identifier}", or the identifier alone when the name is empty, so a message can
// still be tied to one class.
std::wstring ComponentLabel(const GUID& clsid, const std::wstring& friendlyName) {
    const std::wstring text = WideFromAnsi(GuidText(clsid));
    return friendlyName.empty() ? text : friendlyName + L" " + text;
}

// What became of a provider the broker passed over, in words, told apart by looking at
// its module: missing, there but not loadable (and why, where the file says), or asked
// and failed while it ran.
std::wstring SkipReport(const SkippedProvider& skipped) {
    ComponentInfo component;
    const bool described = DescribeComponent(skipped.clsid, &component);
    const std::wstring label = L"provider " + ComponentLabel(skipped.clsid, component.friendlyName);
    if (!skipped.failure.empty()) return label + L" " + skipped.failure + L"; what it reported before is listed";
    const std::wstring& module = component.resolvedModulePath;
    const bool moduleThere = described && !module.empty() && component.resolvedModuleExists;
    const bool moduleGone = described && !module.empty() && !component.resolvedModuleExists;
    if (skipped.reason == QZ_SKIP_MODULE_MISSING && !moduleThere) {
        return label + L" was not asked: its module is missing" +
               (moduleGone ? L": " + module + L" does not exist" : L"");
    }
    if (skipped.reason == QZ_HRESULT_FROM_RESULT(QZ_E_LOADLIBRARY) && moduleThere) {
        const std::wstring why = WhyModuleCannotLoad(module);
        return label + L" was not asked: its module cannot be loaded" +
               (why.empty() ? L"" : L": " + module + L" " + why);
    }
    // The broker's own reasons; anything else the provider answered while it ran, even a
    // code that reads like the broker's (its module is there).
    if (skipped.reason != QZ_SKIP_MODULE_MISSING && IsBrokerSkipReason(skipped.reason)) {
        return label + L" was not asked: " + SkipReasonText(skipped.reason);
    }
    return label + L" failed while it ran: " + FailureText(skipped.reason) +
           L"; what it reported before is listed";
}

// Names each provider the broker passed over on the error stream; the exit code: partial
// when one was passed over.
int ReportSkipped(const BrokerClient& broker) {
    for (const SkippedProvider& skipped : broker.skipped()) Fail(kExitPartial, SkipReport(skipped));
    return broker.skipped().empty() ? kExitOk : kExitPartial;
}

// Why no provider could be asked: none is registered, none passed the trust filter, or
// each was passed over.
int NoProviders(const BrokerClient& broker) {
    ReportSkipped(broker);
    if (RegisteredProviders().empty()) {
        return Fail(kExitNoProviders,
                    RegisterHint(L"no product provider is registered", L"one", "qzprov_uninstall.dll"));
    }
    const auto& skipped = broker.skipped();
    const bool distrusted = !skipped.empty() && std::all_of(skipped.begin(), skipped.end(), [](const SkippedProvider& s) {
        return s.reason == QZ_SKIP_NOT_TRUSTED;
    });
    return Fail(kExitNoProviders, distrusted ? "no registered product provider passed the trust filter"
                                             : "no registered product provider could be asked");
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
    if (providers.empty()) return NoProviders(broker);

    Table table({L"clsid", L"name", L"form"});
    for (const ProviderInfo& provider : providers) {
        table.AddRow({Cell::Text(WideFromAnsi(GuidText(provider.clsid))), Cell::Text(provider.friendlyName),
                      Cell::Text(FormText(provider))});
    }
    table.Print(Out(), parsed.json, L"no providers");
    return ReportSkipped(broker);
}

int ListProducts(const TrustOption& trust, const GUID* only, std::vector<ListedProduct>* products, bool* asked) {
    if (asked != nullptr) *asked = false;
    std::vector<ProviderInfo> providers;
    if (only != nullptr) {
        ComponentInfo component;
        if (!DescribeComponent(*only, &component)) {
            return Fail(kExitNotRegistered, "provider " + GuidText(*only) + " is not registered");
        }
        // The broker relays any class it is asked for; qz asks only product providers.
        if (!IsProvider(*only)) {
            return Fail(kExitNotRegistered, L"class " + ComponentLabel(*only, component.friendlyName) +
                                                L" is not a product provider: it is in neither provider category");
        }
        ProviderInfo provider;
        provider.clsid = *only;
        provider.friendlyName = component.friendlyName;
        providers.push_back(provider);
    }
    BrokerClient broker;
    const int opened = broker.Open(trust);
    if (opened != kExitOk) return opened;
    // Each provider is created once, to be asked: the broker's listing would create each a
    // first time only to see that it can be.
    if (only == nullptr) providers = RegisteredProviders();
    if (providers.empty()) return NoProviders(broker);
    if (asked != nullptr) *asked = true;
    for (const ProviderInfo& provider : providers) {
        std::vector<ProductInfo> found;
        if (!broker.ListProducts(provider.clsid, &found)) return kExitFailure;
        for (ProductInfo& product : found) products->push_back({provider, std::move(product)});
    }
    if (broker.skipped().size() >= providers.size()) return NoProviders(broker);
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
    std::vector<size_t> columns = form == OutputForm::kText ? ColumnsUsed(kInTable) : AllColumns();
    if (parsed.options.Has("columns") && !ParseColumnList(parsed.options.Get("columns"), &columns, &error)) {
        return Fail(kExitUsage, error);
    }
    ProductFilter filter;
    if (!filter.Parse(parsed.options, &error)) return Fail(kExitUsage, error);
    std::vector<ListedProduct> products;
    bool asked = false;
    exitCode = ListProducts(parsed.trust, parsed.hasProvider ? &parsed.provider : nullptr, &products, &asked);
    // When every provider was passed over the listing is still given, empty, so that JSON
    // and CSV readers get a document; the exit code says why it is empty.
    const bool listed = exitCode == kExitOk || exitCode == kExitPartial || (exitCode == kExitNoProviders && asked);
    if (!listed) return exitCode;
    std::vector<ProductRow> rows = ProductRows(products, parsed.options.Has("each-source"));
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return !filter.Admits(row); }),
               rows.end());
    PrintTable(Out(), ProductTable(rows, columns), form, L"no products found");
    return exitCode;
}

}  // namespace qztool
