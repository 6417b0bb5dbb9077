// The broker's product enumeration over 1, 10 and 100 registered providers of ten
// products each: against the activations alone that it makes of the same providers (what
// is left is the broker's own share), and over 100 providers against ten times over 10
// (and 10 against ten times 1), which is 1 when its cost is linear in the providers; and
// the Unicode walk over 100 wide providers with extended records against the same walk
// with the wide record they report to older clients.
#include "pairs.h"

#include "qzbroker.h"
#include "qzframework.h"

#include "fixture_provider.h"
#include "handles.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace qzbench {
namespace {

constexpr char kPairName[] = "products / activation alone";
constexpr char kLinearName[] = "products per provider";
constexpr int kProviderCounts[] = {1, 10, 100};
// Highest per-provider cost over the larger number of providers, as a share of the cost
// over the smaller, that still counts as linear: well above the repetitions' spread in
// this bench (a few per cent), well below what one more pass over the category per
// provider would add.
constexpr double kLinearTolerance = 1.15;
constexpr int kLinearFactor = 10;

// One module serves every registered provider: it answers any class identifier.
constexpr char kFixture[] = "prov_ten.dll";
constexpr DWORD kProductsEach = static_cast<DWORD>(std::size(fixture::kTenRecords));

GUID ProviderClsid(int index) {
    GUID clsid = {0x5142f000, 0xb3e7, 0x4f0c, {0x8a, 0x61, 0x6d, 0x2c, 0x0e, 0x9b, 0x7a, 0x13}};
    clsid.Data1 += static_cast<unsigned long>(index);
    return clsid;
}

std::string Providers(int count) { return std::to_string(count) + (count == 1 ? " provider" : " providers"); }

// Each number of providers has a machine registry of its own, so that the comparison of
// two numbers can change between them outside the timed calls.
std::string Area(int providers) { return "Machine" + std::to_string(providers); }

// What the client's callback met over one timed call.
struct Tally {
    DWORD products = 0;
    DWORD wrong = 0;  // records other than the provider's next one
};

bool SameText(LPCSTR got, LPCSTR expected) {
    return got == nullptr ? expected == nullptr : expected != nullptr && std::strcmp(got, expected) == 0;
}

// Every provider reports the fixture's ten records in order, so record n of the whole
// enumeration must be record n % 10 of the fixture.
LONG WINAPI CountProduct(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    auto* tally = static_cast<Tally*>(context);
    const tagQZPRODUCTRECORDA& expected = fixture::kTenRecords[tally->products++ % kProductsEach];
    tagQZPRODUCTRECORDA got = *record;
    tagQZPRODUCTRECORDA want = expected;
    got.pszText1 = got.pszText2 = got.pszText3 = want.pszText1 = want.pszText2 = want.pszText3 = nullptr;
    if (std::memcmp(&got, &want, sizeof got) != 0 || !SameText(record->pszText1, expected.pszText1) ||
        !SameText(record->pszText2, expected.pszText2) || !SameText(record->pszText3, expected.pszText3)) {
        ++tally->wrong;
    }
    return 1;
}

// The providers as a provider registers itself: its module, a friendly name, the category.
bool RegisterProviders(const std::string& path, int providers, LPCSTR category = QZ_CATEGORY_PRODUCT_PROVIDERS) {
    const qz::UniqueModule module(LoadLibraryA(path.c_str()));
    if (!module) return false;
    bool registered = true;
    for (int i = 0; i < providers && registered; ++i) {
        const std::string name = "Benchmark provider " + std::to_string(i);
        registered = QZRegisterServer(module.get(), ProviderClsid(i), name.c_str(), category, nullptr, nullptr) == QZ_S_OK;
    }
    return registered;
}

// The broker, registered by its own module and created through the framework, as a
// client gets it.
IQZProductEnumerator* CreateBroker() {
    const auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("qzframework.dll"), "DllRegisterServer")));
    void* broker = nullptr;
    if (registerServer == nullptr || FAILED(registerServer()) ||
        QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductEnumerator,
                         &broker) != QZ_S_OK) {
        return nullptr;
    }
    return static_cast<IQZProductEnumerator*>(broker);
}

struct Setup {
    qzsandbox::RegistryOverride* sandbox;
    IQZProductEnumerator* broker;
    ProviderLog* log;  // what the provider module did, written while the program holds the log
};

// The log holds exactly `passes` whole uses of a provider: each loaded its module afresh,
// created the provider, asked it for its ten products when `asked`, released it, asked
// whether the module could go and unloaded it.
bool LogShows(const ProviderLog* log, int passes, bool asked) {
    const struct {
        const char* event;
        LONG count;
    } expected[] = {{"load", passes},    {"create", passes},    {"enum", asked ? passes : 0},
                    {"result", asked ? passes * LONG(kProductsEach) : 0}, {"release", passes},
                    {"canunload", passes}, {"unload", passes}};
    LONG total = 0;
    for (const auto& event : expected) {
        LONG count = 0;
        for (LONG i = 0; i < log->count; ++i) count += std::strcmp(log->entries[i].event, event.event) == 0;
        if (count != event.count) return false;
        total += count;
    }
    return log->count == total;
}

