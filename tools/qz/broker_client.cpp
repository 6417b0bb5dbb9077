// Creating the broker and collecting what it reports.
#include "broker_client.h"

#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "handles.h"
#include "output.h"
#include "provider_turns.h"
#include "qzframework.h"
#include "verdict_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qztool {
namespace {

bool Same(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

}  // namespace

// Tells how many bytes of the record may be read. The first extended form has one fixed size once
// the record is marked as extended. The growing form goes by its own cbSize, which may exceed that
// size in a later form. Anything else counts as the plain record.
DWORD RecordExtent(const tagQZPRODUCTRECORDW& record, RecordRule rule) {
    if (rule == RecordRule::kFirstForm && QZ_PRODUCTRECORD_IS_EXTENDED(&record)) return QZ_PRODUCTRECORDEX_SIZE1;
    if (rule == RecordRule::kGrowing && record.cbSize >= QZ_PRODUCTRECORDEX_SIZE1) return record.cbSize;
    return QZ_PRODUCTRECORD_SIZE;
}

ProductInfo ProductFromRecord(const tagQZPRODUCTRECORDW& record, DWORD extent) {
    ProductInfo product;
    product.name = CopyText(record.pszText1);
    product.version = CopyText(record.pszText2);
    product.publisher = CopyText(record.pszText3);
    product.source = record.dwValue1;
    product.scope = record.dwValue2;
    product.view = record.dwValue3;
    // The code is stored as a block of bytes, so it is copied and not read through a GUID pointer.
    std::memcpy(&product.productCode, record.abBlock1, sizeof product.productCode);
    // The cast is to a larger structure than the record may really be; `extent` tells CopyDetails
    // how much of it there is.
    product.details = CopyDetails(*reinterpret_cast<const tagQZPRODUCTRECORDEXW*>(&record), extent);
    return product;
}

namespace {

bool Contains(const std::vector<GUID>& members, const GUID& clsid) {
    return std::any_of(members.begin(), members.end(), [&](const GUID& m) { return Same(m, clsid); });
}

// The members of both provider categories.
struct ProviderCategories {
    std::vector<GUID> ansi, wide;

    // Both lists are read once, so every later question about a provider is answered from the same
    // state.
    ProviderCategories() {
        ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS, &ansi);
        ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS_W, &wide);
    }
    void SetForm(ProviderInfo* provider) const {
        provider->ansi = Contains(ansi, provider->clsid);
        provider->wide = Contains(wide, provider->clsid);
    }
};

std::wstring ResultName(tagQZINTRFCRESULT result) {
    switch (result) {
        case QZ_E_LOADLIBRARY: return L"its module cannot be loaded";
        case QZ_E_NOCLASSOBJECTENTRY: return L"its module has no DllGetClassObject";
        case QZ_E_GETCLASSOBJECT: return L"its module gives no class factory";
        case QZ_E_CREATEINSTANCE: return L"its class factory fails to create it";
        case QZ_E_ACCESSDENIED: return L"access is denied";
        case QZ_E_NOTREGISTERED: return L"it is not a registered product provider";
        default: return L"the framework reports a failure (result " + std::to_wstring(result) + L")";
    }
}

// The folder qzframework.dll was loaded from, with a trailing backslash; wide, so that a
// folder outside the ANSI code page is named as it is.
std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH] = L"";
    const HMODULE framework = GetModuleHandleW(L"qzframework.dll");
    const DWORD length = framework != nullptr ? GetModuleFileNameW(framework, path, MAX_PATH) : 0;
    // GetModuleFileNameW returns the buffer size when the path was cut off, so that length counts
    // as a failure. The hint then names the file without a folder.
    if (length == 0 || length >= MAX_PATH) return L"";
    const std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

}  // namespace

std::wstring HresultText(HRESULT result) {
    wchar_t text[16];
    // Two characters of prefix, eight digits and the terminator make 11, which fits into 16.
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

BrokerClient::~BrokerClient() {
    // A turn left behind may be inside the broker still: nothing of it is released.
    if (TurnLeftBehind()) {
        growing_.forget();
        extended_.forget();
        wide_.forget();
        broker_.forget();
        return;
    }
    // Remembered now, because broker_ is empty after its reset.
    const bool created = static_cast<bool>(broker_);
    // The further interfaces are released before the broker they were queried from, and all of
    // them before the libraries are unloaded, since a release runs code in those modules.
    growing_.reset();
    extended_.reset();
    wide_.reset();
    broker_.reset();
    // Once the broker is gone, its module and the providers' may go.
    if (created) QZFreeUnusedLibraries();
}

// Returns kExitOk or the exit code of the failure it has reported. The broker comes first because
// every other interface is queried from it. wide_ is required; growing_ and extended_ may stay
// empty.
int BrokerClient::Open(const TrustOption& trust) {
    trust_ = trust;
    const tagQZINTRFCRESULT created =
        QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductEnumerator, broker_.put());
    if (created != QZ_S_OK) {
        // Nothing a failed creation left there is a reference of ours.
        broker_.forget();
        // Told apart from the other failures because the user can mend it by registering the
        // module.
        if (created == QZ_E_NOTREGISTERED) {
            return Fail(kExitNotRegistered,
                        RegisterHint(L"the product broker " + WideFromAnsi(GuidText(CLSID_QZProductEnumerator)) +
                                         L" is not registered",
                                     L"it", "qzframework.dll"));
        }
        return Fail(kExitFailure, L"cannot create the product broker: " + ResultName(created));
    }
    if (FAILED(broker_.QueryInto(IID_IQZProductEnumeratorW, &wide_))) {
        return Fail(kExitFailure, RegisterHint(L"the registered product broker has no Unicode interface; it is older "
                                               L"than qz: this qz's broker is not registered",
                                               L"it", "qzframework.dll"));
    }
    // The newest form's interface first; a broker that knows only the first form lacks it.
    if (FAILED(broker_.QueryInto(IID_IQZProductEnumeratorEx2W, &growing_))) {
        // The result is not checked: with neither extended interface Open still succeeds.
        broker_.QueryInto(IID_IQZProductEnumeratorExW, &extended_);
    }
    // A filter asked for and not set would list what it should have refused.
    const HRESULT filtered = trust.enabled ? broker_->SetTrustFilter(TRUE, trust.flags) : S_OK;
    if (FAILED(filtered)) {
        return Fail(kExitFailure, L"the broker cannot switch on its trust filter (" + HresultText(filtered) + L")");
    }
    return kExitOk;
}

