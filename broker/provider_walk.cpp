// The broker's enumerating operations: the walk over the provider categories, admission
// through the trust filter, and the relay that hands wide providers' records to the
// caller as ANSI records.
#include "product_enumerator.h"

#include "handles.h"
#include "qzframework.h"
#include "trust.h"

#include <cstring>

namespace {

// The friendly name of a provider, as EnumProviders reads it: up to 255 characters.
constexpr DWORD kFriendlyNameSize = 256;

// Every member of a category, in the registry's order, until `visit` answers false. A
// category that cannot be listed, or whose class-identifier array cannot be had, yields
// nothing.
template <typename Visit>
void WalkCategory(LPCSTR category, Visit visit) {
    DWORD count = 0;
    if (QZEnumComponents(category, nullptr, &count) != QZ_S_OK) return;
    const auto members = qz::AllocateArray<GUID>(count);
    if (!members) return;
    // The second call fills at most `count` elements and says how many it filled.
    if (QZEnumComponents(category, members.get(), &count) != QZ_S_OK) return;
    for (DWORD index = 0; index < count; ++index) {
        // A copy, so that nothing a visit does reaches the array being walked.
        const GUID clsid = members[index];
        if (!visit(clsid)) return;
    }
}

bool IsWideProvider(REFCLSID clsid) {
    bool wide = false;
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W, [&](const GUID& member) {
        wide = std::memcmp(&member, &clsid, sizeof member) == 0;
        return !wide;
    });
    return wide;
}

// Creates the provider, lets it report through `callback`, releases it and then lets every
// module that allows it unload, so that the next provider is created without this one's.
// With the trust filter on, the creation itself is the admission: the module is loaded
// from the very file that passed the check, so each provider is verified once.
void AskProvider(REFCLSID clsid, LPVOID callback, LPVOID context, BOOL trustFilterOn, DWORD trustFlags) {
    IQZProductProvider* provider = nullptr;
    if (qz::CreateAdmittedInstance(clsid, trustFilterOn, trustFlags, IID_IQZProductProvider,
                                   reinterpret_cast<LPVOID*>(&provider)) != S_OK) {
        return;
    }
    // A factory may report success without an object; there is nothing to ask then.
    if (provider != nullptr) {
        provider->EnumProducts(callback, context);
        provider->Release();
    }
    QZFreeUnusedLibraries();
}

template <typename Callback>
LPVOID AsProviderArgument(Callback callback) {
    return reinterpret_cast<LPVOID>(callback);
}

// An ANSI copy of a wide string on the process heap, or null when there is no string or
// it cannot be converted. Characters the code page lacks become its default character.
LPSTR AnsiCopyOfWide(LPCWSTR text, UINT codePage, DWORD flags) {
    if (text == nullptr) return nullptr;
    const int size = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto* copy = static_cast<LPSTR>(HeapAlloc(GetProcessHeap(), 0, size));
    if (copy == nullptr) return nullptr;
    if (WideCharToMultiByte(codePage, flags, text, -1, copy, size, nullptr, nullptr) <= 0) {
        HeapFree(GetProcessHeap(), 0, copy);
        return nullptr;
    }
    return copy;
}

void FreeAnsiCopy(LPSTR copy) {
    if (copy != nullptr) HeapFree(GetProcessHeap(), 0, copy);
}

}  // namespace

bool CQZProductEnumerator::Admits(REFCLSID rclsid) const {
    return !trustFilterOn_ || qz::VerifyComponentTrust(rclsid, trustFlags_) != 0;
}

template <typename Visit>
void CQZProductEnumerator::WalkAdmitted(LPCSTR pszCategory, Visit visit) const {
    WalkCategory(pszCategory, [&](const GUID& clsid) { return !Admits(clsid) || visit(clsid); });
}

HRESULT STDMETHODCALLTYPE CQZProductEnumerator::EnumProviders(QZPROVIDERCALLBACK pfnCallback, LPVOID pContext) {
    if (pfnCallback == nullptr) return E_POINTER;
    const auto name = [&](const GUID& clsid) {
        char friendlyName[kFriendlyNameSize];
        DWORD required = 0;
        // A name that cannot be read (no component key, no name, too long) is handed on
        // as an empty text.
        if (QZGetComponentFriendlyName(clsid, friendlyName, sizeof friendlyName, &required) != QZ_S_OK) {
            friendlyName[0] = '\0';
        }
        friendlyName[kFriendlyNameSize - 1] = '\0';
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
        AskProvider(clsid, AsProviderArgument(pfnCallback), pContext, trustFilterOn_, trustFlags_);
        return true;
    });
    // Wide providers' records go through the relay, which finds the caller here.
    relayCallback_ = pfnCallback;
    relayContext_ = pContext;
    WalkCategory(QZ_CATEGORY_PRODUCT_PROVIDERS_W, [&](const GUID& clsid) {
        AskProvider(clsid, AsProviderArgument(&RelayWideProduct), this, trustFilterOn_, trustFlags_);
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
        AskProvider(rclsidProvider, AsProviderArgument(pfnCallback), pContext, trustFilterOn_, trustFlags_);
        return S_OK;
    }
    relayCallback_ = pfnCallback;
    relayContext_ = pContext;
    AskProvider(rclsidProvider, AsProviderArgument(&RelayWideProduct), this, trustFilterOn_, trustFlags_);
    return S_OK;
}

LONG WINAPI CQZProductEnumerator::RelayWideProduct(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext) {
    const auto* broker = static_cast<const CQZProductEnumerator*>(pContext);
    if (pRecord == nullptr || broker == nullptr || broker->relayCallback_ == nullptr) return 0;

    // The wide record's size member is not trusted: the ANSI record is always whole.
    tagQZPRODUCTRECORDA record;
    record.cbSize = QZ_PRODUCTRECORD_SIZE;
    record.dwValue1 = pRecord->dwValue1;
    record.dwValue2 = pRecord->dwValue2;
    LPSTR const text1 = AnsiCopyOfWide(pRecord->pszText1, CP_ACP, 0);
    LPSTR const text2 = AnsiCopyOfWide(pRecord->pszText2, CP_ACP, 0);
    LPSTR const text3 = AnsiCopyOfWide(pRecord->pszText3, CP_ACP, 0);
    record.pszText1 = text1;
    record.pszText2 = text2;
    record.pszText3 = text3;
    record.dwValue3 = pRecord->dwValue3;
    record.dwValue4 = pRecord->dwValue4;
    std::memcpy(record.abBlock1, pRecord->abBlock1, sizeof record.abBlock1);
    record.dwValue5 = pRecord->dwValue5;
    std::memcpy(record.abBlock2, pRecord->abBlock2, sizeof record.abBlock2);
    record.dwValue6 = pRecord->dwValue6;

    const LONG result = broker->relayCallback_(&record, broker->relayContext_);

    FreeAnsiCopy(text1);
    FreeAnsiCopy(text2);
    FreeAnsiCopy(text3);
    return result;
}