// Puts the data in place for one timed call: the machine registry holding `providers`
// providers, and an empty log.
bool Prepare(const Setup& setup, int providers) {
    setup.log->count = 0;
    return setup.sandbox->RedirectMachine(false, Area(providers));
}

// `calls` enumerations over `providers` providers. The check: every product arrived,
// each the one expected, and every provider was used whole.
Side Enumeration(const Setup& setup, int providers, int calls, const std::string& name) {
    auto tally = std::make_shared<Tally>();
    const int passes = providers * calls;
    return {name,
            [setup, tally, providers] {
                *tally = Tally{};
                return Prepare(setup, providers);
            },
            [setup, tally, calls] {
                for (int i = 0; i < calls; ++i) {
                    if (setup.broker->EnumProducts(&CountProduct, tally.get()) != S_OK) return false;
                }
                return true;
            },
            [setup, tally, passes] {
                return tally->products == kProductsEach * static_cast<DWORD>(passes) && tally->wrong == 0 &&
                       LogShows(setup.log, passes, true);
            }};
}

// What the broker does for each provider short of asking it: create it, release it and
// let its module go, for the same providers in the same order.
Side Activations(const Setup& setup, int providers) {
    return {"QZCreateInstance",
            [setup, providers] { return Prepare(setup, providers); },
            [providers] {
                for (int i = 0; i < providers; ++i) {
                    IQZProductProvider* provider = nullptr;
                    if (QZCreateInstance(ProviderClsid(i), nullptr, 0, IID_IQZProductProvider,
                                         reinterpret_cast<void**>(&provider)) != QZ_S_OK ||
                        provider == nullptr) {
                        return false;
                    }
                    provider->Release();
                    QZFreeUnusedLibraries();
                }
                return true;
            },
            [setup, providers] { return LogShows(setup.log, providers, false); }};
}

constexpr char kExtendedPairName[] = "extended records / wide records";
constexpr char kExtendedFixture[] = "prov_extended.dll";
constexpr int kExtendedProviders = 100;
constexpr char kExtendedArea[] = "MachineExtended";
// The extended record may cost a query for the provider's extended interface and a
// larger record per product, and nothing more.
constexpr double kExtendedLimit = 1.05;
constexpr DWORD kExtendedEach = static_cast<DWORD>(std::size(fixture::kExtendedRecords));

bool AnySelected(const Bench& bench) {
    if (bench.Selected(kExtendedPairName, Providers(kExtendedProviders))) return true;
    for (int providers : kProviderCounts) {
        if (bench.Selected(kPairName, Providers(providers)) || bench.Selected(kLinearName, Providers(providers))) {
            return true;
        }
    }
    return false;
}

std::string LinearSize(int larger, int smaller) { return std::to_string(larger) + " vs " + Providers(smaller); }

std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", share * 100);
    return text;
}

// Cost per provider and per product, and the share of each enumeration that its
// activations alone take: the inverse of each repetition's ratio, so its median and
// quartiles are the inverses of the ratio's.
void AddCostTable(Bench& bench) {
    Table table{"Product enumeration: cost per provider and per product, and the share spent in activation "
                "(activation alone / EnumProducts)",
                {"Providers", "Products", "EnumProducts", "Per provider", "Per product", "Activation alone",
                 "Activation per provider", "Activation share", "IQR"},
                {}};
    for (int providers : kProviderCounts) {
        const Row* row = bench.FindRow(kPairName, Providers(providers));
        if (row == nullptr) continue;
        const double products = static_cast<double>(kProductsEach) * providers;
        table.rows.push_back({std::to_string(providers), std::to_string(static_cast<int>(products)),
                              FormatSeconds(row->moduleSeconds), FormatSeconds(row->moduleSeconds / providers),
                              FormatSeconds(row->moduleSeconds / products), FormatSeconds(row->peerSeconds),
                              FormatSeconds(row->peerSeconds / providers), Percent(1 / row->ratio) + " %",
                              Percent(1 / row->q3) + "-" + Percent(1 / row->q1) + " %"});
    }
    if (!table.rows.empty()) bench.AddTable(std::move(table));
}

// What the wide client's callback met: products, and how many were extended.
struct WideTally {
    DWORD products = 0;
    DWORD extended = 0;
};

