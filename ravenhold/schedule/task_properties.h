#pragma once
// What a task's property sheet decides, free of any window: the trigger its fields describe (or what
// is wrong with them), and storing the sheet's changes into the task. The sheet's view gathers the
// fields and shows the messages.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/scheduler/scheduler.h"

namespace ravenhold {

// The fields of the sheet's trigger part as the user left them.
struct TriggerFields {
    platform::TriggerType type = platform::TriggerType::Once;
    platform::TaskTime beginDay;
    int startHour = 0;
    int startMinute = 0;
    int interval = 1;           // days (daily) or weeks (weekly)
    std::uint16_t weekdays = 0; // bit 0 Sunday ... bit 6 Saturday
    std::string daysOfMonth;    // "1, 15": numbers from 1 to 31, separated by blanks or commas
    int whichWeek = 1;          // 1 first ... 5 last
};

// The trigger the fields describe, built on `original` (its months, and the fields of other kinds,
// are kept; a monthly trigger without months runs every month). nullopt, with `problem` set to the
// message that says what is wrong, when the fields describe none: a weekly or monthly-weekday
// trigger without a day of the week, or days of the month that are not numbers from 1 to 31 or are
// none.
std::optional<platform::TaskTrigger> TriggerFromFields(const platform::TaskTrigger& original,
                                                       const TriggerFields& fields, std::string& problem);

// Stores the sheet into the task `name`: enabled or disabled, the account, and `trigger` as its first
// trigger (a task without one gets it); the task's other triggers and its run status are kept. The
// message to show when the task cannot be changed (it was deleted or damaged meanwhile, the store
// cannot be written), else nullopt.
std::optional<std::string> StoreTaskProperties(platform::TaskScheduler& scheduler, const std::string& name,
                                               const platform::TaskTrigger& trigger, bool enabled,
                                               const std::string& account);

} // namespace ravenhold
