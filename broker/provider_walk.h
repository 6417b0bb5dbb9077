// The broker's provider walk: the provider categories and their members, admission by the
// trust filter, the one call that creates and asks a provider, and the relays that hand a
// provider's records to the client in the form the client asked for.
#ifndef QZ_PROVIDER_WALK_H
#define QZ_PROVIDER_WALK_H

#include "qzbroker.h"

#include <memory>

namespace qz {

// What SetTrustFilter set: whether only checked providers are named or asked, and the
// publisher bits the check demands.
struct TrustFilter {
    BOOL on = FALSE;
    DWORD flags = 0;
};

// The friendly name of a provider, as the broker reads it: up to 255 characters (in the
// ANSI form, bytes).
constexpr DWORD kFriendlyNameSize = 256;

// The members of one category, in the registry's order. A category that cannot be
// listed, or whose class-identifier array cannot be had, has none.
struct CategoryMembers {
    std::unique_ptr<GUID[]> clsids;
    DWORD count = 0;

    bool Contains(REFCLSID clsid) const;
};
CategoryMembers ReadCategory(LPCSTR category);
bool IsWideProvider(REFCLSID clsid);
bool IsAnsiProvider(REFCLSID clsid);

// Every member of a category, in the registry's order, until `visit` answers false.
template <typename Visit>
void WalkCategory(LPCSTR category, Visit visit) {
    const CategoryMembers members = ReadCategory(category);
    for (DWORD index = 0; index < members.count; ++index) {
        // A copy, so that nothing a visit does reaches the array being walked.
        const GUID clsid = members.clsids[index];
        if (!visit(clsid)) return;
    }
}

// Whether the filter lets a provider be named by EnumProviders, which creates nothing;
// the other walks are admitted by the creation itself.
bool Admits(const TrustFilter& filter, REFCLSID clsid);

// A provider's friendly name; a name that cannot be read (no component key, no name, too
// long) is an empty text.
void ReadFriendlyName(REFCLSID clsid, char (&name)[kFriendlyNameSize]);
void ReadFriendlyName(REFCLSID clsid, WCHAR (&name)[kFriendlyNameSize]);

// The provider call: creates the provider (with the filter on, the creation is the
// admission), asks it to report through `callback`, releases it and lets every module
// that allows it unload. S_OK, what EnumProducts answered, or why the provider could not
// be created.
HRESULT AskForProducts(REFCLSID clsid, const TrustFilter& filter, LPVOID callback, LPVOID context);
// Creates the provider and releases it unasked: S_OK, or why it could not be created.
HRESULT CreateProvider(REFCLSID clsid, const TrustFilter& filter);

// The relays: the contexts handed to a provider of the other form, holding the client's
// callback and context for one call, and the callbacks that convert each record and pass
// it on.
struct NarrowingRelay {
    QZPRODUCTCALLBACKA callback;
    LPVOID context;
};
LONG WINAPI NarrowWideProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext);
struct WideningRelay {
    QZPRODUCTCALLBACKW callback;
    LPVOID context;
};
LONG WINAPI WidenAnsiProduct(const tagQZPRODUCTRECORDA* pRecord, LPVOID pContext);

// Asks a provider for ANSI records: an ANSI provider reports to the client as it is, a
// wide one through the narrowing relay. What the provider call answered.
HRESULT AskForAnsiProducts(REFCLSID clsid, const TrustFilter& filter, bool wide, QZPRODUCTCALLBACKA callback,
                           LPVOID context);
// What a wide client takes: the wide record alone, the first form of the extended record
// (read by its exact size), or every later form (read where the size covers a member).
enum class WideRecords { kWide, kFirstForm, kGrowing };

// What the size member of a provider's record says, by the interface it was asked through:
// nothing (EnumProducts: a wide record, whatever its size member holds), the first form
// where it is exactly that form's size (IQZProductProviderEx), or the form whose size it
// is, from the first on (IQZProductProviderEx2).
enum class SizeRule { kWide, kFirstForm, kGrowing };

// The relay between a provider asked for extended records and the client: each record
// handed on with a size member that tells the truth by the client's rule, cut to `limit`
// bytes where it is longer.
struct RecordRelay {
    QZPRODUCTCALLBACKW callback;
    LPVOID context;
    SizeRule rule;
    DWORD limit;
};
LONG WINAPI RelayExtendedProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext);

// Asks a provider for wide records: a wide provider reports to the client (for extended
// records through the newest interface it answers, IQZProductProviderEx2 or
// IQZProductProviderEx, its records by the client's rule), an ANSI one through the
// widening relay. A provider's own failure counts; any success is the same as S_OK.
HRESULT AskForWideProducts(REFCLSID clsid, const TrustFilter& filter, bool wide, QZPRODUCTCALLBACKW callback,
                           LPVOID context, WideRecords records);

// The client's skip callback and whether anything was reported to it.
class SkipReports {
public:
    SkipReports(QZPROVIDERSKIPPEDCALLBACK callback, LPVOID context) : callback_(callback), context_(context) {}
    // True when `outcome` is a success; otherwise reports it for the provider.
    bool Check(REFCLSID clsid, HRESULT outcome);
    HRESULT Result() const { return partial_ ? S_FALSE : S_OK; }

private:
    QZPROVIDERSKIPPEDCALLBACK callback_;
    LPVOID context_;
    bool partial_ = false;
};

// The Unicode interface's walk: every provider once, in the registry's order, the ANSI
// category's first and a member of both categories as a wide provider. `visit` (class,
// wide) answers S_OK to go on, S_FALSE to stop, or a failure, which is reported as the
// provider's skip reason. S_OK when nothing was reported, else S_FALSE.
template <typename Visit>
HRESULT WalkProvidersW(QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext, Visit visit) {
    SkipReports skips(pfnSkipped, pContext);
    const CategoryMembers ansi = ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS);
    const CategoryMembers wide = ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    // False once the visit asked to stop.
    const auto one = [&](const GUID& clsid, bool isWide) {
        const HRESULT outcome = visit(clsid, isWide);
        return !skips.Check(clsid, outcome) || outcome == S_OK;
    };
    for (DWORD index = 0; index < ansi.count; ++index) {
        const GUID clsid = ansi.clsids[index];
        if (!wide.Contains(clsid) && !one(clsid, false)) return skips.Result();
    }
    for (DWORD index = 0; index < wide.count; ++index) {
        const GUID clsid = wide.clsids[index];
        if (!one(clsid, true)) return skips.Result();
    }
    return skips.Result();
}

}  // namespace qz

#endif
