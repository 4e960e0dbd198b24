// The property sheet's decisions without a window: which fields describe a trigger, and what a
// change of a task that went away says.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/machine.h"
#include "ravenhold/schedule/task_properties.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::TriggerType;
using ravenhold::TriggerFields;

// One row of the table below. A row with a problem must be refused with exactly that text. `days`
// is compared only in accepted MonthlyDate rows, so other rows leave it at 0, and `what` labels
// the failures.
struct FieldsCase {
    const char* what;
    TriggerFields fields;
    const char* problem; // nullptr: the fields describe a trigger
    std::uint32_t days = 0;
};

// Every row shares the same begin day and the start time 23:30, which lets the test check 23 and
// 30 for each accepted trigger. Leaving out `weekdays` or `daysOfMonth` stands for nothing chosen,
// which the refused rows rely on.
TriggerFields fieldsOf(TriggerType type, std::uint16_t weekdays = 0, std::string daysOfMonth = "") {
    TriggerFields f;
    f.type = type;
    f.beginDay = platform::TaskTime{2008, 12, 3};
    f.startHour = 23;
    f.startMinute = 30;
    f.weekdays = weekdays;
    f.daysOfMonth = std::move(daysOfMonth);
    return f;
}

class TriggerFieldsCheck : public testing::TestWithParam<FieldsCase> {};

TEST_P(TriggerFieldsCheck, DescribeATriggerOrSayWhatIsWrong) {
    const FieldsCase& c = GetParam();
    platform::TaskTrigger original;
    std::string problem;
    const std::optional<platform::TaskTrigger> trigger =
        ravenhold::TriggerFromFields(original, c.fields, problem);
    // The early return matters: a refused row has no trigger, and the checks further down
    // dereference it.
    if (c.problem != nullptr) {
        EXPECT_FALSE(trigger) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        return;
    }
    ASSERT_TRUE(trigger) << c.what << ": " << problem;
    EXPECT_EQ(trigger->type, c.fields.type) << c.what;
    EXPECT_EQ(trigger->startHour, 23);
    EXPECT_EQ(trigger->startMinute, 30);
    // Day n of the month is bit n - 1, so "1, 15" must give bits 0 and 14, that is 1 + 16384 =
    // 16385.
    if (c.fields.type == TriggerType::MonthlyDate) {
        EXPECT_EQ(trigger->days, c.days) << c.what;
    }
    // The fields built here name no month, yet the trigger must carry all of them.
    if (c.fields.type == TriggerType::MonthlyDate || c.fields.type == TriggerType::MonthlyDow) {
        EXPECT_EQ(trigger->months, platform::kEveryMonth) << c.what << ": a monthly trigger runs every month";
    }
}

// The edge rows pin how the day list is read: "031" is decimal 31 (bit 30), not octal 25; the
// twenty-digit number exceeds 64 bits and must give the range message; " , " holds separators but
// no number, so it counts as no day chosen. Cases are named by index because the `what` texts
// contain spaces and commas, which GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    TaskProperties, TriggerFieldsCheck,
    testing::Values(
        FieldsCase{"once", fieldsOf(TriggerType::Once), nullptr},
        FieldsCase{"weekly on Monday", fieldsOf(TriggerType::Weekly, 2), nullptr},
        FieldsCase{"weekly on no day", fieldsOf(TriggerType::Weekly), "Choose at least one day of the week."},
        FieldsCase{"monthly on a weekday, none chosen", fieldsOf(TriggerType::MonthlyDow),
                   "Choose at least one day of the week."},
        FieldsCase{"monthly on the 1st and 15th", fieldsOf(TriggerType::MonthlyDate, 0, "1, 15"), nullptr,
                   (1u << 0) | (1u << 14)},
        FieldsCase{"monthly on the 31st, written with a leading zero",
                   fieldsOf(TriggerType::MonthlyDate, 0, "031"), nullptr, 1u << 30},
        FieldsCase{"monthly on the 32nd", fieldsOf(TriggerType::MonthlyDate, 0, "32"),
                   "The days of the month are numbers from 1 to 31, such as 1, 15."},
        FieldsCase{"monthly on day 0", fieldsOf(TriggerType::MonthlyDate, 0, "0"),
                   "The days of the month are numbers from 1 to 31, such as 1, 15."},
        FieldsCase{"monthly on a word", fieldsOf(TriggerType::MonthlyDate, 0, "1, first"),
                   "The days of the month are numbers from 1 to 31, such as 1, 15."},
        FieldsCase{"monthly on a huge number", fieldsOf(TriggerType::MonthlyDate, 0, "99999999999999999999"),
                   "The days of the month are numbers from 1 to 31, such as 1, 15."},
        FieldsCase{"monthly on no day", fieldsOf(TriggerType::MonthlyDate, 0, " , "),
                   "Choose at least one day of the month."}),
    [](const testing::TestParamInfo<FieldsCase>& param) { return "Case" + std::to_string(param.index); });

// The machine is fresh and no task "Gone" was ever made in it, which stands for one deleted while
// its sheet was open.
TEST(TaskProperties, AChangeOfATaskThatWentAwaySaysSoAndCreatesNothing) {
    testing_support::TempMachine temp;
    auto machine = platform::Machine::open(temp.dir());
    platform::TaskTrigger trigger;
    const std::optional<std::string> problem =
        ravenhold::StoreTaskProperties(machine->scheduler(), "Gone", trigger, true, "Administrator");
    ASSERT_TRUE(problem);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check and the reason after the colon stays free.
    EXPECT_EQ(problem->rfind("The task \"Gone\" cannot be changed: ", 0), 0u) << *problem;
    EXPECT_TRUE(machine->scheduler().tasks().empty());
}

} // namespace
