// When a task's triggers fire, and how they read.

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/regional_formats.h"
#include "platform/scheduler/scheduler.h"

namespace platform {

namespace {

// How far ahead a trigger is searched: a day of the month that only leap years have (29 February)
// comes back within eight years, whatever the century.
constexpr long kSearchDays = 366L * 9;

// The position in each table is the bit number in a trigger's sets, so the order must not change:
// Mon and Wed are bits 1 and 3, value 10.
constexpr std::array<const char*, 7> kDayAbbreviations{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthAbbreviations{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 5> kWeekNames{"first", "second", "third", "fourth", "last"};

// Seconds are zero, so trigger times compare by whole minutes.
TaskTime at(long day, int hour, int minute) {
    TaskTime t = dateOfDayNumber(day);
    t.hour = hour;
    t.minute = minute;
    t.second = 0;
    return t;
}

// Bit 0 stands for Sunday, matching both dayOfWeek and the name table.
bool weekdaySelected(std::uint16_t days, long day) {
    return (days & (1u << dayOfWeek(dateOfDayNumber(day)))) != 0;
}

// Whether the trigger fires on a day (beginDay and endDay aside).
bool firesOn(const TaskTrigger& trigger, long day) {
    const long begin = dayNumber(trigger.beginDay);
    const TaskTime date = dateOfDayNumber(day);
    switch (trigger.type) {
    case TriggerType::Once:
        return day == begin;
    case TriggerType::Daily:
        // Both searches start no earlier than beginDay, so the difference is not negative here.
        // The lower bound of 1 prevents a division by zero for an interval of 0.
        return (day - begin) % std::max(trigger.daysInterval, 1) == 0;
    case TriggerType::Weekly: {
        // Weeks begin on Sunday; the week holding beginDay is week 0.
        const long week = (day - dayOfWeek(date) - (begin - dayOfWeek(trigger.beginDay))) / 7;
        // With beginDay a Wednesday and an interval of 2, the Monday 5 days later lies in week 1
        // and is passed over; the Monday 12 days later lies in week 2 and fires.
        return week % std::max(trigger.weeksInterval, 1) == 0 && weekdaySelected(trigger.daysOfTheWeek, day);
    }
    case TriggerType::MonthlyDate:
        // Bit 0 is January and day 1. A selected day 31 matches nothing in a shorter month, so
        // that month is skipped, not moved to its last day.
        return (trigger.months & (1u << (date.month - 1))) != 0 &&
               (trigger.days & (1u << (date.day - 1))) != 0;
    case TriggerType::MonthlyDow: {
        if ((trigger.months & (1u << (date.month - 1))) == 0 ||
            !weekdaySelected(trigger.daysOfTheWeek, day)) {
            return false;
        }
        if (trigger.whichWeek == kLastWeek) {
            // True for the final seven days: in a 30-day month 24 + 7 exceeds 30, but 23 + 7 does
            // not.
            return date.day + 7 > daysInMonth(date.year, date.month);
        }
        // Days 1 to 7 give 1, days 8 to 14 give 2, so the second Monday is the one falling on the
        // 8th to 14th.
        return (date.day - 1) / 7 + 1 == trigger.whichWeek;
    }
    }
    return false;
}

long lastDay(const TaskTrigger& trigger) {
    return trigger.endDay ? dayNumber(*trigger.endDay) : std::numeric_limits<long>::max();
}

// Division rounds towards the earlier day, since plain integer division would round a negative
// total towards zero: a total of -1 gives day -1 at 23:59. Seconds are carried over unchanged.
TaskTime addMinutes(const TaskTime& t, long minutes) {
    const long total = dayNumber(t) * 1440 + t.hour * 60 + t.minute + minutes;
    const long day = total >= 0 ? total / 1440 : (total - 1439) / 1440;
    const long inDay = total - day * 1440;
    TaskTime out = at(day, static_cast<int>(inDay / 60), static_cast<int>(inDay % 60));
    out.second = t.second;
    return out;
}

// "Mon, Wed" for a set of weekdays; "Jan, Mar" for months; "1, 15" for days of the month.
std::string listed(std::uint32_t bits, int count, const auto& name) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if ((bits & (1u << i)) != 0) {
            if (!out.empty()) {
                out += ", ";
            }
            out += name(i);
        }
    }
    return out;
}

std::string weekdays(std::uint16_t days) {
    return listed(days, 7, [](int i) { return std::string(kDayAbbreviations[static_cast<std::size_t>(i)]); });
}

std::string ofMonths(std::uint16_t months) {
    // Masked first, so bits beyond the twelve months do not matter.
    if ((months & kEveryMonth) == kEveryMonth) {
        return "of every month";
    }
    return "of " + listed(months, 12, [](int i) {
               return std::string(kMonthAbbreviations[static_cast<std::size_t>(i)]);
           });
}

} // namespace

// Returns the earliest firing at or after `from`, or nothing when the trigger is disabled, has
// ended or finds no match within the search span.
std::optional<TaskTime> nextTriggerTime(const TaskTrigger& trigger, const TaskTime& from) {
    if (trigger.disabled()) {
        return std::nullopt;
    }
    const long begin = dayNumber(trigger.beginDay);
    const long end = lastDay(trigger);
    long day = std::max(dayNumber(from), begin);
    // Without this limit, a trigger that matches no date, such as 30 February, would be searched
    // almost endlessly when it has no end day.
    const long limit = day + kSearchDays;
    if (trigger.type == TriggerType::Daily) {
        // Straight to the first day of the interval: intervals may be longer than the search.
        const long interval = std::max(trigger.daysInterval, 1);
        // Rounds up to a multiple of the interval: begin 100, day 107 and interval 3 give 100 + 9
        // = 109, while day 106 stays 106.
        day = begin + (day - begin + interval - 1) / interval * interval;
        for (; day <= end; day += interval) {
            const TaskTime t = at(day, trigger.startHour, trigger.startMinute);
            // Fails only if `from` is later on that same day; the next interval day then succeeds,
            // so the loop runs at most twice even without an end day.
            if (t >= from) {
                return t;
            }
        }
        return std::nullopt;
    }
    for (; day <= end && day <= limit; ++day) {
        if (firesOn(trigger, day)) {
            const TaskTime t = at(day, trigger.startHour, trigger.startMinute);
            if (t >= from) {
                return t;
            }
        }
    }
    return std::nullopt;
}

// Walks back day by day, so the first match is the latest. Both bounds are inclusive, and
// `notBefore` keeps the walk finite, which is why no search limit is needed.
std::optional<TaskTime> latestTriggerTime(const TaskTrigger& trigger, const TaskTime& atTime,
                                          const TaskTime& notBefore) {
    if (trigger.disabled()) {
        return std::nullopt;
    }
    const long first = std::max(dayNumber(trigger.beginDay), dayNumber(notBefore));
    for (long day = std::min(dayNumber(atTime), lastDay(trigger)); day >= first; --day) {
        if (firesOn(trigger, day)) {
            const TaskTime t = at(day, trigger.startHour, trigger.startMinute);
            // Days are only a coarse bound, so the time is checked at both ends. For a daily 23:58
            // trigger, a window from 23:55 to 00:05 rejects today's 23:58 as still ahead and
            // returns yesterday's.
            if (t <= atTime && t >= notBefore) {
                return t;
            }
        }
    }
    return std::nullopt;
}

std::optional<TaskTime> nextRunTime(const ScheduledTask& task, const TaskTime& now) {
    if (task.disabled()) {
        return std::nullopt;
    }
    TaskTime from = now;
    // The search starts at the next full minute: 14:05:30 becomes 14:06:00, so a 14:05 trigger
    // moves on to its next day. Since addMinutes keeps seconds, leaving them in would give
    // 14:06:30 and miss a 14:06 trigger.
    from.second = 0;
    from = addMinutes(from, 1);
    std::optional<TaskTime> next;
    for (const TaskTrigger& trigger : task.triggers) {
        const auto t = nextTriggerTime(trigger, from);
        if (t && (!next || *t < *next)) {
            next = t;
        }
    }
    return next;
}

// Builds the text as time, pattern, start date, then any end date and disabled mark; dates and
// times follow the given regional formats.
std::string triggerText(const TaskTrigger& trigger, const RegionalFormats& formats) {
    const TaskTime start = at(dayNumber(trigger.beginDay), trigger.startHour, trigger.startMinute);
    std::string text = "At " + formats.shortTime(start);
    const std::string starting = ", starting " + formats.shortDate(start);
    switch (trigger.type) {
    case TriggerType::Once:
        text += " on " + formats.shortDate(start);
        break;
    case TriggerType::Daily:
        text += trigger.daysInterval > 1 ? " every " + std::to_string(trigger.daysInterval) + " days"
                                         : " every day";
        text += starting;
        break;
    case TriggerType::Weekly:
        text += " every " + weekdays(trigger.daysOfTheWeek) + " of ";
        text += trigger.weeksInterval > 1 ? "every " + std::to_string(trigger.weeksInterval) + " weeks"
                                          : std::string("every week");
        text += starting;
        break;
    case TriggerType::MonthlyDate:
        // Bit numbers start at 0 and days at 1, so bits 0 and 14 read "1, 15".
        text += " on day " + listed(trigger.days, 31, [](int i) { return std::to_string(i + 1); }) + " " +
                ofMonths(trigger.months) + starting;
        break;
    case TriggerType::MonthlyDow: {
        // Keeps the table index within 0 to 4 whatever number the trigger holds.
        const int week = std::clamp(trigger.whichWeek, 1, 5);
        text += std::string(" on the ") + kWeekNames[static_cast<std::size_t>(week - 1)] + " " +
                weekdays(trigger.daysOfTheWeek) + " " + ofMonths(trigger.months) + starting;
        break;
    }
    }
    // A one-time trigger fires on beginDay alone, so its text gives no end date.
    if (trigger.endDay && trigger.type != TriggerType::Once) {
        text += ", ending " + formats.shortDate(*trigger.endDay);
    }
    if (trigger.disabled()) {
        text += " (disabled)";
    }
    return text;
}

} // namespace platform
