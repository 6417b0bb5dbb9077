// The in-process server frame through the paths its clients take: the exports by name
// and ordinal, registration, activation through the framework, the class factory, the
// broker's identity, aggregation and the counts behind DllCanUnloadNow.
#include "qzbroker.h"
#include "qzframework.h"

#include "registry_sandbox.h"
#include "test_guids.h"

#include <string>

using namespace qztest;

namespace {

// Tests drive the server DLL from outside, through exports found by GetProcAddress and through
// QZCreateInstance, and read object lifetimes from two places: the count an AddRef and Release
// pair returns, and DllCanUnloadNow. SetUp resolves the exports and demands a module free to
// unload, so a test that leaks an object or a lock makes a later one fail there. Tests that
// activate the broker through the framework register the server first. Many output pointers start
// as kUnset, a non-null marker that shows whether a call wrote nothing, null or an object.
void* const kUnset = reinterpret_cast<void*>(0xBAADF00D);
const std::string kBrokerKey = ComponentKey(CLSID_QZProductEnumerator);

// An aggregating object on the stack: counts its references and the queries made on
// it, and hands the broker's interfaces out through the inner IUnknown it keeps.
class OuterObject : public IUnknown {
public:
    // Answers IUnknown itself, as an aggregate's outer object must, and sends other identifiers to
    // the inner IUnknown. The reference for such an interface arrives back here, because the inner
    // object's interfaces count on the outer one. Until inner is set, other queries fail with
    // null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        lastQuery = riid;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner != nullptr) return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Never deletes, since the object lives on the stack; tests compare the count with its
    // starting value of 1.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    ULONG references = 1;
    int queries = 0;
    IID lastQuery = GUID_NULL;
    // A borrowed pointer, stored without a reference. Set it only after checking that it is not
    // this object, or QueryInterface would call itself without end.
    IUnknown* inner = nullptr;
};

// The current count of an object, read through an AddRef and Release pair.
ULONG CountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class ServerFrame : public RegistrySandbox {
protected:
    void SetUp() override {
        RegistrySandbox::SetUp();
        // Takes no reference on the DLL and finds it only if the process has loaded it already.
        module_ = GetModuleHandleA("qzframework.dll");
        ASSERT_NE(nullptr, module_);
        char path[MAX_PATH];
        ASSERT_NE(0u, GetModuleFileNameA(module_, path, MAX_PATH));
        modulePath_ = path;
        getClassObject_ = reinterpret_cast<LPFNGETCLASSOBJECT>(Export("DllGetClassObject"));
        canUnloadNow_ = reinterpret_cast<LPFNCANUNLOADNOW>(Export("DllCanUnloadNow"));
        registerServer_ = reinterpret_cast<Entry>(Export("DllRegisterServer"));
        unregisterServer_ = reinterpret_cast<Entry>(Export("DllUnregisterServer"));
        ASSERT_TRUE(getClassObject_ && canUnloadNow_ && registerServer_ && unregisterServer_);
        ASSERT_EQ(S_OK, canUnloadNow_()) << "an earlier test left an object or a lock behind";
    }
    void TearDown() override {
        QZFreeUnusedLibraries();
        RegistrySandbox::TearDown();
    }

    void* Export(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }
    // The caller owns the returned reference. A failed request is recorded without stopping the
    // test, so callers check for null themselves.
    IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory)));
        return factory;
    }
    // Goes through the framework, so the server must be registered first; the caller owns the
    // reference. riid must name an interface whose pointer is an IQZProductEnumerator, because the
    // result is cast without a query. A pointer left at kUnset comes back as null.
    IQZProductEnumerator* CreateBroker(REFIID riid = IID_IQZProductEnumerator) {
        void* broker = kUnset;
        EXPECT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, nullptr, CLSCTX_INPROC_SERVER, riid, &broker));
        return static_cast<IQZProductEnumerator*>(broker == kUnset ? nullptr : broker);
    }

    using Entry = HRESULT(STDAPICALLTYPE*)();
    HMODULE module_ = nullptr;
    std::string modulePath_;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
    Entry registerServer_ = nullptr;
    Entry unregisterServer_ = nullptr;
};

TEST_F(ServerFrame, EntryPointsAtTheirOrdinals) {
    const char* names[] = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"};
    // names[ordinal - 2] pairs 2 with DllGetClassObject and 5 with DllUnregisterServer. Two
    // missing exports could not pass as equal nulls, as SetUp has already found the four names.
    for (int ordinal = 2; ordinal <= 5; ++ordinal) {
        SCOPED_TRACE(names[ordinal - 2]);
        EXPECT_EQ(Export(names[ordinal - 2]), reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal))));
    }
}

