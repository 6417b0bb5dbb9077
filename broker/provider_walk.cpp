// The broker's provider walk: the categories' members, admission, the provider call and
// the relays between the record forms.
#include "provider_walk.h"

#include "com_pointer.h"
#include "component_key.h"
#include "handles.h"
#include "qzframework.h"
#include "trust.h"

#include <cstring>

namespace qz {
namespace {

// Creates the provider, hands it to `use` (which answers what asking it gave), releases
// it and then lets every module that allows it unload, so that the next provider is
// created without this one's. The one place a provider is activated; S_OK, what `use`
// answered, or why the provider could not be created. With the trust filter on, the
// creation itself is the admission: the module is loaded from the very file that passed
// the check, so each provider is verified once.
template <typename Use>
HRESULT AskProvider(REFCLSID clsid, const TrustFilter& filter, Use use) {
    HRESULT asked = QZ_HRESULT_FROM_RESULT(QZ_E_CREATEINSTANCE);
    {
        ComPointer<IQZProductProvider> provider;
        const HRESULT created =
            CreateAdmittedInstance(clsid, filter.on, filter.flags, IID_IQZProductProvider, provider.put());
        if (created != S_OK) {
            provider.forget();  // a failed creation hands over no reference
            return created;
        }
        // A factory may report success without an object; there is nothing to ask then.
        if (provider) asked = use(provider.get());
    }
    // The provider is released before its module may go.
    QZFreeUnusedLibraries();
    return asked;
}

// Copies of a text in the other form, through the ANSI code page; null when there is no
// text or it cannot be converted. Characters the code page lacks become its default
// character.
std::unique_ptr<char[]> CopyOfText(LPCWSTR text) {
    if (text == nullptr) return nullptr;
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto copy = AllocateArray<char>(size);
    if (copy && WideCharToMultiByte(CP_ACP, 0, text, -1, copy.get(), size, nullptr, nullptr) <= 0) copy.reset();
    return copy;
}

std::unique_ptr<WCHAR[]> CopyOfText(LPCSTR text) {
    if (text == nullptr) return nullptr;
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    auto copy = AllocateArray<WCHAR>(length);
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

// The bytes of a record that hold what it says, by the rule it was reported under.
DWORD RecordExtent(DWORD size, SizeRule rule) {
    if (rule == SizeRule::kFirstForm && size == QZ_PRODUCTRECORDEX_SIZE1) return size;
    if (rule == SizeRule::kGrowing && size >= QZ_PRODUCTRECORDEX_SIZE1) return size;
    return QZ_PRODUCTRECORD_SIZE;
}

// Another interface of a provider, owned; empty on failure, whatever the provider left.
template <typename Interface>
HRESULT QueryProvider(IQZProductProvider* provider, REFIID iid, ComPointer<Interface>& into) {
    const HRESULT result = provider->QueryInterface(iid, into.put());
    if (FAILED(result)) into.forget();
    return result;
}

// Asks a provider for extended records through the newest interface it answers; a client
// of the first form takes a provider's first-form and wide records as they came.
HRESULT AskForExtendedProducts(IQZProductProvider* provider, QZPRODUCTCALLBACKW callback, LPVOID context,
                               WideRecords records) {
    RecordRelay relay = {callback, context, SizeRule::kGrowing,
                         records == WideRecords::kFirstForm ? DWORD(QZ_PRODUCTRECORDEX_SIZE1) : MAXDWORD};
    const auto relayed = reinterpret_cast<LPVOID>(&RelayExtendedProduct);
    ComPointer<IQZProductProviderEx2> growing;
    if (SUCCEEDED(QueryProvider(provider, IID_IQZProductProviderEx2, growing)) && growing) {
        return growing->EnumProductsEx2(relayed, &relay);
    }
    const bool asItCame = records == WideRecords::kFirstForm;
    ComPointer<IQZProductProviderEx> firstForm;
    if (SUCCEEDED(QueryProvider(provider, IID_IQZProductProviderEx, firstForm)) && firstForm) {
        relay.rule = SizeRule::kFirstForm;
        return asItCame ? firstForm->EnumProductsEx(reinterpret_cast<LPVOID>(callback), context)
                        : firstForm->EnumProductsEx(relayed, &relay);
    }
    relay.rule = SizeRule::kWide;
    return asItCame ? provider->EnumProducts(reinterpret_cast<LPVOID>(callback), context)
                    : provider->EnumProducts(relayed, &relay);
}

// A relay's callback: the record converted for the client, or 0 (stop) without a record.
template <typename To, typename RelayContext, typename From>
LONG Relay(const From* pRecord, LPVOID pContext) {
    const auto* relay = static_cast<const RelayContext*>(pContext);
    if (pRecord == nullptr || relay == nullptr) return 0;
    return HandOnConverted<To>(*pRecord, relay->callback, relay->context);
}

}  // namespace

bool CategoryMembers::Contains(REFCLSID clsid) const {
    for (DWORD index = 0; index < count; ++index) {
        if (IsEqualGUID(clsids[index], clsid)) return true;
    }
    return false;
}

CategoryMembers ReadCategory(LPCSTR category) {
    CategoryMembers members;
    DWORD count = 0;
    if (QZEnumComponents(category, nullptr, &count) != QZ_S_OK) return members;
    members.clsids = AllocateArray<GUID>(count);
    if (!members.clsids) return members;
    // The second call fills at most `count` elements and says how many it filled.
    if (QZEnumComponents(category, members.clsids.get(), &count) != QZ_S_OK) return members;
    members.count = count;
    return members;
}

bool IsWideProvider(REFCLSID clsid) { return ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W).Contains(clsid); }

bool IsAnsiProvider(REFCLSID clsid) { return ReadCategory(QZ_CATEGORY_PRODUCT_PROVIDERS).Contains(clsid); }

bool Admits(const TrustFilter& filter, REFCLSID clsid) {
    return !filter.on || VerifyComponentTrust(clsid, filter.flags) != 0;
}

void ReadFriendlyName(REFCLSID clsid, char (&name)[kFriendlyNameSize]) {
    DWORD required = 0;
    if (QZGetComponentFriendlyName(clsid, name, kFriendlyNameSize, &required) != QZ_S_OK) name[0] = '\0';
    name[kFriendlyNameSize - 1] = '\0';
}

// Read wide from the component key, so that a name outside the ANSI code page is handed
// on as the registry holds it.
void ReadFriendlyName(REFCLSID clsid, WCHAR (&name)[kFriendlyNameSize]) {
    KeyPath key;
    if (ComponentKeyPath(clsid, key) != QZ_S_OK ||
        ReadComponentText(key, nullptr, name, kFriendlyNameSize) != ERROR_SUCCESS) {
        name[0] = L'\0';
    }
}

HRESULT AskForProducts(REFCLSID clsid, const TrustFilter& filter, LPVOID callback, LPVOID context) {
    return AskProvider(clsid, filter, [&](IQZProductProvider* provider) {
        return provider->EnumProducts(callback, context);
    });
}

HRESULT CreateProvider(REFCLSID clsid, const TrustFilter& filter) {
    return AskProvider(clsid, filter, [](IQZProductProvider*) { return S_OK; });
}

LONG WINAPI NarrowWideProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext) {
    return Relay<tagQZPRODUCTRECORDA, NarrowingRelay>(pRecord, pContext);
}

