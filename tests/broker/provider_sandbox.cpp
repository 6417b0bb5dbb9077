// The broker test fixture: a sandboxed registry with the broker registered and created
// through the framework, provider registration, and the providers' call log.
#include "provider_sandbox.h"

#include "component_fixtures.h"
#include "qzframework.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qztest {
namespace {

// TearDown demands that each of these be gone. They are paths relative to the executable's
// directory, without ".dll", so the signed module carries its subdirectory; a fixture that is not
// listed is not checked.
const char* const kProviderModules[] = {"prov_ansi", "prov_wide", "prov_dual", "prov_fails",
                                        "signed\\prov_ansi_one"};

// Null and empty stay apart: a null pointer gives nullopt, while "" gives an optional that holds
// an empty string.
template <typename Char>
std::optional<std::basic_string<Char>> Copy(const Char* text) {
    if (text == nullptr) return std::nullopt;
    return std::basic_string<Char>(text);
}

// One template serves both widths because it reads only members that the two records share by
// name. An expected wide record and a received ANSI one thus become comparable strings.
template <typename Record>
std::string Members(const Record& record) {
    char text[64];
    std::snprintf(text, sizeof text, "size %lu values %lx %lx %lx %lx %lx %lx blocks ",
                  static_cast<unsigned long>(record.cbSize), static_cast<unsigned long>(record.dwValue1),
                  static_cast<unsigned long>(record.dwValue2), static_cast<unsigned long>(record.dwValue3),
                  static_cast<unsigned long>(record.dwValue4), static_cast<unsigned long>(record.dwValue5),
                  static_cast<unsigned long>(record.dwValue6));
    std::string members = text;
    for (const BYTE* block : {record.abBlock1, record.abBlock2}) {
        for (size_t i = 0; i < 16; ++i) {
            std::snprintf(text, sizeof text, "%02x", block[i]);
            members += text;
        }
        members += ' ';
    }
    return members;
}

// Keeps a record with copies of its texts; the answer tells the records apart.
template <typename Sink, typename Record>
LONG Collect(const Record* record, LPVOID context) {
    auto* sink = static_cast<Sink*>(context);
    // The whole record is copied, so its own text pointers still lead to memory of whoever called.
    // After the callback has returned, read the texts from the three copies.
    sink->products.push_back({*record, Copy(record->pszText1), Copy(record->pszText2), Copy(record->pszText3)});
    // A record whose value 1 is 0x11 is answered 0x1011. AnswersTo in the header computes the same
    // sum, so the two must change together.
    return LONG(record->dwValue1) + 0x1000;
}

}  // namespace

// The address of this function also matters: Events() compares it with the callback a provider
// received to tell the client's own callback from the relay's.
LONG WINAPI CollectProduct(const tagQZPRODUCTRECORDA* record, LPVOID context) {
    return Collect<ProductSink>(record, context);
}

BOOL WINAPI CollectProvider(const GUID* clsid, LPCSTR name, LPVOID context) {
    auto* sink = static_cast<ProviderSink*>(context);
    // The search stops at the 256 bytes of the name buffer. Without a NUL among them, exactly 256
    // characters are kept and the entry is marked unterminated, so the test fails instead of
    // reading on.
    const void* end = std::memchr(name, '\0', 256);
    sink->named.push_back({*clsid, end != nullptr ? std::string(name) : std::string(name, 256), end != nullptr});
    // The entry is already stored, so the index of this call is the size less one. With answers
    // {FALSE}, call 0 gets FALSE and call 1, past the end, gets TRUE.
    const size_t call = sink->named.size() - 1;
    return call < sink->answers.size() ? sink->answers[call] : TRUE;
}

LONG WINAPI CollectProductW(const tagQZPRODUCTRECORDW* record, LPVOID context) {
    return Collect<WalkSinkW>(record, context);
}

BOOL WINAPI CollectProviderW(const GUID* clsid, LPCWSTR name, LPVOID context) {
    auto* sink = static_cast<WalkSinkW*>(context);
    sink->named.emplace_back(*clsid, name);
    // The name is recorded before the comparison, so with a limit of 1 the first name is kept and
    // answered zero. The default limit of SIZE_MAX is never reached.
    return sink->named.size() < sink->namesToAccept;
}