TEST_F(ServerFrame, RegistrationEntersTheBrokerInTheComponentRegistry) {
    ASSERT_EQ(S_OK, registerServer_());
    EXPECT_EQ("Tessaly", GetString(HKEY_LOCAL_MACHINE, kBrokerKey.c_str(), nullptr));
    EXPECT_EQ(modulePath_, GetString(HKEY_LOCAL_MACHINE, kBrokerKey.c_str(), QZ_VALUE_FILE));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kBrokerKey.c_str(), QZ_VALUE_REFCOUNT));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT)) << "the broker joins no category";
    const std::string once = DumpTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    ASSERT_EQ(S_OK, registerServer_());
    EXPECT_EQ(once, DumpTree(HKEY_LOCAL_MACHINE, "SOFTWARE"));

    // One call undoes both registrations, so they are not counted, and the parent key goes as
    // well.
    ASSERT_EQ(S_OK, unregisterServer_());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"));
    EXPECT_EQ(S_OK, unregisterServer_()) << "a broker that is not registered is no error";
}

TEST_F(ServerFrame, RefusedRegistryAccessIsAccessDenied) {
    // The key has to exist before it can be made read-only. Without the locked check, a key left
    // writable would show up as a misleading result of the server calls.
    ASSERT_EQ(QZ_S_OK, QZAddRegistryKey(HKEY_LOCAL_MACHINE, kBrokerKey.c_str()));
    ReadOnlyKey readOnly(HKEY_LOCAL_MACHINE, kBrokerKey.c_str());
    ASSERT_TRUE(readOnly.locked());
    EXPECT_EQ(E_ACCESSDENIED, registerServer_());
    EXPECT_EQ(E_ACCESSDENIED, unregisterServer_());
}

// The interface is judged before the class: an unserved class asked for an unsupported interface
// gives E_NOINTERFACE, and CLASS_E_CLASSNOTAVAILABLE appears once the interface is acceptable.
TEST_F(ServerFrame, ClassObjectRequests) {
    struct Case {
        const char* name;
        GUID clsid;
        IID iid;
        HRESULT result;
    } cases[] = {
        {"class factory", CLSID_QZProductEnumerator, IID_IClassFactory, S_OK},
        {"IUnknown", CLSID_QZProductEnumerator, IID_IUnknown, S_OK},
        {"another interface", CLSID_QZProductEnumerator, IID_IQZProductEnumerator, E_NOINTERFACE},
        {"another interface of an unserved class", kClsidAlpha, IID_IQZProductEnumerator, E_NOINTERFACE},
        {"unserved class", kClsidAlpha, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = kUnset;
        EXPECT_EQ(c.result, getClassObject_(c.clsid, c.iid, &object));
        if (FAILED(c.result)) {
            EXPECT_EQ(kUnset, object) << "not written on failure";
            continue;
        }
        auto* factory = static_cast<IClassFactory*>(object);
        EXPECT_EQ(1u, CountOf(factory)) << "the caller's reference is the only one";
        void* same = nullptr;
        // Both identifiers return the same address, so releasing through factory balances each
        // query: the count goes 1, 2, 1, then 2 and 1 again.
        EXPECT_EQ(S_OK, factory->QueryInterface(IID_IClassFactory, &same));
        EXPECT_EQ(object, same);
        EXPECT_EQ(2u, CountOf(factory));
        EXPECT_EQ(1u, factory->Release());
        EXPECT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, &same));
        EXPECT_EQ(object, same);
        EXPECT_EQ(1u, factory->Release());
        // Unlike DllGetClassObject, the factory's own query writes null on failure.
        same = kUnset;
        EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IQZProductEnumerator, &same));
        EXPECT_EQ(nullptr, same);
        EXPECT_EQ(S_OK, canUnloadNow_()) << "a held factory does not keep the module";
        EXPECT_EQ(0u, factory->Release());
    }
}

TEST_F(ServerFrame, LockServerBalance) {
    // Holding a factory does not keep the module loaded, so the answers below depend on the lock
    // balance alone, which runs 1, 2, 1, 0, -1, 0, 1, 0.
    IClassFactory* factory = Factory();
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow_());
    // A surplus unlock leaves the balance below zero, which does not hold the module.
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow_());
    // From -1 to 0, so this lock holds nothing; the next one reaches 1 and does.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, canUnloadNow_()) << "back at zero";
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
}

