// The provider modules the build ships, for the tests that register them or expect each
// one's data: the list comes from the build, so that a provider added there reaches every
// such test, and the table of what the tests expect of each fails them while it lacks the
// provider's row.
#ifndef QZ_TEST_SHIPPED_PROVIDERS_H
#define QZ_TEST_SHIPPED_PROVIDERS_H

#include "qzbroker.h"
#include "qzproviders.h"
#include "shipped_provider_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qztest {

// The framework module, then every shipped provider: what a user registers.
inline std::vector<std::string> ModuleAndShippedProviders() {
    std::vector<std::string> modules = {"qzframework.dll"};
    modules.insert(modules.end(), std::begin(kShippedProviderFiles), std::end(kShippedProviderFiles));
    return modules;
}

// What the tests expect of each shipped provider.
struct ShippedProvider {
    const char* file;
    GUID clsid;
    const char* friendlyName;
    const char* category;  // the category it registers into
    const char* form;      // its record form, as qz lists it
    const char* source;    // the source of its products, as qz lists it
};

inline const ShippedProvider kShippedProviderFacts[] = {
    {"qzprov_uninstall.dll", CLSID_QZUninstallProvider, "Uninstall registry", QZ_CATEGORY_PRODUCT_PROVIDERS_W, "wide",
     "uninstall"},
    {"qzprov_installer.dll", CLSID_QZInstallerProvider, "Windows Installer", QZ_CATEGORY_PRODUCT_PROVIDERS_W, "wide",
     "installer"},
};

// The facts of every shipped provider, in the build's order. A shipped provider without a
// row, or a row of a module the build does not ship, fails the calling test.
inline std::vector<ShippedProvider> ShippedProviders() {
    const auto named = [](const char* file) {
        return [file](const ShippedProvider& row) { return std::strcmp(row.file, file) == 0; };
    };
    std::vector<ShippedProvider> rows;
    for (const char* file : kShippedProviderFiles) {
        const auto row = std::find_if(std::begin(kShippedProviderFacts), std::end(kShippedProviderFacts), named(file));
        if (row != std::end(kShippedProviderFacts)) {
            rows.push_back(*row);
        } else {
            ADD_FAILURE() << "the build ships " << file << ", which kShippedProviderFacts "
                          << "(tests/support/shipped_providers.h) lacks: add its row";
        }
    }
    for (const ShippedProvider& row : kShippedProviderFacts) {
        if (std::none_of(std::begin(kShippedProviderFiles), std::end(kShippedProviderFiles),
                         [&](const char* file) { return std::strcmp(row.file, file) == 0; })) {
            ADD_FAILURE() << "kShippedProviderFacts has a row for " << row.file << ", which the build does not ship";
        }
    }
    return rows;
}

}  // namespace qztest

#endif
