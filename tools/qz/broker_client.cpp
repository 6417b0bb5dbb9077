// Creating the broker and collecting what it reports.
#include "broker_client.h"

#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "qzframework.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qztool {
namespace {

const char* ResultName(tagQZINTRFCRESULT result) {
    switch (result) {
        case QZ_E_LOADLIBRARY: return "its module cannot be loaded";
        case QZ_E_NOCLASSOBJECTENTRY: return "its module has no DllGetClassObject";
        case QZ_E_GETCLASSOBJECT: return "its module gives no class factory";
        case QZ_E_CREATEINSTANCE: return "its class factory fails to create it";
        case QZ_E_ACCESSDENIED: return "access is denied";
        default: return "the framework reports a failure";
    }
}

// The command that registers the module qz runs with, under Wine when qz runs there.
std::string RegisterCommand() {
    char path[MAX_PATH] = "";
    const HMODULE framework = GetModuleHandleA("qzframework.dll");
    const DWORD length = framework != nullptr ? GetModuleFileNameA(framework, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH) std::strcpy(path, "qzframework.dll");
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const bool underWine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return std::string(underWine ? "wine regsvr32 \"" : "regsvr32 \"") + path + "\"";
}

std::string CopyText(LPCSTR text) { return text != nullptr ? text : ""; }

BOOL WINAPI CollectProvider(const GUID* clsid, LPCSTR friendlyName, LPVOID context) {
    auto* providers = static_cast<std::vector<ProviderInfo>*>(context);
    const bool seen = std::any_of(providers->begin(), providers->end(),
                                  [&](const ProviderInfo& p) { return IsEqualGUID(p.clsid, *clsid) != 0; });
    if (!seen) {
        ProviderInfo provider;
        provider.clsid = *clsid;
        provider.friendlyName = CopyText(friendlyName);
        providers->push_back(provider);
    }
    return TRUE;
}

struct ProductWalk {
    GUID provider;
    std::vector<ProductInfo>* products;
};

LONG WINAPI CollectProduct(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    auto* walk = static_cast<ProductWalk*>(context);
    ProductInfo product;
    product.provider = walk->provider;
    product.name = CopyText(record->pszText1);
    product.version = CopyText(record->pszText2);
    product.publisher = CopyText(record->pszText3);
    product.source = record->dwValue1;
    product.scope = record->dwValue2;
    product.view = record->dwValue3;
    std::memcpy(&product.productCode, record->abBlock1, sizeof product.productCode);
    walk->products->push_back(product);
    return 1;  // the next product, please
}

bool Contains(const std::vector<GUID>& members, const GUID& clsid) {
    return std::any_of(members.begin(), members.end(), [&](const GUID& m) { return IsEqualGUID(m, clsid) != 0; });
}

std::string Number(DWORD value) { return std::to_string(value); }

std::string HresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

BrokerClient::~BrokerClient() {
    if (broker_ != nullptr) {
        broker_->Release();
        QZFreeUnusedLibraries();
    }
}

int BrokerClient::Open(const TrustOption& trust) {
    const tagQZINTRFCRESULT created = QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                                       IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker_));
    if (created == QZ_E_NOTREGISTERED) {
        return Fail(kExitNotRegistered, "the product broker " + GuidText(CLSID_QZProductEnumerator) +
                                            " is not registered; register it with:\n    " + RegisterCommand());
    }
    if (created != QZ_S_OK) {
        broker_ = nullptr;
        return Fail(kExitFailure, std::string("cannot create the product broker: ") + ResultName(created) +
                                      " (result " + Number(created) + ")");
    }
    if (trust.enabled) broker_->SetTrustFilter(TRUE, trust.flags);
    return kExitOk;
}

bool BrokerClient::ListProviders(std::vector<ProviderInfo>* providers) {
    providers->clear();
    const HRESULT result = broker_->EnumProviders(CollectProvider, providers);
    if (FAILED(result)) {
        Fail(kExitFailure, "the broker cannot list its providers (" + HresultText(result) + ")");
        return false;
    }
    std::vector<GUID> ansi, wide;
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS, &ansi);
    ListCategoryMembers(QZ_CATEGORY_PRODUCT_PROVIDERS_W, &wide);
    for (ProviderInfo& provider : *providers) {
        provider.ansi = Contains(ansi, provider.clsid);
        provider.wide = Contains(wide, provider.clsid);
    }
    return true;
}

bool BrokerClient::ListProducts(const GUID& provider, std::vector<ProductInfo>* products) {
    ProductWalk walk = {provider, products};
    const HRESULT result = broker_->EnumProviderProducts(provider, CollectProduct, &walk);
    if (FAILED(result)) {
        Fail(kExitFailure, "the broker cannot ask provider " + GuidText(provider) + " (" + HresultText(result) + ")");
        return false;
    }
    return true;
}

bool ParseTrustOption(bool given, const std::string& bits, TrustOption* trust) {
    trust->enabled = given;
    trust->flags = 0;
    if (!given || bits.empty()) return true;
    // Decimal, or hexadecimal with 0x; nothing may follow the number.
    if (bits[0] == '-' || bits[0] == '+' || bits[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(bits.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
    trust->flags = static_cast<DWORD>(value);
    return true;
}

std::string SourceText(DWORD source) {
    switch (source) {
        case QZ_PRODUCT_SOURCE_UNKNOWN: return "";
        case QZ_PRODUCT_SOURCE_UNINSTALL: return "uninstall";
        case QZ_PRODUCT_SOURCE_INSTALLER: return "installer";
        default: return Number(source);
    }
}

std::string ScopeText(DWORD scope) {
    switch (scope) {
        case QZ_PRODUCT_SCOPE_UNKNOWN: return "";
        case QZ_PRODUCT_SCOPE_USER_MANAGED: return "user (managed)";
        case QZ_PRODUCT_SCOPE_USER: return "user";
        case QZ_PRODUCT_SCOPE_MACHINE: return "machine";
        default: return Number(scope);
    }
}

std::string ViewText(DWORD view) { return view == 0 ? "" : Number(view); }

std::string ProductCodeText(const GUID& code) { return IsEqualGUID(code, GUID_NULL) ? "" : GuidText(code); }

std::string FormText(const ProviderInfo& provider) {
    if (provider.ansi && provider.wide) return "ANSI, wide";
    if (provider.wide) return "wide";
    return provider.ansi ? "ANSI" : "";
}

}  // namespace qztool