TEST_F(ServerFrame, CreateInstanceOutcomes) {
    IClassFactory* factory = Factory();
    ASSERT_NE(nullptr, factory);
    OuterObject outer;
    void* object = kUnset;
    // An outer object may ask for IUnknown alone at creation, as a delegating interface would
    // leave it no way to control the inner object.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IQZProductEnumerator, &object));
    EXPECT_EQ(kUnset, object) << "not written";
    EXPECT_EQ(S_OK, canUnloadNow_()) << "nothing was created";

    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IQZProductProvider, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(S_OK, canUnloadNow_()) << "the object made for the failed query is gone";

    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQZProductEnumerator2, &object));
    auto* broker = static_cast<IQZProductEnumerator*>(object);
    EXPECT_EQ(1u, CountOf(broker)) << "the creation reference was dropped";
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    EXPECT_EQ(0u, broker->Release());
    EXPECT_EQ(S_OK, canUnloadNow_());
    factory->Release();
}

TEST_F(ServerFrame, BrokerThroughTheFramework) {
    ASSERT_EQ(S_OK, registerServer_());
    IQZProductEnumerator* broker = CreateBroker();
    ASSERT_NE(nullptr, broker);
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    EXPECT_EQ(1u, CountOf(broker));

    // The three identifiers give one pointer, each query one more reference.
    const IID mainIids[] = {IID_IQZProductEnumerator, IID_IQZProductEnumerator2, IID_IQZProductEnumerator3};
    ULONG expected = 1;
    // Counts 2, 3 and 4 follow from the starting 1; the loop after it drops the three extra
    // references.
    for (const IID& iid : mainIids) {
        void* same = nullptr;
        EXPECT_EQ(S_OK, broker->QueryInterface(iid, &same));
        EXPECT_EQ(static_cast<void*>(broker), same);
        EXPECT_EQ(++expected, CountOf(broker));
    }
    for (ULONG i = 1; i < expected; ++i) broker->Release();

    // The Unicode interface is a pointer of its own on the same object, and leads back.
    IQZProductEnumeratorW* unicode = nullptr;
    ASSERT_EQ(S_OK, broker->QueryInterface(IID_IQZProductEnumeratorW, reinterpret_cast<void**>(&unicode)));
    EXPECT_NE(static_cast<void*>(broker), static_cast<void*>(unicode));
    EXPECT_EQ(2u, CountOf(broker));
    void* back = nullptr;
    EXPECT_EQ(S_OK, unicode->QueryInterface(IID_IQZProductEnumerator2, &back));
    EXPECT_EQ(static_cast<void*>(broker), back);
    EXPECT_EQ(3u, CountOf(broker));
    // Interfaces of a broker without an outer object share one count, so releasing through broker
    // drops the reference held by back: 3 to 2, then 1 through unicode.
    broker->Release();
    EXPECT_EQ(1u, unicode->Release());

    // IUnknown is the inner IUnknown, a pointer of its own that leads back.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, broker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_NE(static_cast<void*>(broker), static_cast<void*>(unknown));
    void* main = nullptr;
    EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IQZProductEnumerator3, &main));
    EXPECT_EQ(static_cast<void*>(broker), main);
    EXPECT_EQ(3u, CountOf(broker));
    broker->Release();
    unknown->Release();

    void* provider = kUnset;
    EXPECT_EQ(E_NOINTERFACE, broker->QueryInterface(IID_IQZProductProvider, &provider));
    EXPECT_EQ(nullptr, provider);
    EXPECT_EQ(S_OK, broker->SetTrustFilter(TRUE, QZ_TRUST_SIGNER1 | QZ_TRUST_SIGNER2));

    EXPECT_EQ(0u, broker->Release());
    EXPECT_EQ(S_OK, canUnloadNow_());
}