// Record n of the walk is record n % 2 of the fixture; an extended one counts only when
// its extended members are the fixture's.
LONG WINAPI CountWideProduct(const tagQZPRODUCTRECORDW* record, LPVOID context) {
    auto* tally = static_cast<WideTally*>(context);
    const tagQZPRODUCTRECORDEXW& expected = fixture::kExtendedRecords[tally->products++ % kExtendedEach];
    if (!QZ_PRODUCTRECORD_IS_EXTENDED(record)) return 1;
    const auto* got = reinterpret_cast<const tagQZPRODUCTRECORDEXW*>(record);
    if (got->dwPresent == expected.dwPresent && got->dwEstimatedSizeKiB == expected.dwEstimatedSizeKiB) {
        ++tally->extended;
    }
    return 1;
}

LONG WINAPI CountExtendedProduct(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    return CountWideProduct(&record->base, context);
}

// One walk of the Unicode interface over the extended providers, with extended records or
// with the wide ones; the check: every product arrived, extended exactly when asked so.
Side WideWalk(const Setup& setup, IQZProductEnumeratorExW* broker, bool extended) {
    auto tally = std::make_shared<WideTally>();
    return {extended ? "EnumProductsExW" : "EnumProductsW",
            [setup, tally] {
                *tally = WideTally{};
                setup.log->count = 0;
                return setup.sandbox->RedirectMachine(false, kExtendedArea);
            },
            [broker, tally, extended] {
                return (extended ? broker->EnumProductsExW(&CountExtendedProduct, nullptr, tally.get())
                                 : broker->EnumProductsW(&CountWideProduct, nullptr, tally.get())) == S_OK;
            },
            [tally, extended] {
                const DWORD all = kExtendedEach * kExtendedProviders;
                return tally->products == all && tally->extended == (extended ? all : 0);
            }};
}

void ExtendedRecordsPair(Context& context, const Setup& setup) {
    if (!context.bench.Selected(kExtendedPairName, Providers(kExtendedProviders))) return;
    const std::string path = BesideProgram(kExtendedFixture);
    void* extended = nullptr;
    if (!context.sandbox.RedirectMachine(false, kExtendedArea) ||
        !RegisterProviders(path, kExtendedProviders, QZ_CATEGORY_PRODUCT_PROVIDERS_W) ||
        FAILED(setup.broker->QueryInterface(IID_IQZProductEnumeratorExW, &extended))) {
        std::fprintf(stderr, "products: cannot register %s or reach the broker's extended interface\n", path.c_str());
        return;
    }
    auto* broker = static_cast<IQZProductEnumeratorExW*>(extended);
    context.bench.Compare({kExtendedPairName, Providers(kExtendedProviders), WideWalk(setup, broker, true),
                           WideWalk(setup, broker, false), kExtendedLimit});
    broker->Release();
}

}  // namespace

void ProductsPair(Context& context) {
    if (!AnySelected(context.bench)) return;
    const std::string path = BesideProgram(kFixture);
    const std::string logPath = BesideProgram(QZ_PROVIDER_LOG_MODULE);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "products: %s is missing (built with the tests), skipped\n", path.c_str());
        return;
    }
    // Held for the whole pair: the provider writes its log only while the log is loaded,
    // and looking for a module that is not loaded would cost the provider a search of the
    // file system at every event, which is no part of the broker's work.
    const qz::UniqueModule logModule(LoadLibraryA(logPath.c_str()));
    const auto callLog = logModule ? reinterpret_cast<ProviderLogFunction>(reinterpret_cast<void*>(
                                         GetProcAddress(logModule.get(), "ProviderCallLog")))
                                   : nullptr;
    Setup setup{&context.sandbox, nullptr, callLog != nullptr ? callLog() : nullptr};
    bool ready = setup.log != nullptr && context.sandbox.RedirectMachine(false, Area(kProviderCounts[0])) &&
                 (setup.broker = CreateBroker()) != nullptr;
    for (int providers : kProviderCounts) {
        ready = ready && context.sandbox.RedirectMachine(false, Area(providers)) && RegisterProviders(path, providers);
    }
    if (!ready) {
        std::fprintf(stderr, "products: cannot load the provider log, or register the broker and the providers\n");
    } else {
        for (int providers : kProviderCounts) {
            context.bench.Compare({kPairName, Providers(providers), Enumeration(setup, providers, 1, "EnumProducts"),
                                   Activations(setup, providers)});
        }
        const std::string repeated = "EnumProducts x " + std::to_string(kLinearFactor);
        for (size_t i = 1; i < std::size(kProviderCounts); ++i) {
            const int larger = kProviderCounts[i];
            const int smaller = kProviderCounts[i - 1];
            if (larger != smaller * kLinearFactor) continue;
            context.bench.Compare({kLinearName, LinearSize(larger, smaller),
                                   Enumeration(setup, larger, 1, "EnumProducts"),
                                   Enumeration(setup, smaller, kLinearFactor, repeated), kLinearTolerance});
        }
        AddCostTable(context.bench);
        ExtendedRecordsPair(context, setup);
    }
    if (setup.broker != nullptr) setup.broker->Release();
    QZFreeUnusedLibraries();
    context.sandbox.Restore();
}

}  // namespace qzbench
