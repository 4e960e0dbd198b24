// The fault injector's plan refuses faults that could never fire or could not mean what they say.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "tests/support/fault_plan.h"

namespace {

using testing_support::Effect;
using testing_support::Fault;
using testing_support::FaultPlan;

// One row of the table: a fault, and whether fail() should take it. Members left out of the
// fault's initializer keep their defaults, so a row that gives only an operation describes a Raise
// on every path.
struct FaultCase {
    const char* what;
    Fault fault;
    bool accepted;
};

class FaultPlanCheck : public testing::TestWithParam<FaultCase> {};

// Each row gets a plan of its own and makes no call on it, so only the check at registration is
// tested.
TEST_P(FaultPlanCheck, AcceptsOnlyFaultsThatCanFireAsMeant) {
    const FaultCase& c = GetParam();
    FaultPlan plan;
    if (c.accepted) {
        EXPECT_NO_THROW(plan.fail(c.fault)) << c.what;
    } else {
        EXPECT_THROW(plan.fail(c.fault), std::invalid_argument) << c.what;
    }
}

// Tests are named by row index (Case0 is the misspelt operation) because googletest does not allow
// the spaces in the descriptions; a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    FaultPlan, FaultPlanCheck,
    testing::Values(
        FaultCase{"a misspelt operation", {.operation = "copyFiel"}, false},
        FaultCase{"an operation in the wrong letter case", {.operation = "CopyFile"}, false},
        FaultCase{"a refused copy, which has no negative answer",
                  {.operation = "copyFile", .effect = Effect::Refuse},
                  false},
        FaultCase{"a refused SQL login", {.operation = "connect", .effect = Effect::Refuse}, false},
        FaultCase{"every operation refused", {.operation = "*", .effect = Effect::Refuse}, false},
        FaultCase{"a refused existence check", {.operation = "folderExists", .effect = Effect::Refuse}, true},
        FaultCase{"a refused wait", {.operation = "wait", .effect = Effect::Refuse}, true},
        FaultCase{"a skipped copy", {.operation = "copyFile", .effect = Effect::Skip}, true},
        FaultCase{"every operation raising", {.operation = "*"}, true},
        FaultCase{"every operation skipped", {.operation = "*", .effect = Effect::Skip}, true}),
    [](const testing::TestParamInfo<FaultCase>& param) { return "Case" + std::to_string(param.index); });

// The lookup stops at the first match, so the canRefuse of a second entry with the same name would
// never be read.
TEST(FaultPlan, OperationNamesAreUnique) {
    std::set<std::string_view> seen;
    for (const testing_support::FaultOperation& o : testing_support::faultOperations()) {
        EXPECT_TRUE(seen.insert(o.name).second) << o.name;
    }
}

// The plan holds no fault, which shows that the name is checked even when nothing could match.
// EXPECT_DEATH runs the call in a child process and looks for the name in what it wrote to stderr.
TEST(FaultPlanDeathTest, AWrapperNotingAnUnlistedOperationEndsTheProgram) {
    FaultPlan plan;
    EXPECT_DEATH(plan.enter("copyFiel", "C:\\x"), "copyFiel");
}

} // namespace