TEST_F(ServerFrame, GetModulePathNamesTheBrokersModule) {
    ASSERT_EQ(S_OK, registerServer_());
    IQZProductEnumerator* broker = CreateBroker();
    ASSERT_NE(nullptr, broker);
    char path[MAX_PATH];
    memset(path, 0x7E, sizeof path);
    EXPECT_EQ(modulePath_.size(), broker->GetModulePath(path, MAX_PATH));
    EXPECT_EQ(modulePath_, path);
    char executable[MAX_PATH];
    // Asking for a null module names the executable, so this catches a broker that reports the
    // process's file instead of its DLL.
    GetModuleFileNameA(nullptr, executable, MAX_PATH);
    EXPECT_STRNE(executable, path);

    // Larger than the size passed: bytes 0 to 7 may be written and byte 8 must keep its 0x7E.
    char small[12];
    memset(small, 0x7E, sizeof small);
    EXPECT_EQ(8u, broker->GetModulePath(small, 8)) << "a cut path reports the buffer's size";
    EXPECT_EQ('\x7E', small[8]) << "nothing beyond the buffer";
    broker->Release();
}

TEST_F(ServerFrame, AggregatedBrokerCountsOnItsOuterObject) {
    ASSERT_EQ(S_OK, registerServer_());
    OuterObject outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(QZ_S_OK, QZCreateInstance(CLSID_QZProductEnumerator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&inner)));
    ASSERT_NE(nullptr, inner);
    // The handed-out pointer first: with the outer object, or an interface that delegates
    // to it, in its place, the queries below would go round the outer object for ever.
    ASSERT_NE(static_cast<IUnknown*>(&outer), inner) << "aggregation handed out the outer object";
    const int queriesBefore = outer.queries;
    IUnknown* self = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)));
    ASSERT_EQ(inner, self) << "the inner IUnknown answers for itself";
    ASSERT_EQ(queriesBefore, outer.queries) << "the inner IUnknown does not delegate to the outer object";
    self->Release();
    outer.inner = inner;
    EXPECT_EQ(1u, CountOf(inner)) << "the inner IUnknown holds the outer object's one reference";
    EXPECT_EQ(1u, outer.references);

    IQZProductEnumerator* broker = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker)));
    EXPECT_EQ(2u, outer.references) << "the main interface's reference belongs to the outer object";
    EXPECT_EQ(1u, CountOf(inner));
    // AddRef through the main interface lands on the outer object, 2 to 3 and back, while the
    // inner count stays 1.
    EXPECT_EQ(3u, broker->AddRef());
    EXPECT_EQ(2u, broker->Release());
    EXPECT_EQ(1u, CountOf(inner));
    IQZProductEnumeratorW* unicode = nullptr;
    // The query travels from broker to the outer object, on to inner, and back with a reference on
    // the outer object.
    ASSERT_EQ(S_OK, broker->QueryInterface(IID_IQZProductEnumeratorW, reinterpret_cast<void**>(&unicode)));
    EXPECT_EQ(3u, outer.references) << "so does the Unicode interface's";
    EXPECT_EQ(1u, CountOf(inner));
    EXPECT_EQ(2u, unicode->Release());

    // Taken afresh, since the earlier queries were counted too; the identity query must add
    // exactly one.
    const int queries = outer.queries;
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, broker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity) << "the outer object answers for the aggregate";
    EXPECT_EQ(queries + 1, outer.queries);
    EXPECT_TRUE(IsEqualIID(IID_IUnknown, outer.lastQuery));
    identity->Release();

    char path[MAX_PATH];
    EXPECT_EQ(modulePath_.size(), broker->GetModulePath(path, MAX_PATH));
    broker->Release();
    EXPECT_EQ(1u, outer.references);
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    // The creation reference is the only one on the inner IUnknown, so this destroys the broker
    // and frees the module for unloading.
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(S_OK, canUnloadNow_());
}

// QZCreateInstance reports one code for both failures, where the factory itself gives
// CLASS_E_NOAGGREGATION and E_NOINTERFACE, and it writes null even where the factory leaves the
// pointer untouched.
TEST_F(ServerFrame, FailedActivationsOfTheBrokerLeaveNoObject) {
    ASSERT_EQ(S_OK, registerServer_());
    OuterObject outer;
    struct Case {
        const char* name;
        IUnknown* outer;
        IID iid;
    } cases[] = {
        {"aggregation asking for the main interface", &outer, IID_IQZProductEnumerator},
        {"an interface the broker lacks", nullptr, IID_IQZProductProvider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = kUnset;
        EXPECT_EQ(QZ_E_CREATEINSTANCE,
                  QZCreateInstance(CLSID_QZProductEnumerator, c.outer, CLSCTX_INPROC_SERVER, c.iid, &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(S_OK, canUnloadNow_());
        // A refused aggregation must not keep a reference on the outer object.
        EXPECT_EQ(1u, outer.references);
    }
}

}  // namespace
