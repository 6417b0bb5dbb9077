// The module's export table against the record of its exports: every export is walked by
// the handle-leak walk, the buffer sweep or both, or is named exempt with the reason; no
// shipped ordinal moves; and each Microsoft-decorated alias stands where the ordinal scheme
// puts it, beside the GCC export whose code it shares.
#include "module_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace qztest;

namespace {

class ExportWalks : public ::testing::Test {
protected:
    void SetUp() override {
        for (const ModuleExport& e : NamedExports(GetModuleHandleA("qzframework.dll"))) {
            (e.name[0] == '?' ? aliases_ : gcc_)[e.ordinal] = e;
        }
        ASSERT_FALSE(gcc_.empty()) << "the export table of qzframework.dll must be readable";
    }
    std::map<WORD, ModuleExport> gcc_;
    std::map<WORD, ModuleExport> aliases_;
};

TEST_F(ExportWalks, EveryExportIsWalkedOrNamedExempt) {
    for (const auto& [ordinal, e] : gcc_) {
        SCOPED_TRACE(e.name);
        const std::string function = FunctionOfGccName(e.name);
        const auto row = std::find_if(kWalkedExports.begin(), kWalkedExports.end(),
                                      [&](const WalkedExport& w) { return w.ordinal == ordinal; });
        if (row == kWalkedExports.end()) {
            ADD_FAILURE() << "the export " << function << " (ordinal " << ordinal << ", " << e.name
                          << ") is walked by neither the handle-leak walk (tests/framework/components_test.cpp) nor "
                             "the buffer sweep (tests/robustness/bad_input_test.cpp), nor named exempt: add it to a "
                             "walk and to kWalkedExports (tests/support/module_exports.cpp), or name it exempt there "
                             "with the reason";
        } else if (function != row->function) {
            ADD_FAILURE() << "ordinal " << ordinal << " is " << function << " in the module but " << row->function
                          << " in the record of shipped ordinals: a shipped ordinal moved";
        } else if (row->walks == kExempt) {
            EXPECT_TRUE(row->exemptBecause != nullptr && *row->exemptBecause != '\0')
                << function << " is exempt without a reason";
        }
    }
    for (const WalkedExport& row : kWalkedExports) {
        EXPECT_EQ(1u, gcc_.count(row.ordinal))
            << row.function << " is no longer exported at its shipped ordinal " << row.ordinal;
    }
}

// GCC names take ordinals 2-49, their aliases 44 above (50-93); the next GCC names take
// 100-299, their aliases 200 above (300-499).
WORD GccOrdinalOfAlias(WORD alias) {
    if (alias >= 50 && alias <= 93) return alias - 44;
    if (alias >= 300 && alias <= 499) return alias - 200;
    return 0;
}

TEST_F(ExportWalks, EachMicrosoftAliasStandsBesideItsGccExport) {
    ASSERT_FALSE(aliases_.empty());
    for (const auto& [ordinal, e] : gcc_) {
        EXPECT_TRUE((ordinal >= 2 && ordinal <= 49) || (ordinal >= 100 && ordinal <= 299))
            << e.name << " has ordinal " << ordinal << ", outside the GCC names' ranges 2-49 and 100-299";
    }
    for (const auto& [ordinal, alias] : aliases_) {
        SCOPED_TRACE(alias.name);
        const WORD expected = GccOrdinalOfAlias(ordinal);
        ASSERT_NE(0, expected) << "ordinal " << ordinal << " is outside the aliases' ranges 50-93 and 300-499";
        ASSERT_EQ(1u, gcc_.count(expected)) << "no GCC export at ordinal " << expected << " for the alias";
        // The constructor's alias is a thunk of its own; every other shares its export's code.
        for (const auto& [gccOrdinal, gcc] : gcc_) {
            if (gcc.address == alias.address && FunctionOfGccName(gcc.name) != FunctionOfGccName(gcc_[expected].name)) {
                ADD_FAILURE() << "the alias at ordinal " << ordinal << " shares the code of " << gcc.name
                              << " (ordinal " << gccOrdinal << "), not of the export at ordinal " << expected;
            }
        }
    }
}

}  // namespace
