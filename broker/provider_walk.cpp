// The broker's enumerating operations: the walk over the provider categories, admission
// through the trust filter, the relay that hands wide providers' records to the caller
// as ANSI records, and the Unicode interface with its widening relay and skip reports.
#include "product_enumerator.h"

#include "handles.h"
#include "qzframework.h"
#include "trust.h"

#include <cstring>
#include <memory>

namespace {

// The friendly name of a provider, as EnumProviders reads it: up to 255 characters.
constexpr DWORD kFriendlyNameSize = 256;

// The members of one category, in the registry's order. A category that cannot be
// listed, or whose class-identifier array cannot be had, has none.
struct CategoryMembers {
    std::unique_ptr<GUID[]> clsids;
    DWORD count = 0;

    bool Contains(REFCLSID clsid) const {
        for (DWORD index = 0; index < count; ++index) {
            if (std::memcmp(&clsids[index], &clsid, sizeof clsid) == 0) return true;
        }
        return false;
    }
};

CategoryMembers ReadCategory(LPCSTR category) {
    CategoryMembers members;
    DWORD count = 0;
    if (QZEnumComponents(category, nullptr, &count) != QZ_S_OK) return members;
    members.clsids = qz::AllocateArray<GUID>(count);
    if (!members.clsids) return members;
    // The second call fills at most `count` elements and says how many it filled.
    if (QZEnumComponents(category, members.clsids.get(), &count) != QZ_S_OK) return members;
    members.count = count;
    return members;
}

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

// A provider's friendly name; a name that cannot be read (no component key, no name, too
// long) is an empty text.
void ReadFriendlyName(REFCLSID clsid, char (&name)[kFriendlyNameSize]) {
    DWORD required = 0;
    if (QZGetComponentFriendlyName(clsid, name, kFriendlyNameSize, &required) != QZ_S_OK) name[0] = '\0';
    name[kFriendlyNameSize - 1] = '\0';
}

bool IsWideProvider(REFCLSID clsid) { return ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W).Contains(clsid); }

// Creates the provider, hands it to `use` (which answers what asking it gave), releases
// it and then lets every module that allows it unload, so that the next provider is
// created without this one's. The one place a provider is activated; S_OK, what `use`
// answered, or why the provider could not be created. With the trust filter on, the
// creation itself is the admission: the module is loaded from the very file that passed
// the check, so each provider is verified once.
template <typename Use>
HRESULT AskProvider(REFCLSID clsid, const TrustFilter& filter, Use use) {
    IQZProductProvider* provider = nullptr;
    const HRESULT created = qz::CreateAdmittedInstance(clsid, filter.on, filter.flags, IID_IQZProductProvider,
                                                       reinterpret_cast<LPVOID*>(&provider));
    if (created != S_OK) return created;
    // A factory may report success without an object; there is nothing to ask then.
    HRESULT asked = QZ_HRESULT_FROM_RESULT(QZ_E_CREATEINSTANCE);
    if (provider != nullptr) {
        asked = use(provider);
        provider->Release();
    }
    QZFreeUnusedLibraries();
    return asked;
}

// Asks a created provider to report through `callback`.
template <typename Callback>
HRESULT AskForProducts(REFCLSID clsid, const TrustFilter& filter, Callback callback, LPVOID context) {
    return AskProvider(clsid, filter, [&](IQZProductProvider* provider) {
        return provider->EnumProducts(reinterpret_cast<LPVOID>(callback), context);
    });
}

// Copies of a text in the other form, through the ANSI code page; null when there is no
// text or it cannot be converted. Characters the code page lacks become its default
// character.
std::unique_ptr<char[]> CopyOfText(LPCWSTR text) {
    if (text == nullptr) return nullptr;
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto copy = qz::AllocateArray<char>(size);
    if (copy && WideCharToMultiByte(CP_ACP, 0, text, -1, copy.get(), size, nullptr, nullptr) <= 0) copy.reset();
    return copy;
}

