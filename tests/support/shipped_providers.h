// The provider modules the build ships, for the tests that register them or expect each
// one's data: the list comes from the build, so that a provider added there reaches every
// such test, and a test's own table of expectations fails the test when it lacks a row for
// one of them.
#ifndef QZ_TEST_SHIPPED_PROVIDERS_H
#define QZ_TEST_SHIPPED_PROVIDERS_H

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

// The rows of a test's table (each names its provider's module in `file`), in the order of
// the shipped providers. A shipped provider without a row, or a row of a module the build
// does not ship, fails the calling test.
template <typename Row, size_t N>
std::vector<Row> RowsOfShippedProviders(const Row (&table)[N]) {
    std::vector<Row> rows;
    for (const char* file : kShippedProviderFiles) {
        const Row* row = nullptr;
        for (const Row& candidate : table) {
            if (std::strcmp(candidate.file, file) == 0) row = &candidate;
        }
        if (row != nullptr) {
            rows.push_back(*row);
        } else {
            ADD_FAILURE() << "the build ships " << file << ", which this test's table of providers lacks: add its row";
        }
    }
    for (const Row& candidate : table) {
        if (std::find_if(std::begin(kShippedProviderFiles), std::end(kShippedProviderFiles), [&](const char* file) {
                return std::strcmp(candidate.file, file) == 0;
            }) == std::end(kShippedProviderFiles)) {
            ADD_FAILURE() << "this test's table of providers has a row for " << candidate.file
                          << ", which the build does not ship";
        }
    }
    return rows;
}

}  // namespace qztest

#endif