void WINAPI CollectSkip(const GUID* clsid, HRESULT reason, LPVOID context) {
    static_cast<WalkSinkW*>(context)->skipped.push_back({*clsid, reason});
}

std::string NonTextMembers(const tagQZPRODUCTRECORDA& record) { return Members(record); }
std::string NonTextMembers(const tagQZPRODUCTRECORDW& record) { return Members(record); }

void ProviderSandbox::SetUp() {
    RegistrySandbox::SetUp();
    // Without them Wine's trust service accepts every file, and keeps doing so.
    CopyCryptographySettings();

    // This reference is held until TearDown, because log_ points at what the module's export
    // returned and has to outlast every provider's load and unload.
    logModule_.reset(LoadLibraryA(FixturePath("provider_log").c_str()));
    ASSERT_TRUE(logModule_);
    const auto callLog = reinterpret_cast<ProviderLogFunction>(
        reinterpret_cast<void*>(GetProcAddress(logModule_.get(), "ProviderCallLog")));
    ASSERT_NE(nullptr, callLog);
    log_ = callLog();
    ClearLog();

    // The broker enters itself in the component registry, as regsvr32 would have it do.
    const auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("qzframework.dll"), "DllRegisterServer")));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
    void* broker = nullptr;
    ASSERT_EQ(QZ_S_OK,
              QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IQZProductEnumerator, &broker));
    broker_ = static_cast<IQZProductEnumerator*>(broker);
    ASSERT_NE(nullptr, broker_);
    void* unicode = nullptr;
    // A successful QueryInterface adds a reference, so the object now has two for TearDown to give
    // back.
    ASSERT_EQ(S_OK, broker_->QueryInterface(IID_IQZProductEnumeratorW, &unicode));
    brokerW_ = static_cast<IQZProductEnumeratorW*>(unicode);
}

void ProviderSandbox::TearDown() {
    // Pointers may be null here, since gtest runs TearDown even after an ASSERT has cut SetUp
    // short. The Unicode interface goes first, so that the release below is the last one and must
    // return zero; a reference lost anywhere in the test shows there.
    if (brokerW_ != nullptr) brokerW_->Release();
    if (broker_ != nullptr) {
        EXPECT_EQ(0u, broker_->Release());
    }
    // Modules can go only once their objects are released, so this stands between the releases and
    // the check for modules left loaded.
    QZFreeUnusedLibraries();
    // Every provider the broker created was released and allowed to go.
    for (const char* module : kProviderModules) {
        EXPECT_FALSE(IsModuleLoaded(ExecutableDirectory() + "\\" + module + ".dll")) << module << " left loaded";
    }
    // The log module outlives the providers, which still write their unload events into it.
    logModule_.reset();
    RegistrySandbox::TearDown();
}

void ProviderSandbox::RegisterProvider(const std::string& path, REFCLSID clsid, const char* friendlyName,
                                       const char* category) {
    // The log length is noted before the module loads, because loading already writes an event.
    const LONG mark = log_->count;
    {
        // The inner block makes the module unload before the count is set back. Without it, the
        // unload event would come after the reset and turn up in the test's log.
        const qz::UniqueModule module(LoadLibraryA(path.c_str()));
        ASSERT_TRUE(module) << path;
        EXPECT_EQ(QZ_S_OK, QZRegisterServer(module.get(), clsid, friendlyName, category, nullptr, nullptr));
    }
    // The registration's own load and unload are no part of what a test watches.
    log_->count = mark;
}

std::string ProviderSandbox::Provider(const char* name) { return FixturePath(name); }