std::vector<ProviderInfo> RegisteredProviders() {
    const ProviderCategories categories;
    std::vector<ProviderInfo> providers;
    const auto add = [&](const GUID& clsid) {
        ProviderInfo provider;
        provider.clsid = clsid;
        provider.friendlyName = FriendlyName(clsid);
        categories.SetForm(&provider);
        providers.push_back(provider);
    };
    // A provider in both categories is left to the second loop, so it is listed once. With A and B
    // in the ANSI category and B and C in the wide one, the list is A, B, C.
    for (const GUID& clsid : categories.ansi) {
        if (!Contains(categories.wide, clsid)) add(clsid);
    }
    for (const GUID& clsid : categories.wide) add(clsid);
    return providers;
}

bool ParseTrustOption(bool given, const std::string& bits, TrustOption* trust, std::string* error) {
    // Set before the bits are checked, so after a refusal the caller must go by the return value
    // and not by `enabled`. Without bits the filter is on with flags 0.
    trust->enabled = given;
    trust->flags = 0;
    if (!given || bits.empty()) return true;
    // Decimal, or hexadecimal with 0x; nothing may follow the number.
    char* end = nullptr;
    // std::strtoull sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    // std::strtoull would skip a leading space and accept a sign, turning -1 into a huge number.
    // For these `end` stays null, which the check below refuses.
    const unsigned long long value =
        bits[0] == '-' || bits[0] == '+' || bits[0] == ' ' ? 0 : std::strtoull(bits.c_str(), &end, 0);
    if (end == nullptr || errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
        *error = "--trusted=BITS needs a 32-bit number, for example --trusted=3 or --trusted=0x1";
        return false;
    }
    // A bit the check does not know would be ignored there: refused here, not taken silently.
    constexpr DWORD kKnownBits = QZ_TRUST_SIGNER1 | QZ_TRUST_SIGNER2;
    // With the bits 1 and 2 known, 5 leaves 4 over and is refused, while 3 leaves nothing.
    if ((value & ~static_cast<unsigned long long>(kKnownBits)) != 0) {
        *error = "--trusted=BITS takes the bits 1 (publisher 1) and 2 (publisher 2); " + bits + " holds others";
        return false;
    }
    trust->flags = static_cast<DWORD>(value);
    return true;
}

namespace {

// A framework result carried in a skip reason.
bool IsFrameworkResult(HRESULT reason) {
    // Result 0 supplies the upper half that such codes share; the lower half must then lie between
    // 0x0200 and 0x02FF.
    const HRESULT base = QZ_HRESULT_FROM_RESULT(0);
    return (reason & 0xFFFF0000) == (base & 0xFFFF0000) && (reason & 0xFFFF) >= 0x0200 && (reason & 0xFFFF) < 0x0300;
}

}  // namespace

bool IsBrokerSkipReason(HRESULT reason) { return qz::SkipMeaning(reason) != nullptr || IsFrameworkResult(reason); }

std::wstring SkipReasonText(HRESULT reason) {
    // Asked first, so a code with a meaning of its own is not read as a framework result.
    if (const wchar_t* meaning = qz::SkipMeaning(reason)) return meaning;
    // Takes the offset away again: a lower half of 0x0203 stands for result 3.
    if (IsFrameworkResult(reason)) return ResultName(static_cast<tagQZINTRFCRESULT>((reason & 0xFFFF) - 0x0200));
    return L"its EnumProducts call failed (" + FailureText(reason) + L")";
}

std::wstring FailureText(HRESULT reason) {
    std::wstring text = SystemMessage(static_cast<DWORD>(reason));
    // The full stop goes because the code follows in brackets and the text may stand inside a
    // longer sentence.
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text.empty() ? HresultText(reason) : text + L" (" + HresultText(reason) + L")";
}

std::vector<std::wstring> RegisterHint(const std::wstring& statement, const wchar_t* pronoun, const char* moduleFile) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not, which decides the command
    // shown.
    const bool underWine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    // Two lines: the statement, then the command indented on its own so that it can be copied. The
    // module path is quoted because its folder may contain spaces.
    return {statement + L"; register " + pronoun + L" with:",
            std::wstring(underWine ? L"    wine regsvr32 \"" : L"    regsvr32 \"") + ModuleFolder() +
                WideFromAnsi(moduleFile) + L"\""};
}

std::wstring FormText(const ProviderInfo& provider) {
    if (provider.ansi && provider.wide) return L"ANSI, wide";
    if (provider.wide) return L"wide";
    return provider.ansi ? L"ANSI" : L"";
}

}  // namespace qztool
