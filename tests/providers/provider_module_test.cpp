// The COM frame of the shipped provider modules: counted registration into the right
// category from their own entry points, activation through the framework, the provider
// interface, and the unload answer while an object lives.
#include "provider_support.h"
#include "qzframework.h"
#include "qzproviders.h"
#include "registry_sandbox.h"
#include "shipped_providers.h"
#include "test_guids.h"

#include <gtest/gtest.h>

using namespace qztest;

namespace {

using ProviderModules = RegistrySandbox;

TEST_F(ProviderModules, RegisterCountedIntoTheirCategoryAndUnregister) {
    for (const ShippedProvider& p : ShippedProviders()) {
        SCOPED_TRACE(p.file);
        ProviderModule module(p.file);
        ASSERT_TRUE(module.loaded());
        const std::string component = ComponentKey(p.clsid);
        const std::string membership = MembershipKey(p.category, p.clsid);

        ASSERT_EQ(S_OK, module.Register());
        ASSERT_EQ(S_OK, module.Register());
        EXPECT_EQ(p.friendlyName, GetString(HKEY_LOCAL_MACHINE, component.c_str(), nullptr));
        EXPECT_EQ(p.file, GetString(HKEY_LOCAL_MACHINE, component.c_str(), QZ_VALUE_FILE)) << "the bare file name";
        EXPECT_EQ(2u, GetDword(HKEY_LOCAL_MACHINE, component.c_str(), QZ_VALUE_REFCOUNT));
        EXPECT_EQ(p.friendlyName, GetString(HKEY_LOCAL_MACHINE, membership.c_str(), nullptr));

        ASSERT_EQ(S_OK, module.Unregister());
        EXPECT_EQ(1u, GetDword(HKEY_LOCAL_MACHINE, component.c_str(), QZ_VALUE_REFCOUNT));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, membership.c_str()));
        ASSERT_EQ(S_OK, module.Unregister());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, component.c_str()));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane")) << "emptied keys are pruned";

        // Unregistering what is not registered succeeds, and creates nothing.
        EXPECT_EQ(S_OK, module.Unregister());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"));
        // So does unregistering a component key whose membership is gone.
        ASSERT_EQ(S_OK, module.Register());
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, membership.c_str()));
        EXPECT_EQ(S_OK, module.Unregister());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, component.c_str()));
    }
}

// The uninstall provider was a member of the ANSI category; registering the wide one
// takes it out, so that no broker hands it an ANSI callback. Other members stay.
TEST_F(ProviderModules, TheUninstallProviderLeavesItsFormerCategory) {
    const std::string former = MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, CLSID_QZUninstallProvider);
    const std::string other = MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS, kClsidAlpha);
    ProviderModule module("qzprov_uninstall.dll");
    ASSERT_TRUE(module.loaded());
    for (bool withOther : {true, false}) {
        SCOPED_TRACE(withOther ? "with another member" : "alone");
        // Register deletes this key, so each pass has to put it back first.
        SetString(HKEY_LOCAL_MACHINE, former.c_str(), nullptr, "Uninstall registry");
        if (withOther) SetString(HKEY_LOCAL_MACHINE, other.c_str(), nullptr, "Other");
        ASSERT_EQ(S_OK, module.Register());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, former.c_str()));
        // The flag is also the expected answer: with the other member present, both that member
        // and the category key remain; alone, the category key has to go too.
        EXPECT_EQ(withOther, KeyExists(HKEY_LOCAL_MACHINE, other.c_str()));
        EXPECT_EQ(withOther, KeyExists(HKEY_LOCAL_MACHINE, QZ_KEY_CATEGORY_ROOT QZ_CATEGORY_PRODUCT_PROVIDERS))
            << "the emptied category goes";
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                              MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, CLSID_QZUninstallProvider).c_str()));
        ASSERT_EQ(S_OK, module.Unregister());
        // Clears the other member so that the second pass really runs alone. In that pass there is
        // nothing to delete, and the result is ignored.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, other.c_str());
    }
}

TEST_F(ProviderModules, ServeTheProviderInterfaceAndStayWhileAnObjectLives) {
    for (const ShippedProvider& p : ShippedProviders()) {
        SCOPED_TRACE(p.file);
        ProviderModule module(p.file);
        ASSERT_TRUE(module.loaded());
        ASSERT_EQ(S_OK, module.Register());

        IQZProductProvider* provider = nullptr;
        ASSERT_EQ(QZ_S_OK,
                  QZCreateInstance(p.clsid, nullptr, 0, IID_IQZProductProvider, reinterpret_cast<void**>(&provider)));
        EXPECT_EQ(S_FALSE, module.CanUnloadNow());
        EXPECT_EQ(E_POINTER, provider->EnumProducts(nullptr, nullptr));
        IUnknown* other = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(E_NOINTERFACE, provider->QueryInterface(IID_IQZProductEnumerator, reinterpret_cast<void**>(&other)));
        EXPECT_EQ(nullptr, other);

        // Aggregation is refused, whatever the outer object.
        IUnknown* aggregated = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(QZ_E_CREATEINSTANCE, QZCreateInstance(p.clsid, provider, 0, IID_IUnknown,
                                                        reinterpret_cast<void**>(&aggregated)));
        EXPECT_EQ(nullptr, aggregated);
        EXPECT_EQ(0u, provider->Release());
        QZFreeUnusedLibraries();
        EXPECT_EQ(S_OK, module.CanUnloadNow());

        // The module serves its own class only.
        ASSERT_EQ(QZ_S_OK, QZRegisterServer(GetModuleHandleA(p.file), kClsidAlpha, "Stranger", nullptr, nullptr,
                                            nullptr));
        IUnknown* object = nullptr;
        EXPECT_EQ(QZ_E_GETCLASSOBJECT,
                  QZCreateInstance(kClsidAlpha, nullptr, 0, IID_IUnknown, reinterpret_cast<void**>(&object)));
    }
}

}  // namespace