LONG WINAPI WidenAnsiProduct(const tagQZPRODUCTRECORDA* pRecord, LPVOID pContext) {
    return Relay<tagQZPRODUCTRECORDW, WideningRelay>(pRecord, pContext);
}

LONG WINAPI RelayExtendedProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext) {
    const auto* relay = static_cast<const RecordRelay*>(pContext);
    if (pRecord == nullptr || relay == nullptr) return 0;
    const DWORD extent = RecordExtent(pRecord->cbSize, relay->rule);
    const DWORD handed = extent < relay->limit ? extent : relay->limit;
    if (handed == pRecord->cbSize) return relay->callback(pRecord, relay->context);
    // Shorter than the record the broker knows: the copy holds all of it.
    tagQZPRODUCTRECORDEXW copy;
    std::memcpy(&copy, pRecord, handed);
    copy.base.cbSize = handed;
    return relay->callback(&copy.base, relay->context);
}

HRESULT AskForAnsiProducts(REFCLSID clsid, const TrustFilter& filter, bool wide, QZPRODUCTCALLBACKA callback,
                           LPVOID context) {
    NarrowingRelay relay = {callback, context};
    return wide ? AskForProducts(clsid, filter, reinterpret_cast<LPVOID>(&NarrowWideProduct), &relay)
                : AskForProducts(clsid, filter, reinterpret_cast<LPVOID>(callback), context);
}

HRESULT AskForWideProducts(REFCLSID clsid, const TrustFilter& filter, bool wide, QZPRODUCTCALLBACKW callback,
                           LPVOID context, WideRecords records) {
    WideningRelay relay = {callback, context};
    HRESULT asked;
    if (!wide) {
        asked = AskForProducts(clsid, filter, reinterpret_cast<LPVOID>(&WidenAnsiProduct), &relay);
    } else if (records == WideRecords::kWide) {
        asked = AskForProducts(clsid, filter, reinterpret_cast<LPVOID>(callback), context);
    } else {
        asked = AskProvider(clsid, filter, [&](IQZProductProvider* provider) {
            return AskForExtendedProducts(provider, callback, context, records);
        });
    }
    return FAILED(asked) ? asked : S_OK;
}

bool SkipReports::Check(REFCLSID clsid, HRESULT outcome) {
    if (SUCCEEDED(outcome)) return true;
    partial_ = true;
    if (callback_ != nullptr) {
        const GUID copy = clsid;
        callback_(&copy, outcome, context_);
    }
    return false;
}

}  // namespace qz