void ProviderSandbox::RegisterUsualProviders() {
    RegisterProvider(Provider("prov_ansi"), kAnsiProvider, "Ansi provider", QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(SignedProvider("prov_ansi_one"), kSignedProvider, "Signed provider",
                     QZ_CATEGORY_PRODUCT_PROVIDERS);
    // Two registrations of one class, one for each category, make this provider a member of both.
    RegisterProvider(Provider("prov_dual"), kDualProvider, "Dual provider", QZ_CATEGORY_PRODUCT_PROVIDERS);
    RegisterProvider(Provider("prov_dual"), kDualProvider, "Dual provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
    RegisterProvider(Provider("prov_wide"), kWideProvider, "Wide provider", QZ_CATEGORY_PRODUCT_PROVIDERS_W);
}

std::string ProviderSandbox::SignedProvider(const char* name) {
    return ExecutableDirectory() + "\\signed\\" + name + ".dll";
}

std::vector<std::string> ProviderSandbox::Events() const {
    std::vector<std::string> events;
    for (LONG i = 0; i < log_->count; ++i) {
        const ProviderLogEntry& entry = log_->entries[i];
        std::string line = std::string(entry.module) + ":" + entry.event;
        if (std::strcmp(entry.event, "enum") == 0) {
            // Only the two collecting callbacks count as the client's. Any other function, a
            // test's own callback included, is taken for the relay's.
            const bool clientCallback = entry.callback == reinterpret_cast<void*>(&CollectProduct) ||
                                        entry.callback == reinterpret_cast<void*>(&CollectProductW);
            // Contexts are compared by address and never followed, so the sinks they belonged to
            // may be gone by now. A sink passed straight to broker() is not in this list.
            const bool clientContext = std::find(clientContexts_.begin(), clientContexts_.end(), entry.context) !=
                                       clientContexts_.end();
            // "(mixed)" means that only one of callback and context was the client's. No expected
            // pass has it, so such a line fails the comparison.
            line += clientCallback && clientContext     ? "(client)"
                    : !clientCallback && !clientContext ? "(relay)"
                                                        : "(mixed)";
        } else if (std::strcmp(entry.event, "result") == 0) {
            char value[16];
            std::snprintf(value, sizeof value, "=%lx", static_cast<unsigned long>(entry.value));
            line += value;
        }
        events.push_back(line);
    }
    return events;
}

// The lines must match the format of Events() exactly. For "prov_wide", "relay" and the answers
// 0x1011 and 0x1021 there are eight: load, create, enum(relay), result=1011, result=1021, release,
// canunload, unload.
std::vector<std::string> ProviderSandbox::Pass(const char* module, const char* how, const std::vector<LONG>& answers) {
    const std::string name = module;
    std::vector<std::string> lines = {name + ":load", name + ":create", name + ":enum(" + how + ")"};
    for (LONG answer : answers) {
        char value[16];
        std::snprintf(value, sizeof value, "=%lx", static_cast<unsigned long>(answer));
        lines.push_back(name + ":result" + value);
    }
    for (const char* event : {"release", "canunload", "unload"}) lines.push_back(name + ":" + event);
    return lines;
}

std::vector<Product> ProviderSandbox::EnumProducts() {
    ProductSink sink;
    // The sink is entered before the call, so that Events() can recognise it as the client's
    // context afterwards.
    clientContexts_.push_back(&sink);
    EXPECT_EQ(S_OK, broker_->EnumProducts(&CollectProduct, &sink));
    return sink.products;
}

std::vector<Product> ProviderSandbox::EnumProviderProducts(REFCLSID clsid) {
    ProductSink sink;
    clientContexts_.push_back(&sink);
    EXPECT_EQ(S_OK, broker_->EnumProviderProducts(clsid, &CollectProduct, &sink));
    return sink.products;
}

// No context is entered here or in EnumProvidersW, because only an enum event is checked against
// the contexts and naming providers asks none of them for products.
std::vector<ProviderSink::Named> ProviderSandbox::EnumProviders(std::vector<BOOL> answers) {
    ProviderSink sink;
    sink.answers = std::move(answers);
    EXPECT_EQ(S_OK, broker_->EnumProviders(&CollectProvider, &sink));
    return sink.named;
}

// The result is handed back unchecked, unlike in the ANSI helpers, so a test can also expect a
// failure.
HRESULT ProviderSandbox::EnumProductsW(WalkSinkW& sink) {
    clientContexts_.push_back(&sink);
    return brokerW_->EnumProductsW(&CollectProductW, &CollectSkip, &sink);
}

HRESULT ProviderSandbox::EnumProviderProductsW(REFCLSID clsid, WalkSinkW& sink) {
    clientContexts_.push_back(&sink);
    return brokerW_->EnumProviderProductsW(clsid, &CollectProductW, &CollectSkip, &sink);
}

HRESULT ProviderSandbox::EnumProvidersW(WalkSinkW& sink) {
    return brokerW_->EnumProvidersW(&CollectProviderW, &CollectSkip, &sink);
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace qztest