std::unique_ptr<WCHAR[]> CopyOfText(LPCSTR text) {
    if (text == nullptr) return nullptr;
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    auto copy = qz::AllocateArray<WCHAR>(length);
    if (copy && MultiByteToWideChar(CP_ACP, 0, text, -1, copy.get(), length) <= 0) copy.reset();
    return copy;
}

// Hands `callback` the record in the other form: every member copied, the size made whole
// (the incoming size member is not trusted) and the texts converted, for this call only.
template <typename To, typename From, typename Callback>
LONG HandOnConverted(const From& from, Callback callback, LPVOID context) {
    To to;
    to.cbSize = QZ_PRODUCTRECORD_SIZE;
    to.dwValue1 = from.dwValue1;
    to.dwValue2 = from.dwValue2;
    const auto text1 = CopyOfText(from.pszText1);
    const auto text2 = CopyOfText(from.pszText2);
    const auto text3 = CopyOfText(from.pszText3);
    to.pszText1 = text1.get();
    to.pszText2 = text2.get();
    to.pszText3 = text3.get();
    to.dwValue3 = from.dwValue3;
    to.dwValue4 = from.dwValue4;
    std::memcpy(to.abBlock1, from.abBlock1, sizeof to.abBlock1);
    to.dwValue5 = from.dwValue5;
    std::memcpy(to.abBlock2, from.abBlock2, sizeof to.abBlock2);
    to.dwValue6 = from.dwValue6;
    return callback(&to, context);
}

// The context handed to an ANSI provider by the Unicode interface: the client's callback
// and context, for this one call, so that nothing is kept in the broker object.
struct WideningRelay {
    QZPRODUCTCALLBACKW callback;
    LPVOID context;
};

LONG WINAPI WidenAnsiProduct(const tagQZPRODUCTRECORDA* pRecord, LPVOID pContext) {
    const auto* relay = static_cast<const WideningRelay*>(pContext);
    if (pRecord == nullptr || relay == nullptr) return 0;
    return HandOnConverted<tagQZPRODUCTRECORDW>(*pRecord, relay->callback, relay->context);
}

// The client's skip callback and whether anything was reported to it.
class SkipReports {
public:
    SkipReports(QZPROVIDERSKIPPEDCALLBACK callback, LPVOID context) : callback_(callback), context_(context) {}
    // True when `outcome` is a success; otherwise reports it for the provider.
    bool Check(REFCLSID clsid, HRESULT outcome) {
        if (SUCCEEDED(outcome)) return true;
        partial_ = true;
        if (callback_ != nullptr) {
            const GUID copy = clsid;
            callback_(&copy, outcome, context_);
        }
        return false;
    }
    HRESULT Result() const { return partial_ ? S_FALSE : S_OK; }

private:
    QZPROVIDERSKIPPEDCALLBACK callback_;
    LPVOID context_;
    bool partial_ = false;
};

// A wide provider reports to the client as it is; an ANSI one through the widening relay.
// A provider's own failure counts; any success is the same as S_OK.
HRESULT AskForWideProducts(REFCLSID clsid, const TrustFilter& filter, bool wide, QZPRODUCTCALLBACKW callback,
                           LPVOID context) {
    WideningRelay relay = {callback, context};
    const HRESULT asked = wide ? AskForProducts(clsid, filter, callback, context)
                               : AskForProducts(clsid, filter, &WidenAnsiProduct, &relay);
    return FAILED(asked) ? asked : S_OK;
}

}  // namespace

bool CQZProductEnumerator::Admits(REFCLSID rclsid) const {
    return !trustFilter_.on || qz::VerifyComponentTrust(rclsid, trustFilter_.flags) != 0;
}

