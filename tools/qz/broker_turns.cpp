// The broker's walks as qz takes them: each provider's turn watched on a thread of its own,
// and once one was left behind (it crashed or hung), every provider after it asked in a
// process of its own.
#include "broker_client.h"
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "isolated_provider.h"
#include "output.h"
#include "provider_turns.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

namespace qztool {
namespace {

bool Same(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// What one turn collects, filled on the turn's thread. Closed once qz stops waiting: a
// turn left behind that still reports is told to stop, and nothing more is kept.
struct TurnCollection {
    std::mutex lock;
    bool closed = false;
    bool owned = false;  // records kept as reported (to hand on), not as qz lists them
    std::vector<ProviderInfo> providers;
    std::vector<ProductInfo> products;
    std::vector<OwnedRecord> records;
    std::vector<SkippedProvider> skipped;
    HRESULT result = S_OK;
    std::exception_ptr failure;  // what a callback threw, thrown again once the broker returned

    // Runs `add` under the lock unless closed or failed; false (stop) then. No exception
    // crosses the broker's frames.
    template <typename Add>
    bool Keep(Add add) noexcept {
        try {
            const std::lock_guard<std::mutex> held(lock);
            if (closed || failure) return false;
            try {
                add();
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
            return true;
        } catch (...) {
            return false;
        }
    }
    void Close() {
        const std::lock_guard<std::mutex> held(lock);
        closed = true;
    }
};

BOOL WINAPI TurnProvider(const GUID* clsid, LPCWSTR friendlyName, LPVOID context) {
    auto* turn = static_cast<TurnCollection*>(context);
    return turn->Keep([&] {
        const bool seen = std::any_of(turn->providers.begin(), turn->providers.end(),
                                      [&](const ProviderInfo& p) { return Same(p.clsid, *clsid); });
        if (seen) return;
        ProviderInfo provider;
        provider.clsid = *clsid;
        provider.friendlyName = CopyText(friendlyName).text;
        turn->providers.push_back(provider);
    });
}

void WINAPI TurnSkipped(const GUID* clsid, HRESULT reason, LPVOID context) {
    auto* turn = static_cast<TurnCollection*>(context);
    turn->Keep([&] { turn->skipped.push_back({*clsid, reason, L""}); });
}

LONG Product(const tagQZPRODUCTRECORDW* record, RecordRule rule, LPVOID context) {
    auto* turn = static_cast<TurnCollection*>(context);
    if (record == nullptr) return 1;
    return turn->Keep([&] {
        const DWORD extent = RecordExtent(*record, rule);
        if (turn->owned) {
            turn->records.emplace_back(*record, extent);
        } else {
            turn->products.push_back(ProductFromRecord(*record, extent));
        }
    }) ? 1 : 0;
}

LONG WINAPI TurnProduct(const tagQZPRODUCTRECORDW* record, LPVOID context) {
    return Product(record, RecordRule::kWide, context);
}

template <RecordRule kRule>
LONG WINAPI TurnExtendedProduct(const tagQZPRODUCTRECORDEXW* record, LPVOID context) {
    return Product(record != nullptr ? &record->base : nullptr, kRule, context);
}

void AddSkipped(std::vector<SkippedProvider>* to, const SkippedProvider& skipped) {
    const bool seen = std::any_of(to->begin(), to->end(), [&](const SkippedProvider& s) { return Same(s.clsid, skipped.clsid); });
    if (!seen) to->push_back(skipped);
}

// A failed turn as a skip: the reason a code no provider gives, the words its own.
SkippedProvider FailedTurn(const GUID& clsid, const TurnOutcome& outcome) {
    return {clsid, E_ABORT, TurnFailureText(outcome, ProviderTimeout())};
}

}  // namespace

TurnOutcome BrokerClient::AskProvider(const GUID& provider, bool owned, std::vector<ProductInfo>* products,
                                      std::vector<OwnedRecord>* records, HRESULT* result) {
    // Shared with the turn's thread, which may outlive this call.
    auto turn = std::make_shared<TurnCollection>();
    turn->owned = owned;
    IQZProductEnumeratorW* wide = wide_.get();
    IQZProductEnumeratorExW* extended = extended_.get();
    IQZProductEnumeratorEx2W* growing = growing_.get();
    const TurnOutcome outcome = RunTurn(
        [turn, wide, extended, growing, provider] {
            if (growing != nullptr) {
                turn->result = growing->EnumProviderProductsEx2W(
                    provider, TurnExtendedProduct<RecordRule::kGrowing>, TurnSkipped, turn.get());
            } else if (extended != nullptr) {
                turn->result = extended->EnumProviderProductsExW(
                    provider, TurnExtendedProduct<RecordRule::kFirstForm>, TurnSkipped, turn.get());
            } else {
                turn->result = wide->EnumProviderProductsW(provider, TurnProduct, TurnSkipped, turn.get());
            }
        },
        ProviderTimeout());
    turn->Close();
    if (outcome.done() && turn->failure) std::rethrow_exception(turn->failure);
    for (const SkippedProvider& skipped : turn->skipped) AddSkipped(&skipped_, skipped);
    if (!outcome.done()) AddSkipped(&skipped_, FailedTurn(provider, outcome));
    if (products != nullptr) std::move(turn->products.begin(), turn->products.end(), std::back_inserter(*products));
    if (records != nullptr) std::move(turn->records.begin(), turn->records.end(), std::back_inserter(*records));
    *result = outcome.done() ? turn->result : S_OK;
    return outcome;
}

TurnOutcome BrokerClient::AskForRecords(const GUID& provider, std::vector<OwnedRecord>* records, HRESULT* result) {
    return AskProvider(provider, true, nullptr, records, result);
}

bool BrokerClient::ListProducts(const GUID& provider, std::vector<ProductInfo>* products) {
    if (TurnLeftBehind()) {
        IsolatedAnswer answer;
        const TurnOutcome outcome = AskInOwnProcess(provider, trust_, &answer);
        for (OwnedRecord& record : answer.records) {
            products->push_back(ProductFromRecord(record.Record().base, record.extent()));
        }
        for (const SkippedProvider& skipped : answer.skipped) AddSkipped(&skipped_, skipped);
        if (!outcome.done()) AddSkipped(&skipped_, FailedTurn(provider, outcome));
        return true;
    }
    HRESULT result = S_OK;
    AskProvider(provider, false, products, nullptr, &result);
    if (FAILED(result)) {
        Fail(kExitFailure, L"the broker cannot ask provider " + WideFromAnsi(GuidText(provider)) + L" (" +
                               HresultText(result) + L")");
        return false;
    }
    return true;
}

bool BrokerClient::ListProviders(std::vector<ProviderInfo>* providers) {
    providers->clear();
    auto turn = std::make_shared<TurnCollection>();
    IQZProductEnumeratorW* wide = wide_.get();
    const TurnOutcome outcome = RunTurn(
        [turn, wide] { turn->result = wide->EnumProvidersW(TurnProvider, TurnSkipped, turn.get()); }, ProviderTimeout());
    turn->Close();
    if (outcome.done() && turn->failure) std::rethrow_exception(turn->failure);
    *providers = turn->providers;
    for (const SkippedProvider& skipped : turn->skipped) AddSkipped(&skipped_, skipped);
    const std::vector<ProviderInfo> registered = RegisteredProviders();
    if (!outcome.done()) {
        // The walk failed at the first provider it had neither named nor passed over; each
        // after that is created in a process of its own, where only a failure to create
        // it keeps it from being named.
        bool blamed = false;
        for (const ProviderInfo& provider : registered) {
            const auto same = [&](const GUID& clsid) { return Same(clsid, provider.clsid); };
            if (std::any_of(providers->begin(), providers->end(), [&](const ProviderInfo& p) { return same(p.clsid); }) ||
                std::any_of(skipped_.begin(), skipped_.end(), [&](const SkippedProvider& s) { return same(s.clsid); })) {
                continue;
            }
            if (!blamed) {
                blamed = true;
                AddSkipped(&skipped_, FailedTurn(provider.clsid, outcome));
                continue;
            }
            IsolatedAnswer answer;
            const TurnOutcome asked = AskInOwnProcess(provider.clsid, trust_, &answer);
            const auto created = std::find_if(answer.skipped.begin(), answer.skipped.end(), [](const SkippedProvider& s) {
                return !s.failure.empty() || IsBrokerSkipReason(s.reason);
            });
            if (!asked.done()) {
                AddSkipped(&skipped_, FailedTurn(provider.clsid, asked));
            } else if (created != answer.skipped.end()) {
                AddSkipped(&skipped_, *created);
            } else {
                providers->push_back(provider);
            }
        }
    } else if (FAILED(turn->result)) {
        Fail(kExitFailure, L"the broker cannot list its providers (" + HresultText(turn->result) + L")");
        return false;
    }
    for (ProviderInfo& provider : *providers) {
        const auto form = std::find_if(registered.begin(), registered.end(),
                                       [&](const ProviderInfo& r) { return Same(r.clsid, provider.clsid); });
        if (form != registered.end()) {
            provider.ansi = form->ansi;
            provider.wide = form->wide;
        }
    }
    return true;
}

}  // namespace qztool