template <typename Visit>
void CQZProductEnumerator::WalkAdmitted(LPCSTR pszCategory, Visit visit) const {
    WalkCategory(pszCategory, [&](const GUID& clsid) { return !Admits(clsid) || visit(clsid); });
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviders(QZPROVIDERCALLBACK pfnCallback, LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    const auto name = [&](const GUID& clsid) {
        char friendlyName[kFriendlyNameSize];
        ReadFriendlyName(clsid, friendlyName);
        return pfnCallback(&clsid, friendlyName, pContext) != 0;
    };
    // A zero answer ends the walk of one category only: the wide one is still listed.
    WalkAdmitted(QZ_CATEGORY_PRODUCT_PROVIDERS, name);
    WalkAdmitted(QZ_CATEGORY_PRODUCT_PROVIDERS_W, name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProducts(QZPRODUCTCALLBACKA pfnCallback, LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    // ANSI providers hand their records straight to the caller.
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS, [&](const GUID& clsid) {
        AskForProducts(clsid, Filter(), pfnCallback, pContext);
        return true;
    });
    // Wide providers' records go through the relay, which finds the caller here.
    relayCallback_ = pfnCallback;
    relayContext_ = pContext;
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W, [&](const GUID& clsid) {
        AskForProducts(clsid, Filter(), &RelayWideProduct, this);
        return true;
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProducts(REFCLSID rclsidProvider,
                                                                     QZPRODUCTCALLBACKA pfnCallback,
                                                                     LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    // Only membership of the wide category matters: anything else reports ANSI records.
    if (!IsWideProvider(rclsidProvider)) {
        AskForProducts(rclsidProvider, Filter(), pfnCallback, pContext);
        return S_OK;
    }
    relayCallback_ = pfnCallback;
    relayContext_ = pContext;
    AskForProducts(rclsidProvider, Filter(), &RelayWideProduct, this);
    return S_OK;
}

LONG WINAPI CQZProductEnumerator::RelayWideProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext) {
    const auto* broker = static_cast<const CQZProductEnumerator*>(pContext);
    if (pRecord == nullptr || broker == nullptr || broker->relayCallback_ == nullptr) return 0;
    return HandOnConverted<tagQZPRODUCTRECORDA>(*pRecord, broker->relayCallback_, broker->relayContext_);
}

template <typename Visit>
HRESULT CQZProductEnumerator::WalkProvidersW(QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext,
                                             Visit visit) const {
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

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProvidersW(QZPROVIDERCALLBACKW pfnCallback,
                                                               QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                               LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    return WalkProvidersW(pfnSkipped, pContext, [&](const GUID& clsid, bool) {
        // Created and released unasked, so that one that cannot be created is reported
        // here rather than named.
        const HRESULT created = AskProvider(clsid, Filter(), [](IQZProductProvider*) { return S_OK; });
        if (FAILED(created)) return created;
        char ansiName[kFriendlyNameSize];
        ReadFriendlyName(clsid, ansiName);
        WCHAR name[kFriendlyNameSize];
        if (MultiByteToWideChar(CP_ACP, 0, ansiName, -1, name, kFriendlyNameSize) <= 0) name[0] = L'\0';
        return pfnCallback(&clsid, name, pContext) != 0 ? S_OK : S_FALSE;
    });
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProductsW(QZPRODUCTCALLBACKW pfnCallback,
                                                              QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                              LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    return WalkProvidersW(pfnSkipped, pContext, [&](const GUID& clsid, bool wide) {
        return AskForWideProducts(clsid, Filter(), wide, pfnCallback, pContext);
    });
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviderProductsW(REFCLSID rclsidProvider,
                                                                      QZPRODUCTCALLBACKW pfnCallback,
                                                                      QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                                      LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    SkipReports skips(pfnSkipped, pContext);
    const GUID clsid = rclsidProvider;
    const bool wide = IsWideProvider(clsid);
    HRESULT outcome = QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED);
    if (wide || ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS).Contains(clsid)) {
        outcome = AskForWideProducts(clsid, Filter(), wide, pfnCallback, pContext);
    }
    skips.Check(clsid, outcome);
    return skips.Result();
}
